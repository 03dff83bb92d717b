// Resource ids of Wendle's dialog.
#pragma once

#define IDD_WENDLE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_EDIT_FOLDER 1000
#define IDC_BUTTON_LOAD 1003
#define IDC_LIST_STEPS 1006
#define IDC_BUTTON_START_ALL 1045
#define IDC_LOGO 1046
