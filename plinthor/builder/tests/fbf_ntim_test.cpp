// The FBF NTIM beyond the plain productions (single-FBF mode, a BLF without its TIM image, the
// variants that other parts of the builder make), and the gluing of the boot images that share
// the TIM's flash block onto the TIM file, on disk and in the image store.
#include "fbf_production_support.h"

using namespace fbftest;

namespace {

// A plain TIM file of 0x800 bytes at flash address 0x40000 in a program folder, and images to
// glue onto it.
struct Glue {
  // Members are initialised in declaration order, so `root` must stay ahead of `timPath`, and
  // `tim` and `timPath` must exist before the constructor body writes the file.
  TempProgramFolder root;
  ConsoleForced console;
  OwnedList list;
  std::string tim = Pattern(0x800, 9);
  std::wstring timPath = root.Win(L"TIM.bin");
  Glue() { WriteBytes(root.Native("TIM.bin"), tim); }
  // An image file of `size` bytes at `address` (0: no file).
  std::string Add(const std::string& name, const wchar_t* address, size_t size, uint32_t partition = 0) {
    // The raw pointer belongs to `list`, which passes its images to ClearImageList when the
    // fixture goes away, so a test must not delete an image itself.
    auto* i = new CImageDescription();
    i->SetIdName(L"OBMI");
    i->SetImagePath(root.Win(platform::Utf8ToWide(name)));
    i->SetBlfFlashEntryAddress(address);
    i->SetPartitionNumber(partition);
    list.images.push_back(i);
    // The count is taken after the push, so the first image gets pattern 1, the second 2, and so
    // on. The TIM uses 9, which keeps the contents distinguishable when a test compares the glued
    // file.
    std::string bytes = Pattern(size, unsigned(list.images.size()));
    // With size 0 the image is still listed, and its path names no file. That serves both the
    // missing-file case and the ordering test, which needs only addresses and partitions.
    if (size) WriteBytes(root.Native(name), bytes);
    return bytes;
  }
};

}  // namespace

TEST(FbfGlue, ImagesAreGluedAtTheirOffsetsFromTheTim) {
  {
    // Each block has its own fixture because gluing rewrites TIM.bin. A second run in the same
    // folder would start from the longer file and its offsets would no longer fit.
    Glue g;
    // The place in the file is the image address minus the TIM address: 0x41000 - 0x40000 =
    // 0x1000. The TIM ends at 0x800, so 0x800 bytes of 0xFF fill the gap and the result is 0x1000
    // + 3000 = 7096 bytes.
    std::string obm = g.Add("obm.bin", L"0x00041000", 3000);
    ASSERT_TRUE(ConcatenateTIMWithImg(&g.list.images, g.timPath, 0x40000, 0));
    EXPECT_TRUE(ReadBytes(g.root.Native("TIM.bin")) == g.tim + std::string(0x800, '\xFF') + obm);
  }
  {
    // Out of order in the list, in address order in the file.
    Glue g;
    // Gaps between images are filled as well: `early` covers 0x1000 to 0x2000 and `late` belongs
    // at 0x3000, which leaves 0x1000 filler bytes between them. Gluing in list order would put
    // `late` first and leave no room for `early`.
    std::string late = g.Add("late.bin", L"0x00043000", 100);
    std::string early = g.Add("early.bin", L"0x00041000", 0x1000);
    ASSERT_TRUE(ConcatenateTIMWithImg(&g.list.images, g.timPath, 0x40000, 0));
    EXPECT_TRUE(ReadBytes(g.root.Native("TIM.bin")) ==
                g.tim + std::string(0x800, '\xFF') + early + std::string(0x1000, '\xFF') + late);
  }
  {
    // Starting right where the TIM ends: no padding.
    Glue g;
    // Offset 0x800 equals the TIM size, the smallest offset that can be accepted. Anything lower
    // would overlap the TIM and is refused in the next test.
    std::string obm = g.Add("obm.bin", L"0x00040800", 10);
    ASSERT_TRUE(ConcatenateTIMWithImg(&g.list.images, g.timPath, 0x40000, 0));
    EXPECT_TRUE(ReadBytes(g.root.Native("TIM.bin")) == g.tim + obm);
  }
}

TEST(FbfGlue, WhatCannotBeGluedIsRefused) {
  // The first two rows fail on the offset: 0x400 falls within the 0x800-byte TIM, and 0x30000 is
  // below the TIM's own address. The third has a valid offset of 0x1000 and fails only because
  // there is no file to read, hence the different message.
  struct {
    const char* name;
    const wchar_t* address;
    size_t size;
    const char* logged;
  } cases[] = {
      {"inside the TIM", L"0x00040400", 100, "size is larger image offset, it is invalid"},
      {"before the TIM", L"0x00030000", 100, "size is larger image offset, it is invalid"},
      {"missing image file", L"0x00041000", 0, "failed when padding TIM file"},
  };
  for (const auto& c : cases) {
    Glue g;
    g.Add("obm.bin", c.address, c.size);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConcatenateTIMWithImg(&g.list.images, g.timPath, 0x40000, 0)) << c.name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.logged), std::string::npos) << c.name << ": " << out;
    // A refusal must leave the TIM file byte for byte as it was. In the missing-file case this
    // also rules out 0xFF filler left behind at its end.
    EXPECT_TRUE(ReadBytes(g.root.Native("TIM.bin")) == g.tim) << c.name;
  }
  // A null list is an error, while an empty one succeeds even though the named TIM file does not
  // exist. Once an image is listed, a TIM path in a folder that does not exist fails.
  Glue g;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ConcatenateTIMWithImg(nullptr, g.timPath, 0x40000, 0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("plist is NULL"), std::string::npos);
  EXPECT_TRUE(ConcatenateTIMWithImg(&g.list.images, g.root.Win(L"none.bin"), 0x40000, 0));  // nothing to glue
  g.Add("obm.bin", L"0x00041000", 10);
  EXPECT_FALSE(ConcatenateTIMWithImg(&g.list.images, g.root.Win(L"none\\TIM.bin"), 0x40000, 0));
}

TEST(FbfGlue, OrderByPartitionThenAddressAndReportTheOutsider) {
  Glue g;
  // Positions for `at` below: 0 is a (partition 1, 0x2000), 1 is b (partition 1, 0x1000), 2 is c
  // (partition 2) and 3 is d (partition 0). c and d share address 0, so only their partitions can
  // order them.
  g.Add("a.bin", L"0x00002000", 0, 1);
  g.Add("b.bin", L"0x00001000", 0, 1);
  g.Add("c.bin", L"0x00000000", 0, 2);
  g.Add("d.bin", L"0x00000000", 0, 0);
  auto at = [&](int k) { return *std::next(g.list.images.begin(), k); };
  // The last argument is the TIM's partition. a and b are both in it, so the address decides and
  // 0x1000 goes before 0x2000, whatever their order in the list.
  EXPECT_TRUE(CompareImagesByTimPartition(at(1), at(0), 1));
  EXPECT_FALSE(CompareImagesByTimPartition(at(0), at(1), 1));
  EXPECT_TRUE(CompareImagesByTimPartition(at(3), at(2), 7));  // neither in the TIM's: by partition
  testing::internal::CaptureStdout();
  // One image is in the TIM's partition and the other is not. The answer is false both ways round,
  // although plain partition order would put a (1) before c (2), and the log names the image
  // outside.
  EXPECT_FALSE(CompareImagesByTimPartition(at(0), at(2), 1));
  EXPECT_FALSE(CompareImagesByTimPartition(at(2), at(0), 1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tim partition number is mismatch for file  \"" + platform::WideToUtf8(g.root.Win(L"c.bin"))),
            std::string::npos)
      << out;
}

TEST(FbfGlue, AStoreHeldTimGrowsInTheStoreOnlyWhenItIsTheLastEntry) {
  Glue g;
  PackageStore& store = GetPackageStore();
  std::wstring temp = g.root.Win(L"temp");
  ASSERT_TRUE(CreateFolder(temp));
  // The store is shared by the whole test program, so it is emptied here and again at the end. It
  // is created with "wb" in an existing folder, closed, then reopened for reading and writing, the
  // same sequence that Production uses.
  store.Reset();
  store.Open(temp.c_str(), "wb");
  store.Close();
  store.Open(nullptr, "rb+");
  std::wstring tim = temp + L"\\TIM.bin";
  ASSERT_TRUE(store.Write(tim, g.tim.data(), 1, g.tim.size()));
  std::string obm = g.Add("obm.bin", L"0x00041000", 3000);
  ASSERT_TRUE(ConcatenateTIMWithImg(&g.list.images, tim, 0x40000, 0));
  // The buffer takes the size the store reports, so an entry that grew too little or too much
  // fails the comparison as surely as wrong bytes do. The expected size is 7096, as for the file
  // on disk.
  std::string grown(store.GetImageSize(tim), '\0');
  store.Seek(tim, 0, 0);
  store.Read(tim, grown.data(), grown.size());
  EXPECT_TRUE(grown == g.tim + std::string(0x800, '\xFF') + obm);
  // With an entry behind it the TIM cannot grow without overwriting that one.
  ASSERT_TRUE(store.Write(temp + L"\\other.bin", "abcd", 1, 4));
  testing::internal::CaptureStdout();
  // The TIM entry already holds 7096 bytes, more than the image's offset of 0x1000, so its size
  // alone would be a ground for refusal. Checking the message ties the failure to the entry that
  // follows.
  EXPECT_FALSE(ConcatenateTIMWithImg(&g.list.images, tim, 0x40000, 0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is not the last image of the image store"), std::string::npos);
  std::string other(4, '\0');
  store.Seek(temp + L"\\other.bin", 0, 0);
  store.Read(temp + L"\\other.bin", other.data(), 4);
  EXPECT_EQ(other, "abcd");
  EXPECT_EQ(store.GetImageSize(tim), grown.size());
  store.Reset();
}

TEST(FbfGlue, OnlyTimOneImagesOfTheTimsBlockOnNandAndSpiNorAreGlued) {
  struct {
    const char* name;
    const char* family;
    int obmTim;
    int obmPartition;
    bool glued;
  } cases[] = {{"NAND", "NAND", 1, 0, true},
               {"SPI-NAND", "SPI-NAND", 1, 0, true},
               {"SPI-NOR", "SPI-NOR", 1, 0, true},
               {"eMMC", "eMMC", 1, 0, false},
               {"TIM 2", "NAND", 2, 0, false},
               {"another partition", "NAND", 1, 1, false}};
  for (const auto& c : cases) {
    Blf blf;
    blf.images = NandImages({100});
    // Index 1 is the OBM in the list NandImages returns. TIM number and partition have to be set
    // before Production is built, since its constructor writes the BLF text and reads it back.
    blf.images[1].timIncluded = c.obmTim;
    blf.images[1].partition = c.obmPartition;
    Production p(blf);
    CPackageBuilder& b = *p.b;
    // The family is changed only after the BLF was read and the TIM made as NAND. Every row
    // therefore starts from the same kind of TIM, and the family influences the gluing step alone.
    b.Settings.FlashFamily = platform::Utf8ToWide(c.family);
    std::string before = ReadBytes(p.root.Native("pack/TIM.bin"));
    OwnedList list;
    // The call marks images as appended, so it works on copies owned by this list and the
    // builder's descriptor keeps its own images.
    for (CImageDescription* i : b.MainDescriptor.GetImages()) list.images.push_back(new CImageDescription(*i));
    // Having nothing eligible to glue counts as success. The rows that expect no gluing show it in
    // the unchanged file and the unset mark, not in the return value.
    ASSERT_TRUE(b.AppendAllOBMToNtim(&list.images)) << c.name;
    std::string after = ReadBytes(p.root.Native("pack/TIM.bin"));
    const CImageDescription* obm = *std::next(list.images.begin());
    EXPECT_EQ(obm->IsAppendedToTim(), c.glued) << c.name;
    if (c.glued) {
      // The made TIM has no fixed length, so the filler is computed up to the OBM's address
      // 0x1000. This relies on the TIM being shorter than that.
      EXPECT_TRUE(after == before + std::string(0x1000 - before.size(), '\xFF') + p.sources["obm.bin"]) << c.name;
    } else {
      EXPECT_TRUE(after == before) << c.name;
    }
    for (const CImageDescription* i : list.images) {
      if (i != obm) {
        EXPECT_FALSE(i->IsAppendedToTim()) << c.name;
      }
    }
    if (c.glued) {
      // Nothing to glue from is refused.
      ImageList none;
      testing::internal::CaptureStdout();
      // Here an empty list is refused just like a null one, unlike in ConcatenateTIMWithImg, where
      // an empty list is a success.
      EXPECT_FALSE(b.AppendAllOBMToNtim(&none));
      EXPECT_FALSE(b.AppendAllOBMToNtim(nullptr));
      EXPECT_NE(testing::internal::GetCapturedStdout().find("Image list is empty."), std::string::npos);
    }
  }
}

TEST(FbfNtim, SingleFbfModeListsTheCallersFbf) {
  Blf blf;
  blf.images = NandImages({100});
  Production p(blf);
  CPackageBuilder& b = *p.b;
  std::string fbf = Pattern(6000, 3);
  WriteBytes(p.root.Native("mine.fbf"), fbf);
  // CreateFBFBin is not called in this test: the mode needs only the path of a finished FBF, and
  // the NTIM step builds the single set around it.
  b.SingleFbfMode = true;
  b.FbfFilePath = p.root.Win(L"mine.fbf");
  ASSERT_TRUE(b.CreateNTIMForFBF());
  EXPECT_EQ(Chain(b.FbfImages), (std::vector<std::wstring>{L"TIMH->FBFD", L"FBFD-><None>"}));
  EXPECT_EQ(b.FbfImages.back()->GetImagePath(), b.FbfFilePath);
  EXPECT_EQ(b.FbfNtimDescriptor.GetTimHeader().NumImages, 2u);
  EXPECT_EQ(b.CurrentFbfSets, &b.FbfSets);
  ASSERT_EQ(b.FbfSets.size(), 1u);
  EXPECT_EQ(SetFiles(*b.FbfSets.front()), (FileList{
                       {b.TempFolder() + L"\\FBF_Ntimheader.bin", L"TIMH"}, {b.FbfFilePath, L"FBFD"}}));
  std::map<std::string, std::string> store = p.Store();
  // The caller's FBF is measured from its file and stored with its id in front.
  EXPECT_TRUE(store["mine_h.bin"] == "DFBF" + fbf);
  // The id is a number whose bytes spell FBFD from the top: 0x46 0x42 0x46 0x44. Stored
  // little-endian it reads DFBF, the prefix seen in the store. The listed size 0x1770 is 6000, so
  // those four bytes are not counted.
  std::map<std::string, std::string> ntim = p.DecodeTim(store["FBF_Ntimheader.bin"]);
  EXPECT_EQ(ntim["header.NumImages"], "0x00000002");
  EXPECT_EQ(ntim["image0.NextImageID"], "0x46424644");
  EXPECT_EQ(ntim["image1.ImageID"], "0x46424644");
  EXPECT_EQ(ntim["image1.ImageSize"], "0x00001770");
}

TEST(FbfNtim, TwelveFbfsAreNamedWithLettersFromTen) {
  Blf blf;
  blf.maxSplit = "0x4000";
  blf.images = NandImages(std::vector<size_t>(11, 5000));
  Production p(blf);
  CPackageBuilder& b = *p.b;
  ASSERT_TRUE(b.CreateFBFBin());
  ASSERT_EQ(b.FbfFileCounter, 12);
  // Indexes start at 0, so the twelfth file has index 11 and gets the letter b. The set holds the
  // id in stored byte order, bFBF, while the NTIM chain below spells it FBFb.
  EXPECT_EQ(b.FbfSets.front()->Files.back().ImageId, L"bFBF");
  EXPECT_EQ(b.FbfSets.front()->Files.back().Path, b.TempFolder() + L"\\FBFb_h.bin");
  ASSERT_TRUE(b.CreateNTIMForFBF());
  std::vector<std::wstring> chain = Chain(b.FbfImages);
  // The TIMH comes first and the twelve FBFs follow, so FBF number k sits at position k + 1:
  // position 10 is FBF9 and position 11 is FBFa. The header count 0x0D is the same 13.
  ASSERT_EQ(chain.size(), 13u);
  EXPECT_EQ(chain[10], L"FBF9->FBFa");
  EXPECT_EQ(chain[11], L"FBFa->FBFb");
  EXPECT_EQ(chain[12], L"FBFb-><None>");
  EXPECT_EQ(b.FbfImages.back()->GetImagePath(), b.TempFolder() + L"\\FBFb.bin");
  std::map<std::string, std::string> store = p.Store();
  EXPECT_EQ(store["FBFa_h.bin"].substr(0, 4), "aFBF");
  std::map<std::string, std::string> ntim = p.DecodeTim(store["FBF_Ntimheader.bin"]);
  EXPECT_EQ(ntim["header.NumImages"], "0x0000000D");
  EXPECT_EQ(ntim["image11.ImageID"], "0x46424661");  // FBFa
}

TEST(FbfNtim, WithoutTheTimImageOrInAVariantNoPlainNtimIsMade) {
  const std::vector<std::wstring> plain = {L"TIMH->FBFD", L"FBFD-><None>"};
  // A row is judged by the first that applies: a non-empty `thrown` expects that exception text,
  // `perSet` expects a TIMH entry at the front of each current set, and otherwise `chain` must
  // match the plain NTIM's images, empty meaning none.
  struct {
    const char* name;
    const char* family;
    std::function<void(CPackageBuilder&)> change;
    const char* thrown;
    std::vector<std::wstring> chain;  // of the plain NTIM; empty: none made
    bool perSet = false;  // the eMMC variants: one NTIM per final set, at the front of its files
  } cases[] = {
      {"no TIMH of TIM 1", "NAND", [](CPackageBuilder& b) { b.MainDescriptor.GetImages().front()->SetIdName(L"TIMX"); },
       "The BLF has no TIMH image included in TIM 1: no NTIM for FBF can be made.", {}},
      {"TIMH not in TIM 1", "NAND", [](CPackageBuilder& b) { b.MainDescriptor.GetImages().front()->SetTimIncluded(5); },
       "The BLF has no TIMH image included in TIM 1: no NTIM for FBF can be made.", {}},
      {"eMMC vendor DDR", "eMMC", [](CPackageBuilder& b) { b.VendorDdr = true; }, "", {}, true},
      {"eMMC image lists", "eMMC", [](CPackageBuilder& b) { b.EmmcImageLists = true; }, "", {}, true},
      // The NTIMs of the DDR/flash map sets (none here).
      {"NAND vendor DDR", "NAND", [](CPackageBuilder& b) { b.VendorDdr = true; }, "", {}},
      {"SPI-NAND vendor DDR", "SPI-NAND", [](CPackageBuilder& b) { b.VendorDdr = true; }, "", {}},
      // A full erase or a production mode has no sets per vendor or size: the plain NTIM.
      {"eMMC vendor DDR, full erase", "eMMC", [](CPackageBuilder& b) { b.VendorDdr = true; b.EraseAllFlash = 2; }, "", plain},
      {"eMMC image lists, production mode", "eMMC", [](CPackageBuilder& b) { b.EmmcImageLists = true; b.ProductionMode = 4; }, "", plain},
      {"SPI-NOR vendor DDR", "SPI-NOR", [](CPackageBuilder& b) { b.VendorDdr = true; }, "", plain},
  };
  for (const auto& c : cases) {
    Blf blf;
    blf.family = c.family;
    blf.images = NandImages({100});
    Production p(blf);
    ASSERT_TRUE(p.b->CreateFBFBin()) << c.name;
    // The change comes after the FBF files were produced in the plain way, so only the NTIM step
    // sees the variant. The next test applies its changes before production instead.
    c.change(*p.b);
    std::string why = ThrownText([&] { p.b->CreateNTIMForFBF(); });
    if (*c.thrown) {
      EXPECT_NE(why.find(c.thrown), std::string::npos) << c.name << ": " << why;
    } else if (c.perSet) {
      EXPECT_EQ(why, "") << c.name;
      ASSERT_NE(p.b->CurrentFbfSets, nullptr) << c.name;
      // The expected set list is picked from the row's name, so renaming a `perSet` row can change
      // what is checked: with "vendor" in it the sets are FbfSets, without it EmmcFbfSets.
      const bool vendor = std::string(c.name).find("vendor") != std::string::npos;
      EXPECT_EQ(p.b->CurrentFbfSets, vendor ? &p.b->FbfSets : &p.b->EmmcFbfSets) << c.name;
      for (const auto& set : *p.b->CurrentFbfSets) {
        EXPECT_EQ(set->Files.front().ImageId, L"TIMH") << c.name;
        EXPECT_EQ(set->Files.front().Path, p.b->TempFolder() + L"\\FBF_Ntimheader.bin") << c.name;
      }
    } else {
      EXPECT_EQ(why, "") << c.name;
      EXPECT_EQ(Chain(p.b->FbfImages), c.chain) << c.name;
    }
  }
}

TEST(FbfProduction, VariantsGoToTheirSteps) {
  struct {
    const char* name;
    const char* family;
    std::function<void(CPackageBuilder&)> change;
    int32_t fbfs;  // FBF files written
    std::function<void(CPackageBuilder&)> check;
  } cases[] = {
      // Vendor DDR on NAND-type flash: one set per map pair, and this BLF has no map.
      {"NAND vendor DDR", "NAND", [](CPackageBuilder& b) { b.VendorDdr = true; }, 0,
       [](CPackageBuilder& b) {
         EXPECT_EQ(b.CurrentFbfSets, &b.MapFbfSets);
         EXPECT_TRUE(b.MapFbfSets.empty() && b.FbfSets.empty());
       }},
      {"SPI-NAND vendor DDR", "SPI-NAND", [](CPackageBuilder& b) { b.VendorDdr = true; }, 0,
       [](CPackageBuilder& b) { EXPECT_EQ(b.CurrentFbfSets, &b.MapFbfSets); }},
      // eMMC variants: the overlap check, then the fixed images as their own set (no vendor
      // package, no eMMC list here, so no further sets).
      {"eMMC vendor DDR", "eMMC", [](CPackageBuilder& b) { b.VendorDdr = true; }, 1,
       [](CPackageBuilder& b) {
         ASSERT_TRUE(b.FixedImageFbfSet);
         EXPECT_EQ(b.FixedImageFbfSet->Files.size(), 1u);
         EXPECT_TRUE(b.FbfSets.empty());
       }},
      {"eMMC image lists", "eMMC", [](CPackageBuilder& b) { b.EmmcImageLists = true; }, 1,
       [](CPackageBuilder& b) {
         ASSERT_TRUE(b.FixedImageFbfSet);
         EXPECT_TRUE(b.EmmcFbfSets.empty());
       }},
      {"LZMA image", "NAND",
       [](CPackageBuilder& b) {
         // Compression needs both the platform type and an image of an LZMA type; a later row sets
         // the platform alone and gets the plain production. Afterwards the descriptor's image
         // points to the compressed file in the temp folder.
         b.PlatFormType = 15;
         b.MainDescriptor.GetImages().back()->SetImageType(L"RAW_LZMA");
       },
       1,
       [](CPackageBuilder& b) {
         std::wstring path = b.MainDescriptor.GetImages().back()->GetImagePath();
         EXPECT_EQ(path.substr(0, b.AbsBlfTempFolder().size()), b.AbsBlfTempFolder());
         EXPECT_EQ(path.substr(path.size() - 5), L".lzma");
       }},
      // Nothing of the variants: the plain production.
      {"SPI-NOR vendor DDR", "SPI-NOR", [](CPackageBuilder& b) { b.VendorDdr = true; }, 1,
       [](CPackageBuilder& b) { EXPECT_EQ(b.FbfSets.size(), 1u); }},
      {"platform 15 without LZMA images", "NAND", [](CPackageBuilder& b) { b.PlatFormType = 15; }, 1,
       [](CPackageBuilder& b) { EXPECT_EQ(b.FbfSets.size(), 1u); }},
      {"NAND image lists", "NAND", [](CPackageBuilder& b) { b.EmmcImageLists = true; }, 1,
       [](CPackageBuilder& b) {
         EXPECT_EQ(b.FbfSets.size(), 1u);
         EXPECT_FALSE(b.FixedImageFbfSet);
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas that do not know the row, so the trace adds its name to their
    // failures. A failed ASSERT there leaves only the lambda, and the loop goes on to the next
    // row.
    SCOPED_TRACE(c.name);
    Blf blf;
    blf.family = c.family;
    blf.images = NandImages({100});
    Production p(blf);
    c.change(*p.b);
    std::string why = ThrownText([&] { p.b->CreateFBFBin(); });
    EXPECT_EQ(why, "");
    EXPECT_EQ(p.b->FbfFileCounter, c.fbfs);
    c.check(*p.b);
  }
}

TEST(FbfProduction, LzmaImagesOfPlatform15AreCompressedFirst) {
  Blf blf;
  blf.images = NandImages({20000});
  blf.images.back().type = "RAW_LZMA";
  Production p(blf);
  p.b->PlatFormType = 15;
  ASSERT_TRUE(p.b->CreateFBFBin());
  const std::wstring path = p.b->MainDescriptor.GetImages().back()->GetImagePath();
  EXPECT_EQ(path, p.b->AbsBlfTempFolder() + L"\\img0.bin.lzma");
  // The FBF holds the compressed file, which xz reads back as the image.
  std::map<std::string, std::string> store = p.Store();
  std::map<uint32_t, std::string> at = kAddresses;
  // ReadFbf compares each extracted image with a file in the pack folder, chosen by flash address.
  // The compressed file is therefore copied there and entered for 0x100000 in place of img0.bin.
  fs::copy_file(plinthor::NativeFilePath(path), p.root.Native("pack/img0.lzma"));
  at[0x100000] = "img0.lzma";
  Production::FbfRead read = p.ReadFbf(store["FBF_h.bin"], at);
  ASSERT_EQ(read.images.count(0x100000), 1u);
  // The shell returns the status of the last command in the pipe, so 0 means cmp found the
  // unpacked data equal to the 20000 source bytes. The test needs the xz tool installed.
  EXPECT_EQ(std::system(("xz --format=lzma -dc " + p.root.Native("pack/img0.lzma") + " | cmp -s - " +
                         p.root.Native("pack/img0.bin")).c_str()),
            0);
}

TEST(FbfProduction, EmmcLosesItsFirstObm2) {
  Blf blf;
  blf.family = "eMMC";
  // Two images share the id OBM2 and differ in file and address, so the file name left at the end
  // tells which was removed. The TIM has size 0 because the TIM step writes it.
  blf.images = {{"TIMH", "TIM.bin", "0x00000000", 1, 0},
                {"OBM2", "obm2.bin", "0x00100000", 0, 100},
                {"OBM2", "obm2b.bin", "0x00200000", 0, 100}};
  Production p(blf);
  ASSERT_TRUE(p.b->CreateFBFBin());
  std::vector<std::wstring> paths;
  for (const CImageDescription* i : p.b->MainDescriptor.GetImages()) paths.push_back(i->GetImagePath());
  // Production edits the builder's own image list: three images become two, and the TIM and the
  // second OBM2 remain. Just one OBM2 is dropped, not every image with that id.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[1].find(L"obm2b.bin"), std::wstring::npos);
}
