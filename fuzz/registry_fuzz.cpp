// The simulated system's registry file Registry.reg (regedit's export form): read into keys and
// values and written back, and read through the registry functions from a system root that holds
// the input as its registry. Besides the sanitizers, what the writer writes reads back the same.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/winreg.h"
#include "registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    platform::setup::SetSystemRoot(fuzz::Folder());
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string written = platform::setup::RegistryFile::FromText(text).Text();
  if (platform::setup::RegistryFile::FromText(written).Text() != written) {
    std::fprintf(stderr, "the registry file's text does not read back as written\n");
    std::abort();
  }

  fuzz::WriteFile("Registry.reg", data, size);
  for (const std::string& sub : platform::setup::RegistrySubKeys("HKEY_LOCAL_MACHINE\\SOFTWARE")) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\" + sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    BYTE value[64];
    DWORD type = 0, length = sizeof value;
    RegQueryValueExA(key, "OVXDL Version", nullptr, &type, value, &length);
    length = 0;
    RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &length);
    RegCloseKey(key);
  }
  return 0;
}
