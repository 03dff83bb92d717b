// Resource ids of Halvrin.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_HALVRIN_DIALOG 102
#define IDC_BUTTON_UNINSTALL 1000
#define IDC_BUTTON_UPDATE 1001
#define IDC_STATIC_VERSION 1002
#define IDC_STATIC_UPDATE 1003
#define IDC_STATIC_UNINSTALL 1004
#define IDC_BUTTON_UNINSTALL_OVXDL 1005
#define IDC_STATIC_UNINSTALL_OVXDL 1006

// The file and product version of the program (its version resource on Windows).
#define HALVRIN_VERSION "1.4.4.0"
