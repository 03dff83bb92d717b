// ComPorts.ini as the port directory reads it at every query.
#include <string>

#include "fuzz_support.h"
#include "platform/cstring.h"
#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    platform::SetProgramFolder(CString(platform::Utf8ToWide(fuzz::Folder()).c_str()));
    // No discovery from this machine's own devices: only the file's entries.
    platform::SetPortDiscoveryRoots(fuzz::Folder() + "/no-sys", fuzz::Folder() + "/no-dev");
    return true;
  }();
  (void)ready;
  fuzz::WriteFile("ComPorts.ini", data, size);
  for (const platform::ComPortEntry& e : platform::ListComPorts()) {
    platform::ComPortEntry again;
    platform::FindComPort(e.number, again);
  }
  platform::ComPortDevicePath(5);
  return 0;
}
