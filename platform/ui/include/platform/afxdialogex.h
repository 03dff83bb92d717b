// CDialogEx lives with the other window classes.
#pragma once
#include "platform/afxwin.h"
