// download.json of a Brantle package as the erase options read it: the partition groups of the
// kept partitions, found in the text after the package is unpacked (by the stand-in 7-Zip, which
// gives the input as the package's download.json), and the download options built from them.
// The input's length picks the erase option or the four-name reading.
#include <string>

#include "engines/brantle_downloader.h"
#include "fuzz_support.h"
#include "platform/ini.h"
#include "platform/services.h"
#include "platform/utf.h"
#include "seven_zip_standin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CBrantleDownloader* engine = [] {
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
    fuzz::InstallSevenZipStandIn();
    const CString package(platform::Utf8ToWide(fuzz::Folder() + "/package.json").c_str());
    WritePrivateProfileStringW(L"SETTING", L"SoftwarePath", package, platform::ProgramFolder() + L"\\Config.ini");
    return new CBrantleDownloader;
  }();
  fuzz::WriteFile("package.json", data, size);
  const int mode = static_cast<int>(size % 3);
  if (mode < 2) {
    engine->Load_Package_Groups(mode);
    (void)engine->Build_Options_Text();
  } else {
    const CString names[4] = {L"\"nvm\"", L"\"dunm_param\"", L"\"factory_a\"", L"\"factory_b\""};
    int count = 0, list[15] = {};
    CString json;
    engine->Get_Four_Partition_Groups(names, count, list, json);
  }
  return 0;
}
