// Vendor-DDR TIMs, the DDR and eMMC names, and the FBF NTIM per set of the DDR and eMMC variants.
#include <gtest/gtest.h>

#include "ddr_test_support.h"
#include "plinthor/builder/ddr_variants.h"
#include "plinthor/model/erd_init.h"
#include "tim_checker.h"

using namespace ddrtest;

namespace {

// Builds a map package that belongs to no descriptor, so the pair reader can be tested without
// reading a BLF. Each word goes in as a new heap string with an empty second string beside it, in
// the order given; the helper keeps no pointer to either.
CReservedPackageData MapWithWords(std::initializer_list<const wchar_t*> words) {
  CReservedPackageData map;
  map.SetPackageId(L"0x44464D50");
  for (const wchar_t* w : words) map.AddData(new std::wstring(w), new std::wstring());
  return map;
}

// The map package of the main descriptor gets these data words instead of the BLF's.
void SetMapWords(CPackageBuilder& b, std::initializer_list<const wchar_t*> words) {
  // The pointer leads to the package inside the main descriptor, not to a copy, so the words set
  // below are what a later TIM or set generation reads.
  CReservedPackageData* map = FindDdrFlashMcpMap(b.MainDescriptor);
  // A fatal gtest assertion needs a function returning void and leaves just this helper; the
  // calling test goes on after it.
  ASSERT_NE(map, nullptr);
  // The BLF's words must go before the new ones are added. Otherwise the old leading word and
  // pairs would still stand in front and the new words would be read as more of them.
  map->Clear();
  for (const wchar_t* w : words) map->AddData(new std::wstring(w), new std::wstring());
}

// Flattens a set to "ImageId:Path" texts in file order, so one EXPECT_EQ checks ids, paths and
// their order together, and a failure prints them readably.
std::vector<std::wstring> Files(const FbfSetRecord& set) {
  std::vector<std::wstring> out;
  for (const FbfFileEntry& f : set.Files) out.push_back(f.ImageId + L":" + f.Path);
  return out;
}

// Builds a set whose files are given as {image id, path}, the order in which the expected texts
// show them. An empty ddr or flash text means that the set is not tied to a DDR id or to an eMMC
// size.
std::unique_ptr<FbfSetRecord> Set(const wchar_t* ddr, const wchar_t* flash,
                                  std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> files) {
  auto set = std::make_unique<FbfSetRecord>();
  set->DdrVendorId = ddr;
  set->FlashInfo = flash;
  // FbfFileEntry takes the path first and the id second, so the two are swapped here.
  for (auto& f : files) set->Files.push_back({f.second, f.first});
  return set;
}

}  // namespace

// In these rows the high byte of the id picks the vendor and the low byte the size, with a unit
// that depends on the flash family. Under 0 and 4 it counts 16M steps: 0x20 is 32, and 32 * 16
// gives 512M. Under 1 it counts 512M steps: 0x03 gives 1.5G. So 0x0120 and 0x0101 can name the
// same part under different families.
TEST(DdrNames, VendorAndEmmcSizeNames) {
  TempProgramFolder root;
  ConsoleForced console;
  CPackageBuilder b(root.path());
  struct Case {
    uint32_t flash;
    const wchar_t* id;
    bool ok;
    const wchar_t* name;
  } vendors[] = {
      {0, L"0x0120", true, L"DDR_SAMSUNG_512M"},  {0, L"0x1008", true, L"DDR_MICRON_128M"},
      {4, L"0x0640", true, L"DDR_HYNIX_1024M"},   {1, L"0x0101", true, L"DDR_SAMSUNG_512M"},
      {1, L"0x0602", true, L"DDR_HYNIX_1.0G"},    {1, L"0x0103", true, L"DDR_SAMSUNG_1.5G"},
      {1, L"0xFF04", true, L"DDR_Micron_2.0G"},   {0, L"288", true, L"DDR_SAMSUNG_512M"},  // decimal 0x0120
      {0, L"0x2001", false, L"0x2001"},           {1, L"", true, L""},
  };
  for (const Case& c : vendors) {
    // The family must be set before the call, as the same id text is read differently under
    // another family.
    b.FlashFamilyType = c.flash;
    // The name replaces the id in the argument itself, hence a fresh copy for each row. An unknown
    // id returns false and leaves the text as it was; an empty text counts as success and stays
    // empty.
    std::wstring text = c.id;
    EXPECT_EQ(b.GetDDRVendorName(text), c.ok) << c.id;
    EXPECT_EQ(text, c.name) << c.id;
  }
  // The sizes are byte counts in hex: 0x20000000 is 512 MB and 0x40000000 is 1 GB, from where the
  // name changes to GB with one decimal. 0x100000000 is 4 GB and no longer fits 32 bits, so the
  // value has to be parsed wider. 0x80001 has no name and must come back unchanged.
  struct Size {
    const wchar_t* size;
    bool ok;
    const wchar_t* name;
  } sizes[] = {
      {L"0x20000000", true, L"Emmc_512MB"},  {L"0x40000000", true, L"Emmc_1.0GB"},
      {L"0x100000000", true, L"Emmc_4.0GB"}, {L"0x0200000000", true, L"Emmc_8.0GB"},
      {L"0x80001", false, L"0x80001"},       {L"", true, L""},
  };
  for (const Size& c : sizes) {
    std::wstring text = c.size;
    EXPECT_EQ(b.FormatEmmcSizeName(text), c.ok) << c.size;
    EXPECT_EQ(text, c.name) << c.size;
  }
}

// The leading word belongs to no pair; the pairs follow it as DDR id, then flash word. A leading 2
// with three words after it gives one pair, since the fourth word would be missing. A map with a
// bare 0 and a map with no words both give an empty list, not an error.
TEST(DdrNames, MapPairsAreTakenWhileBothWordsExist) {
  struct Case {
    CReservedPackageData map;
    std::vector<std::wstring> variants;
  } cases[] = {
      {MapWithWords({L"2", L"0x0120", L"0xEC0A", L"0x0620", L"4"}), {L"0x01200xEC0A", L"0x06204"}},
      {MapWithWords({L"2", L"0x0120", L"0xEC0A", L"0x0620"}), {L"0x01200xEC0A"}},  // the last word has no partner
      {MapWithWords({L"0"}), {}},
      {MapWithWords({}), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> got;
    // Variant() joins the two texts as written, without a separator or number formatting: "0x0620"
    // and "4" become "0x06204".
    for (const DdrFlashMapPair& p : ReadDdrFlashMapPairs(c.map)) got.push_back(p.Variant());
    EXPECT_EQ(got, c.variants);
  }
}

// One TIM per map pair with a vendor package: the vendor's DDR initialization, the NAND signature
// of its flash id, the vendor's name; the TIM of the BLF keeps its own.
TEST(VendorTim, OneTimPerMapPairWithTheVendorsDdrAndNandSignature) {
  // Untrusted, so no openssl keys are made and the key blocks hold a dummy word. The vendor
  // packages and the map come from the BLF itself, which the VendorDdr check below confirms.
  DdrBlf f(false);
  CPackageBuilder& b = *f.b;
  ASSERT_TRUE(b.VendorDdr);
  ASSERT_TRUE(b.GenerateTIMImgBin());

  struct Case {
    std::string file;
    const char* signature;
    const char* ddrWrite;  // the WRITE address of the DDR initialization the TIM carries
  } cases[] = {
      {"ddr/TIM.bin", "0x4E414E08", "0xD0000000"},
      {"ddr/DDR_SAMSUNG_512M0xEC0A_TIM.bin", "0x4E414E31", "0xD0000100"},
      {"ddr/DDR_HYNIX_512M0xAD0B_TIM.bin", "0x4E414E32", "0xD0000200"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fs::exists(f.Native(c.file))) << c.file;
    Fields t = Decode(f.Native(c.file));
    EXPECT_EQ(t["header.BootFlashSignature"], c.signature) << c.file;
    EXPECT_EQ(t["header.NumImages"], "0x00000002") << c.file;
    // The decoder prints a package's identifier and its words under one common prefix, so the
    // prefix up to the last dot leads from the one to the other. Looking up a missing ".Words"
    // adds an empty entry, which std::map allows during the walk, and the address search below
    // then fails.
    std::string ddrWords;
    for (auto& [name, value] : t)
      if (name.find(".Identifier") != std::string::npos && value == "0x44445241")  // DDRA
        ddrWords = t[name.substr(0, name.rfind('.')) + ".Words"];
    EXPECT_NE(ddrWords.find(c.ddrWrite), std::string::npos) << c.file << ": " << ddrWords;
    EXPECT_NE(RunPython(kTimCheckerPy, f.Native(c.file) + " " + f.Native("check")).find("selfhash ok"), std::string::npos)
        << c.file;
  }
  // The map's third pair names a DDR id without a vendor package: no TIM for it.
  for (const auto& e : fs::directory_iterator(f.Native("ddr")))
    EXPECT_EQ(e.path().filename().string().find("WINBOND"), std::string::npos);

  // The descriptor has its own signature again and no DDR initialization of its own.
  EXPECT_EQ(b.TimDescriptor.GetTimHeader().BootFlashSignature, 0x4E414E08u);
  // A 'q' package found here would be a vendor's DDR initialization that was not taken out again
  // after its TIM was made.
  for (CErdBase* p : b.TimDescriptor.GetExtendedReservedData().GetPackages()) EXPECT_NE(p->GetTypeCode(), 'q');
  std::vector<std::wstring> named;
  // The first image of each named list is that variant's own TIM, so its path shows which file the
  // list will use.
  for (const auto& list : b.NamedImageLists) named.push_back(list->Name + L":" + list->Images.front()->GetImagePath());
  // The TIM's path as the TIM generation left it (beside the BLF), with the vendor's name.
  const std::wstring own = b.TimDescriptor.GetImages().front()->GetImagePath();
  // This is fatal because vendorPath relies on it: it cuts the 7 characters of "TIM.bin" and keeps
  // the slash, so ".../ddr/TIM.bin" becomes ".../ddr/" plus the vendor's file name.
  ASSERT_EQ(own.substr(own.size() - 8), L"/TIM.bin");
  auto vendorPath = [&](const wchar_t* name) { return own.substr(0, own.size() - 7) + name; };
  // The list is named by the raw variant text, the file by the vendor name in place of the DDR id;
  // both keep the flash id. The order is that of the map's pairs.
  EXPECT_EQ(named, (std::vector<std::wstring>{L"0x01200xEC0A:" + vendorPath(L"DDR_SAMSUNG_512M0xEC0A_TIM.bin"),
                                              L"0x06200xAD0B:" + vendorPath(L"DDR_HYNIX_512M0xAD0B_TIM.bin")}));
  EXPECT_EQ(b.ImageNameMap[CPackageBuilder::VendorTimKey(L"0x01200xEC0A", 1)], vendorPath(L"DDR_SAMSUNG_512M0xEC0A_TIM.bin"));

  std::wstring signature;
  // 60426 equals 0xEC0A, so the lookup has to compare numbers and not texts. It must give the
  // signature that the first vendor TIM carries above.
  EXPECT_TRUE(b.GetNandSignatureFromVendorDdrPid(L"60426", signature));  // 0xEC0A, decimal
  EXPECT_EQ(signature, L"0x4E414E31");
  EXPECT_FALSE(b.GetNandSignatureFromVendorDdrPid(L"0x1234", signature));
}

// Variants that cannot be made stop the TIM generation with its message.
TEST(VendorTim, VariantsThatCannotBeMadeAreRefused) {
  // Each change spoils one thing in the main descriptor after the BLF was read and before the TIM
  // is generated.
  struct Case {
    const char* what;
    std::function<void(CPackageBuilder&)> change;
    const char* printed;
  } cases[] = {
      {"no map",
       [](CPackageBuilder& b) {
         auto& packages = b.MainDescriptor.GetReservedPackages();
         CReservedPackageData* map = FindDdrFlashMcpMap(b.MainDescriptor);
         // The list holds plain pointers, so removing the entry frees nothing. It is unlinked
         // first and deleted after, so that the descriptor does not keep a pointer to freed
         // memory.
         packages.remove(map);
         delete map;
       },
       "DDR_Flash_Mcp_Map is not configured"},
      {"two vendor packages with one DDR id",
       [](CPackageBuilder& b) {
         auto& packages = b.MainDescriptor.GetExtendedReservedData().GetPackages();
         for (CErdBase* p : packages)
           if (p->GetTypeCode() == 'r') {
             // The clone has the same type code, so the loop must stop right after adding it;
             // going on would reach the clone and copy it again.
             packages.push_back(p->Clone());
             break;
           }
       },
       "Two Vendor_DDR_Initialization packages have the DDR id 0x0120"},
      {"a flash id without NAND signature", [](CPackageBuilder& b) { SetMapWords(b, {L"1", L"0x0120", L"0x9999"}); },
       "GetNandSignatureFromVendorDdrPid failed."},
  };
  for (const Case& c : cases) {
    // A new program folder and builder for each case, since the change damages the descriptor for
    // good.
    DdrBlf f(false);
    c.change(*f.b);
    // The change altered the reserved packages, so the header's size has to be computed again to
    // match them.
    f.b->MainDescriptor.GetTimHeader().SizeOfReserved = f.b->MainDescriptor.GetReservedAreaSize();
    testing::internal::CaptureStdout();
    // The exception carries one general text for all three cases; the particular cause is found in
    // the printed output, which is why stdout is captured around the call.
    std::string why = ThrownText([&] { f.b->GenerateTim(); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(why, "PrepareforVendorTimFiles for TIM failed") << c.what;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.what << ": " << out;
    // A refused variant must leave no vendor TIM behind, not even for a pair that could have been
    // made. The search is case sensitive, so "ddr.blf" does not count as a hit.
    for (const auto& e : fs::directory_iterator(f.Native("ddr")))
      EXPECT_EQ(e.path().filename().string().find("DDR_"), std::string::npos) << c.what;
  }
}

// The final sets of each variant case: fixed images in front (in reverse, as copied one by one
// to the front) or at the end, vendor sets by numeric DDR id, eMMC sets by size.
TEST(FbfSetsForNtim, FinalSetsOfEachVariantCase) {
  struct Case {
    const char* what;
    bool vendor, emmc, map;
    const wchar_t* list;  // which list becomes the current one
    std::vector<std::vector<std::wstring>> sets;
    std::vector<std::wstring> texts;
  } cases[] = {
      {"vendor DDR", true, false, false, L"FbfSets",
       {{L"1FBF:f1", L"0FBF:f0", L"DFBF:a"}, {L"1FBF:f1", L"0FBF:f0", L"DFBF:b"}},
       {L"0x101|", L"0x0602|"}},
      {"vendor DDR and eMMC with a map", true, true, true, L"MapFbfSets",
       {{L"1FBF:f1", L"0FBF:f0", L"DFBF:a", L"2FBF:m4"}, {L"1FBF:f1", L"0FBF:f0", L"DFBF:b", L"3FBF:m8"}},
       {L"0x0101|0x0100000000", L"0x0602|0x0200000000"}},
      {"vendor DDR and eMMC without a map", true, true, false, L"MapFbfSets",
       {{L"1FBF:f1", L"0FBF:f0", L"DFBF:a", L"2FBF:m4"},
        {L"1FBF:f1", L"0FBF:f0", L"DFBF:a", L"3FBF:m8"},
        {L"1FBF:f1", L"0FBF:f0", L"DFBF:b", L"2FBF:m4"},
        {L"1FBF:f1", L"0FBF:f0", L"DFBF:b", L"3FBF:m8"}},
       {L"0x101|0x0100000000", L"0x101|0x0200000000", L"0x0602|0x0100000000", L"0x0602|0x0200000000"}},
      {"eMMC", false, true, false, L"EmmcFbfSets",
       {{L"2FBF:m4", L"0FBF:f0", L"1FBF:f1"}, {L"3FBF:m8", L"0FBF:f0", L"1FBF:f1"}},
       {L"|0x0100000000", L"|0x0200000000"}},
      {"neither", false, false, false, L"none", {}, {}},
  };
  for (const Case& c : cases) {
    DdrBlf f(false);
    CPackageBuilder& b = *f.b;
    // The flags are set by hand after the BLF was read, overriding what it asked for, so one BLF
    // serves every combination.
    b.VendorDdr = c.vendor;
    b.EmmcImageLists = c.emmc;
    // A map limits the result to its pairs: 4 stands for the 4 GB set 0x0100000000 and 8 for the 8
    // GB set 0x0200000000, giving two sets. Without a map each DDR set is combined with each eMMC
    // set, 2 * 2 = 4.
    if (c.map) SetMapWords(b, {L"2", L"0x0101", L"4", L"0x0602", L"8"});
    else {
      // The BLF brings a map of its own, which must be gone for the cases that expect none.
      auto& packages = b.MainDescriptor.GetReservedPackages();
      CReservedPackageData* map = FindDdrFlashMcpMap(b.MainDescriptor);
      packages.remove(map);
      delete map;
    }
    b.FixedImageFbfSet = Set(L"", L"", {{L"0FBF", L"f0"}, {L"1FBF", L"f1"}});
    // Written 0x101 here but 0x0101 in the map, so the two match just by number. The final set
    // shows the map's spelling when there is a map, and this one when there is none.
    b.FbfSets.push_back(Set(L"0x101", L"", {{L"DFBF", L"a"}}));
    b.FbfSets.push_back(Set(L"0x0602", L"", {{L"DFBF", L"b"}}));
    b.EmmcFbfSets.push_back(Set(L"", L"0x0100000000", {{L"2FBF", L"m4"}}));
    b.EmmcFbfSets.push_back(Set(L"", L"0x0200000000", {{L"3FBF", L"m8"}}));
    ASSERT_TRUE(b.PrepareNTIMForFBFWithMulVendorDDRandEMMC());
    // The current list is a pointer to one of the builder's lists, so its address tells which was
    // chosen; null falls through to "none".
    std::wstring list = b.CurrentFbfSets == &b.FbfSets       ? L"FbfSets"
                        : b.CurrentFbfSets == &b.MapFbfSets  ? L"MapFbfSets"
                        : b.CurrentFbfSets == &b.EmmcFbfSets ? L"EmmcFbfSets"
                                                             : L"none";
    EXPECT_EQ(list, c.list) << c.what;
    // With neither flag the call still succeeds but chooses no list, so there are no sets to
    // compare.
    if (!b.CurrentFbfSets) continue;
    std::vector<std::vector<std::wstring>> sets;
    std::vector<std::wstring> texts;
    for (const auto& s : *b.CurrentFbfSets) {
      sets.push_back(Files(*s));
      texts.push_back(s->DdrVendorId + L"|" + s->FlashInfo);
    }
    EXPECT_EQ(sets, c.sets) << c.what;
    EXPECT_EQ(texts, c.texts) << c.what;
  }
}

// Every final set gets its NTIM: the TIM entry first, then the set's FBF files under the
// reversed ids, chained in order; named by the set's DDR vendor and eMMC size.
TEST(FbfSetsForNtim, OneNtimPerSetWithTheTimEntryFirst) {
  DdrBlf f(false);
  CPackageBuilder& b = *f.b;
  b.FlashFamilyType = 1;
  b.VendorDdr = false;
  b.EmmcImageLists = true;
  // The FBF files and the NTIMs are entries of the shared image store, not files on disk, so it
  // has to be open for writing before the first of them is added.
  ASSERT_TRUE(GetPackageStore().Open(b.TempFolder().c_str(), "wb"));
  auto fbf = [&](const wchar_t* name) {
    std::wstring path = b.TempFolder() + L"\\" + name;
    // 304 bytes: a 4-byte mark and 300 bytes of content. The NTIM's image size is checked against
    // the 300 below.
    std::string bytes = "DFBF" + std::string(300, 'x');
    EXPECT_TRUE(GetPackageStore().Write(path, bytes.data(), 1, bytes.size()));
    return path;
  };
  std::wstring fixed0 = fbf(L"FBF0_h.bin"), fixedA = fbf(L"FBFa_h.bin"), emmc = fbf(L"Emmc_4.0GB_FBF_h.bin"),
               plain = fbf(L"FBF_h.bin");
  b.FixedImageFbfSet = std::make_unique<FbfSetRecord>();
  b.FixedImageFbfSet->Files = {{fixed0, L"0FBF"}, {fixedA, L"aFBF"}};
  // 0x0100000000 is 4 GB and gives the NTIM's name the prefix "Emmc_4.0GB_". The next set has
  // neither size nor vendor, so its NTIM is plainly "FBF_Ntimheader.bin".
  b.EmmcFbfSets.push_back(Set(L"", L"0x0100000000", {{L"DFBF", emmc.c_str()}}));
  b.EmmcFbfSets.push_back(Set(L"", L"", {{L"DFBF", plain.c_str()}}));
  ASSERT_TRUE(b.CreateNTIMForFBFSets());
  ASSERT_EQ(b.CurrentFbfSets, &b.EmmcFbfSets);

  // The ids are stored reversed: "DFBF" becomes "FBFD", 0x46424644, and "aFBF" becomes "FBFa",
  // 0x46424661. Each entry names the id after it and the last one ends the chain with 0xFFFFFFFF.
  // With eMMC alone the fixed images follow the set's own file, in their given order.
  struct Case {
    std::wstring ntim;
    std::vector<std::string> chain;  // image id -> next image id
  } cases[] = {
      {b.TempFolder() + L"\\Emmc_4.0GB_FBF_Ntimheader.bin",
       {"0x54494D48>0x46424644", "0x46424644>0x46424630", "0x46424630>0x46424661", "0x46424661>0xFFFFFFFF"}},
      {b.TempFolder() + L"\\FBF_Ntimheader.bin",
       {"0x54494D48>0x46424644", "0x46424644>0x46424630", "0x46424630>0x46424661", "0x46424661>0xFFFFFFFF"}},
  };
  auto set = b.EmmcFbfSets.begin();
  for (const Case& c : cases) {
    ASSERT_EQ((*set)->Files.front().Path, c.ntim);
    EXPECT_EQ((*set)->Files.front().ImageId, L"TIMH");
    // The NTIM itself, the set's own FBF file and the two fixed ones.
    EXPECT_EQ((*set)->Files.size(), 4u);
    ++set;
    std::string file = f.Native("ntim.bin");
    // The decoder reads from disk, so the entry is copied out first; each round overwrites the
    // same file.
    ASSERT_TRUE(CopyOutOfStore(c.ntim, file)) << platform::WideToUtf8(c.ntim);
    Fields t = Decode(file);
    EXPECT_EQ(t["header.NumImages"], "0x00000004");
    std::vector<std::string> chain;
    for (int i = 0; i < 4; ++i) {
      std::string at = "image" + std::to_string(i) + ".";
      chain.push_back(t[at + "ImageID"] + ">" + t[at + "NextImageID"]);
    }
    EXPECT_EQ(chain, c.chain) << platform::WideToUtf8(c.ntim);
    // The TIM entry has no flash address; the FBF files start at 0 and take their "_h.bin" length.
    EXPECT_EQ(t["image0.FlashEntryAddr"], "0xFFFFFFFF");
    EXPECT_EQ(t["image1.FlashEntryAddr"], "0x00000000");
    // 0x12C is 300, the 304 bytes written less the leading 4.
    EXPECT_EQ(t["image1.ImageSize"], "0x0000012C");
  }
  // The store outlives this test's builder, so it is closed and emptied to keep these entries out
  // of later tests.
  GetPackageStore().Close();
  GetPackageStore().Reset();
}

// The two failures differ in kind: a size without a name makes the call print a message and return
// false, while a descriptor without a TIMH image makes it throw.
TEST(FbfSetsForNtim, SetsWithoutTimOrVendorName) {
  {
    DdrBlf f(false);
    CPackageBuilder& b = *f.b;
    b.EmmcImageLists = true;
    b.VendorDdr = false;
    b.EmmcFbfSets.push_back(Set(L"", L"0x80001", {{L"DFBF", L"x_h.bin"}}));  // no eMMC size name
    testing::internal::CaptureStdout();
    EXPECT_FALSE(b.CreateNTIMForFBFSets());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PrepareNTIMForFBFWithMulVendorDDRandEMMC failed"),
              std::string::npos);
    // The failed call must not leave a half-built image list in the builder.
    EXPECT_TRUE(b.FbfImages.empty());
  }
  {
    DdrBlf f(false);
    CPackageBuilder& b = *f.b;
    b.EmmcImageLists = true;
    // Renaming the first image takes away the TIMH entry that an NTIM is built around. VendorDdr
    // keeps the true that reading this BLF gives it.
    b.MainDescriptor.GetImages().front()->SetIdName(L"TIMX");
    EXPECT_NE(ThrownText([&] { b.CreateNTIMForFBFSets(); }).find("no TIMH image"), std::string::npos);
  }
}
