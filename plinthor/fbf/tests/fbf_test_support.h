// Helpers of the FBF tests: BLF files with their images in a temp program folder, the image
// store on its temp folder, and FBF files built into it and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "test_support.h"

struct BlfImage {
  BlfImage(std::string id, std::string file, std::string at, std::string kind = "RAW", int on = 1, int part = 0,
           std::string erase = "")
      : idName(std::move(id)), path(std::move(file)), address(std::move(at)), type(std::move(kind)), enable(on),
        partition(part), eraseSize(std::move(erase)) {}
  std::string idName;
  std::string path;
  std::string address;
  std::string type = "RAW";
  int enable = 1;
  int partition = 0;
  std::string eraseSize;  // empty: no key
};

inline std::string IdHex(const std::string& idName) {
  char text[16];
  uint32_t v = 0;
  for (char c : idName) v = v << 8 | uint8_t(c);
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// A BLF text: flash properties (extra lines given), TIM configuration and the image list.
inline std::string MakeBlf(const std::vector<BlfImage>& images, const std::string& family = "eMMC",
                           const std::string& processor = "Zelk1822", const std::string& flashExtra = "",
                           const std::string& tail = "", const std::string& version = "V2.0.0") {
  std::string s = "[BLF_Version]\nBlf_Version_Number = " + version + "\n[Flash_Properties]\nFlash_Family = " +
                  family + "\nFlash_Block_Size = 0x20000\n" + flashExtra +
                  "\n[TIM_Configuration]\nNumber_of_Images = " + std::to_string(images.size()) +
                  "\nNumber_of_Keys = 0\nBoot_Flash_Signature = 0x4D4D4308\nProcessor_Type = " + processor +
                  "\nVersion = 0x00030400\nTrusted = 0\n[Image_List]\n";
  int n = 0;
  for (const BlfImage& i : images) {
    std::string p = std::to_string(++n) + "_Image_";
    s += p + "Enable = " + std::to_string(i.enable) + "\n" + p + "Tim_Included = 1\n" + p + "Image_ID = " +
         IdHex(i.idName) + "\n" + p + "Path = " + i.path + "\n" + p + "Flash_Entry_Address = " + i.address + "\n" +
         p + "Type = " + i.type + "\n" + p + "ID_Name = " + i.idName + "\n" + p + "Partition_Number = " +
         std::to_string(i.partition) + "\n";
    if (!i.eraseSize.empty()) s += p + "Erase_Size = " + i.eraseSize + "\n";
  }
  return s + tail;
}

// Bytes 0..n-1 with a pattern of their own per seed.
inline std::string PatternBytes(size_t n, unsigned seed) {
  std::string b(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : b) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return b;
}

inline uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint16_t Le16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// A program folder with the image store open on its temp folder.
class FbfWorld {
 public:
  FbfWorld() {
    store_ = root.Win(L"temp");
    CreateFolder(store_);
    PackageStore& s = GetPackageStore();
    s.Reset();
    s.Open(store_.c_str(), "wb");
    s.Close();
    s.Open(nullptr, "rb+");
  }
  ~FbfWorld() { GetPackageStore().Reset(); }
  // Writes a file into the folder; returns its path.
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(root.native()) / name;
    std::filesystem::create_directories(p.parent_path());
    WriteBytes(p.string(), bytes);
    return platform::Utf8ToWide(p.string());
  }
  std::wstring StoreName(const std::string& leaf) const { return store_ + L"\\" + platform::Utf8ToWide(leaf); }
  std::string ReadStore(const std::wstring& name) const {
    PackageStore& s = GetPackageStore();
    std::string out(s.GetImageSize(name), '\0');
    s.Seek(name, 0, 0);
    s.Read(name, out.data(), 1, out.size());
    return out;
  }

  TempProgramFolder root;

 private:
  std::wstring store_;
};

// One FBF built from parsed BLFs (one device per BLF) into the store.
struct FbfBuild {
  std::vector<std::unique_ptr<CBlfParser>> parsers;
  std::list<CFlasherBinary*> binaries;
  std::unique_ptr<CFBF_File> fbf;
  uint32_t built = 0;
  bool dumped = false;
  std::string bytes;
  std::string out;
  std::wstring thrown;  // the text of a CPlinthorexception of the build

  ~FbfBuild() {
    for (CFlasherBinary* b : binaries)
      if (!b->IsOwned()) delete b;
  }
  CBlfParser& Parse(const std::wstring& blf) {
    parsers.push_back(std::make_unique<CBlfParser>());
    EXPECT_TRUE(parsers.back()->ParseBlfFile(blf, true, false, false));
    return *parsers.back();
  }
  // Parses each BLF, loads it as a device of an FBF named after the first, builds and dumps.
  // `lists` (optional) are the BLFs whose image lists the devices take instead.
  bool Run(FbfWorld& world, const std::vector<std::wstring>& blfs, const std::wstring& prefix = L"",
           bool zelk92x = false, const std::vector<std::wstring>& lists = {}) {
    const uint32_t eraseAll = 0, nandId = 0x2C;
    ConsoleForced console;
    testing::internal::CaptureStdout();
    bool ok = true;
    try {
      fbf = std::make_unique<CFBF_File>(blfs.front(), false);
      for (const std::wstring& blf : lists.empty() ? blfs : lists) {
        CBlfParser& p = Parse(blf);
        auto& images = p.GetTimDescriptor().GetImages();
        ok = ok && (zelk92x ? fbf->LoadZelk92xDeviceConfig(binaries, &images, p.GetEraseOnlyAreas())
                            : fbf->LoadDeviceConfig(binaries, &images, p.GetEraseOnlyAreas(), eraseAll, 1, nandId, 3,
                                                    0xFFFFFFFF, 0));
      }
      if (ok) built = zelk92x ? fbf->BuildZelk92xHeaders(&binaries) : fbf->BuildHeaders(binaries);
      if (ok && built) dumped = fbf->DumpToFbfFile(world.StoreName("FBF_h.bin"), prefix, 1);
    } catch (const CPlinthorexception& e) {
      thrown = e.GetText();
      ok = false;
    }
    out = testing::internal::GetCapturedStdout();
    if (dumped) bytes = world.ReadStore(world.StoreName("FBF_h.bin"));
    return ok && built && dumped;
  }
};
