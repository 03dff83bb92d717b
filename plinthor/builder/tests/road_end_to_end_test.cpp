// The download road end to end: from a BLF to the filled record and the image store, read back
// by readers of their own (binfile_reader.py for the store, fbf_reader.py for the FBF files,
// tim_decoder.py for the TIMs) and checked against the fixture's images with cmp and sha256sum;
// then a stand-in download driver walks the record and fetches every entry it names.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_reader.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "road_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string Sha256(const std::string& file) {
  std::string out = RunCommand("sha256sum '" + file + "'");
  return out.substr(0, out.find(' '));
}

bool SameFile(const std::string& a, const std::string& b) {
  int status = -1;
  RunCommand("cmp -s '" + a + "' '" + b + "'", &status);
  return status == 0 && Sha256(a) == Sha256(b);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::map<std::string, std::string> DecodeTim(const std::string& file) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : Lines(RunPython(ReadBytes(PLINTHOR_MODEL_DATA "/tim_decoder.py"), "'" + file + "'")))
    if (size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  return fields;
}

std::string Leaf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// What the download driver does with a filled record: every text names a file of the image
// store (BinFile.bin in the folder of those files); it opens the store and fetches each entry.
struct DriverWalk {
  std::vector<std::string> sets;                 // per set: its files' leaf names, in order
  std::map<std::string, std::string> fetched;    // leaf name -> bytes
  std::vector<std::string> missing;              // record texts that name no entry
};

DriverWalk StandInDriver(const InstanceParams* r) {
  DriverWalk walk;
  std::vector<std::wstring> names;
  for (ParamListNode* n = ParamListFirst(r->FbfSetList); !ParamListAtEnd(r->FbfSetList, n); n = n->Next) {
    auto* set = static_cast<const FbfSetInfo*>(n->Element);
    std::string files;
    for (ParamListNode* f = ParamListFirst(set->ImageFiles); !ParamListAtEnd(set->ImageFiles, f); f = f->Next) {
      std::wstring path = platform::Utf16ToWide(ParamStringValue(static_cast<const ParamString*>(f->Element)));
      names.push_back(path);
      files += (files.empty() ? "" : " ") + Leaf(platform::WideToUtf8(path));
    }
    walk.sets.push_back(files);
  }
  for (const char16_t* text : {r->DkbImageFile, r->DkbTimFile, r->ObmFile, r->WtmFile, r->TziiFile})
    if (text && *text) names.push_back(platform::Utf16ToWide(text));
  if (names.empty()) return walk;
  std::wstring store = GetFolderOfPath(names.front()) + L"\\BinFile.bin";
  PackageReader reader;
  std::list<std::wstring> entries;
  if (!reader.LoadDirectory(store, entries)) {
    walk.missing.push_back("the store " + platform::WideToUtf8(store));
    return walk;
  }
  for (const std::wstring& name : names) {
    std::string leaf = Leaf(platform::WideToUtf8(name));
    uint64_t size = reader.GetImageSize(name);
    std::string bytes(size, '\0');
    // The reader counts a whole plain image as one element, a segmented one in bytes.
    SegmentTable table;
    bool ok = std::find(entries.begin(), entries.end(), name) != entries.end() && size > 0 &&
              reader.GetSegmentTable(name, table) && reader.Seek(name, 0);
    if (ok) ok = reader.Read(name, bytes.data(), bytes.size()) == (table.IsSegmented() ? int(size) : 1);
    if (!ok) {
      walk.missing.push_back(leaf);
      continue;
    }
    walk.fetched[leaf] = bytes;
  }
  return walk;
}

struct RoadCase {
  const char* name = "";
  RoadBlf blf;
  std::set<std::string> entries;           // the store's entries (last part of the names)
  std::vector<std::string> ntimChain;      // NTIM image ids, in order
  std::vector<std::string> dkbIds;         // DKB TIM image ids, in order, chained
  std::vector<std::string> dkbChain;       // or its entries as "id->next" where they do not chain
  std::vector<std::string> recordMissing;  // record texts that name no store entry
  std::vector<std::pair<std::string, std::vector<std::string>>> tims;  // TIMs beside the BLF, chained ids
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

RoadImage Tim(int included = 1, int partition = 0, const char* path = "TIM.bin", const char* flash = "0x0") {
  return {.id = "TIMH", .path = path, .timIncluded = included, .flash = flash, .partition = partition};
}
RoadImage Img(const char* id, const char* path, int included, size_t bytes, const char* flash, int partition = 0) {
  return {.id = id, .path = path, .timIncluded = included, .bytes = bytes, .flash = flash, .partition = partition,
          .load = "0xD1000000"};
}

const char* kTimh = "0x54494D48";
const char* kDkbi = "0x444B4249";
const char* kObmi = "0x4F424D49";

std::vector<RoadCase> RoadCases() {
  std::vector<RoadCase> cases;
  {
    RoadCase c;
    c.name = "one FBF";
    c.blf.images = {Tim(), Img("OBMI", "obm.bin", 1, 3000, "0x40000"), Img("SYSI", "sys.img", 0, 20000, "0x100000"),
                    Img("DATA", "data.img", 0, 4097, "0x200000")};
    c.entries = {"DKB_ntimheader.bin", "Dkb.bin", "FBF_h.bin", "FBF_Ntimheader.bin"};
    c.ntimChain = {kTimh, "0x46424644"};
    c.dkbIds = {kTimh, kDkbi};
    c.recordMissing = {"obm_h.bin"};  // the two-stage platforms send the OBM as the DKB image
    c.tims = {{"TIM.bin", {kTimh, kObmi}}};
    cases.push_back(c);
  }
  {
    RoadCase c;
    c.name = "three FBFs";
    c.blf.maxFbfSplitSize = "0x8000";
    c.blf.images = {Tim(), Img("OBMI", "obm.bin", 1, 3000, "0x40000"), Img("IMGA", "a.img", 0, 16000, "0x100000"),
                    Img("IMGB", "b.img", 0, 16000, "0x140000"), Img("IMGC", "c.img", 0, 16000, "0x180000")};
    c.entries = {"DKB_ntimheader.bin", "Dkb.bin", "FBF0_h.bin", "FBF1_h.bin", "FBF2_h.bin", "FBF_Ntimheader.bin"};
    c.ntimChain = {kTimh, "0x46424630", "0x46424631", "0x46424632"};
    c.dkbIds = {kTimh, kDkbi};
    c.recordMissing = {"obm_h.bin"};
    c.tims = {{"TIM.bin", {kTimh, kObmi}}};
    cases.push_back(c);
  }
  {
    RoadCase c;
    c.name = "eMMC with a recovery TIM";
    c.blf.flashFamily = "eMMC";
    c.blf.blfVersion = "V2.2.0";
    c.blf.timVersion = "0x00030500";
    c.blf.images = {Tim(1, 1), Img("OBMI", "obm.bin", 1, 3000, "0x4000", 1), Tim(5, 2, "TIM_rec.bin", "0x0"),
                    Img("OBMR", "obm_rec.bin", 5, 2000, "0x4000", 2), Img("SYSI", "sys.img", 0, 9000, "0x100000")};
    c.entries = {"DKB_ntimheader.bin", "Dkb.bin", "FBF_h.bin", "FBF_Ntimheader.bin"};
    c.ntimChain = {kTimh, "0x46424644"};
    c.dkbIds = {kTimh, kDkbi};
    c.recordMissing = {"obm_h.bin"};
    // The TIM of partition 1 and the recovery TIM of partition 2, each with its own boot loader.
    c.tims = {{"TIM.bin", {kTimh, kObmi}}, {"TIM_rec.bin", {kTimh, "0x4F424D52"}}};
    cases.push_back(c);
  }
  {
    RoadCase c;
    c.name = "a DKB chain (Trobin2)";
    c.blf.processor = "Zelk688";
    c.blf.images = {Tim(), Img("OBMI", "obm.bin", 1, 3000, "0x40000"), Img("WTMI", "wtm.bin", 1, 1200, "0x80000"),
                    Img("SYSI", "sys.img", 0, 8000, "0x100000")};
    c.entries = {"DKB_ntimheader.bin", "Dkb.bin", "obm_h.bin", "wtm_h.bin", "FBF_h.bin", "FBF_Ntimheader.bin"};
    c.ntimChain = {kTimh, "0x46424644"};
    // The DKB image keeps the next id of the OBMI it is made from; TIM->DKBI and OBMI->WTMI.
    c.tims = {{"TIM.bin", {kTimh, kObmi, "0x57544D49"}}};
    c.dkbChain = {"0x54494D48->0x444B4249", "0x444B4249->0x57544D49", "0x4F424D49->0x57544D49",
                  "0x57544D49->0xFFFFFFFF"};
    cases.push_back(c);
  }
  return cases;
}

// The preparation as the download exports run it; a road step that this build does not have yet
// skips the case with its text.
struct Prepared {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  InstanceParams* r = NewInstanceParams();
  std::wstring blf;
  explicit Prepared(const RoadBlf& spec) : b(std::make_unique<CPackageBuilder>(root.path())) {
    blf = WriteRoadBlf(root, "road", spec);
  }
  ~Prepared() { DeleteInstanceParams(r); }
  bool Run() {
    b->Reset();
    b->CurrentRecord = r;
    b->ForDownload = true;
    try {
      if (!b->PreTempForDownload(blf)) return false;
    } catch (const CPlinthorexception& e) {
      ADD_FAILURE() << platform::WideToUtf8(e.GetText());
      return false;
    }
    EXPECT_TRUE(b->Initilizeparameter());
    b->Reset();
    return true;
  }
  std::string Store() const { return root.Native("temp/BinFile.bin"); }
};

// The store's entries extracted by the store reader: leaf name -> file.
std::map<std::string, std::string> ExtractStore(const std::string& store, const std::string& outdir) {
  fs::create_directories(outdir);
  int status = -1;
  std::string listing =
      RunPython(ReadBytes(PLINTHOR_STORE_DATA "/binfile_reader.py"), "'" + store + "' --extract '" + outdir + "'", &status);
  EXPECT_EQ(status, 0) << listing;
  std::map<std::string, std::string> files;
  for (const std::string& line : Lines(listing)) {
    std::string file = line.substr(line.rfind(' ') + 1);
    files[Leaf(file)] = file;
  }
  return files;
}

// The images of an FBF entry extracted by the FBF reader.
std::vector<std::string> ExtractFbf(const std::string& fbf, const std::string& outdir) {
  fs::create_directories(outdir);
  int status = -1;
  std::string listing = RunPython(ReadBytes(PLINTHOR_FBF_DATA "/fbf_reader.py"), "'" + fbf + "' '" + outdir + "'", &status);
  EXPECT_EQ(status, 0) << listing;
  std::vector<std::string> images;
  for (const std::string& line : Lines(listing)) {
    std::istringstream in(line);
    std::string file, header, computed;
    in >> file >> header >> computed;
    EXPECT_EQ(header, computed) << file;  // the entry's checksum is the image's
    images.push_back(file);
  }
  return images;
}

// The TIM's entries as "image id->next image id".
std::vector<std::string> ChainOf(std::map<std::string, std::string>& tim) {
  std::vector<std::string> ids;
  int n = int(std::stoul(tim["header.NumImages"], nullptr, 16));
  for (int i = 0; i < n; ++i)
    ids.push_back(tim["image" + std::to_string(i) + ".ImageID"] + "->" + tim["image" + std::to_string(i) + ".NextImageID"]);
  return ids;
}

// A list whose entries name the next one in order, the last none.
std::vector<std::string> Chained(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (size_t i = 0; i < ids.size(); ++i) out.push_back(ids[i] + "->" + (i + 1 < ids.size() ? ids[i + 1] : "0xFFFFFFFF"));
  return out;
}

}  // namespace

class DownloadRoad : public testing::TestWithParam<RoadCase> {};

TEST_P(DownloadRoad, FromTheBlfToTheStoreAndTheRecord) {
  const RoadCase& c = GetParam();
  {
    Prepared p(c.blf);
    if (!p.Run()) FAIL() << "the preparation failed";
    // The store lists exactly these entries.
    auto files = ExtractStore(p.Store(), p.root.Native("x"));
    std::set<std::string> names;
    for (const auto& [leaf, file] : files) names.insert(leaf);
    EXPECT_EQ(names, c.entries);

    // Images with their id before them: the id, then the fixture's image, byte for byte.
    std::map<std::string, std::string> sourceOf;  // source file -> its image id
    for (const RoadImage& m : c.blf.images) sourceOf[m.path] = m.id;
    for (const auto& [leaf, file] : files) {
      std::string source;
      std::string id;
      if (leaf == "Dkb.bin") {
        source = "obm.bin", id = "DKBI";
      } else if (leaf.size() > 6 && leaf.substr(leaf.size() - 6) == "_h.bin" && leaf.rfind("FBF", 0) != 0) {
        for (const auto& [path, imageId] : sourceOf)
          if (path.substr(0, path.rfind('.')) + "_h.bin" == leaf) source = path, id = imageId;
      } else {
        continue;
      }
      ASSERT_FALSE(source.empty()) << leaf;
      std::string expected = p.root.Native("expect_" + leaf);
      WriteBytes(expected, IdPrefix(id) + ReadBytes(p.root.Native("road/" + source)));
      EXPECT_TRUE(SameFile(file, expected)) << leaf;
    }

    // Every enabled image (the generated TIMs included) is in exactly one FBF, byte for byte
    // (an image's length is kept whole words, filled with 0xFF).
    std::map<std::string, std::string> expectedByHash;  // sha256 -> source
    for (const RoadImage& m : c.blf.images) {
      std::string bytes = ReadBytes(p.root.Native("road/" + m.path));
      bytes.append((4 - bytes.size() % 4) % 4, '\xFF');
      std::string file = p.root.Native("padded_" + Leaf(m.path));
      WriteBytes(file, bytes);
      expectedByHash[Sha256(file)] = file;
    }
    std::multiset<std::string> found;
    int fbfs = 0;
    for (const auto& [leaf, file] : files) {
      if (leaf.rfind("FBF", 0) != 0 || leaf.find("timheader") != std::string::npos) continue;
      ++fbfs;
      for (const std::string& image : ExtractFbf(file, p.root.Native("fbf_" + leaf))) {
        auto match = expectedByHash.find(Sha256(image));
        if (match == expectedByHash.end()) {
          ADD_FAILURE() << image << " of " << leaf << " is none of the fixture's images";
          continue;
        }
        EXPECT_TRUE(SameFile(image, match->second));
        found.insert(match->second);
      }
    }
    EXPECT_EQ(found.size(), expectedByHash.size());
    for (const auto& [hash, source] : expectedByHash) EXPECT_EQ(found.count(source), 1u) << source;

    // The TIMs: the FBF NTIM chains the FBFs, the DKB TIM its boot images.
    auto ntim = DecodeTim(files["FBF_Ntimheader.bin"]);
    EXPECT_EQ(ChainOf(ntim), Chained(c.ntimChain));
    EXPECT_EQ(ntim["header.NumImages"], "0x0000000" + std::to_string(c.ntimChain.size()));
    for (const auto& [file, ids] : c.tims) {
      auto tim = DecodeTim(p.root.Native("road/" + file));
      EXPECT_EQ(ChainOf(tim), Chained(ids)) << file;
      EXPECT_EQ(tim["file.Rest"], "0x00000000") << file;
    }
    auto dkb = DecodeTim(files["DKB_ntimheader.bin"]);
    EXPECT_EQ(ChainOf(dkb), c.dkbChain.empty() ? Chained(c.dkbIds) : c.dkbChain);

    // The record, walked by a stand-in driver: one set, the NTIM first, then the FBFs in order.
    DriverWalk walk = StandInDriver(p.r);
    ASSERT_EQ(walk.sets.size(), 1u);
    std::string expectedSet = "FBF_Ntimheader.bin";
    if (fbfs == 1) {
      expectedSet += " FBF_h.bin";
    } else {
      for (int i = 0; i < fbfs; ++i) expectedSet += " FBF" + std::to_string(i) + "_h.bin";
    }
    EXPECT_EQ(walk.sets[0], expectedSet);
    EXPECT_EQ(walk.missing, c.recordMissing);
    for (const auto& [leaf, bytes] : walk.fetched) EXPECT_EQ(bytes, ReadBytes(files[leaf])) << leaf;
    EXPECT_EQ(p.r->PlatFormType, c.blf.processor == "Zelk688" ? 2 : 6);
    EXPECT_EQ(p.r->Command, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DownloadRoad, testing::ValuesIn(RoadCases()),
                         [](const testing::TestParamInfo<RoadCase>& info) {
                           std::string name;
                           for (const char* ch = info.param.name; *ch; ++ch)
                             if (std::isalnum(static_cast<unsigned char>(*ch))) name += *ch;
                           return name;
                         });

TEST(DownloadRoadRecord, AnUploadAfterADownloadKeepsTheEraseBitsAndDropsTheSets) {
  RoadBlf blf;
  blf.eraseAll = 2;
  blf.resetBbt = true;
  blf.images = {Tim(), Img("OBMI", "obm.bin", 1, 3000, "0x40000"), Img("SYSI", "sys.img", 0, 5000, "0x100000")};
  Prepared p(blf);
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(p.r->Command, kCommandEraseAllAndDownload | kCommandResetBbt);  // 0x14
  ASSERT_EQ(p.r->FbfSetList->Count, 1u);
  // Erase_All_Flash 2 makes one FBF without images, still listed after the NTIM.
  EXPECT_EQ(StandInDriver(p.r).sets, (std::vector<std::string>{"FBF_Ntimheader.bin FBF_h.bin"}));
  WriteBytes(p.root.Native("upload.cfg"),
             "[Upload_Property]\nUpload_Area_Nums = 1\nMax_Upload_Size = 0x10000000\nBlf_Version = V2.0.0\n"
             "Flash_Family = NAND\nPlatForm_Type = 6\nResetUE_AfterUpload = 0\nReset_DelayTime = 0\n"
             "[Upload_Areas_List]\n1_Area_Type = Flash\n1_Area_SubType = NAND\n1_Area_Offset = 0x0\n"
             "1_Area_DataSize = 0x1000\n1_Area_Partition = 0\n1_Area_UploadWithSpareArea = 0\n"
             "1_Area_UploadData_SaveFile = dump.bin\n");
  p.b->Reset();
  p.b->CurrentRecord = p.r;
  ASSERT_TRUE(p.b->PreforUpload(p.root.Win(L"upload.cfg")));
  EXPECT_EQ(p.r->FbfSetList->Count, 0u);
  EXPECT_EQ(p.r->Command, kCommandEraseAllAndDownload | kCommandResetBbt | kCommandUpload);
  ASSERT_EQ(p.r->UploadAreaList->Count, 1u);
  EXPECT_EQ(static_cast<UploadAreaInfo*>(ParamListFirst(p.r->UploadAreaList)->Element)->Length, 0x1000u);
}

namespace {

// Runs `body` in a child process that cannot write to folders it does not own: as the user
// nobody when this process runs as root (as CI does), else as this user. The child's exit code
// comes back; -1 when the child could not give up its rights.
int RunUnprivileged(const std::function<int()>& body) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(200);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

}  // namespace

TEST(DownloadRoadReadOnly, TimsOfAReadOnlyBlfFolderGoToTheStore) {
  // A TIM file already beside the BLF (GenerateTim moves it) or none (the BLF reading moves it).
  for (bool timPresent : {true, false}) {
    SCOPED_TRACE(timPresent ? "an old TIM beside the BLF" : "no TIM beside the BLF");
    RoadBlf blf;
    blf.images = {Tim(), Img("OBMI", "obm.bin", 1, 3000, "0x40000"), Img("SYSI", "sys.img", 0, 5000, "0x100000")};
    TempProgramFolder root;
    ConsoleForced console;
    std::wstring path = WriteRoadBlf(root, "road", blf);
    const std::string folder = root.Native("road");
    if (timPresent) WriteBytes(folder + "/TIM.bin", "old TIM");
    const std::string before = timPresent ? ReadBytes(folder + "/TIM.bin") : "";
    fs::permissions(root.native(), fs::perms::all);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string result = root.Native("result.txt");
    int code = RunUnprivileged([&] {
      std::string text;
      int rc = 0;
      testing::internal::CaptureStdout();
      try {
        CPackageBuilder b(root.path());
        InstanceParams* r = NewInstanceParams();
        b.CurrentRecord = r;
        b.ForDownload = true;
        rc = b.PreTempForDownload(path) && b.Initilizeparameter() ? 0 : 1;
        for (const CImageDescription* image : b.TimDescriptor.GetImages())
          if (image->GetIdName() == L"TIMH") text = platform::WideToUtf8(image->GetImagePath());
        DeleteInstanceParams(r);
        // The store goes with the builder's work folders: a copy stays for the checks.
        fs::copy_file(root.Native("temp/BinFile.bin"), root.Native("store.bin"));
      } catch (const CPlinthorexception& e) {
        text = "thrown: " + platform::WideToUtf8(e.GetText());
        rc = 2;
      }
      WriteBytes(root.Native("out.txt"), testing::internal::GetCapturedStdout());
      WriteBytes(result, text);
      return rc;
    });
    if (code == -1) GTEST_SKIP() << "no way to run the case without write rights here";
    if (access(folder.c_str(), W_OK) == 0 && geteuid() != 0)
      GTEST_SKIP() << "this user can write to a folder without write permission";
    ASSERT_EQ(code, 0) << ReadBytes(result);
    // The TIM was built into the store under its own name; nothing was written beside the BLF.
    std::string timPath = ReadBytes(result);
    EXPECT_EQ(Leaf(timPath), "TIM.bin");
    EXPECT_NE(timPath.find("temp"), std::string::npos) << timPath;
    // The line names the folder that cannot be written, not the TIM.
    const std::string out = ReadBytes(root.Native("out.txt"));
    const std::string said = "Dircetory have not written permission: ";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    for (size_t at = out.find(said); at != std::string::npos; at = out.find(said, at + 1)) {
      const std::string named = out.substr(at + said.size(), out.find(".\n", at) - at - said.size());
      EXPECT_EQ(Leaf(named), "road") << named;
    }
    EXPECT_EQ(timPresent ? ReadBytes(folder + "/TIM.bin") : std::string(), before);
    EXPECT_EQ(fs::exists(folder + "/TIM.bin"), timPresent);
    auto files = ExtractStore(root.Native("store.bin"), root.Native("x"));
    ASSERT_EQ(files.count("TIM.bin"), 1u);
    auto tim = DecodeTim(files["TIM.bin"]);
    EXPECT_EQ(tim["header.Identifier"], "0x54494D48");
    EXPECT_EQ(tim["header.NumImages"], "0x00000002");
    EXPECT_EQ(tim["file.Rest"], "0x00000000");
    // The FBF carries the TIM that was built, not what lay beside the BLF.
    bool carried = false;
    for (const std::string& image : ExtractFbf(files["FBF_h.bin"], root.Native("fbf")))
      carried = carried || SameFile(image, files["TIM.bin"]);
    EXPECT_TRUE(carried);
  }
}
