// The image layout checks of a flash device: erase sizes, overlaps, and sparse images measured by
// their header (standard images from img2simg are not the variant the builder takes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "plinthor/model/image_description.h"
#include "plinthor/model/image_layout.h"
#include "test_support.h"

namespace {

// Builds the header in a buffer that stays 32 bytes long whatever headerSize claims, so a claimed
// 28 changes only the field at offset 8. Bytes 20 to 31 stay zero.
std::string SparseHeader(uint16_t major, uint16_t headerSize, uint16_t chunkSize, uint32_t blockSize,
                         uint32_t blocks, uint32_t magic = 0xED26FF3A) {
  std::string h(32, '\0');
  // Fields are stored low byte first, so a chunk size of 16 becomes 10 00.
  auto put16 = [&](size_t at, uint16_t v) { h[at] = char(v & 0xFF), h[at + 1] = char(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = char(v >> (8 * i));
  };
  put32(0, magic);
  put16(4, major);
  put16(6, 0);
  put16(8, headerSize);
  put16(10, chunkSize);
  put32(12, blockSize);
  put32(16, blocks);
  return h;
}

struct Sparse {
  TempProgramFolder folder;
  ConsoleForced console;

  // The raw size, or -1; the log lines in log.
  int64_t Measure(const std::string& leaf, std::string& log) {
    // The 7 is a marker: a failed measurement must leave the caller's size as it was, which the
    // check below relies on.
    uint64_t size = 7;
    // Googletest allows one stdout capture at a time, so it is closed before the expectation below
    // can print or the next measurement starts.
    testing::internal::CaptureStdout();
    bool ok = GetSparseFileRawSize(folder.Win(platform::Utf8ToWide(leaf)), size);
    log = testing::internal::GetCapturedStdout();
    if (!ok) {
      EXPECT_EQ(size, 7u);  // untouched
    }
    return ok ? static_cast<int64_t>(size) : -1;
  }
};

// Refusal rows change one property at a time where they can: 28 with 16 and 32 with 12 show that
// both size fields are checked. The large row multiplies 0x10000 by 0x80000, which is 0x800000000
// and would wrap to 0 in 32 bits.
TEST(SparseRawSize, HandMadeHeaders) {
  Sparse s;
  const struct {
    std::string bytes;
    int64_t size;
    const char* log;
  } cases[] = {
      {SparseHeader(1, 32, 16, 4096, 1000), 4096000, ""},
      {SparseHeader(1, 32, 16, 0x10000, 0x80000), 0x800000000ll, ""},  // a 64-bit product
      {SparseHeader(1, 28, 12, 4096, 1000), -1, "Sparse_IncompatibleFormat"},
      {SparseHeader(1, 28, 16, 4096, 1000), -1, "Sparse_IncompatibleFormat"},
      {SparseHeader(1, 32, 12, 4096, 1000), -1, "Sparse_IncompatibleFormat"},
      {SparseHeader(2, 32, 16, 4096, 1000), -1, "Sparse_IncompatibleFormat"},
      {SparseHeader(1, 32, 16, 4096, 1000, 0x12345678), -1, "Sparse_BadMagic"},
      {SparseHeader(1, 32, 16, 4096, 1000).substr(0, 20), -1, "Sparse_BadMagic"},  // cut short
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string leaf = "s" + std::to_string(i++) + ".img";
    WriteBytes(s.folder.Native(leaf), c.bytes);
    std::string log;
    EXPECT_EQ(s.Measure(leaf, log), c.size) << leaf;
    // An empty expected text is found at position 0 of any log, so the passing rows are decided by
    // their size alone.
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
  std::string log;
  EXPECT_EQ(s.Measure("missing.img", log), -1);
  EXPECT_NE(log.find("Open sparse file failed:"), std::string::npos) << log;
}

TEST(SparseRawSize, Img2simgStandardHeaderIsRefused) {
  Sparse s;
  // Eight blocks of 4096 bytes, matching the block size given to the tool; the loop varies the
  // content so that the blocks are not plain zero fill.
  std::string raw(4096 * 8, '\0');
  for (size_t i = 0; i < raw.size(); i += 3) raw[i] = char(i);
  WriteBytes(s.folder.Native("raw.img"), raw);
  std::string cmd = "img2simg '" + s.folder.Native("raw.img") + "' '" + s.folder.Native("std.simg") + "' 4096";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "img2simg (android-sdk-libsparse-utils) is needed";
  // Confirms that the tool wrote a 28-byte header size and a 12-byte chunk size before the refusal
  // is tested; otherwise the refusal could have another cause. The explicit length 12 keeps the
  // NUL bytes in the expected string.
  std::string head = ReadBytes(s.folder.Native("std.simg")).substr(0, 12);
  ASSERT_EQ(head, std::string("\x3a\xff\x26\xed\x01\x00\x00\x00\x1c\x00\x0c\x00", 12));  // 28/12
  std::string log;
  EXPECT_EQ(s.Measure("std.simg", log), -1);
  EXPECT_NE(log.find("Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:"), std::string::npos) << log;
}

// The caller owns the returned image and has to delete it, since the lists in these tests hold
// plain pointers.
CImageDescription* Image(const wchar_t* id, const wchar_t* flash, uint32_t partition, uint32_t erase,
                         const wchar_t* type, const std::wstring& path) {
  auto* image = new CImageDescription;
  image->SetIdName(id);
  image->SetBlfFlashEntryAddress(flash);
  image->SetPartitionNumber(partition);
  image->SetEraseSize(erase);
  image->SetImageType(type);
  image->SetImagePath(path);
  return image;
}

struct Img {
  const wchar_t* id;
  const wchar_t* flash;
  uint32_t partition, erase;
  const wchar_t* type;
  size_t fileSize;  // bytes of the file made for it; SIZE_MAX: a sparse header of 0x1000 x 2
};

// Extents are half open: AAAA at 0 with 0x1000 bytes ends at 0x1000, so a neighbour there passes
// and one at 0xFFF overlaps. For YAFFS a 32nd is taken off: 0x2100 less 0x108 is 0x1FF8, hence the
// neighbours at 0x1FF8 and 0x1FF7. Messages name the pair in list order, not address order.
TEST(CheckImageLayout, Table) {
  TempProgramFolder folder;
  ConsoleForced console;
  const size_t kSparse = SIZE_MAX;
  // In the erase size row both images also start at 0, so it shows that the size error is reported
  // before the overlap. The 40-bit row uses addresses whose low 32 bits are equal; cutting them to
  // 32 bits would make the images collide.
  const struct {
    const char* name;
    std::vector<Img> images;
    const wchar_t* message;  // empty: passes
  } cases[] = {
      {"touching", {{L"AAAA", L"0x0", 0, 0, L"RAW", 0x1000}, {L"BBBB", L"0x1000", 0, 0, L"RAW", 0x10}}, L""},
      {"overlap",
       {{L"AAAA", L"0x0", 0, 0, L"RAW", 0x1000}, {L"BBBB", L"0xFFF", 0, 0, L"RAW", 0x10}},
       L"Error: Images AAAA and BBBB overlap in flash\n"},
      {"overlap, later first",
       {{L"BBBB", L"0xFFF", 0, 0, L"RAW", 0x10}, {L"AAAA", L"0x0", 0, 0, L"RAW", 0x1000}},
       L"Error: Images BBBB and AAAA overlap in flash\n"},
      {"partitions", {{L"AAAA", L"0x0", 0, 0, L"RAW", 0x1000}, {L"BBBB", L"0xFFF", 1, 0, L"RAW", 0x10}}, L""},
      {"erase size first",
       {{L"AAAA", L"0x0", 0, 0, L"RAW", 0x1000}, {L"BBBB", L"0x0", 0, 0x800, L"RAW", 0x1000}},
       L"Error: ImageFileSize is larger than ImageEraseSize,ImageID: BBBB\n"},
      {"erase size is the extent",
       {{L"AAAA", L"0x0", 0, 0x2000, L"RAW", 0x10}, {L"BBBB", L"0x1FFF", 0, 0, L"RAW", 0x10}},
       L"Error: Images AAAA and BBBB overlap in flash\n"},
      {"yaffs less a 32nd", {{L"YAFF", L"0x0", 0, 0, L"YAFFS", 0x2100}, {L"BBBB", L"0x1FF8", 0, 0, L"RAW", 1}}, L""},
      {"yaffs overlap", {{L"YAFF", L"0x0", 0, 0, L"YAFFS", 0x2100}, {L"BBBB", L"0x1FF7", 0, 0, L"RAW", 1}},
       L"Error: Images YAFF and BBBB overlap in flash\n"},
      {"40-bit addresses",
       {{L"AAAA", L"0x0100000000", 0, 0, L"RAW", 0x1000}, {L"BBBB", L"0x0000000000", 0, 0, L"RAW", 0x1000}}, L""},
      {"sparse raw size",
       {{L"SPRS", L"0x0", 0, 0, L"SPARSE", kSparse}, {L"BBBB", L"0x1FFF", 0, 0, L"RAW", 1}},
       L"Error: Images SPRS and BBBB overlap in flash\n"},
      {"sparse touching", {{L"SPRS", L"0x0", 0, 0, L"SPARSE", kSparse}, {L"BBBB", L"0x2000", 0, 0, L"RAW", 1}}, L""},
      {"size 0", {{L"ZERO", L"0x100", 0, 0, L"RAW", 0}, {L"BBBB", L"0x100", 0, 0, L"RAW", 0x10}}, L""},
      {"three, last pair", {{L"AAAA", L"0x0", 0, 0, L"RAW", 0x10}, {L"BBBB", L"0x100", 0, 0, L"RAW", 0x10},
                            {L"CCCC", L"0x108", 0, 0, L"RAW", 0x10}},
       L"Error: Images BBBB and CCCC overlap in flash\n"},
  };
  // Runs on across the cases, because they share one folder and each image needs a file name of
  // its own.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<CImageDescription*> list;
    for (const Img& i : c.images) {
      std::string leaf = "f" + std::to_string(n++) + ".bin";
      // The sparse file holds only a 32-byte header but describes 0x1000 x 2 = 0x2000 raw bytes,
      // so an extent taken from the file's length would miss the overlap at 0x1FFF.
      WriteBytes(folder.Native(leaf), i.fileSize == kSparse ? SparseHeader(1, 32, 16, 0x1000, 2) : std::string(i.fileSize, 'x'));
      list.push_back(Image(i.id, i.flash, i.partition, i.erase, i.type, folder.Win(platform::Utf8ToWide(leaf))));
    }
    std::wstring message;
    testing::internal::CaptureStdout();
    bool ok = CheckImageLayout(list, message);
    std::string out = testing::internal::GetCapturedStdout();
    // An empty expected message doubles as the expected success, so a new failing row needs its
    // full text.
    EXPECT_EQ(ok, std::wstring(c.message).empty());
    EXPECT_EQ(message, c.message);
    // Overlap texts must also reach stdout, converted to UTF-8; for the erase size error only the
    // returned message is compared.
    if (std::wstring(c.message).find(L"overlap") != std::wstring::npos) {
      EXPECT_NE(out.find(platform::WideToUtf8(c.message)), std::string::npos) << out;
    }
    for (CImageDescription* image : list) delete image;
  }
}

// A sparse header that cannot be measured fails the layout with an empty message, so the reason
// appears only in the log.
TEST(CheckImageLayout, UnreadableSparseImage) {
  TempProgramFolder folder;
  ConsoleForced console;
  WriteBytes(folder.Native("bad.simg"), SparseHeader(1, 28, 12, 0x1000, 2));
  std::list<CImageDescription*> list{Image(L"SPRS", L"0x0", 0, 0, L"SPARSE", folder.Win(L"bad.simg")),
                                     Image(L"BBBB", L"0x10000", 0, 0, L"RAW", folder.Win(L"missing.bin"))};
  std::wstring message;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CheckImageLayout(list, message));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, L"");
  EXPECT_NE(out.find("GetSparseFileRawSize failed."), std::string::npos) << out;
  // One image alone opens nothing.
  delete list.back();
  // The deleted image's pointer must leave the list before the next check walks it.
  list.pop_back();
  message.clear();
  testing::internal::CaptureStdout();
  // The image left is the one with the refused header, so success with no output shows that a
  // single image is not measured.
  EXPECT_TRUE(CheckImageLayout(list, message));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (CImageDescription* image : list) delete image;
}

}  // namespace
