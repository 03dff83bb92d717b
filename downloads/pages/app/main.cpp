// The one application object of Downloads; platform_ui_main runs it.
#include "pages/DownloadsApp.h"

CDownloadsApp theApp;
