// Host-mode .lod files as the BB page loads a chosen firmware: the flash-mode line, the RAM-run
// loader that Params_Main.ini names for the mode, then both files read into their phases, words
// and block FCS values. The input is the firmware file; the loader is a fixed small one.
#include <sys/stat.h>

#include <string>

#include "engines/lod_downloader.h"
#include "fuzz_support.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace {

void WriteText(const std::string& name, const std::string& text) {
  fuzz::WriteFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
    mkdir((fuzz::Folder() + "/ramrun").c_str(), 0700);
    WriteText("ramrun/RR1.lod", "#$MODE=FLASH_SPI_16M\n@01C00000\n0000a0e1\n1eff2fe1\n#checksum=0\n");
    WriteText("Params_Main.ini", "[FLASH_SPI_16M]\r\nramrun=RR1\r\n");
    return true;
  }();
  (void)ready;
  const std::string path = fuzz::WriteFile("fw.lod", data, size);
  const CString folder(platform::Utf8ToWide(fuzz::Folder()).c_str());
  CLodDownloader engine;
  if (engine.Name_Lod_Files(CString(platform::Utf8ToWide(path).c_str()), folder)) engine.Load_Lod_Files();
  // The loader's text form: words of the data lines.
  const std::string text(reinterpret_cast<const char*>(data), size);
  DWORD words[64];
  DWORD count = 0;
  engine.Trans_Dword_Data(text.c_str(), words, 64, count);
  return 0;
}
