// The one application object of Wendle; platform_ui_main runs it.
#include "wendle/WendleApp.h"

CWendleApp theApp;
