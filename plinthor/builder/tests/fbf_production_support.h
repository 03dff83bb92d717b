// Helpers of the FBF production tests: BLFs with their images written into a fresh program
// folder, a builder that has read one (TIM made, image store emptied), and the outside readers
// of the store, of FBF files and of TIM files, whose findings are compared with the sources.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "fbf_sets_support.h"
#include "test_support.h"

namespace fbftest {

namespace fs = std::filesystem;

inline const std::string kStoreReader = std::string(PLINTHOR_SOURCE_ROOT) + "/plinthor/store/tests/data/binfile_reader.py";
inline const std::string kFbfReader = std::string(PLINTHOR_SOURCE_ROOT) + "/plinthor/fbf/tests/data/fbf_reader.py";
inline const std::string kTimDecoder = std::string(PLINTHOR_SOURCE_ROOT) + "/plinthor/model/tests/data/tim_decoder.py";

struct Image {
  std::string id;       // ID_Name
  std::string file;     // in the BLF's folder; the TIM's file is made by the TIM step
  std::string address;  // Flash_Entry_Address
  int timIncluded = 0;
  size_t size = 0;
  int enable = 1;
  int partition = 0;
  std::string type = "RAW";
};

struct Blf {
  std::string family = "NAND";
  std::string maxSplit;  // Max_FBF_Split_Size; empty: the default
  int eraseAll = 0;
  int productionMode = 0;
  std::vector<std::string> eraseOnly;  // start addresses of erase-only areas
  std::vector<Image> images;
};

inline std::string BlfText(const Blf& blf) {
  std::vector<BlfImg> images;
  for (const Image& i : blf.images) {
    BlfImg b(i.id, i.file, i.address, i.timIncluded, i.type);
    b.enable = i.enable;
    b.partition = i.partition;
    images.push_back(b);
  }
  std::ostringstream flash, tail;
  flash << "Flash_NandID = 0x2C\n";
  if (!blf.maxSplit.empty()) flash << "Max_FBF_Split_Size = " << blf.maxSplit << "\n";
  tail << "\n[Flash_Options]\nErase_All_Flash = " << blf.eraseAll << "\nReset_BBT = 1\nProductionMode = "
       << blf.productionMode << "\n";
  if (!blf.eraseOnly.empty()) {
    tail << "[EraseOnly_Option]\nTotal_Eraseonly_Areas = " << blf.eraseOnly.size() << "\n";
    int n = 0;
    for (const std::string& at : blf.eraseOnly) {
      std::string p = std::to_string(++n) + "_Eraseonly_Area_";
      tail << p << "Size = 0x20000\n" << p << "FlashStartAddress = " << at << "\n" << p << "Partition = 0\n"
           << p << "Enable = 1\n";
    }
  }
  return MakeSetsBlf(images, blf.family, flash.str(), tail.str());
}

// The usual images: a TIM at 0 with an OBM in its block, and images outside it.
inline std::vector<Image> NandImages(const std::vector<size_t>& sizes) {
  std::vector<Image> images = {{"TIMH", "TIM.bin", "0x00000000", 1, 0}, {"OBMI", "obm.bin", "0x00001000", 1, 3000}};
  char id[16], at[16];
  for (size_t k = 0; k < sizes.size(); ++k) {
    std::snprintf(id, sizeof id, "I%03u", unsigned(k % 1000));
    std::snprintf(at, sizeof at, "0x%08zX", 0x100000 * (k + 1));
    images.push_back({id, "img" + std::to_string(k) + ".bin", at, 0, sizes[k]});
  }
  return images;
}

inline uint32_t Word(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A BLF and its images in a fresh program folder, processed by a builder over that folder,
// with the TIM made, on an emptied image store: the state in which a download preparation
// produces its FBF files.
struct Production {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::map<std::string, std::string> sources;  // image file name -> bytes

  explicit Production(const Blf& blf, bool makeTim = true) {
    fs::create_directories(root.Native("pack"));
    WriteBytes(root.Native("pack/pack.blf"), BlfText(blf));
    unsigned seed = 1;
    for (const Image& i : blf.images) {
      if (i.size == 0 && i.id == "TIMH") continue;  // the TIM step writes it
      sources[i.file] = Pattern(i.size, seed++);
      WriteBytes(root.Native("pack/" + i.file), sources[i.file]);
    }
    b = std::make_unique<CPackageBuilder>(root.path());
    PackageStore& store = GetPackageStore();
    store.Reset();
    store.Open(b->TempFolder().c_str(), "wb");
    store.Close();
    store.Open(nullptr, "rb+");
    b->ForDownload = true;
    EXPECT_TRUE(b->ProcessBLF(root.Win(L"pack\\pack.blf"), true, true));
    if (makeTim && b->HasTim) {
      EXPECT_TRUE(b->GenerateTIMImgBin());
    }
  }
  ~Production() {
    b.reset();
    GetPackageStore().Reset();
  }

  // Every entry of the store as the outside reader sees it: name leaf -> bytes.
  std::map<std::string, std::string> Store() {
    EXPECT_TRUE(GetPackageStore().WriteDirectory());
    int status = -1;
    std::string listing = RunPython(ReadBytes(kStoreReader), "'" + root.Native("temp/BinFile.bin") + "'", &status);
    EXPECT_EQ(status, 0) << listing;
    std::map<std::string, std::string> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      size_t close = line.rfind('"');
      std::string name = line.substr(1, close - 1), rest = line.substr(close + 2);
      std::string hex = rest.substr(rest.find(' ') + 1), bytes;
      if (hex != "-")
        for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes.push_back(char(std::stoi(hex.substr(k, 2), nullptr, 16)));
      out[name.substr(name.find_last_of('\\') + 1)] = bytes;
    }
    return out;
  }

  // Reads one FBF entry (its 4-byte id first) with the FBF reader; every image it extracts is
  // compared with its source (cmp). Returns the reader's device lines and the image files
  // found, by flash address.
  struct FbfRead {
    std::string id;
    std::vector<std::string> devices;
    std::map<uint32_t, std::string> images;  // address -> source file name
  };
  FbfRead ReadFbf(const std::string& entry, const std::map<uint32_t, std::string>& byAddress) {
    FbfRead r;
    r.id = entry.substr(0, 4);
    static int n = 0;
    std::string dir = root.Native("read" + std::to_string(++n));
    fs::create_directories(dir);
    WriteBytes(dir + "/fbf.bin", entry.substr(4));
    int status = -1;
    std::string listing = RunPython(ReadBytes(kFbfReader), dir + "/fbf.bin " + dir + " --flags", &status);
    EXPECT_EQ(status, 0) << listing;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("device", 0) == 0) {
        // The reader gives the erase words; the other device words are read here.
        unsigned d = 0, eraseAll = 0, resetBbt = 0;
        std::sscanf(line.c_str(), "device %u EraseAll=%u ResetBBT=%u", &d, &eraseAll, &resetBbt);
        const std::string fbf = entry.substr(4);
        const size_t at = Word(fbf, 60 + 4 * d);
        const uint32_t images = Word(fbf, at + 240);
        int eraseOnly = 0;
        for (uint32_t i = 0; i < images; ++i) eraseOnly += (Word(fbf, at + 244 + 52 * i + 16) & 3) == 2;
        char text[160];
        std::snprintf(text, sizeof text, "device %u eraseall=%u resetbbt=%u nandid=0x%x production=%u images=%u eraseonly=%d",
                      d, eraseAll, resetBbt, Word(fbf, at + 76), Word(fbf, at + 224), images, eraseOnly);
        r.devices.push_back(text);
        continue;
      }
      std::istringstream f(line);
      std::string file, header, computed;
      f >> file >> header >> computed;
      EXPECT_EQ(header, computed) << file;
      size_t at = file.rfind("_0x");
      uint32_t address = uint32_t(std::stoul(file.substr(at + 3, file.size() - at - 7), nullptr, 16));
      auto source = byAddress.find(address);
      if (source == byAddress.end()) {
        ADD_FAILURE() << "no source at the address of " << file;
        continue;
      }
      std::string expected = ReadBytes(root.Native("pack/" + source->second));
      expected.resize((expected.size() + 3) / 4 * 4, '\xFF');
      WriteBytes(file + ".expected", expected);
      EXPECT_EQ(std::system(("cmp -s " + file + " " + file + ".expected").c_str()), 0) << file;
      r.images[address] = source->second;
    }
    return r;
  }

  // The NTIM entry read by the TIM decoder: field -> value.
  std::map<std::string, std::string> DecodeTim(const std::string& bytes) {
    std::string path = root.Native("ntim.bin");
    WriteBytes(path, bytes);
    int status = -1;
    std::string listing = RunPython(ReadBytes(kTimDecoder), path, &status);
    EXPECT_EQ(status, 0) << listing;
    std::map<std::string, std::string> fields;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
  }
};

inline const std::map<uint32_t, std::string> kAddresses = {
    {0x0, "TIM.bin"}, {0x100000, "img0.bin"}, {0x200000, "img1.bin"}, {0x300000, "img2.bin"}, {0x400000, "img3.bin"}};

struct OwnedList {
  ImageList images;
  ~OwnedList() { ClearImageList(images); }
};

using FileList = std::vector<std::pair<std::wstring, std::wstring>>;
// The files of an FBF set: path and image id.
inline FileList SetFiles(const FbfSetRecord& set) {
  FileList out;
  for (const FbfFileEntry& f : set.Files) out.emplace_back(f.Path, f.ImageId);
  return out;
}

inline std::vector<std::wstring> Chain(const ImageList& list) {
  std::vector<std::wstring> out;
  for (const CImageDescription* image : list) out.push_back(image->GetIdName() + L"->" + image->GetNextIdName());
  return out;
}

}  // namespace fbftest
