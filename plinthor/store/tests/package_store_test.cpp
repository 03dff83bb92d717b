#include "plinthor/store/package_store.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <list>
#include <map>
#include <tuple>
#include <vector>

#include <sstream>

#include "plinthor/store/image_place.h"
#include "plinthor/store/package_reader.h"
#include "plinthor/store/store_session.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "store_fixtures.h"
#include "test_support.h"

namespace {

// A store on a fresh temp folder, as the library sets it up for a download preparation.
struct StoreFixture {
  StoreFixture() {
    folder = root.Win(L"temp");
    CreateFolder(folder);
    store.Open(folder.c_str(), "wb");
    store.Close();
    store.Reset();
    store.Open(nullptr, "rb+");
  }
  bool Put(const std::wstring& name, const std::string& bytes) {
    return store.Write(name, bytes.data(), 1, bytes.size());
  }
  std::string ReadAll(const std::wstring& name) {
    std::string out(store.GetImageSize(name), '\0');
    store.Seek(name, 0, 0);
    store.Read(name, out.data(), 1, out.size());
    return out;
  }
  std::string FilePath() const { return plinthor::NativeFilePath(store.GetFilePath()); }
  TempProgramFolder root;
  std::wstring folder;
  PackageStore store;
};

std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h.push_back(d[c >> 4]);
    h.push_back(d[c & 15]);
  }
  return h.empty() ? "-" : h;
}

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// What a whole-image read returns: one element for a plain image, the bytes for a segmented one.
int ReadResult(const PackageStore& store, const std::wstring& name, size_t bytes) {
  SegmentTable t;
  store.GetSegmentTable(name, t);
  return t.IsSegmented() ? static_cast<int>(bytes) : 1;
}

SegmentTable Table(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  SegmentTable t;
  t.Start1 = a, t.End1 = b, t.Start2 = c, t.End2 = d, t.Start3 = e, t.End3 = f;
  return t;
}

}  // namespace

TEST(PackageStore, PlainImagesAndTheDirectoryKnownAnswer) {
  StoreFixture f;
  std::string a = "0123456789abcdef";
  ASSERT_TRUE(f.store.Write(L"A", a.data(), 1, 10));
  ASSERT_TRUE(f.store.Write(L"A", a.data() + 10, 2, 3));
  ASSERT_TRUE(f.Put(L"B", "wxyz"));
  SegmentTable t;
  ASSERT_TRUE(f.store.GetSegmentTable(L"A", t));
  EXPECT_EQ(t, Table(0, 0, 0, 0, 0, 16));
  ASSERT_TRUE(f.store.GetSegmentTable(L"B", t));
  EXPECT_EQ(t, Table(16, 0, 0, 0, 0, 20));
  EXPECT_EQ(f.store.GetImageSize(L"A"), 16u);
  EXPECT_EQ(f.store.GetImageSize(L"B"), 4u);
  EXPECT_EQ(f.store.GetImageSize(L"none"), 0u);
  EXPECT_TRUE(f.store.ImageExists(L"B"));

  EXPECT_EQ(f.store.Seek(L"A", 4, 0), 0);
  char part[12];
  EXPECT_EQ(f.store.Read(L"A", part, 1, 12), 12);
  EXPECT_EQ(std::string(part, 12), "456789abcdef");
  EXPECT_EQ(f.store.Seek(L"A", -6, 1), 0);  // from the current position
  EXPECT_EQ(f.store.Read(L"A", part, 2), 2);
  EXPECT_EQ(std::string(part, 2), "ab");
  EXPECT_EQ(f.store.Seek(L"A", 0, 2), 0);
  EXPECT_EQ(f.store.Read(L"none", part, 1, 1), 0);

  ASSERT_TRUE(f.store.WriteDirectory());
  std::string expected = a + "wxyz";
  Put32(expected, 2);
  for (auto [ch, s1, e3] : {std::tuple{'A', 0u, 16u}, std::tuple{'B', 16u, 20u}}) {
    Put32(expected, 4);
    expected += std::string{ch, '\0', '\0', '\0'};
    for (uint32_t v : {s1, 0u, 0u, 0u, 0u, e3}) Put32(expected, v);
  }
  Put32(expected, 20);
  EXPECT_EQ(expected.size(), 92u);
  EXPECT_EQ(ReadBytes(f.FilePath()), expected);
}

// Read back by a reader written in Python from the format alone.
TEST(PackageStore, AnIndependentReaderReadsTheStoreBack) {
  StoreFixture f;
  struct Image {
    std::wstring name;
    std::string bytes;
  } images[] = {
      {f.folder + L"\\FBF_h.bin", std::string(3000, 'h')},
      {f.folder + L"\\FBF_Ntimheader.bin", "header"},
      {f.folder + L"\\\u00e9t\u00e9.bin", "accented"},
      {f.folder + L"\\\uff21.bin", "fullwidth"},        // U+FF21 sorts after a surrogate pair
      {f.folder + L"\\\U0001F600.bin", "astral"},
      {f.folder + L"\\empty.bin", ""},
  };
  for (const auto& i : images) ASSERT_TRUE(f.Put(i.name, i.bytes));
  // A header rewritten after a seek stays inside its image.
  f.store.Seek(images[0].name, 10, 0);
  ASSERT_TRUE(f.store.Write(images[0].name, "REWRITTEN", 1, 9));
  images[0].bytes.replace(10, 9, "REWRITTEN");
  ASSERT_TRUE(f.store.WriteDirectory());

  int status = -1;
  std::string out = RunPython(ReadBytes(PLINTHOR_TEST_DATA "/binfile_reader.py"), "'" + f.FilePath() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::string> seen;
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> order;
  while (std::getline(lines, line)) {
    size_t q = line.rfind('"');
    std::string name = line.substr(0, q + 1);
    order.push_back(name);
    seen[name] = line.substr(q + 2);
  }
  ASSERT_EQ(seen.size(), std::size(images));
  for (const auto& i : images) {
    std::string json = "\"" + platform::WideToUtf8(i.name) + "\"";
    for (char& c : json)
      if (c == '\\') c = '#';
    std::string key;
    for (const auto& [name, rest] : seen) {
      std::string n = name;
      // JSON doubles the backslashes of the folder part.
      std::string undoubled;
      for (size_t k = 0; k < n.size(); ++k) {
        if (n[k] == '\\' && k + 1 < n.size() && n[k + 1] == '\\') ++k;
        undoubled.push_back(n[k] == '\\' ? '#' : n[k]);
      }
      if (undoubled == json) key = name;
    }
    ASSERT_FALSE(key.empty()) << json << "\n" << out;
    EXPECT_EQ(seen[key], std::to_string(i.bytes.size()) + " " + Hex(i.bytes)) << json;
  }
}

// Images that an FBF file model writes through the slots: each FBF file read back must be what
// was written. Formerly the second FBF read back as its header and last chunk only, and a
// second image per FBF moved the first FBF's shared piece.
TEST(PackageStore, FbfImagesWrittenThroughSlotsReadBackWhole) {
  StoreFixture f;
  const std::string bigChunk(100, 'C'), partial0(30, 'p'), partial1(40, 'q'), second(60, 'S');
  struct Fbf {
    std::wstring name;
    std::string expected;
  } fbfs[] = {{f.folder + L"\\0x00010x0002FBF_h.bin", {}}, {f.folder + L"\\0x00030x0004FBF_h.bin", {}}};
  for (int k = 0; k < 2; ++k) {
    Fbf& fbf = fbfs[k];
    std::string header = "TAG" + std::to_string(k) + std::string(36, char('0' + k));
    ASSERT_TRUE(f.Put(fbf.name, header));
    ASSERT_TRUE(f.store.WriteSegment(fbf.name, bigChunk.data(), bigChunk.size(), 0));
    const std::string& part = k == 0 ? partial0 : partial1;
    ASSERT_TRUE(f.store.WriteSegment(fbf.name, part.data(), part.size(), k));
    ASSERT_TRUE(f.store.WriteSegment(fbf.name, second.data(), second.size(), 0));
    ASSERT_TRUE(f.Put(fbf.name, "TIMH-last"));
    // The header region is written again at the end.
    f.store.Seek(fbf.name, 4, 0);
    std::string again(36, char('a' + k));
    ASSERT_TRUE(f.store.Write(fbf.name, again.data(), 1, again.size()));
    fbf.expected = header.substr(0, 4) + again + bigChunk + part + second + "TIMH-last";
  }
  EXPECT_FALSE(f.store.WriteSegment(fbfs[0].name, "x", 1, 15));  // slots are 0 to 14
  for (const Fbf& fbf : fbfs) {
    EXPECT_EQ(f.store.GetImageSize(fbf.name), fbf.expected.size());
    EXPECT_EQ(f.ReadAll(fbf.name), fbf.expected);
  }
  ASSERT_TRUE(f.store.WriteDirectory());
  PackageReader reader;
  std::list<std::wstring> names;
  ASSERT_TRUE(reader.LoadDirectory(f.store.GetFilePath(), names));
  ASSERT_EQ(names.size(), 2u);
  for (const Fbf& fbf : fbfs) {
    std::string got(fbf.expected.size(), '\0');
    EXPECT_EQ(reader.Read(fbf.name, got.data(), got.size()), ReadResult(f.store, fbf.name, got.size()));
    EXPECT_EQ(got, fbf.expected);
  }
}

// The slot rules on a tiny store: an owner's piece, a later image that repeats it (referred to,
// not written again), one that repeats only its start, and one whose bytes differ.
TEST(PackageStore, RepeatedPiecesAreStoredOnceAndEveryImageReadsBackItsOwnBytes) {
  struct Case {
    const char* name;
    std::string laterPiece;
    SegmentTable laterTable;
    uint32_t fileLength;
  } cases[] = {
      {"same bytes", std::string(50, 'S'), Table(150, 170, 100, 150, 170, 170), 170},
      {"the slot's first 30 bytes", std::string(30, 'S'), Table(150, 170, 100, 130, 170, 170), 170},
      {"other bytes", std::string(49, 'S') + "x", Table(150, 0, 0, 0, 0, 220), 220},
      {"longer than the slot", std::string(51, 'S'), Table(150, 0, 0, 0, 0, 221), 221},
  };
  for (const Case& c : cases) {
    StoreFixture f;
    const std::wstring owner = f.folder + L"\\A", later = f.folder + L"\\B";
    ASSERT_TRUE(f.Put(owner, std::string(100, 'a')));
    ASSERT_TRUE(f.store.WriteSegment(owner, std::string(50, 'S').data(), 50, 3));
    SegmentTable t;
    ASSERT_TRUE(f.store.GetSegmentTable(owner, t));
    EXPECT_EQ(t, Table(0, 100, 100, 150, 150, 150)) << c.name;
    ASSERT_TRUE(f.Put(later, std::string(20, 'b')));
    ASSERT_TRUE(f.store.WriteSegment(later, c.laterPiece.data(), c.laterPiece.size(), 3));
    ASSERT_TRUE(f.store.GetSegmentTable(later, t));
    EXPECT_EQ(t, c.laterTable) << c.name;
    EXPECT_EQ(f.ReadAll(later), std::string(20, 'b') + c.laterPiece) << c.name;
    EXPECT_EQ(f.ReadAll(owner), std::string(100, 'a') + std::string(50, 'S')) << c.name;
    ASSERT_TRUE(f.store.WriteDirectory());
    std::string file = ReadBytes(f.FilePath());
    EXPECT_EQ(Le32(file, file.size() - 4), c.fileLength) << c.name << ": data before the directory";
  }
}

// A referred piece can no longer be changed: not by the owner rewriting it, not by clearing.
TEST(PackageStore, APieceOtherImagesShareIsNeverOverwritten) {
  StoreFixture f;
  const std::wstring owner = f.folder + L"\\A", later = f.folder + L"\\B";
  ASSERT_TRUE(f.Put(owner, "head"));
  ASSERT_TRUE(f.store.WriteSegment(owner, std::string(5000, 'S').data(), 5000, 0));
  ASSERT_TRUE(f.Put(later, "own"));
  ASSERT_TRUE(f.store.WriteSegment(later, std::string(5000, 'S').data(), 5000, 0));
  f.store.Seek(owner, 4, 0);
  EXPECT_FALSE(f.store.Write(owner, "XX", 1, 2));
  EXPECT_FALSE(f.store.ClearFirstBlock(owner));
  EXPECT_EQ(f.ReadAll(later), "own" + std::string(5000, 'S'));
  f.store.Seek(owner, 0, 0);
  EXPECT_TRUE(f.store.Write(owner, "HE", 1, 2)) << "the owner's own bytes before its piece";
  EXPECT_EQ(f.ReadAll(owner), "HEad" + std::string(5000, 'S'));
}

// FBF files of the same images, as one package per DDR vendor makes them: the repeated chunks
// are stored once, so BinFile.bin holds only the distinct pieces and the directory.
TEST(PackageStore, APackageOfRepeatedPiecesStoresEachPieceOnce) {
  StoreFixture f;
  const std::string chunkA(2048, 'A'), chunkB(2048, 'B');
  size_t distinct = chunkA.size() + chunkB.size();
  std::vector<std::pair<std::wstring, std::string>> fbfs;
  for (int k = 0; k < 3; ++k) {
    const std::wstring name = f.folder + L"\\0x000" + std::to_wstring(k) + L"FBF_h.bin";
    const std::string header = "FBF" + std::to_string(k) + std::string(60, char('h' + k));
    const std::string partial(100 + k, char('p' + k)), last = "TIMH" + std::to_string(k);
    ASSERT_TRUE(f.Put(name, header));
    ASSERT_TRUE(f.store.WriteSegment(name, chunkA.data(), chunkA.size(), 0));
    ASSERT_TRUE(f.store.WriteSegment(name, chunkB.data(), chunkB.size(), 0));
    ASSERT_TRUE(f.store.WriteSegment(name, partial.data(), partial.size(), k));
    ASSERT_TRUE(f.Put(name, last));
    fbfs.push_back({name, header + chunkA + chunkB + partial + last});
    distinct += header.size() + partial.size() + last.size();
  }
  for (const auto& [name, bytes] : fbfs) EXPECT_EQ(f.ReadAll(name), bytes);
  ASSERT_TRUE(f.store.WriteDirectory());
  const std::string file = ReadBytes(f.FilePath());
  EXPECT_EQ(Le32(file, file.size() - 4), distinct);
  PackageReader reader;
  std::list<std::wstring> names;
  ASSERT_TRUE(reader.LoadDirectory(f.store.GetFilePath(), names));
  for (const auto& [name, bytes] : fbfs) {
    std::string got(bytes.size(), '\0');
    EXPECT_EQ(reader.Read(name, got.data(), got.size()), ReadResult(f.store, name, got.size()));
    EXPECT_EQ(got, bytes);
  }
}

TEST(PackageStore, ExtractClearAndRelease) {
  StoreFixture f;
  std::string big(5000, 'z');
  std::wstring out = f.root.Win(L"FBF_out.bin");
  ASSERT_TRUE(f.Put(out, big));
  ASSERT_TRUE(f.Put(L"short", "tiny"));
  ASSERT_TRUE(f.Put(L"next", "after"));
  ConsoleForced console;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.store.ClearFirstBlock(L"short"));  // would overwrite the next image
  EXPECT_FALSE(f.store.ClearFirstBlock(L"unknown"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.ReadAll(L"next"), "after");
  // The last image reserves its block (a DKB TIM does so) but keeps its own length; what follows
  // it later comes after the block, and the image's own writes stay inside it.
  ASSERT_TRUE(f.Put(L"last", ""));
  SegmentTable lastTable;
  ASSERT_TRUE(f.store.GetSegmentTable(L"last", lastTable));
  EXPECT_TRUE(f.store.ClearFirstBlock(L"last"));
  EXPECT_EQ(f.store.GetImageSize(L"last"), 0u);
  ASSERT_TRUE(f.Put(L"behind", "dkb"));
  SegmentTable behindTable;
  ASSERT_TRUE(f.store.GetSegmentTable(L"behind", behindTable));
  EXPECT_EQ(behindTable.Start1, lastTable.Start1 + 4096);
  ASSERT_TRUE(f.Put(L"last", "tim"));
  EXPECT_EQ(f.ReadAll(L"last"), "tim");
  EXPECT_EQ(f.ReadAll(L"behind"), "dkb");
  EXPECT_TRUE(f.store.ClearFirstBlock(out));
  EXPECT_TRUE(f.store.ExtractImage(out));
  EXPECT_EQ(ReadBytes(f.root.Native("FBF_out.bin")), std::string(4096, '\xFF') + std::string(904, 'z'));
  EXPECT_EQ(f.ReadAll(L"short"), "tiny");
  EXPECT_FALSE(f.store.ExtractImage(L"unknown"));
  EXPECT_TRUE(f.store.Release());
  EXPECT_FALSE(FileExists(f.folder));
}

TEST(PackageStore, SizesPast4GiBAreRefused) {
  StoreFixture f;
  ConsoleForced console;
  f.store.Close();
  ASSERT_EQ(truncate(f.FilePath().c_str(), 0xFFFFFFF0ll), 0);  // sparse
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.Put(L"big", std::string(32, 'x')));
  EXPECT_TRUE(f.Put(L"fits", std::string(15, 'x')));  // ends at 0xFFFFFFFF
  EXPECT_FALSE(f.Put(L"fits", "y"));
  EXPECT_FALSE(f.Put(L"next", "y"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("would pass the 4 GiB limit of the image store"), std::string::npos) << out;
  EXPECT_EQ(f.store.GetImageSize(L"fits"), 15u);
  f.store.Close();
  struct stat st;
  ASSERT_EQ(stat(f.FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0xFFFFFFFFll);
  unlink(f.FilePath().c_str());
}

TEST(PackageStore, AFullDiskFailsTheWrite) {
  StoreFixture f;
  ConsoleForced console;
  // The disk fills at 4 KiB: the process may not make a file larger (the store never follows a
  // link, so no device file can stand in for a full disk).
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit full = before;
  full.rlim_cur = 4096;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  testing::internal::CaptureStdout();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  bool put = f.Put(L"image", std::string(10000, 'x'));
  bool directory = f.store.WriteDirectory();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(put);
  EXPECT_FALSE(directory);
  EXPECT_NE(out.find("Write to the image store failed for image image (disk full?)"), std::string::npos) << out;
  EXPECT_NE(out.find("(disk full?)"), std::string::npos);
}

// A link planted at the store file, or the store's folder itself a link: the store is not
// opened in any mode, a write finds no store, and the link's target keeps its bytes.
TEST(PackageStore, ALinkAtTheStoreOrItsFolderIsRefused) {
  struct Case {
    const char* name;
    bool folderIsLink;
  } cases[] = {{"the store file is a link", false}, {"the temp folder is a link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProgramFolder root;
    ConsoleForced console;
    std::filesystem::create_directories(root.Native("outside"));
    WriteBytes(root.Native("outside/BinFile.bin"), "not the store");
    if (c.folderIsLink) {
      std::filesystem::create_directory_symlink(root.Native("outside"), root.Native("temp"));
    } else {
      std::filesystem::create_directories(root.Native("temp"));
      std::filesystem::create_symlink(root.Native("outside/BinFile.bin"), root.Native("temp/BinFile.bin"));
    }
    PackageStore store;
    const std::wstring folder = root.Win(L"temp");
    testing::internal::CaptureStdout();
    for (const char* mode : {"wb", "rb+", "ab", "rb"}) {
      SCOPED_TRACE(mode);
      store.Reset();
      EXPECT_FALSE(store.Open(folder.c_str(), mode));
    }
    EXPECT_FALSE(store.Write(L"image", "data", 1, 4));
    EXPECT_FALSE(store.WriteDirectory());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.folderIsLink ? "The folder of the image store" : "is a link; it is not opened"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadBytes(root.Native("outside/BinFile.bin")), "not the store");
  }
}

// The one rule of where an image lies: inside the store's folder (either separator) an entry,
// elsewhere a file; without a store folder every path is a file.
TEST(ImagePlace, InsideTheStoresFolderAnEntryElsewhereAFile) {
  struct Case {
    const wchar_t* path;
    const wchar_t* storeFolder;
    bool inStore;
  } cases[] = {
      {L"/p\\temp\\FBF_h.bin", L"/p\\temp", true},
      {L"/p/temp/FBF_h.bin", L"/p\\temp", true},
      {L"/p\\tempo\\FBF_h.bin", L"/p\\temp", false},
      {L"/p\\temp", L"/p\\temp", false},
      {L"/q\\blf\\TIM.bin", L"/p\\temp", false},
      {L"/p\\temp\\TIM.bin", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    plinthor::ImagePlace place = plinthor::ImagePlace::Of(c.path, c.storeFolder);
    EXPECT_EQ(place.InStore(), c.inStore);
    EXPECT_EQ(place.Path(), c.path);
  }
  EXPECT_EQ(plinthor::StoreFolderOf(L"/p"), L"/p\\temp");
  plinthor::ImagePlace entry = plinthor::ImagePlace::Entry(L"/p\\temp", L"Dkb.bin");
  EXPECT_TRUE(entry.InStore());
  EXPECT_EQ(entry.Path(), L"/p\\temp\\Dkb.bin");
}

// One session: a store open for update stays open across writes; one opened for reading only
// (an extraction) or for writing only (just emptied) is opened for update by the next write, so
// writers need not close it first.
TEST(PackageStore, AWriteOpensTheStoreForUpdateOnlyWhenItIsNotSo) {
  StoreFixture f;
  // Entries named by paths in the test's folder: the extraction writes each to its name.
  const std::wstring first = f.root.Win(L"first"), second = f.root.Win(L"second"), third = f.root.Win(L"third");
  ASSERT_TRUE(f.Put(first, "one"));
  ASSERT_TRUE(f.store.ExtractAll());  // leaves the store open for reading only
  ASSERT_TRUE(f.Put(second, "two"));
  EXPECT_EQ(f.ReadAll(first), "one");
  EXPECT_EQ(f.ReadAll(second), "two");
  f.store.Close();
  ASSERT_TRUE(f.store.Open(nullptr, "ab"));  // writing only
  ASSERT_TRUE(f.Put(third, "three"));
  EXPECT_EQ(f.ReadAll(third), "three");
  EXPECT_EQ(f.ReadAll(first), "one");
}

// A preparation's session opens the store once, in its mode, and keeps that file until it ends:
// after the open the store's name is swapped for a link, which every open of the store refuses,
// and the session still writes, flushes and appends its directory to the file it opened. A
// session that ends without its directory (a failed preparation) closes the file with every byte
// written on disk. Formerly the directory reopened the store and was refused.
TEST(StoreSession, OneOpenInItsModeUntilThePreparationEnds) {
  struct Case {
    const char* name;
    plinthor::StoreSession::Mode mode;
    bool finished;
    std::vector<std::wstring> names;  // the leaves the file's directory lists
    std::string data;                 // the file's image data
  } cases[] = {
      {"an emptied store, finished", plinthor::StoreSession::Mode::Fresh, true, {L"A", L"B"}, "alphabeta"},
      {"an emptied store, a failure", plinthor::StoreSession::Mode::Fresh, false, {}, "alphabeta"},
      {"a store gone on with, finished", plinthor::StoreSession::Mode::Continue, true, {L"A", L"B", L"old"},
       "oldalphabeta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProgramFolder root;
    ConsoleForced console;
    const std::wstring folder = root.Win(L"temp");
    CreateFolder(folder);
    auto entry = [&](const wchar_t* leaf) { return folder + L"\\" + leaf; };
    PackageStore store;
    ASSERT_TRUE(store.Open(folder.c_str(), "wb"));
    ASSERT_TRUE(store.Write(entry(L"old"), "old", 1, 3));
    store.Close();
    {
      plinthor::StoreSession session(store, folder, c.mode);
      ASSERT_TRUE(session.IsOpen());
      EXPECT_EQ(store.ImageExists(entry(L"old")), c.mode == plinthor::StoreSession::Mode::Continue);
      EXPECT_TRUE(session.PlaceOf(entry(L"A")).InStore());
      ASSERT_TRUE(store.Write(entry(L"A"), "alpha", 1, 5));
      std::filesystem::rename(root.Native("temp/BinFile.bin"), root.Native("temp/held.bin"));
      std::filesystem::create_symlink("held.bin", root.Native("temp/BinFile.bin"));
      ASSERT_TRUE(store.Write(entry(L"B"), "beta", 1, 4));
      EXPECT_TRUE(session.Flush());
      if (c.finished) EXPECT_TRUE(session.Finish());
    }
    EXPECT_FALSE(store.IsOpen());
    const std::string held = ReadBytes(root.Native("temp/held.bin"));
    EXPECT_EQ(held.substr(0, c.data.size()), c.data);
    if (!c.finished) {
      EXPECT_EQ(held, c.data);
      continue;
    }
    PackageReader reader;
    std::list<std::wstring> names;
    ASSERT_TRUE(reader.LoadDirectory(root.Win(L"temp\\held.bin"), names));
    std::vector<std::wstring> leaves;
    for (const std::wstring& name : names) leaves.push_back(name.substr(folder.size() + 1));
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, c.names);
    char bytes[4] = {};
    ASSERT_TRUE(reader.Seek(entry(L"B"), 0));
    EXPECT_EQ(reader.Read(entry(L"B"), bytes, 4), 1);  // one whole element, as fread counts
    EXPECT_EQ(std::string(bytes, 4), "beta");
  }
}
