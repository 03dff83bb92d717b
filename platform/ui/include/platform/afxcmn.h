// The common controls (tab, list view, progress) live with the other window classes.
#pragma once
#include "platform/afxwin.h"
