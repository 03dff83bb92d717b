// BLF fixtures of the download road, written by the tests: a BLF text from a small description
// and the image files it names, with bytes that differ per file (so a swapped or shifted image
// shows), a builder that has read one, and a reader of image-store entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/utf.h"
#include "test_support.h"

struct RoadImage {
  std::string id;    // ID_Name; the Image_ID is made from its four characters
  std::string path;  // relative to the BLF's folder
  int timIncluded = 0;
  size_t bytes = 0;  // 0: no file is written (a TIM the road makes, or a missing image)
  std::string flash = "0x0";
  int partition = 0;
  bool enable = true;
  std::string load = "0xFFFFFFFF";
  std::string type = "RAW";
  std::string eraseSize = "";   // empty: none
  std::string sizeToHash = "";  // empty: none
  std::string hashAlg = "SHA-256";
};

struct RoadBlf {
  std::string processor = "Zelk1802";  // platform 6
  std::string flashFamily = "NAND";
  std::string blfVersion = "V2.0.0";
  std::string timVersion = "0x00030400";
  bool trusted = false;
  int eraseAll = 0;
  bool resetBbt = false;
  std::string maxFbfSplitSize;  // empty: the default
  std::string flashProperties;  // further [Flash_Properties] lines
  std::string sections;         // further sections, as text
  std::vector<RoadImage> images;
};

inline std::string IdHex(const std::string& id) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(i < id.size() ? id[i] : 0);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

inline std::string BlfText(const RoadBlf& blf) {
  std::string t;
  auto line = [&t](const std::string& s) { t += s + "\n"; };
  line("[BLF_Version]");
  line("Blf_Version_Number = " + blf.blfVersion);
  line("");
  line("[Flash_Properties]");
  line("Flash_Block_Size = 0x40000");
  line("Flash_Family = " + blf.flashFamily);
  if (blf.flashFamily == "eMMC") {
    line("Spare_Area_Size = 0");
    line("Data_Area_Size = 512");
    line("FBF_Sector_Size = 512");
  } else {
    line("Spare_Area_Size = 64");
    line("Data_Area_Size = 2048");
    line("FBF_Sector_Size = 2048");
  }
  if (!blf.maxFbfSplitSize.empty()) line("Max_FBF_Split_Size = " + blf.maxFbfSplitSize);
  t += blf.flashProperties;
  line("");
  line("[Flash_Options]");
  line("Erase_All_Flash = " + std::to_string(blf.eraseAll));
  line(std::string("Reset_BBT = ") + (blf.resetBbt ? "1" : "0"));
  line("");
  line("[TIM_Configuration]");
  line("Number_of_Images = " + std::to_string(blf.images.size()));
  line("Number_of_Keys = 0");
  line(blf.flashFamily == "eMMC" ? "Boot_Flash_Signature = 0x454D4D08" : "Boot_Flash_Signature = 0x4E414E08");
  line("Processor_Type = " + blf.processor);
  line("OEM_UniqueID = 0x12345678");
  line("Issue_Date = 0x20261219");
  line("Version = " + blf.timVersion);
  line(std::string("Trusted = ") + (blf.trusted ? "1" : "0"));
  line("");
  t += blf.sections;
  line("[Image_List]");
  for (size_t i = 0; i < blf.images.size(); ++i) {
    const RoadImage& m = blf.images[i];
    const std::string next = i + 1 < blf.images.size() ? IdHex(blf.images[i + 1].id) : "0xFFFFFFFF";
    auto key = [&](const char* name, const std::string& value) {
      line(std::to_string(i + 1) + "_Image_" + name + " = " + value);
    };
    key("Enable", m.enable ? "1" : "0");
    key("Tim_Included", std::to_string(m.timIncluded));
    key("Image_ID", IdHex(m.id));
    key("Next_Image_ID", next);
    key("Path", m.path);
    key("Flash_Entry_Address", m.flash);
    key("Load_Address", m.load);
    key("Type", m.type);
    key("ID_Name", m.id);
    key("Partition_Number", std::to_string(m.partition));
    if (!m.hashAlg.empty()) key("Hash_Algorithm_ID", m.hashAlg);
    if (!m.eraseSize.empty()) key("Erase_Size", m.eraseSize);
    if (!m.sizeToHash.empty()) key("Image_Size_To_Hash_in_bytes", m.sizeToHash);
  }
  return t;
}

// Bytes that depend on the file's name and position.
inline std::string ImageBytes(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2166136261u;
  for (char c : name) x = (x ^ uint8_t(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = char(x & 0xFF);
  }
  return bytes;
}

// Writes <root>/<name>/<name>.blf and its images; returns the BLF's library path.
inline std::wstring WriteRoadBlf(const TempProgramFolder& root, const std::string& name, const RoadBlf& blf) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(root.native()) / name;
  fs::create_directories(folder);
  WriteBytes((folder / (name + ".blf")).string(), BlfText(blf));
  for (const RoadImage& m : blf.images) {
    if (m.bytes == 0) continue;
    fs::path file = folder / m.path;
    fs::create_directories(file.parent_path());
    WriteBytes(file.string(), ImageBytes(m.path, m.bytes));
  }
  return root.Win(platform::Utf8ToWide(name) + L"\\" + platform::Utf8ToWide(name) + L".blf");
}

// The library's image store, empty, on the folder.
inline void EmptyStore(const std::wstring& tempFolder) {
  PackageStore& store = GetPackageStore();
  store.Reset();
  store.Open(tempFolder.c_str(), "wb");
  store.Close();
}

// The bytes of an entry of the library's image store.
inline std::string StoreEntry(const std::wstring& name) {
  PackageStore& store = GetPackageStore();
  std::string bytes(store.GetImageSize(name), '\0');
  if (!store.ImageExists(name) || store.Seek(name, 0, 0) != 0) return {};
  if (!bytes.empty() && store.Read(name, bytes.data(), bytes.size()) != int(bytes.size())) return {};
  return bytes;
}

// The name=value lines of a TIM file as the independent decoder prints them.
inline std::map<std::string, std::string> DecodeTimFile(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream in(RunPython(ReadBytes(PLINTHOR_MODEL_DATA "/tim_decoder.py"), "'" + path + "'"));
  std::string line;
  while (std::getline(in, line))
    if (size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  return fields;
}

// The 4-byte little-endian image id that store entries carry before the image.
inline std::string IdPrefix(const std::string& id) {
  uint32_t v = uint32_t(std::stoul(IdHex(id), nullptr, 16));
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// The text of the CPlinthorexception the call throws; empty when it throws none.
inline std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const CPlinthorexception& e) {
    return platform::WideToUtf8(e.GetText());
  }
  return "";
}

// Entries as "ID->NEXT" (the next image's tag).
inline std::vector<std::wstring> Chain(const std::list<CImageDescription*>& list) {
  std::vector<std::wstring> out;
  for (const CImageDescription* image : list) out.push_back(image->GetIdName() + L"->" + image->GetNextIdName());
  return out;
}

// A builder over a fresh program folder that has read the BLF "road" (unless told not to).
struct RoadBuilder {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::wstring blf;
  explicit RoadBuilder(const RoadBlf& spec, bool process = true) : b(std::make_unique<CPackageBuilder>(root.path())) {
    blf = WriteRoadBlf(root, "road", spec);
    b->ForDownload = true;
    if (process) {
      EXPECT_TRUE(b->ProcessBLF(blf, true, true));
    }
  }
  std::string Native(const std::string& leaf) const { return root.Native("road/" + leaf); }
  std::wstring Temp(const std::wstring& leaf) const { return b->HostFolder() + L"\\temp\\" + leaf; }
  CImageDescription* Image(const std::string& id) const {
    for (CImageDescription* image : b->MainDescriptor.GetImages())
      if (image->GetIdName() == platform::Utf8ToWide(id)) return image;
    return nullptr;
  }
  // The image's path as the BLF parse resolved it.
  std::wstring PathOf(const std::string& id) const {
    const CImageDescription* image = Image(id);
    return image ? image->GetImagePath() : std::wstring();
  }
  std::string PathU8(const std::string& id) const { return platform::WideToUtf8(PathOf(id)); }
};
