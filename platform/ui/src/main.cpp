// The entry of every program of the suite: it runs the program's application object.
#include "platform/afxwin.h"

int main(int argc, char** argv) { return platform::ui::RunApplication(argc, argv); }
