// FBF production from BLFs written into a program folder: the store entries it leaves are read
// back by the outside readers (binfile_reader.py for the store, fbf_reader.py for each FBF,
// tim_decoder.py for the NTIM) and every image is compared with its source with cmp. Also the
// size rule, the names, the packing order, the limits of packing and the caller's output folder.
#include "fbf_production_support.h"

using namespace fbftest;

// FbfCapacity takes the family's reserve off the maximum only while something is left over:
// 0x300000 for NAND, SPI NOR and SPI NAND, 0x1E00000 for eMMC. At or below the reserve the maximum
// stands whole, so 0x300000 gives 0x300000 while 0x300001 gives 1. The tests below rely on this
// when they pass small split sizes such as 0x4000, which then count in full.
TEST(FbfRules, CapacityByFlashFamily) {
  struct {
    uint32_t max, family;
    uint64_t capacity;
  } sizes[] = {{0x10000000, kFlashTypeNand, 0x10000000 - 0x300000}, {0x10000000, kFlashTypeSpiNor, 0x10000000 - 0x300000},
               {0x10000000, kFlashTypeSpiNand, 0x10000000 - 0x300000}, {0x10000000, kFlashTypeEmmc, 0x10000000 - 0x1E00000},
               {0x300000, kFlashTypeNand, 0x300000},   {0x300001, kFlashTypeNand, 1},
               {0x1E00000, kFlashTypeEmmc, 0x1E00000}, {0x1E00001, kFlashTypeEmmc, 1},
               {0x400000, kFlashTypeEmmc, 0x400000}};
  for (const auto& c : sizes) EXPECT_EQ(FbfCapacity(c.max, c.family), c.capacity) << std::hex << c.max << " " << c.family;
}

TEST(FbfRules, PackingOrderPutsTimZeroBetweenOneAndTwo) {
  struct Entry {
    const wchar_t* name;
    int32_t tim;
    const wchar_t* address;
    const wchar_t* block;
  } entries[] = {{L"B2", 2, L"0x00100000", L"0x00000800"},  {L"Z1", 0, L"0x00300000", L"0x00001800"},
                 {L"A1", 1, L"0x00200000", L"0x00001000"},  {L"A0", 1, L"0x00000000", L"0x00000000"},
                 {L"Z0", 0, L"0x00080000", L"0x00000400"},  {L"B1", 2, L"0xFFFFFFFF", L"0x00000000"},
                 {L"B0", 2, L"0xFFFFFFFF", L"0x00000000"}};
  OwnedList list;
  for (const Entry& e : entries) {
    auto* i = new CImageDescription();
    i->SetIdName(e.name);
    i->SetTimIncluded(e.tim);
    i->SetBlfFlashEntryAddress(e.address);
    i->SetFlashEntryBlockAddress(e.block);
    list.images.push_back(i);
  }
  // std::list::sort is stable, so two images that the comparison finds equal stay as they were
  // pushed, B1 before B0. B2 does have a usable flash address, but its rivals have none, so its
  // block 0x00000800 against their 0x00000000 puts it last.
  list.images.sort(CompareImagesByTimIncluded);
  std::vector<std::wstring> order;
  for (const CImageDescription* i : list.images) order.push_back(i->GetIdName());
  // TIM 2: B0's and B1's addresses are no numbers, so the block addresses decide, and B0 and B1
  // (equal) keep their list order.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"A0", L"A1", L"Z0", L"Z1", L"B1", L"B0", L"B2"}));
}

TEST(FbfProduction, OneFbfAndItsNtimReadBackFromTheStore) {
  Blf blf;
  blf.images = NandImages({5000, 9000});
  blf.eraseOnly = {"0x00A00000"};
  Production p(blf);
  CPackageBuilder& b = *p.b;
  ASSERT_TRUE(b.CreateFBFBin());
  EXPECT_EQ(b.FbfFileCounter, 1);
  ASSERT_EQ(b.FbfSets.size(), 1u);
  const std::wstring temp = b.TempFolder() + L"\\";
  // CreateFBFBin has to run first, because it fills FbfSets, and this call then adds the NTIM to
  // the set. Though made last, the NTIM stands first among the set's files and heads the image
  // chain.
  ASSERT_TRUE(b.CreateNTIMForFBF());
  EXPECT_EQ(b.CurrentFbfSets, &b.FbfSets);
  EXPECT_EQ(SetFiles(*b.FbfSets.front()), (FileList{{temp + L"FBF_Ntimheader.bin", L"TIMH"},
                                                                       {temp + L"FBF_h.bin", L"DFBF"}}));
  EXPECT_EQ(Chain(b.FbfImages), (std::vector<std::wstring>{L"TIMH->FBFD", L"FBFD-><None>"}));
  EXPECT_EQ(b.FbfNtimDescriptor.GetTimHeader().NumImages, 2u);

  // The OBM in the TIM's block was glued onto the TIM file: 0xFF up to its offset, then the OBM.
  std::string tim = ReadBytes(p.root.Native("pack/TIM.bin"));
  ASSERT_EQ(tim.size(), 0x1000u + 3000);
  EXPECT_TRUE(tim.substr(0x1000) == p.sources["obm.bin"]);
  // The size recorded for the descriptor's first image marks where the TIM's own bytes end, so the
  // fill is checked from there up to 0x1000. It must not exceed 0x1000, since the subtraction
  // below is unsigned.
  size_t timLength = b.MainDescriptor.GetImages().front()->GetImageSize();
  EXPECT_TRUE(tim.substr(timLength, 0x1000 - timLength) == std::string(0x1000 - timLength, '\xFF'));

  std::map<std::string, std::string> store = p.Store();
  ASSERT_TRUE(store.count("FBF_h.bin"));
  ASSERT_TRUE(store.count("FBF_Ntimheader.bin"));
  Production::FbfRead fbf = p.ReadFbf(store["FBF_h.bin"], kAddresses);
  // The id is the image ID's four bytes from the low end: 0x46424644 is FBFD in the chain and DFBF
  // here.
  EXPECT_EQ(fbf.id, "DFBF");
  // TIM (with the OBM) and both images, and the erase settings with the erase-only area.
  EXPECT_EQ(fbf.images, (std::map<uint32_t, std::string>{{0x0, "TIM.bin"}, {0x100000, "img0.bin"}, {0x200000, "img1.bin"}}));
  // The count images=4 includes the erase-only area: three images read back plus one area.
  EXPECT_EQ(fbf.devices, (std::vector<std::string>{"device 0 eraseall=0 resetbbt=1 nandid=0x2c production=0 images=4 eraseonly=1"}));

  std::map<std::string, std::string> ntim = p.DecodeTim(store["FBF_Ntimheader.bin"]);
  EXPECT_EQ(ntim["header.NumImages"], "0x00000002");
  EXPECT_EQ(ntim["image0.ImageID"], "0x54494D48");
  EXPECT_EQ(ntim["image0.NextImageID"], "0x46424644");
  EXPECT_EQ(ntim["image1.ImageID"], "0x46424644");
  EXPECT_EQ(ntim["image1.NextImageID"], "0xFFFFFFFF");
  char size[16];
  // The NTIM gives the FBF's size as four bytes less than its store entry. It is formatted as
  // eight upper-case hex digits because the decoder's values are compared as text.
  std::snprintf(size, sizeof size, "0x%08zX", store["FBF_h.bin"].size() - 4);
  EXPECT_EQ(ntim["image1.ImageSize"], size);
  EXPECT_EQ(ntim["file.Rest"], "0x00000000");
}

TEST(FbfProduction, ThreeFbfsNumberedAndOnlyTheLastCarriesTheEraseSettings) {
  Blf blf;
  blf.maxSplit = "0x4000";  // one unit of header and at most 12 KiB of images per FBF
  blf.eraseAll = 1;
  blf.productionMode = 3;
  // An image of 5000 bytes takes two units of 4 KiB, and so does the TIM with its OBM (0x1000 +
  // 3000 = 7096 bytes). Any two of the three would need 16 KiB, over the 12 KiB an FBF has for
  // images, so each gets its own FBF.
  blf.images = NandImages({5000, 5000});
  blf.eraseOnly = {"0x00A00000"};
  Production p(blf);
  CPackageBuilder& b = *p.b;
  ASSERT_TRUE(b.CreateFBFBin());
  EXPECT_EQ(b.FbfFileCounter, 3);
  ASSERT_TRUE(b.CreateNTIMForFBF());
  const std::wstring temp = b.TempFolder() + L"\\";
  EXPECT_EQ(SetFiles(*b.FbfSets.front()), (FileList{{temp + L"FBF_Ntimheader.bin", L"TIMH"},
                                                                       {temp + L"FBF0_h.bin", L"0FBF"},
                                                                       {temp + L"FBF1_h.bin", L"1FBF"},
                                                                       {temp + L"FBF2_h.bin", L"2FBF"}}));
  EXPECT_EQ(Chain(b.FbfImages),
            (std::vector<std::wstring>{L"TIMH->FBF0", L"FBF0->FBF1", L"FBF1->FBF2", L"FBF2-><None>"}));
  // The descriptor's image keeps the path without _h, while the set and the store name the file
  // with it. Code that matches the two has to allow for that.
  EXPECT_EQ((*std::next(b.FbfImages.begin()))->GetImagePath(), temp + L"FBF0.bin");

  std::map<std::string, std::string> store = p.Store();
  EXPECT_FALSE(store.count("FBF_h.bin"));
  // The first two FBFs show zeros for eraseall, resetbbt and production although the BLF sets
  // them; only the NAND id is in all three. In the last one images=2 is img1.bin plus the
  // erase-only area.
  struct {
    const char* entry;
    const char* id;
    std::map<uint32_t, std::string> images;
    const char* device;
  } fbfs[] = {{"FBF0_h.bin", "0FBF", {{0x0, "TIM.bin"}}, "device 0 eraseall=0 resetbbt=0 nandid=0x2c production=0 images=1 eraseonly=0"},
              {"FBF1_h.bin", "1FBF", {{0x100000, "img0.bin"}}, "device 0 eraseall=0 resetbbt=0 nandid=0x2c production=0 images=1 eraseonly=0"},
              {"FBF2_h.bin", "2FBF", {{0x200000, "img1.bin"}}, "device 0 eraseall=1 resetbbt=1 nandid=0x2c production=3 images=2 eraseonly=1"}};
  for (const auto& f : fbfs) {
    ASSERT_TRUE(store.count(f.entry)) << f.entry;
    Production::FbfRead read = p.ReadFbf(store[f.entry], kAddresses);
    EXPECT_EQ(read.id, f.id);
    EXPECT_EQ(read.images, f.images) << f.entry;
    EXPECT_EQ(read.devices, std::vector<std::string>{f.device}) << f.entry;
  }
  std::map<std::string, std::string> ntim = p.DecodeTim(store["FBF_Ntimheader.bin"]);
  // One entry for the TIM itself and one for each of the three FBFs.
  EXPECT_EQ(ntim["header.NumImages"], "0x00000004");
  const char* chain[][2] = {{"0x54494D48", "0x46424630"}, {"0x46424630", "0x46424631"}, {"0x46424631", "0x46424632"},
                            {"0x46424632", "0xFFFFFFFF"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ntim["image" + std::to_string(i) + ".ImageID"], chain[i][0]) << i;
    EXPECT_EQ(ntim["image" + std::to_string(i) + ".NextImageID"], chain[i][1]) << i;
  }
}

// An eraseAll of 2, or a productionMode of 4 or 9, drops the images. The test above marks the
// other side of the limit: eraseAll 1 with productionMode 3 still packs them. The last case here
// also has eraseAll 1, so it is the mode 9 that empties the FBF.
TEST(FbfProduction, FullEraseOrProductionModeGivesOneFbfWithoutImages) {
  struct {
    int eraseAll, productionMode;
    const char* device;
  } cases[] = {{2, 0, "device 0 eraseall=2 resetbbt=1 nandid=0x2c production=0 images=1 eraseonly=1"},
               {0, 4, "device 0 eraseall=0 resetbbt=1 nandid=0x2c production=4 images=1 eraseonly=1"},
               {1, 9, "device 0 eraseall=1 resetbbt=1 nandid=0x2c production=9 images=1 eraseonly=1"}};
  for (const auto& c : cases) {
    Blf blf;
    blf.eraseAll = c.eraseAll;
    blf.productionMode = c.productionMode;
    blf.images = NandImages({5000});
    blf.eraseOnly = {"0x00A00000"};
    Production p(blf);
    CPackageBuilder& b = *p.b;
    ASSERT_TRUE(b.CreateFBFBin()) << c.device;
    EXPECT_EQ(b.FbfFileCounter, 1);
    ASSERT_EQ(b.FbfSets.size(), 1u);
    // Only the FBF is in the set at this point; the NTIM joins it in CreateNTIMForFBF.
    ASSERT_EQ(b.FbfSets.front()->Files.size(), 1u);
    EXPECT_EQ(b.FbfSets.front()->Files.front().ImageId, L"DFBF");
    ASSERT_TRUE(b.CreateNTIMForFBF());
    EXPECT_EQ(Chain(b.FbfImages), (std::vector<std::wstring>{L"TIMH->FBFD", L"FBFD-><None>"}));
    std::map<std::string, std::string> store = p.Store();
    Production::FbfRead read = p.ReadFbf(store["FBF_h.bin"], kAddresses);
    // No image data is left, yet the device line says images=1: the erase-only area is still
    // counted and carried.
    EXPECT_TRUE(read.images.empty());
    EXPECT_EQ(read.devices, std::vector<std::string>{c.device});
  }
}

TEST(FbfProduction, SplitLimitAndImagesThatCannotBePacked) {
  // NAND keeps 0x300000 of 0x400000 in reserve: 1 MiB per FBF, so at most 1 MiB - 4096 per image.
  const size_t limit = 0x100000 - 4096;
  // The 0x4800 case falls between the two limits. After the 4 KiB header 14336 bytes remain, so
  // 14000 bytes are not too long and are not split, but rounded up to four units they no longer
  // fit. At 0x1000 the header alone uses up the whole FBF.
  struct {
    const char* name;
    const char* maxSplit;
    size_t size;
    const char* type;
    const char* thrown;  // empty: packed
    std::vector<size_t> parts;
  } cases[] = {
      {"fits", "0x400000", limit, "RAW", "", {}},
      {"split", "0x400000", limit + 1, "RAW", "", {limit, 1}},
      {"not sparse", "0x400000", limit + 1, "SPARSE", "Error: SplitSparseImage ", {}},
      // Not a multiple of the unit: 14000 bytes take 16 KiB, more than the 18 KiB FBF has left.
      {"never fits", "0x4800", 14000, "RAW", "does not fit into an FBF file of 0x4800 bytes", {}},
      {"no room", "0x1000", 100, "RAW", "Max_FBF_Split_Size 0x1000 leaves no room", {}},
  };
  for (const auto& c : cases) {
    Blf blf;
    blf.maxSplit = c.maxSplit;
    blf.images = NandImages({c.size});
    blf.images.back().type = c.type;
    Production p(blf);
    std::string why = ThrownText([&] { p.b->CreateFBFBin(); });
    // An empty text means that nothing was thrown. After a refusal FbfSets must be empty, so that
    // no half-made set is left for CreateNTIMForFBF.
    if (*c.thrown) {
      EXPECT_NE(why.find(c.thrown), std::string::npos) << c.name << ": " << why;
      EXPECT_TRUE(p.b->FbfSets.empty()) << c.name;
      continue;
    }
    // The unsplit image gives 1 + 1 = 2 FBFs, the split one 1 + 2 = 3. An image at the limit fills
    // an FBF by itself, so the TIM cannot share it.
    ASSERT_EQ(why, "") << c.name;
    // The TIM's FBF, then one per image or part.
    EXPECT_EQ(p.b->FbfFileCounter, int32_t(1 + std::max<size_t>(1, c.parts.size()))) << c.name;
    if (c.parts.empty()) continue;
    std::string joined;
    for (size_t k = 0; k < c.parts.size(); ++k) {
      // Part files are numbered from 1, while k counts from 0.
      std::string part = ReadBytes(p.root.Native("TempSplit/" + std::to_string(k + 1) + "_img0.bin"));
      EXPECT_EQ(part.size(), c.parts[k]) << c.name << " " << k;
      joined += part;
    }
    EXPECT_TRUE(joined == p.sources["img0.bin"]) << c.name;
    // Each part in its own FBF, at its own address.
    std::map<std::string, std::string> store = p.Store();
    for (size_t k = 0; k < c.parts.size(); ++k) {
      std::string part = "TempSplit/" + std::to_string(k + 1) + "_img0.bin";
      fs::copy_file(p.root.Native(part), p.root.Native("pack/part" + std::to_string(k)));
      // The second part starts where the first one ends: 0x100000 + 0xFF000 = 0x1FF000. The FBF
      // index is k + 1 because FBF0 holds the TIM.
      uint32_t at = uint32_t(0x100000 + limit * k);
      Production::FbfRead read = p.ReadFbf(store["FBF" + std::to_string(k + 1) + "_h.bin"], {{at, "part" + std::to_string(k)}});
      EXPECT_EQ(read.images.size(), 1u) << c.name << " " << k;
    }
  }
}

TEST(FbfProduction, TrustedImagesOfOneTimTravelInOneFbf) {
  // eMMC, 24 KiB per FBF: a unit of header and 20 KiB of images.
  auto images = [](size_t p, size_t q) {
    return std::vector<Image>{{"TIMH", "TIM.bin", "0x00000000", 1, 3000},
                              {"OBMI", "obm.bin", "0x00100000", 1, 3000},
                              {"IMGP", "p.bin", "0x00200000", 2, p},
                              {"IMGQ", "q.bin", "0x00300000", 2, q}};
  };
  const std::map<uint32_t, std::string> at = {{0x0, "TIM.bin"}, {0x100000, "obm.bin"}, {0x200000, "p.bin"}, {0x300000, "q.bin"}};
  // In units of 4 KiB, TIM and OBM take one each and 7000 bytes take two. Untrusted, P joins them
  // (1 + 1 + 2 = 4 of 5 units) and Q goes on to the next FBF. Trusted, P and Q must stay together
  // and need four units where three are left, so both move. At 11000 bytes each the pair needs six
  // units and fits nowhere; 20481 is one byte over the 20 KiB and would have to be split.
  struct {
    bool trusted;
    size_t p, q;
    std::vector<std::map<uint32_t, std::string>> fbfs;
    const char* thrown;
  } cases[] = {
      {true, 7000, 7000, {{{0x0, "TIM.bin"}, {0x100000, "obm.bin"}}, {{0x200000, "p.bin"}, {0x300000, "q.bin"}}}, ""},
      {false, 7000, 7000, {{{0x0, "TIM.bin"}, {0x100000, "obm.bin"}, {0x200000, "p.bin"}}, {{0x300000, "q.bin"}}}, ""},
      {true, 11000, 11000, {}, "Error: total size of  these images which have the same TimIncludedType larger than fbf file size"},
      {true, 20481, 100, {}, "is included in TIM 2 in trusted mode\uFF0Ccan't be splited to two FBF files."},
  };
  for (const auto& c : cases) {
    Blf blf;
    blf.family = "eMMC";
    blf.maxSplit = "0x6000";
    blf.images = images(c.p, c.q);
    Production p(blf, false);
    // Set after the BLF has been read and before packing, so this value is the one that
    // CreateFBFBin sees.
    p.b->Trusted = c.trusted;
    std::string why = ThrownText([&] { p.b->CreateFBFBin(); });
    if (*c.thrown) {
      // The expected texts are pieces of the message in UTF-8, so their spelling and the
      // full-width comma must stay exactly as the builder writes them.
      EXPECT_NE(why.find(c.thrown), std::string::npos) << why;
      continue;
    }
    ASSERT_EQ(why, "");
    ASSERT_EQ(p.b->FbfFileCounter, int32_t(c.fbfs.size()));
    std::map<std::string, std::string> store = p.Store();
    for (size_t k = 0; k < c.fbfs.size(); ++k) {
      std::string entry = "FBF" + std::to_string(k) + "_h.bin";
      EXPECT_EQ(p.ReadFbf(store[entry], at).images, c.fbfs[k]) << c.trusted << " " << entry;
    }
  }
}

TEST(FbfProduction, AnFbfThatCannotBeMadeStopsTheProduction) {
  struct {
    const char* name;
    std::vector<size_t> sizes;
    const char* removed;  // an image file gone after the BLF was read
    const char* printed;
  } cases[] = {
      {"configuration of an FBF during the walk", {5000, 5000}, "img0.bin", "ERROR: invalid flash ini file"},
      {"configuration of the last FBF", {5000, 5000}, "img1.bin", "ERROR: invalid flash ini file"},
      {"headers of the last FBF", {0}, nullptr, "There is a error when generate FBF file"},
  };
  for (const auto& c : cases) {
    Blf blf;
    // At this size the TIM, img0.bin and img1.bin each need an FBF of their own. The missing file
    // therefore decides which FBF fails: img0.bin one in the middle, img1.bin the last.
    blf.maxSplit = "0x4000";
    blf.images = NandImages(c.sizes);
    if (!c.removed) {
      // Nothing to program: an eMMC BLF with one empty image.
      blf.family = "eMMC";
      blf.images = {{"IMG0", "img0.bin", "0x00100000", 0, 0}};
    }
    Production p(blf);
    if (c.removed) fs::remove(p.root.Native(std::string("pack/") + c.removed));
    // All three cases throw the same text, so only the printed line tells which step failed.
    // ThrownText catches the exception, so the capture is ended in the failing case too.
    testing::internal::CaptureStdout();
    std::string why = ThrownText([&] { p.b->CreateFBFBin(); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(why, "There is a error when generate FBF file") << c.name;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.name;
    EXPECT_TRUE(p.b->FbfSets.empty()) << c.name;
  }
}

TEST(FbfProduction, TheCallersOutputFolderKeepsTheCallersFiles) {
  Blf blf;
  blf.images = NandImages({5000});
  Production p(blf);
  const std::string out = p.root.Native("out");
  fs::create_directories(out + "/keep");
  // Clearing goes by the whole file name and only in the folder itself: a further ending, a
  // subfolder or the prefix "my" keeps a file, while names with a DDR_ or Emmc_ prefix are
  // removed.
  const char* kept[] = {"notes.txt", "FBF_h.bin.bak", "keep/FBF0_h.bin", "myFBF_h.bin"};
  const char* stale[] = {"FBF_h.bin", "FBF3_h.bin", "FBFc_h.bin", "DDR_Hynix_512M_FBF1_h.bin", "FBF_timheader.bin",
                         "Emmc_4.0GB_FBF_Ntimheader.bin"};
  for (const char* f : kept) WriteBytes(out + "/" + f, "mine");
  for (const char* f : stale) WriteBytes(out + "/" + f, "old");
  ASSERT_TRUE(p.b->CreateFBFBin(p.root.Win(L"out")));
  for (const char* f : kept) EXPECT_EQ(ReadBytes(out + "/" + f), "mine") << f;
  // FBF_h.bin is also the new FBF's name. No file of that name may be left in the folder
  // afterwards, although the set's path below points there.
  for (const char* f : stale) EXPECT_FALSE(fs::exists(out + "/" + f)) << f;
  ASSERT_EQ(p.b->FbfSets.size(), 1u);
  EXPECT_EQ(p.b->FbfSets.front()->Files.front().Path, p.root.Win(L"out\\FBF_h.bin"));
  // A folder that is not there is made.
  Production q(blf);
  // Neither new nor new\out exists yet, so both levels have to be made.
  ASSERT_TRUE(q.b->CreateFBFBin(q.root.Win(L"new\\out")));
  EXPECT_TRUE(fs::is_directory(q.root.Native("new/out")));
}
