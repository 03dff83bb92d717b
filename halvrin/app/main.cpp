// Halvrin's entry: the system root option is the platform's, the rest is the program's
// command line; then the application object runs.
#include <cstdlib>
#include <cstring>

#include "HalvrinApp.h"
#include "HalvrinDlg.h"
#include "platform/winsystem.h"

CHalvrinApp theApp;

int main(int argc, char** argv) {
  argc = platform::setup::TakeSystemRootOption(argc, argv);
  std::vector<CStringA> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  SetHalvrinCommandLine(args);
  const char* qpa = getenv("QT_QPA_PLATFORM");
  const bool display = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
  if (!display && !qpa) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  CHalvrinApp::s_bHeadless = !display || (qpa && strcmp(qpa, "offscreen") == 0);
  return platform::ui::RunApplication(argc, argv);
}
