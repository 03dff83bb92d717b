// Images cut for FBF files: fixed-length parts at the limit, sparse images made by img2simg cut at
// chunk boundaries and expanded again by simg2img, the refused sparse chunks, the trusted-mode
// and size-limit refusals, and the FBF unit that a call changes only for its own length.
#include <gtest/gtest.h>

#include <cstring>

#include "fbf_sets_support.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/fbf_unit.h"
#include "plinthor/fbf/image_convert.h"

namespace {

// Cuts images into parts small enough for one FBF file and checks both ways of cutting. Each test
// builds a SetsWorld, writes image files into it, wraps them in descriptors and passes the list to
// the builder, which replaces an oversized entry by its parts. The room for a part is
// MaxFbfSplitSize less the current FBF unit, so the setting must be in place before the split.
// Parts are then read back from TempSplit and compared with the source bytes, their sizes and
// their flash addresses. Sparse images are built either by hand, to provoke a refusal, or by the
// real tools, to prove the round trip.
CImageDescription* Entry(const std::wstring& path, const wchar_t* address, uint32_t erase = 0, bool enable = true,
                         const wchar_t* type = L"RAW", const wchar_t* id = L"SYSI") {
  auto* e = new CImageDescription;
  e->SetIdName(id);
  e->SetImagePath(path);
  e->SetBlfFlashEntryAddress(address);
  e->SetFlashEntryAddress(address);
  e->SetImageType(type);
  e->SetEnable(enable);
  if (erase) {
    e->SetEraseSize(erase);
    e->SetEraseSizeText(CTimLib::FormatHex32(erase));
  }
  return e;
}

// A file of the variant sparse layout: header and chunks {type, blocks, total size, data}.
struct Chunk {
  // The total is written as given and not derived from data, so a case can state a size that
  // contradicts its content. A consistent chunk has total = 16 + data size, as in 20 for four
  // bytes of data.
  uint16_t type;
  uint32_t blocks, total;
  std::string data;
};
// Header fields add up to 32 bytes and each chunk header to 16, the two sizes the header itself
// states. The block count lands at offset 16, where the round-trip test reads it back. A different
// magic yields a file that is not taken as sparse.
std::string VariantSparse(uint32_t blockSize, uint32_t totalBlocks, const std::vector<Chunk>& chunks,
                          uint32_t magic = 0xED26FF3A) {
  // Writes the low n bytes of v, lowest first, by shifting, so the result does not depend on the
  // byte order of the host.
  auto le = [](uint64_t v, int n) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; ++i) s[size_t(i)] = char(v >> (8 * i));
    return s;
  };
  std::string s = le(magic, 4) + le(1, 2) + le(0, 2) + le(32, 2) + le(16, 2) + le(blockSize, 4) + le(totalBlocks, 4) +
                  le(chunks.size(), 4) + std::string(8, '\0');
  for (const Chunk& c : chunks) s += le(c.type, 2) + std::string(6, '\0') + le(c.blocks, 4) + le(c.total, 4) + c.data;
  return s;
}

}  // namespace

TEST(FixedSplit, PartsOfTheLimitWithAddressesAndEraseSizes) {
  const uint32_t L = 0x2000;  // Max_FBF_Split_Size 0x3000 less the 4096-byte unit
  struct Case {
    const char* name;
    size_t size;
    uint32_t erase;
    int address64;
    const wchar_t* address;
    // Empty means that the image must stay whole.
    std::vector<uint32_t> parts;
    // These lists may be shorter than parts: an index past the end is simply not compared.
    std::vector<const wchar_t*> eraseTexts, blfAddresses, entryAddresses;
  } cases[] = {
      {"exactly L", L, 0, 0, L"0x00100000", {}, {}, {}, {}},
      {"L+1", L + 1, 0, 0, L"0x00100000", {L, 1}, {L"0x00002000", L"0x00000001"}, {L"0x00100000", L"0x00102000"},
       {L"0x00100000", L"0x00102000"}},
      {"2L+5 with erase size", 2 * L + 5, 0x10000, 0, L"0x00100000", {L, L, 5},
       {L"0x00002000", L"0x00002000", L"0x0000C000"}, {L"0x00100000", L"0x00102000", L"0x00104000"}, {}},
      {"40-bit address", L + 1, 0, 1, L"0x0100000000", {L, 1}, {}, {L"0x0100000000", L"0x0100002000"},
       {L"0x00800000", L"0x00800010"}},
      {"all-ones address", L + 1, 0, 1, L"0xFFFFFFFFFF", {L, 1}, {}, {L"0xFFFFFFFFFF"}, {L"0xFFFFFFFF"}},
  };
  // Each case gets a new world, so that part files of one case cannot satisfy the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetsWorld w;
    CPackageBuilder& b = *w.b;
    b.Settings.MaxFbfSplitSize = 0x3000;
    b.Settings.Is64BitAddress = c.address64;
    std::string bytes = Pattern(c.size, 3);
    CImageDescription* source = Entry(w.Put("img/big.bin", bytes), c.address, c.erase);
    ImageList list{source};
    ASSERT_TRUE(b.SplitOversizedImages(list, L""));
    // At exactly L nothing is cut: the list must still hold the same descriptor object, not a
    // copy, and no part file may appear.
    if (c.parts.empty()) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list.front(), source);
      EXPECT_FALSE(FileExists(b.TempSplitFolder() + L"\\1_big.bin"));
      ClearImageList(list);
      continue;
    }
    ASSERT_EQ(list.size(), c.parts.size());
    std::string joined;
    size_t k = 0;
    for (CImageDescription* part : list) {
      // Fixed-length parts are numbered from 1, so index k = 0 belongs to 1_big.bin.
      EXPECT_EQ(part->GetImagePath(), b.TempSplitFolder() + L"\\" + std::to_wstring(k + 1) + L"_big.bin");
      EXPECT_EQ(part->GetImageSize(), c.parts[k]);
      EXPECT_EQ(part->GetIdName(), L"SYSI");
      if (k < c.eraseTexts.size()) {
        // Without an erase size each part erases its own length. With 0x10000 over 2L+5 bytes the
        // first two parts take 0x2000 each and the last takes the rest, 0x10000 - 0x4000 = 0xC000,
        // so the whole area is still covered.
        EXPECT_EQ(part->GetEraseSizeText(), c.eraseTexts[k]);
      }
      if (k < c.blfAddresses.size()) {
        EXPECT_EQ(part->GetBlfFlashEntryAddress(), c.blfAddresses[k]);
      }
      if (k < c.entryAddresses.size()) {
        // With 64-bit addressing the entry address counts 512-byte blocks: 0x0100002000 >> 9 =
        // 0x00800010. The all-ones address is an exception, since shifting would give 0x7FFFFFFF
        // while 0xFFFFFFFF is expected.
        EXPECT_EQ(part->GetFlashEntryAddress(), c.entryAddresses[k]);
        if (c.address64) {
          EXPECT_EQ(part->GetFlashEntryBlockAddress(), c.entryAddresses[k]);
        }
      }
      joined += ReadBytes(w.Native("TempSplit/" + std::to_string(k + 1) + "_big.bin"));
      ++k;
    }
    // Joining the parts in list order must give the source back, which shows that no byte is lost,
    // doubled or moved at a cut.
    EXPECT_TRUE(joined == bytes);
    ClearImageList(list);
  }
}

TEST(FixedSplit, DisabledOversizedImageIsDroppedAndTimSizesAreTaken) {
  SetsWorld w;
  CPackageBuilder& b = *w.b;
  b.Settings.MaxFbfSplitSize = 0x3000;
  // 0x5000 bytes is above the limit of 0x2000, but the entry is disabled.
  ImageList list{Entry(w.Put("off.bin", Pattern(0x5000, 1)), L"0x0", 0, false),
                 Entry(w.Put("tim.bin", Pattern(300, 2)), L"0x0", 0, true, L"RAW", L"TIMH")};
  ASSERT_TRUE(b.SplitOversizedImages(list, L""));
  // The disabled image goes without parts.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front()->GetIdName(), L"TIMH");
  // Entry never sets a size, so 300 can only come from the file during the walk, even for an image
  // that needs no cut.
  EXPECT_EQ(list.front()->GetImageSize(), 300u);
  ClearImageList(list);
}

TEST(SplitRefusals, TrustedTimImagesAndLimitsNotAboveTheUnit) {
  SetsWorld w;
  CPackageBuilder& b = *w.b;
  b.Settings.MaxFbfSplitSize = 0x3000;
  b.Trusted = true;
  // One byte above the limit of 0x2000, the smallest size that forces a cut.
  std::wstring path = w.Put("obm.bin", Pattern(0x2001, 1));
  CImageDescription* e = Entry(path, L"0x0");
  e->SetTimIncluded(2);
  ImageList list{e};
  testing::internal::CaptureStdout();
  std::string why = ThrownText([&] { b.SplitOversizedImages(list, L""); });
  std::string out = testing::internal::GetCapturedStdout();
  // The literal is broken after \x8C because a hex escape takes in every hex digit that follows,
  // and the c and a of "can't" would become part of it.
  const std::string expected = "Error:File " + W8(path) + " is included in TIM 2 in trusted mode\xEF\xBC\x8C" +
                               "can't be splited to two FBF files.";
  EXPECT_EQ(why, expected);
  // The text thrown must also have been printed, followed by an empty line.
  EXPECT_NE(out.find(expected + "\n\n"), std::string::npos);
  // Not included in a TIM: split even in trusted mode.
  e->SetTimIncluded(0);
  // The same list is used again, so the refusal above must have left its entry in place. 0x2001
  // bytes now give parts of 0x2000 and 1.
  EXPECT_TRUE(b.SplitOversizedImages(list, L""));
  EXPECT_EQ(list.size(), 2u);
  ClearImageList(list);
  // 0 would wrap around in an unsigned subtraction of the unit, and 0x1000 would leave no room at
  // all, so both must throw.
  for (uint32_t max : {0u, 0x1000u}) {
    b.Settings.MaxFbfSplitSize = max;
    EXPECT_NE(ThrownText([&] { b.SplitLimit(); }).find("is not larger than the FBF unit"), std::string::npos) << max;
  }
  b.Settings.MaxFbfSplitSize = 0x1001;
  // 0x1001 - 0x1000 = 1, the smallest limit that is accepted.
  EXPECT_EQ(b.SplitLimit(), 1u);
}

TEST(SparseSplit, Img2simgImageCutAtChunksAndExpandedBackBySimg2img) {
  for (int address64 : {0, 1}) {
    SCOPED_TRACE(address64);
    SetsWorld w;
    CPackageBuilder& b = *w.b;
    // 64 blocks of 4096: three blocks of data, then a zero block (don't care) or a filled one.
    std::string raw;
    // Each group has its own pattern seed, so that a part taken from the wrong place differs. The
    // 16 groups of 4 blocks make 262144 bytes.
    for (int g = 0; g < 16; ++g) {
      raw += Pattern(3 * 4096, unsigned(g + 1));
      raw += g % 2 ? std::string(4096, '\0') : std::string(4096, '\x55');
    }
    WriteBytes(w.Native("raw.img"), raw);
    // The rest of the test needs this output, hence an assertion that ends the test at once when
    // the tool fails.
    ASSERT_EQ(RunTool("img2simg '" + w.Native("raw.img") + "' '" + w.Native("std.simg") + "' 4096"), 0)
        << "img2simg (android-sdk-libsparse-utils) is needed";
    const std::string converter = ScriptText(PLINTHOR_BUILDER_DATA "/sparse_variant.py");
    // The splitter takes the variant layout, while the Android tools read and write the standard
    // one, so the script translates here and back again for every part below.
    ASSERT_EQ(RunPython(converter, "to-variant '" + w.Native("std.simg") + "' '" + w.Native("sys.simg") + "'"), "ok\n");
    b.Settings.MaxFbfSplitSize = 0x10000;
    b.Settings.Is64BitAddress = address64;
    const uint64_t base = address64 ? 0x100000000ull : 0x00800000;
    const uint64_t limit = b.SplitLimit();
    // The bytes are read before Put writes them again under the same name; the call is made for
    // the path it returns, in the form the descriptor takes.
    ImageList list{Entry(w.Put("sys.simg", ReadBytes(w.Native("sys.simg"))),
                         address64 ? L"0x0100000000" : L"0x00800000", 0, true, L"SPARSE")};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(b.SplitOversizedImages(list, L""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("SplitSparseImage......"), std::string::npos);
    ASSERT_GE(list.size(), 3u);
    // Position in the expanded image. It moves by the blocks a part stands for, not by the size of
    // the part file, because skipped blocks take flash space but hold no data.
    uint64_t offset = 0;
    int k = 0;
    for (CImageDescription* part : list) {
      SCOPED_TRACE(k);
      const std::string leaf = std::to_string(k) + "_sys.simg";  // sparse parts count from 0
      EXPECT_EQ(part->GetImagePath(), b.TempSplitFolder() + L"\\" + platform::Utf8ToWide(leaf));
      const std::string partFile = w.Native("TempSplit/" + leaf);
      const std::string bytes = ReadBytes(partFile);
      EXPECT_EQ(part->GetImageSize(), bytes.size());
      EXPECT_LE(bytes.size(), limit);
      const uint64_t address = base + offset;
      if (address64) {
        EXPECT_EQ(part->GetBlfFlashEntryAddress(), CTimLib::FormatHex40(address));
        // 512-byte blocks again: the first part at 0x100000000 has the entry address 0x00800000,
        // while the BLF address keeps the full byte value.
        EXPECT_EQ(part->GetFlashEntryAddress(), CTimLib::FormatHex32(uint32_t(address >> 9)));
        EXPECT_EQ(part->GetFlashEntryBlockAddress(), CTimLib::FormatHex32(uint32_t(address >> 9)));
      } else {
        EXPECT_EQ(part->GetBlfFlashEntryAddress(), CTimLib::FormatHex32(uint32_t(address)));
        EXPECT_EQ(part->GetFlashEntryAddress(), CTimLib::FormatHex32(uint32_t(address)));
      }
      uint32_t blocks;
      // Offset 16 is the total block count of the part's own header. It must be that of the part,
      // not of the source, or the slice below would have the wrong length.
      std::memcpy(&blocks, bytes.data() + 16, 4);
      const std::string back = w.Native("part" + std::to_string(k) + ".std"), out = w.Native("part" + std::to_string(k) + ".raw");
      ASSERT_EQ(RunPython(converter, "to-standard '" + partFile + "' '" + back + "'"), "ok\n");
      ASSERT_EQ(RunTool("simg2img '" + back + "' '" + out + "'"), 0);
      const uint64_t length = uint64_t(blocks) * 4096;
      // The slice has the length the header claims, so cmp also fails when the expanded part is
      // shorter or longer than its block count says.
      WriteBytes(w.Native("slice.raw"), raw.substr(size_t(offset), size_t(length)));
      EXPECT_EQ(RunTool("cmp -s '" + out + "' '" + w.Native("slice.raw") + "'"), 0);
      offset += length;
      ++k;
    }
    // Together the parts must cover all 64 blocks, including any don't care blocks at the end.
    EXPECT_EQ(offset, raw.size());
    ClearImageList(list);
  }
}

// Calls SplitSparseImage directly to tell its three ways of failing apart: a message box with
// false, an exception, and a plain false for a file without the sparse magic. The 48 in the cases
// is the 32-byte file header plus one 16-byte chunk header. With L = 0x3000 that leaves 12240
// bytes of chunk data, so three blocks of 4096 (12288) are refused, while 765 blocks of 16 fill a
// part to exactly L.
TEST(SparseSplit, RefusedChunksAndTheChunkThatFitsExactly) {
  const uint32_t L = 0x3000;
  const std::string block(4096, 'r');
  struct Case {
    const char* name;
    std::string file;
    bool result;
    const char* box;        // message box, or null
    const char* exception;  // thrown text, or null
    // Parts left in the list afterwards, on failure too: the chunk that is too large leaves one
    // behind, which the caller still has to clear.
    size_t parts;
  } cases[] = {
      {"fill chunk", VariantSparse(4096, 2, {{0xCAC2, 2, 20, "\x55\x55\x55\x55"}}), false,
       "Sparse Error:Sparse_UnknownChunkId.\n", nullptr, 0},
      {"raw chunk of a wrong size", VariantSparse(4096, 1, {{0xCAC1, 1, 4096, block}}), false,
       "Sparse Error:Sparse_BadChunkSize.\n", nullptr, 0},
      {"don't care with data", VariantSparse(4096, 1, {{0xCAC3, 1, 20, "abcd"}}), false,
       "Sparse Error:Sparse_BogusDontCareChunk.\n", nullptr, 0},
      {"more blocks than the header", VariantSparse(4096, 1, {{0xCAC3, 2, 16, ""}}), false,
       "Sparse Error:Sparse_ImageLengthLimitExceeded.\n", nullptr, 0},
      {"raw chunk larger than L - 48", VariantSparse(4096, 3, {{0xCAC1, 3, 3 * 4096 + 16, block + block + block}}),
       false, nullptr, "Splite sparse image error: one chunck size of sparese file is larger than FBF size.", 1},
      {"a chunk of exactly L - 48 fits",
       VariantSparse(16, (L - 48) / 16, {{0xCAC1, (L - 48) / 16, L - 32, std::string(L - 48, 'x')}}), true, nullptr,
       nullptr, 1},
      {"no chunks", VariantSparse(4096, 0, {}), true, nullptr, nullptr, 0},
      {"not sparse", VariantSparse(4096, 0, {}, 0x12345678), false, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetsWorld w;
    BoxRecorder boxes;
    CImageDescription* e = Entry(w.Put("s.img", c.file), L"0x0", 0, true, L"SPARSE");
    ImageList parts;
    bool result = false;
    std::string thrown = ThrownText([&] { result = w.b->SplitSparseImage(L, parts, e); });
    EXPECT_EQ(thrown, c.exception ? c.exception : "");
    // After an exception result still holds its initial false and says nothing about the call.
    if (!c.exception) {
      EXPECT_EQ(result, c.result);
    }
    // An assertion, because the text at index 0 is read next.
    ASSERT_EQ(boxes.texts.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(W8(boxes.texts[0]), c.box);
    }
    EXPECT_EQ(parts.size(), c.parts);
    if (c.result && c.parts == 1) {
      EXPECT_EQ(parts.front()->GetImageSize(), L);
    }
    ClearImageList(parts);
    // The descriptor was never put into a list here, so clearing the parts does not cover it.
    delete e;
  }
  // Through the walk a refused image stops the preparation with its path.
  SetsWorld w;
  BoxRecorder boxes;
  // Adding the 4096-byte unit makes the split limit come out as L.
  w.b->Settings.MaxFbfSplitSize = L + 4096;
  // The sparse content is only 52 bytes. The L bytes of padding lift the file above the limit,
  // without which the walk would not try to split it.
  std::wstring path = w.Put("fill.img", VariantSparse(4096, 4, {{0xCAC2, 4, 20, "\x55\x55\x55\x55"}}) + std::string(L, 'p'));
  ImageList list{Entry(path, L"0x0", 0, true, L"SPARSE")};
  EXPECT_EQ(ThrownText([&] { w.b->SplitOversizedImages(list, L""); }), "Error: SplitSparseImage " + W8(path) + " file failed");
  EXPECT_EQ(list.size(), 1u);  // the source stays when its split fails
  ClearImageList(list);
}

// The guard changes the FBF unit and the Yaffs padding unit together, and its destructor restores
// both.
TEST(FbfUnit, ASmallUnitLastsOnlyForItsCall) {
  SetsWorld w;
  w.b->Settings.MaxFbfSplitSize = 0x3000;
  ASSERT_EQ(FbfUnitSize(), 4096u);
  ASSERT_EQ(GetYaffsPaddingUnit(), 4096u);
  {
    ScopedFbfUnit small(1024);
    EXPECT_EQ(FbfUnitSize(), 1024u);
    EXPECT_EQ(GetYaffsPaddingUnit(), 1024u);
    // The limit is worked out from the unit at the time of the call: 0x3000 - 1024 = 11264, and
    // 8192 once the guard is gone.
    EXPECT_EQ(w.b->SplitLimit(), 0x3000u - 1024);
  }
  EXPECT_EQ(FbfUnitSize(), 4096u);
  EXPECT_EQ(GetYaffsPaddingUnit(), 4096u);
  // The throw leaves the guard's scope by unwinding, so its destructor must restore the unit
  // before ThrownText returns.
  EXPECT_EQ(ThrownText([] {
              ScopedFbfUnit small(1024);
              throw CPlinthorexception(L"stopped");
            }),
            "stopped");
  EXPECT_EQ(FbfUnitSize(), 4096u);
  EXPECT_EQ(GetYaffsPaddingUnit(), 4096u);
  EXPECT_EQ(w.b->SplitLimit(), 0x3000u - 4096);
}

TEST(SumEnabledImageSizes, OnlyEnabledImagesInSixtyFourBits) {
  SetsWorld w;
  auto& images = w.b->MainDescriptor.GetImages();
  // The first two sizes add up to 0x100000010, which 32 bits would cut to 0x10. The third, 7, is
  // the disabled one and would show in the last digit if it were counted.
  for (uint32_t size : {0xFFFFFFF0u, 0x20u, 0x7u}) {
    auto* e = Entry(L"x", L"0x0", 0, size != 0x7u);
    e->SetImageSize(size);
    images.push_back(e);
  }
  EXPECT_EQ(w.b->SumEnabledImageSizes(), 0x100000010ull);
}
