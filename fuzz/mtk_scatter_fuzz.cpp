// MediaTek scatter files: the flash library stand-in's reader (GetROMSetting, loaded from
// libbrom.so beside the program as the engine loads it) and the engine's loading of the ROM list
// it gives (Load_Scat: ROM entries, their files, enable flags and types), then the module name
// from the ROM file names. The libraries are copied into the process's folder, made the
// program folder; two small ROM files lie beside the scatter file.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engines/mtk_download.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace {

void Copy(const std::string& from, const std::string& name) {
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing %s\n", from.c_str());
    std::abort();
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string b = bytes.str();
  fuzz::WriteFile(name, reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

void WriteText(const std::string& name, const std::string& text) {
  fuzz::WriteFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    setenv("SUITE_CLOCK_SCALE", "1000", 1);  // for the libraries' own waits
    platform::SetClockScale(1000);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
    for (const char* lib : {"libbrom.so", "libMETA_DLL.so", "libMETA_APP.so", "libSLA_Challenge.so"})
      Copy(std::string(FUZZ_LIBRARY_DIR) + "/" + lib, lib);
    WriteText("ComPorts.ini", "[Discovery]\r\nAuto=0\r\n");
    WriteText("AB12R01A02_PRELOADER.bin", std::string(600, '\x5A'));
    WriteText("AB12R01A02_ROM.bin", std::string(2000, '\xA5'));
    platform::SetProgramFolder(CString(platform::Utf8ToWide(fuzz::Folder()).c_str()));
    return true;
  }();
  (void)ready;
  WriteText("MtkTrace.txt", "");  // the stand-ins' call trace, kept from growing
  const std::string path = fuzz::WriteFile("scatter.txt", data, size);
  CMtkDownload engine;
  if (engine.Load_Scat(CString(platform::Utf8ToWide(path).c_str()))) engine.Get_Bin_Module_Flash_Name();
  return 0;
}
