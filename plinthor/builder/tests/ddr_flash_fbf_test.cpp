// FBF sets of a BLF for several hardware variants: the messages of the variant-list checks, the
// eMMC size names, the multi-chip-package sets with their NTIMs, the size limit guard, the
// erase-only set, and the fixed-image and eMMC-size sets.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fbf_sets_support.h"
#include "plinthor/model/erd_init.h"

namespace {

// The builder's variant lists set up directly.
struct Variants {
  // Declared before b, which is bound to the builder inside it; members are initialised in this
  // order.
  SetsWorld w;
  CPackageBuilder& b = *w.b;
  // Adds one vendor package per DDR ID and sets VendorDdr only when there is at least one. An
  // empty list therefore gives the builder of a BLF without vendor DDR packages.
  void Vendors(const std::vector<std::wstring>& ids) {
    for (const std::wstring& id : ids) {
      auto* v = new CVendorDDRInitialization;
      v->SetDdrId(id);
      b.MainDescriptor.GetExtendedReservedData().GetPackages().push_back(v);
    }
    b.VendorDdr = !ids.empty();
  }
  // Stores the words in the order given, as bare data values without names: first the number of
  // pairs, then a DDR ID and a flash ID for each pair. Nothing is checked here, so a test can hand
  // over a malformed map.
  void Map(const std::vector<std::wstring>& words) {
    auto* p = new CReservedPackageData;
    p->SetPackageId(L"0x44464D50");
    for (const std::wstring& word : words) p->AddData(new std::wstring(word), new std::wstring(L""));
    b.MainDescriptor.GetReservedPackages().push_back(p);
  }
  // Puts all the IDs under a single signature. An empty list returns early, so that no signature
  // without IDs is made and NandImageLists keeps its value.
  void NandIds(const std::vector<std::wstring>& ids) {
    if (ids.empty()) return;
    auto* s = new NandSignature;
    for (const std::wstring& id : ids) {
      auto* n = new NandIdImages;
      n->NandId = id;
      s->NandIds.push_back(n);
    }
    b.GetNandImageLists().push_back(s);
    b.NandImageLists = true;
  }
  // Makes one image list per size, with no images in it; a test that needs images adds them
  // afterwards.
  void EmmcSizes(const std::vector<std::wstring>& sizes) {
    for (const std::wstring& size : sizes) {
      auto* t = new EmmcTypeImages;
      t->EMMC_Size = size;
      b.GetEmmcImageLists().push_back(t);
    }
    b.EmmcImageLists = !sizes.empty();
  }
};

// Marks a row that must not throw. The test also derives the expected return value from it.
constexpr const char* kNone = "";

}  // namespace

// Runs CheckDdrFlashMcpMap on one hand-built configuration per row and compares the whole
// exception text. The rows cover a missing map, a wrong word count, and IDs that are missing on
// either side: in the map but not in the lists, or in the lists but not in the map.
TEST(DdrFlashMapCheck, MessageTable) {
  const std::vector<std::wstring> none;
  struct Case {
    uint32_t family;
    std::vector<std::wstring> vendors;
    // False leaves the map package out altogether, which is a different case from a package whose
    // words are wrong.
    bool map;
    // A map of N pairs has 1 + 2N words: N = 2 goes with five words, while N = 3 with three words
    // is a config error. IDs match by value, so "17" finds 0x0011 and "0xec" finds 0xEC. For eMMC
    // the flash word counts units of 0x40000000: 4 matches 0x100000000, and 2 is reported as
    // 0x0080000000. For SPI NOR the flash word 0x1234 passes with both lists empty.
    std::vector<std::wstring> words, nand, emmc;
    const char* thrown;
  } cases[] = {
      {kFlashTypeNand, {}, false, {}, {L"0xEC"}, {}, "Please config Vendor_DDR_Initialization to support mutliple NandId."},
      {kFlashTypeNand, {L"0x11"}, false, {}, {}, {},
       "Nand flash should config DDR_Flash_Map reserved data package to support mutilpe Flash type."},
      {kFlashTypeEmmc, {L"0x11"}, false, {}, {}, {}, kNone},
      {kFlashTypeNand, {L"0x11", L"0x22"}, true, {L"2", L"0x11", L"0xEC", L"0x22", L"0x98"}, {L"0xEC", L"0x98"}, {}, kNone},
      {kFlashTypeNand, {L"0x0011"}, true, {L"1", L"17", L"0xec"}, {L"0xEC"}, {}, kNone},
      {kFlashTypeNand, {L"0x11"}, true, {L"3", L"0x11", L"0xEC"}, {L"0xEC"}, {},
       "DDR_Flash_Map reserved data package config error."},
      // Four words: word 3 has no partner, so N = 1 needs exactly three words.
      {kFlashTypeNand, {L"0x11"}, true, {L"1", L"0x11", L"0xEC", L"0x22"}, {L"0xEC"}, {},
       "DDR_Flash_Map reserved data package config error."},
      {kFlashTypeNand, {L"0x11"}, true, {L"1", L"0x33", L"0xEC"}, {L"0xEC"}, {},
       "DDR_PID \"0x33\" don't exist in Vendor_DDR_Initialization."},
      {kFlashTypeNand, {L"0x11"}, true, {L"1", L"0x11", L"0xAB"}, {L"0xEC"}, {},
       "NandId \"0xAB\" don't exist in Nand_Images_list_Property."},
      {kFlashTypeNand, {L"0x11"}, true, {L"1", L"0x11", L"0xEC"}, {L"0xEC", L"0x98"}, {},
       "NandId \"0x98\" don't exist in DDR_Flash_Map reserved data package."},
      {kFlashTypeNand, {L"0x11", L"0x22"}, true, {L"1", L"0x11", L"0xEC"}, {L"0xEC"}, {},
       "Vendor DDR Pid\"0x22\" don't exist in DDR_Flash_Map reserved data package."},
      {kFlashTypeEmmc, {L"0x11"}, true, {L"1", L"0x11", L"4"}, {}, {L"0x100000000"}, kNone},
      {kFlashTypeEmmc, {L"0x11"}, true, {L"1", L"0x11", L"2"}, {}, {L"0x100000000"},
       "eMMC size \"0x0080000000\" don't exist in EMMC_Images_list_Property."},
      {kFlashTypeEmmc, {L"0x11"}, true, {L"1", L"0x11", L"4"}, {}, {L"0x100000000", L"0x40000000"},
       "eMMC size \"0x40000000\" don't exist in DDR_Flash_Map reserved data package."},
      {kFlashTypeSpiNor, {L"0x11"}, true, {L"1", L"0x11", L"0x1234"}, {}, {}, kNone},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // A new builder for each row, because the helpers only append and the lists of one row would
    // otherwise reach the next.
    Variants v;
    v.b.FlashFamilyType = c.family;
    v.Vendors(c.vendors);
    if (c.map) v.Map(c.words);
    v.NandIds(c.nand);
    v.EmmcSizes(c.emmc);
    // Stays false when the check throws, so the last expectation holds for throwing and passing
    // rows alike.
    bool ok = false;
    testing::internal::CaptureStdout();
    std::string thrown = ThrownText([&] { ok = v.b.CheckDdrFlashMcpMap(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(ok, *c.thrown == '\0');
  }
}

TEST(FlashImageListCheck, EveryListedIdMustBeAnImageOfTheBlf) {
  // Variant 0 lists only the known SYSI, variant 1 puts an unknown ID in the eMMC list and variant
  // 2 puts one in the NAND list. The other list is valid each time, so the message shows which
  // list was at fault.
  for (int variant = 0; variant < 3; ++variant) {
    Variants v;
    auto* main = new CImageDescription;
    main->SetIdName(L"SYSI");
    v.b.MainDescriptor.GetImages().push_back(main);
    // The two helpers come first because the code below reaches into the front entry of each list.
    v.EmmcSizes({L"0x40000000"});
    v.NandIds({L"0xEC"});
    auto* emmc = new CImageDescription;
    emmc->SetIdName(variant == 1 ? L"XXXX" : L"SYSI");
    v.b.GetEmmcImageLists().front()->Images.push_back(emmc);
    auto* nand = new CImageDescription;
    nand->SetIdName(variant == 2 ? L"YYYY" : L"SYSI");
    v.b.GetNandImageLists().front()->NandIds.front()->Images.push_back(nand);
    bool ok = false;
    testing::internal::CaptureStdout();
    std::string thrown = ThrownText([&] { ok = v.b.CheckFlashImagelistcfg(); });
    testing::internal::GetCapturedStdout();
    const char* expected[] = {
        "",
        "Image ID XXXX in emmc image list is not found in blf image list configuration.please check your blf configuration",
        "Image ID YYYY in Nand image list is not found in blf image list configuration.please check your blf configuration"};
    EXPECT_EQ(thrown, expected[variant]);
    EXPECT_EQ(ok, variant == 0);
  }
}

// The size text is rewritten in place. 0x20000000 is below 1 GiB and is named in MB; 0x60000000 /
// 0x40000000 gives the 1.5 of "Emmc_1.5GB". Decimal text works too: 1073741824 is 0x40000000.
// 0x12345 gives false and stays as it was, while an empty text stays empty and counts as success.
TEST(EmmcSizeName, Table) {
  struct Case {
    const wchar_t* in;
    bool ok;
    const wchar_t* out;
  } cases[] = {
      {L"0x20000000", true, L"Emmc_512MB"},  {L"0x40000000", true, L"Emmc_1.0GB"}, {L"0x60000000", true, L"Emmc_1.5GB"},
      {L"0x100000000", true, L"Emmc_4.0GB"}, {L"0x12345", false, L"0x12345"},     {L"", true, L""},
      {L"1073741824", true, L"Emmc_1.0GB"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.in;
    EXPECT_EQ(CPackageBuilder::FormatEmmcSizeName(text), c.ok) << W8(c.in);
    EXPECT_EQ(text, c.out);
  }
}

namespace {

// A NAND BLF of a multi-chip package: TIM and kernel, two NAND ids with their own kernels, two
// vendor DDR packages and the map pairing them. Room for 0x5000 bytes per FBF.
struct McpBlf {
  SetsWorld w;
  // The sizes decide the packing. k1 with 5000 bytes fits into one FBF, but k2 with 23384 bytes is
  // above the room of 0x5000 (20480) and has to be split, into 16384 and 7000 bytes. Each file
  // gets its own pattern, so that a wrong image in an FBF shows up in the comparison.
  std::string tim = Pattern(600, 1), vendorTim = Pattern(700, 2), k1 = Pattern(5000, 3), k2 = Pattern(16384 + 7000, 4);
  // The defaults describe the full case with two pairs. A test replaces the map words, the flash
  // options or the size limit to reach one special case; the limit includes the margin, so
  // 0x305000 less 0x300000 leaves the 0x5000 bytes of room.
  explicit McpBlf(const std::string& mapWords = "Number = 2\nPid1 = 0x11\nFlash1 = 0xEC\nPid2 = 0x22\nFlash2 = 0x98\n",
                  const std::string& options = "", const std::string& max = "0x305000") {
    w.Put("TIM.bin", tim);
    w.Put("vt11.bin", vendorTim);
    // The kernel of the main image list. Both NAND IDs name a kernel of their own, so these 100
    // bytes must not turn up in a set.
    w.Put("k0.bin", Pattern(100, 5));
    w.Put("k1.bin", k1);
    w.Put("k2.bin", k2);
    std::string tail = "[Flash_Options]\n" + options +
                       "\n[Reserved_Data]\nDDR_Flash_Mcp_Map\n" + mapWords + "End_DDR_Flash_Mcp_Map\n[End_Reserved_Data]\n" +
                       VendorDdrSection({"0011", "0022"}) +
                       "\n[Nand_Images_list_Property]\n1_NandSign_Value = 0x00000001\n1_NandSign_NandIdNumber = 2\n"
                       "1_NandSign_1_NandId = 0xEC\n1_NandSign_1_NandId_ImageNumber = 1\n"
                       "1_NandSign_1_NandId_1_Image_ID_Name = KRNL\n1_NandSign_1_NandId_1_Image_Path = k1.bin\n"
                       "1_NandSign_1_NandId_1_Image_Flash_Entry_Address = 0x100000\n"
                       "1_NandSign_2_NandId = 0x98\n1_NandSign_2_NandId_ImageNumber = 1\n"
                       "1_NandSign_2_NandId_1_Image_ID_Name = KRNL\n1_NandSign_2_NandId_1_Image_Path = k2.bin\n"
                       "1_NandSign_2_NandId_1_Image_Flash_Entry_Address = 0x200000\n";
    EXPECT_TRUE(w.Load(MakeSetsBlf({{"TIMH", "TIM.bin", "0x0", 1}, {"KRNL", "k0.bin", "0x00100000", 0}}, "NAND",
                                   "Max_FBF_Split_Size = " + max + "\nNand_Signature_Number = 1\n", tail)));
    // The key joins the DDR ID and the flash ID of a pair. Only the pair 0x11 and 0xEC gets a
    // vendor TIM; the set of 0x22 has no entry and is expected to hold TIM.bin.
    w.b->ImageNameMap[CPackageBuilder::VendorTimKey(L"0x110xEC", 1)] = w.root.Win(L"vt11.bin");
  }
};

// Copies an NTIM out of the store, runs the decoder script on it and returns the image IDs in the
// order in which they are printed. Only lines that start with "image" and hold an ImageID field
// count.
std::vector<std::wstring> NtimImageIds(SetsWorld& w, const std::wstring& storeName, const std::string& leaf) {
  std::string out = RunPython(ScriptText(PLINTHOR_MODEL_DATA "/tim_decoder.py"), "'" + w.Extract(storeName, leaf) + "'");
  std::vector<std::wstring> ids;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(".ImageID=");
    if (line.rfind("image", 0) != 0 || at == std::string::npos) continue;
    uint32_t v = uint32_t(std::stoul(line.substr(at + 9), nullptr, 16));
    std::wstring id;
    // Takes the bytes from the highest to the lowest, so 0x54494D48 becomes "TIMH".
    for (int s = 24; s >= 0; s -= 8) id += wchar_t((v >> s) & 0xFF);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

// Follows the multi-chip path in its working order: both checks, then the FBF sets, then the NTIMs
// that describe them. The first set fits into one file and the second needs three, so both naming
// schemes are covered.
TEST(McpFbfSets, OneSetPerMapPairWithItsNandKernelAndVendorTim) {
  McpBlf m;
  CPackageBuilder& b = *m.w.b;
  ASSERT_TRUE(b.CheckDdrFlashMcpMap());
  ASSERT_TRUE(b.CheckFlashImagelistcfg());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.CreateFBFBinWithDdrFlashMcpMap(L""));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.CurrentFbfSets, &b.MapFbfSets);
  // The NAND ID is 0xFFFF after the run, and the sets carry 0xFFFF as flash info too. Their file
  // names therefore differ by the DDR ID and not by 0xEC or 0x98.
  EXPECT_EQ(b.Settings.FlashNandId, 0xFFFF);
  ASSERT_EQ(b.MapFbfSets.size(), 2u);
  const std::wstring temp = b.HostFolder() + L"\\temp\\";
  const FbfSetRecord& one = *b.MapFbfSets.front();
  // Named for its three files; it is the second and last set.
  const FbfSetRecord& three = *b.MapFbfSets.back();
  EXPECT_EQ(one.DdrVendorId, L"0x11");
  EXPECT_EQ(one.FlashInfo, L"0xFFFF");
  EXPECT_EQ(one.Kind, 0u);
  ASSERT_EQ(one.Files.size(), 1u);
  EXPECT_EQ(one.Files.front().Path, temp + L"0x110xFFFF_FBF_h.bin");
  EXPECT_EQ(one.Files.front().ImageId, L"DFBF");
  EXPECT_NE(out.find("FBF file name is " + W8(temp) + "0x110xFFFF_FBF_h.bin"), std::string::npos);
  // The set of 0xEC takes the vendor's TIM and the kernel of its NAND id.
  std::map<uint32_t, std::string> held = FbfContents(m.w, one.Files.front().Path, "one");
  // The map goes from flash address to data. Its size is tested before the lookups, because
  // operator[] adds an empty entry for an address that is absent.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0] == m.vendorTim);
  EXPECT_TRUE(held[0x100000] == m.k1);
  // The set of 0x98: its kernel is split and packed into three files.
  std::vector<std::wstring> names, ids;
  for (const FbfFileEntry& f : three.Files) names.push_back(f.Path), ids.push_back(f.ImageId);
  EXPECT_EQ(names, (std::vector<std::wstring>{temp + L"0x220xFFFF_FBF0_h.bin", temp + L"0x220xFFFF_FBF1_h.bin",
                                               temp + L"0x220xFFFF_FBF2_h.bin"}));
  // A set of several files numbers them from 0, in the file name and at the front of the image ID;
  // the single file of the other set has no number and the ID DFBF.
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"0FBF", L"1FBF", L"2FBF"}));
  std::string kernel;
  for (int k = 0; k < 3; ++k) {
    std::map<uint32_t, std::string> part = FbfContents(m.w, names[size_t(k)], "three" + std::to_string(k));
    ASSERT_EQ(part.size(), 1u);
    if (k == 0) {
      EXPECT_TRUE(part[0] == m.tim);
    } else {
      // The first file holds the TIM alone, so the kernel starts with k = 1 at 0x200000 and goes
      // on with k = 2 at 0x204000. The pieces are joined in file order and must give k2 again.
      EXPECT_EQ(part.begin()->first, 0x200000u + (k - 1) * 0x4000u);
      kernel += part.begin()->second;
    }
  }
  EXPECT_TRUE(kernel == m.k2);
  EXPECT_EQ(b.FbfFileCounter, 3);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.CreateNTIMForDdrFbfSets());
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Complete to create NTIM for FBF"), std::string::npos) << out;
  // The NTIM is put in front of the FBF files of the same record, so the reference taken earlier
  // now sees two files and front() is the NTIM.
  ASSERT_EQ(one.Files.size(), 2u);
  EXPECT_EQ(one.Files.front().Path, temp + L"0x110xFFFF_FBF_Ntimheader.bin");
  EXPECT_EQ(one.Files.front().ImageId, L"TIMH");
  EXPECT_EQ(three.Files.front().Path, temp + L"0x220xFFFF_FBF_Ntimheader.bin");
  // An NTIM lists itself first and then the FBFs of its set. The file with the image ID DFBF
  // appears there as FBFD, and 0FBF as FBF0.
  EXPECT_EQ(NtimImageIds(m.w, temp + L"0x110xFFFF_FBF_Ntimheader.bin", "ntim1"),
            (std::vector<std::wstring>{L"TIMH", L"FBFD"}));
  EXPECT_EQ(NtimImageIds(m.w, temp + L"0x220xFFFF_FBF_Ntimheader.bin", "ntim3"),
            (std::vector<std::wstring>{L"TIMH", L"FBF0", L"FBF1", L"FBF2"}));
}

TEST(McpFbfSets, ARepeatedPairGivesOneSetAndALoneLastWordIsLeftOut) {
  // The first map names the same pair twice. The second says one pair but has a fourth word
  // without a partner; CheckDdrFlashMcpMap would throw on it, but it is not called here, so this
  // shows how the set creation itself treats such a map.
  for (const char* words : {"Number = 2\nPid1 = 0x11\nFlash1 = 0xEC\nPid2 = 0x11\nFlash2 = 0xEC\n",
                            "Number = 1\nPid1 = 0x11\nFlash1 = 0xEC\nPid2 = 0x22\n"}) {
    McpBlf m(words);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.w.b->CreateFBFBinWithDdrFlashMcpMap(L""));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m.w.b->MapFbfSets.size(), 1u) << words;
    EXPECT_EQ(m.w.b->MapFbfSets.front()->DdrVendorId, L"0x11");
  }
}

TEST(McpFbfSets, SizeLimitNotAboveTheMarginIsRefusedAndEraseOnlyGivesOneEmptyFbf) {
  {
    // A limit of 0x300800 leaves 0x800 bytes above the margin and is expected to be refused, by an
    // exception and not by a false result.
    McpBlf m("Number = 1\nPid1 = 0x11\nFlash1 = 0xEC\n", "", "0x300800");
    testing::internal::CaptureStdout();
    std::string why = ThrownText([&] { m.w.b->CreateFBFBinWithDdrFlashMcpMap(L""); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(why.find("is not larger than the FBF margin 0x300000"), std::string::npos) << why;
  }
  {
    // With Erase_All_Flash = 2 the set is still made and named as usual, but its FBF holds no
    // image data although the BLF lists images.
    McpBlf m("Number = 1\nPid1 = 0x11\nFlash1 = 0xEC\n", "Erase_All_Flash = 2\n");
    const std::wstring out = m.w.root.Win(L"out");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.w.b->CreateFBFBinWithDdrFlashMcpMap(out));
    testing::internal::GetCapturedStdout();
    // Nothing in the test makes this folder, so the call has to create it. A given folder takes
    // the place of temp in the file paths.
    EXPECT_TRUE(IsFolder(out));
    ASSERT_EQ(m.w.b->MapFbfSets.size(), 1u);
    const FbfSetRecord& set = *m.w.b->MapFbfSets.front();
    ASSERT_EQ(set.Files.size(), 1u);
    EXPECT_EQ(set.Files.front().Path, out + L"\\0x110xFFFF_FBF_h.bin");
    EXPECT_EQ(set.Files.front().ImageId, L"DFBF");
    EXPECT_TRUE(FbfContents(m.w, set.Files.front().Path, "erase").empty());
  }
}

namespace {

// An eMMC BLF whose SYSI image differs per eMMC size (1 GiB: sys1.bin, 2 GiB: sys2.bin).
struct EmmcListsBlf {
  SetsWorld w;
  // The two SYSI variants differ in size and content, so a set built from the wrong list is
  // noticed.
  const std::string boot = Pattern(5000, 1), small = Pattern(3000, 2), large = Pattern(6000, 3);
  EmmcListsBlf() {
    w.Put("TIM.bin", Pattern(600, 4));
    w.Put("boot.bin", boot);
    w.Put("sys.bin", Pattern(100, 5));
    w.Put("sys1.bin", small);
    w.Put("sys2.bin", large);
    const std::string lists =
        "\n[EMMC_Images_list_Property]\n1_EMMC_Size = 0x40000000\n1_ImageID_num = 1\n"
        "1_EmmcType_1_Image_ID_Name = SYSI\n1_EmmcType_1_Image_Path = sys1.bin\n"
        "1_EmmcType_1_Image_Flash_Entry_Address = 0x00400000\n1_EmmcType_1_Image_Erase_Size = 0x100000\n"
        "2_EMMC_Size = 0x80000000\n2_ImageID_num = 1\n"
        "2_EmmcType_1_Image_ID_Name = SYSI\n2_EmmcType_1_Image_Path = sys2.bin\n"
        "2_EmmcType_1_Image_Flash_Entry_Address = 0x00600000\n";
    // The SYSI of the main list carries the erase size 0x100000. The 2 GiB list names no erase
    // size of its own, which matters for the size check at the end of the next test.
    BlfImg sys("SYSI", "sys.bin", "0x00400000");
    sys.erase = "0x100000";
    EXPECT_TRUE(w.Load(MakeSetsBlf({{"TIMH", "TIM.bin", "0x0", 1}, {"BOOT", "boot.bin", "0x00100000"}, sys}, "eMMC",
                                   "Number_of_EMMCTypes = 2\n", lists)));
  }
};

}  // namespace

// Images that are the same for each eMMC size go into one fixed set, and each size gets a small
// set with just its own SYSI. The fixed set is made first and uses up number 0, which is why the
// size sets start with FBF1.
TEST(FixedAndEmmcSets, SharedImagesOnceAndOneSetPerEmmcSize) {
  EmmcListsBlf e;
  SetsWorld& w = e.w;
  const std::string &boot = e.boot, &small = e.small, &large = e.large;
  CPackageBuilder& b = *w.b;
  ASSERT_TRUE(b.EmmcImageLists);
  ASSERT_TRUE(b.CheckFlashImagelistcfg());
  ASSERT_TRUE(b.CheckImageOverlapwithMultipleDDRandEMMC());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.CreateFBFBinWithStaticImages(L"", false));
  ASSERT_TRUE(b.CreateFBFBinWithMultipleEMMCSize(L"", true));
  testing::internal::GetCapturedStdout();
  const std::wstring temp = b.HostFolder() + L"\\temp\\";
  ASSERT_TRUE(b.FixedImageFbfSet);
  EXPECT_EQ(b.FixedImageFbfSet->Kind, 3u);
  ASSERT_EQ(b.FixedImageFbfSet->Files.size(), 1u);
  EXPECT_EQ(b.FixedImageFbfSet->Files.front().Path, temp + L"FBF_h.bin");
  std::map<uint32_t, std::string> fixed = FbfContents(w, temp + L"FBF_h.bin", "fixed");
  EXPECT_EQ(fixed.size(), 2u);  // TIM and BOOT; SYSI differs per eMMC size
  EXPECT_TRUE(fixed[0x100000] == boot);
  ASSERT_EQ(b.EmmcFbfSets.size(), 2u);
  const wchar_t* names[] = {L"Emmc_1.0GB_FBF1_h.bin", L"Emmc_2.0GB_FBF1_h.bin"};
  const wchar_t* sizes[] = {L"0x40000000", L"0x80000000"};
  const std::string* data[] = {&small, &large};
  const uint32_t at[] = {0x400000, 0x600000};
  int k = 0;
  // The sets come in the order of the size lists, so k picks the name, size, address and data of
  // the same variant.
  for (const auto& set : b.EmmcFbfSets) {
    EXPECT_EQ(set->Kind, 2u);
    EXPECT_EQ(set->FlashInfo, sizes[k]);
    ASSERT_EQ(set->Files.size(), 1u);
    EXPECT_EQ(set->Files.front().Path, temp + names[k]);
    EXPECT_EQ(set->Files.front().ImageId, L"1FBF");
    // Each set gets its own file name for the extracted copy, so one copy cannot be taken for the
    // other.
    std::map<uint32_t, std::string> held = FbfContents(w, set->Files.front().Path, "emmc" + std::to_string(k));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[at[k]] == *data[k]);
    ++k;
  }
  // Every size numbers from the counter before them; the counter holds the last one's end.
  EXPECT_EQ(b.FbfFileCounter, 2);

  // A variant whose image is larger than its erase size is refused with the layout message.
  w.Put("sys2.bin", Pattern(0x100001, 6));
  testing::internal::CaptureStdout();
  // sys2.bin is now 0x100001 bytes long, one more than the erase size. The BLF is not loaded
  // again, so the check has to look at the file as it is at the time of the call.
  std::string why = ThrownText([&] { b.CheckImageOverlapwithMultipleDDRandEMMC(); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(why.find("ImageFileSize is larger than ImageEraseSize,ImageID: SYSI"), std::string::npos) << why;
}

// Goes through CreateFBFBin instead of calling the two steps by hand, and expects the same result:
// one fixed file, two size sets and a counter of 2.
TEST(FixedAndEmmcSets, TheFbfProductionMakesThemForAnEmmcBlfWithSizeLists) {
  EmmcListsBlf e;
  CPackageBuilder& b = *e.w.b;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.CreateFBFBin());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(b.FixedImageFbfSet);
  EXPECT_EQ(b.FixedImageFbfSet->Files.size(), 1u);
  EXPECT_EQ(b.EmmcFbfSets.size(), 2u);
  EXPECT_TRUE(b.FbfSets.empty());  // no vendor DDR packages
  EXPECT_EQ(b.FbfFileCounter, 2);
}
