// The one application object of Downloads; platform_ui_main runs it.
#include "DownloadsApp.h"

CDownloadsApp theApp;
