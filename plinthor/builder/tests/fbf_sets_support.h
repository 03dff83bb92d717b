// Helpers of the splitting and FBF set tests: a builder over a fresh program folder with BLF
// files written for the case, the image store read back, outside tools and the Python readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "fbf_test_support.h"
#include "test_support.h"

struct BlfImg {
  BlfImg() = default;
  BlfImg(std::string i, std::string f, std::string a, int t = 0, std::string ty = "RAW")
      : id(std::move(i)), file(std::move(f)), address(std::move(a)), tim(t), type(std::move(ty)) {}
  std::string id, file, address;
  int tim = 0;
  std::string type = "RAW";
  int enable = 1;
  int partition = 0;
  std::string erase;  // empty: no key
};

// A BLF: flash properties (with extra lines), TIM configuration, the image list and a tail of
// further sections.
inline std::string MakeSetsBlf(const std::vector<BlfImg>& images, const std::string& family,
                               const std::string& flashExtra, const std::string& tail = "",
                               const std::string& processor = "Zelk1822", const std::string& version = "V2.0.0") {
  std::string s = "[BLF_Version]\nBlf_Version_Number = " + version + "\n[Flash_Properties]\nFlash_Family = " + family +
                  "\nFlash_Block_Size = 0x20000\nSpare_Area_Size = 64\nData_Area_Size = 2048\n" + flashExtra +
                  "\n[TIM_Configuration]\nNumber_of_Images = " + std::to_string(images.size()) +
                  "\nNumber_of_Keys = 0\nBoot_Flash_Signature = 0x4D4D4308\nProcessor_Type = " + processor +
                  "\nVersion = 0x00030400\nTrusted = 0\n[Image_List]\n";
  int n = 0;
  for (const BlfImg& i : images) {
    std::string p = std::to_string(++n) + "_Image_";
    s += p + "Enable = " + std::to_string(i.enable) + "\n" + p + "Tim_Included = " + std::to_string(i.tim) + "\n" + p +
         "Image_ID = " + IdHex(i.id) + "\n" + p + "Next_Image_ID = 0xFFFFFFFF\n" + p + "Path = " + i.file + "\n" +
         p + "Flash_Entry_Address = " + i.address + "\n" + p + "Load_Address = 0xFFFFFFFF\n" + p + "Type = " + i.type +
         "\n" + p + "ID_Name = " + i.id + "\n" + p + "Partition_Number = " + std::to_string(i.partition) + "\n" + p +
         "Hash_Algorithm_ID = SHA-256\n" + p + "Image_Size_To_Hash_in_bytes = 0x0\n";
    if (!i.erase.empty()) s += p + "Erase_Size = " + i.erase + "\n";
  }
  return s + tail;
}

// The [Extended_Reserved_Data] section with one Vendor_DDR_Initialization package per DDR id.
inline std::string VendorDdrSection(const std::vector<std::string>& ids) {
  std::string s = "\n[Extended_Reserved_Data]\n";
  for (const std::string& id : ids)
    s += "Vendor_DDR_Initialization\nDDR_PID = " + id +
         "\nDDROperations\nDDR_INIT_LOOP_COUNT = 3\nEnd_DDROperations\nEND_Vendor_DDR_Initialization\n";
  return s + "End_Extended_Reserved_Data\n";
}

inline std::string Pattern(size_t n, unsigned seed) { return PatternBytes(n, seed); }

struct SetsWorld {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  SetsWorld() : b(std::make_unique<CPackageBuilder>(root.path())) {}
  ~SetsWorld() {
    b.reset();
    GetPackageStore().Reset();
  }
  // Writes a file into the program folder; its library path.
  std::wstring Put(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(root.native()) / name;
    std::filesystem::create_directories(p.parent_path());
    WriteBytes(p.string(), bytes);
    return root.Win(platform::Utf8ToWide(name));
  }
  std::string Native(const std::string& leaf) const { return root.Native(leaf); }
  // The BLF written and read into the builder.
  bool Load(const std::string& blf) {
    Put("sets.blf", blf);
    b->ForDownload = true;
    return b->ProcessBLF(root.Win(L"sets.blf"), false, false);
  }
  // An image of the store written out to a file of the program folder; its native path.
  std::string Extract(const std::wstring& name, const std::string& leaf) const {
    PackageStore& s = GetPackageStore();
    std::string out(s.GetImageSize(name), '\0');
    s.Seek(name, 0, 0);
    if (!out.empty()) s.Read(name, out.data(), out.size());
    WriteBytes(Native(leaf), out);
    return Native(leaf);
  }
};

// The text of the CPlinthorexception that f throws, "" when none.
inline std::string ThrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const CPlinthorexception& e) {
    return platform::WideToUtf8(e.GetText());
  }
  return "";
}

inline int RunTool(const std::string& command) { return std::system(command.c_str()); }

inline std::string ScriptText(const std::string& path) { return ReadBytes(path); }

inline std::string W8(const std::wstring& text) { return platform::WideToUtf8(text); }

// The images an FBF of the store holds, by flash address, read by the FBF reader.
inline std::map<uint32_t, std::string> FbfContents(SetsWorld& w, const std::wstring& storeName, const std::string& leaf) {
  std::string file = w.Extract(storeName, leaf);
  std::string dir = w.Native(leaf + ".d");
  std::filesystem::create_directories(dir);
  std::string out = RunPython(ScriptText(PLINTHOR_FBF_DATA "/fbf_reader.py"), "'" + file + "' '" + dir + "'");
  std::map<uint32_t, std::string> images;
  std::istringstream lines(out);
  std::string path, headerSum, dataSum;
  while (lines >> path >> headerSum >> dataSum)
    images[uint32_t(std::stoul(path.substr(path.rfind("_0x") + 3), nullptr, 16))] = ReadBytes(path);
  return images;
}
