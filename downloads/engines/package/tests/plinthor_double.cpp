// A test double of the download library for the package engine's tests, installed as
// libPlinthor.so in a test's program folder. Its ReadBLF keeps a copy of the BLF it was given
// ("ReadBLF.seen" beside it) and prepares a download as small as the driver accepts: one FBF of
// the BLF's enabled images with its erase settings (the library's FBF writer), the FBF's TIM
// listing TIMH and FBFD, both in the image store "temp\BinFile.bin" beside it, and the record's
// one FBF set naming them. DownloadWithPackage keeps the path it was given
// ("DownloadWithPackage.seen"). A file "ReadBLF.fail" or "DownloadWithPackage.fail" beside it
// makes the call fail.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <string>

#include "platform/utf.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/fbf/flasher_binary.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/plinthor_exception.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string Folder() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&Folder), &info);
  std::string path = info.dli_fname ? info.dli_fname : "./x";
  return path.substr(0, path.rfind('/'));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

void Keep(const std::string& name, const std::string& bytes) {
  std::ofstream(Folder() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A TIM header of version 3.4.0 listing TIMH (next FBFD) and FBFD.
std::string FbfTim() {
  std::string tim(56 + 2 * 96, '\0');
  Put32(tim, 0, 0x00030400);
  Put32(tim, 4, 0x54494D48);
  Put32(tim, 44, 2);
  Put32(tim, 56, 0x54494D48);
  Put32(tim, 60, 0x46424644);
  Put32(tim, 56 + 96, 0x46424644);
  Put32(tim, 60 + 96, 0xFFFFFFFF);
  return tim;
}

bool Why(const std::string& text) {
  Keep("ReadBLF.why", text);
  return false;
}

bool Prepare(InstanceParams* record, const std::wstring& blf) {
  const std::wstring temp = platform::Utf8ToWide(Folder()) + L"\\temp";
  CBlfParser parser;
  if (!parser.ParseBlfFile(blf, true, false, false)) return Why("the BLF does not parse");
  const BlfTextFields& settings = parser.GetBlfTextFields();

  mkdir((Folder() + "/temp").c_str(), 0700);
  PackageStore& store = GetPackageStore();
  store.Reset();
  if (!store.Open(temp.c_str(), "wb")) return Why("the image store can't be made");
  store.Close();
  store.Open(nullptr, "rb+");
  const std::wstring fbfName = temp + L"\\FBF_h.bin", timName = temp + L"\\FBF_Ntimheader.bin";
  std::list<CFlasherBinary*> binaries;
  bool ok = false;
  {
    CFBF_File fbf(blf, false);
    ok = fbf.LoadDeviceConfig(binaries, &parser.GetTimDescriptor().GetImages(), parser.GetEraseOnlyAreas(),
                              uint32_t(settings.EraseAllFlash), settings.ResetBbt ? 1 : 0, settings.FlashNandId,
                              settings.ProductionMode, 0xFFFFFFFF, 0) &&
         fbf.BuildHeaders(binaries) && fbf.DumpToFbfFile(fbfName, L"DFBF", 1);
    // Those its devices took are theirs, freed with the FBF.
    for (CFlasherBinary* b : binaries)
      if (!b->IsOwned()) delete b;
  }
  const std::string tim = FbfTim();
  ok = ok && store.Write(timName, tim.data(), 1, tim.size()) && store.WriteDirectory();
  store.Close();
  if (!ok) return Why("the FBF can't be made");

  ClearFbfSets(record);
  auto* set = new FbfSetInfo;
  set->AddImageFile(platform::WideToUtf16(timName));
  set->AddImageFile(platform::WideToUtf16(fbfName));
  ParamListPushBack(record->FbfSetList, set);
  record->PlatFormType = parser.GetParsedPlatFormType();
  record->FlashFamilyType = parser.GetParsedFlashType();
  record->Command = settings.EraseAllFlash == 1 ? kCommandEraseAll : 0;
  return true;
}

}  // namespace

DOUBLE_EXPORT InstanceParams* MallocInstanceParams() { return NewInstanceParams(); }

DOUBLE_EXPORT bool FreeInstanceParams(InstanceParams* record) {
  DeleteInstanceParams(record);
  return true;
}

DOUBLE_EXPORT bool ReadBLF(InstanceParams* record, const char16_t* blfPath) {
  if (!record || !blfPath) return false;
  const std::wstring blf = platform::Utf16ToWide(blfPath);
  Keep("ReadBLF.path", platform::WideToUtf8(blf));
  std::string native = platform::WideToUtf8(blf);
  for (char& c : native)
    if (c == '\\') c = '/';
  Keep("ReadBLF.seen", ReadAll(native));
  if (Exists(Folder() + "/ReadBLF.fail")) return false;
  try {
    return Prepare(record, blf);
  } catch (const CPlinthorexception& e) {
    return Why(platform::WideToUtf8(e.GetText()));
  }
}

DOUBLE_EXPORT bool DownloadWithPackage(const char16_t* packagePath, InstanceParams* record) {
  if (!record || !packagePath) return false;
  Keep("DownloadWithPackage.seen", platform::WideToUtf8(platform::Utf16ToWide(packagePath)));
  return !Exists(Folder() + "/DownloadWithPackage.fail");
}
