// The one application object of Ostrel; platform_ui_main runs it.
#include "ostrel/OstrelApp.h"

COstrelApp theApp;
