/*
 * Package files are built in memory, written to BinFile.bin and taken through the two steps of
 * reading: LoadDirectory lists the image names, then PrepareFbfSets pairs them into FBF sets and
 * fills an InstanceParams record. The names come from the first step, so it has to succeed before
 * the second can run. The identifiers at the start of a file name decide which images belong
 * together, and the device settings come out of an FBF image itself. A refused package must leave
 * the record as it was initialised. The last test covers the record alone, with the ownership of
 * its texts and sets.
 */
#include "plinthor/builder/fbf_sets.h"

#include <random>

#include "plinthor/util/plinthor_exception.h"
#include "record_view.h"
#include "store_fixtures.h"
#include "test_support.h"

namespace {

// Ties a record to a scope, so that it is released even when an ASSERT leaves the test early. The
// member is zeroed before InitInstanceParams sets the defaults.
struct Record {
  Record() { InitInstanceParams(&r); }
  ~Record() { ReleaseInstanceParams(&r); }
  InstanceParams r{};
};

// The reader's names are wide strings but the record holds UTF-16, so expected names are converted
// before they are compared.
std::u16string U(const std::wstring& w) { return platform::WideToUtf16(w); }

}  // namespace

// Random damage to a sound file is refused or read within the file, never a crash or a hang.
TEST(PackageReader, RandomDamageNeverCrashes) {
  TempProgramFolder root;
  ConsoleForced console;
  std::string good = PackageFile({{L"0x00010x0002FBF_Ntimheader.bin", std::string(200, 'h')},
                                  {L"0x00010x0002FBF_h.bin", BuildFbfImage({})}});
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 rng(11);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 300; ++round) {
    std::string b = good;
    // The three changed bytes all fall within the last 120, aimed at the directory rather than at
    // the image data. The offset belongs to the undamaged length, so the cut below has to come
    // after the changes.
    size_t dirStart = b.size() - 120;
    for (int k = 0; k < 3; ++k) b[dirStart + rng() % 120] = static_cast<char>(rng());
    // Every tenth round, starting with round 0, also cuts the file to a random shorter length,
    // which may be zero.
    if (round % 10 == 0) b.resize(rng() % b.size());
    WriteBytes(root.Native("BinFile.bin"), b);
    PackageReader reader;
    std::list<std::wstring> names;
    if (reader.LoadDirectory(root.Win(L"BinFile.bin"), names)) {
      Record rec;
      // The result is ignored on purpose, as refusing the damage is as good as accepting it. The
      // names that LoadDirectory let through are read in full either way, with the sizes that the
      // damaged directory gives.
      PrepareFbfSets(reader, rec.r, names);
      for (const std::wstring& name : names) {
        std::string buf(reader.GetImageSize(name), '\0');
        reader.Seek(name, 0);
        reader.Read(name, buf.data(), buf.size());
      }
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST(PackageReader, SortsImagesIntoFbfSetsAndTakesTheDeviceSettings) {
  TempProgramFolder root;
  ConsoleForced console;
  // The making machine's folder holds "0x" and "header": only the file names count.
  const std::wstring dir = L"C:\\0xTools\\header\\temp\\";
  DeviceSettings s;
  s.eraseAll = 1;
  s.flashFlag = 7;
  s.platform = 15;
  s.bbcs = 1;
  s.crcs = 0;
  WriteBytes(root.Native("BinFile.bin"),
             PackageFile({{dir + L"0x00010x0002FBF_h.bin", BuildFbfImage(s)},
                          {dir + L"0x00010x0002FBF_Ntimheader.bin", "ntim"},
                          {dir + L"0x00030x0004FBF_h.bin", BuildFbfImage({})},
                          {dir + L"0x00030x0004FBF_Ntimheader.bin", "ntim2"},
                          {dir + L"DKB_ntimheader.bin", "dkbtim"},
                          {dir + L"Dkb.bin", "dkb"}}));
  PackageReader reader;
  std::list<std::wstring> names;
  ASSERT_TRUE(reader.LoadDirectory(root.Win(L"BinFile.bin"), names));
  Record rec;
  rec.r.Command = 1u << 4;  // bits are only ever added
  // Starts at a value other than the expected one, so that the change to 0 for the flag word 7 can
  // be seen.
  rec.r.FlashFamilyType = 5;
  testing::internal::CaptureStdout();
  // The result 1 means success and is no count: this package gives two sets.
  EXPECT_EQ(PrepareFbfSets(reader, rec.r, names), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("FBF head:" + platform::WideToUtf8(dir) + "0x00010x0002FBF_Ntimheader.bin FBF:" +
                     platform::WideToUtf8(dir) + "0x00010x0002FBF_h.bin\n"),
            std::string::npos)
      << out;
  // Of the six images four form two pairs. The two DKB files are set aside and go into fields of
  // their own.
  ASSERT_EQ(FbfSets(rec.r).size(), 2u);
  EXPECT_EQ(rec.r.FbfSetList->Count, 2u);
  const FbfSetInfo* first = FbfSets(rec.r).front();
  EXPECT_EQ(ParamStringValue(&first->DDRVendorID), u"0x0001");
  EXPECT_EQ(ParamStringValue(&first->FlashInfo), u"0x0002");
  ASSERT_EQ(ImageFiles(first).size(), 2u);
  EXPECT_EQ(ImageFiles(first).front(), U(dir + L"0x00010x0002FBF_Ntimheader.bin"));  // 'N' < 'h'
  EXPECT_EQ(ImageFiles(first).back(), U(dir + L"0x00010x0002FBF_h.bin"));
  EXPECT_EQ(first->SetOption1, 1u);
  EXPECT_EQ(first->SetOption2, 1u);
  EXPECT_EQ(ParamStringValue(&FbfSets(rec.r).back()->DDRVendorID), u"0x0003");
  EXPECT_EQ(std::u16string(rec.r.DkbTimFile), U(dir + L"DKB_ntimheader.bin"));
  EXPECT_EQ(std::u16string(rec.r.DkbImageFile), U(dir + L"Dkb.bin"));
  // The settings come from the first set's FBF; the second FBF was built with the defaults.
  EXPECT_EQ(rec.r.PlatFormType, 15);
  EXPECT_EQ(rec.r.Command, (1u << 4) | kCommandEraseAll);
  EXPECT_EQ(rec.r.FlashFamilyType, 0u);
  EXPECT_EQ(rec.r.BbcsEnable, 1u);
  EXPECT_EQ(rec.r.CrcsEnable, 0u);
}

TEST(PackageReader, APackageWithoutIdentifiersHasOneReserveSet) {
  TempProgramFolder root;
  ConsoleForced console;
  DeviceSettings s;
  s.resetBbt = 1;
  s.platform = 3;
  // The 200 moves the device header within the FBF image, so the settings are found only by
  // following the position that the image gives.
  WriteBytes(root.Native("BinFile.bin"), PackageFile({{L"temp\\FBF_h.bin", BuildFbfImage(s, 200)},
                                                      {L"temp\\FBF_Ntimheader.bin", "ntim"}}));
  PackageReader reader;
  std::list<std::wstring> names;
  ASSERT_TRUE(reader.LoadDirectory(root.Win(L"BinFile.bin"), names));
  Record rec;
  testing::internal::CaptureStdout();
  EXPECT_EQ(PrepareFbfSets(reader, rec.r, names), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(FbfSets(rec.r).size(), 1u);
  EXPECT_EQ(ParamStringValue(&FbfSets(rec.r).front()->DDRVendorID), u"Reserve");
  EXPECT_EQ(ParamStringValue(&FbfSets(rec.r).front()->FlashInfo), u"Reserve");
  EXPECT_EQ(ImageFiles(FbfSets(rec.r).front()).front(), u"temp\\FBF_Ntimheader.bin");
  EXPECT_EQ(std::u16string(rec.r.DkbTimFile), u"");  // none: empty texts
  EXPECT_EQ(std::u16string(rec.r.DkbImageFile), u"");
  EXPECT_EQ(rec.r.PlatFormType, 3);
  EXPECT_EQ(rec.r.Command, kCommandResetBbt);
  EXPECT_EQ(rec.r.FlashFamilyType, 5u);  // the flag word is 0: unchanged
}

TEST(PackageReader, PackagesThatCannotBePairedAreRefused) {
  TempProgramFolder root;
  ConsoleForced console;
  const std::string fbf = BuildFbfImage({});
  // In the DKB case a lone FBF image remains once the DKB files are set aside. The zz_ files would
  // make a pair by themselves but are refused next to identified ones. The names cut short have a
  // first identifier and no second.
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> images;
  } cases[] = {
      {"a single image", {{L"FBF_h.bin", fbf}}},
      {"only DKB files", {{L"DKB_ntimheader.bin", "t"}, {L"Dkb.bin", "d"}, {L"FBF_h.bin", fbf}}},
      {"an identified image without partner",
       {{L"0x00010x0002FBF_h.bin", fbf}, {L"0x00010x0002FBF_Ntimheader.bin", "n"}, {L"0x00030x0004FBF_h.bin", fbf}}},
      {"partners of two sets", {{L"0x00010x0002FBF_h.bin", fbf}, {L"0x00030x0004FBF_Ntimheader.bin", "n"}}},
      {"a name without identifiers among identified ones",
       {{L"0x00010x0002FBF_h.bin", fbf}, {L"0x00010x0002FBF_Ntimheader.bin", "n"}, {L"zz_h.bin", fbf}, {L"zz_n.bin", "n"}}},
      {"identifiers cut short", {{L"0x0001FBF", fbf}, {L"0x0001FBFheader", "n"}}},
      {"an FBF image too short for its master header", {{L"FBF_h.bin", "FBF0short"}, {L"FBF_Ntimheader.bin", "n"}}},
      {"a device header past the image", {{L"FBF_h.bin", BuildFbfImage({}, 5000)}, {L"FBF_Ntimheader.bin", "n"}}},
  };
  // The last case's image is too short for a device header at 5000: cut its tail.
  cases[7].images[0].second.resize(3000);
  for (const auto& c : cases) {
    WriteBytes(root.Native("BinFile.bin"), PackageFile(c.images));
    PackageReader reader;
    std::list<std::wstring> names;
    // The directory itself is sound in all these cases, so the refusal has to come from
    // PrepareFbfSets.
    ASSERT_TRUE(reader.LoadDirectory(root.Win(L"BinFile.bin"), names)) << c.what;
    Record rec;
    testing::internal::CaptureStdout();
    EXPECT_EQ(PrepareFbfSets(reader, rec.r, names), 0) << c.what;
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reader.LastError().empty()) << c.what;
    EXPECT_TRUE(FbfSets(rec.r).empty()) << c.what;
    // Null here, even in the case with DKB files, whereas a package accepted without any gets
    // empty texts. The 4 below is likewise the initial value, so a refusal writes neither field.
    EXPECT_EQ(rec.r.DkbTimFile, nullptr) << c.what;
    EXPECT_EQ(rec.r.PlatFormType, 4) << c.what;
  }
}

TEST(InstanceParamsRecord, ReleaseFreesEverythingOnceAndKeepsTheRecord) {
  Record rec;
  EXPECT_EQ(rec.r.PlatFormType, 4);
  EXPECT_EQ(rec.r.FlashFamilyType, 5u);
  EXPECT_EQ(rec.r.SpareValue, 1000000u);
  ASSERT_NE(rec.r.FbfSetList, nullptr);
  rec.r.DkbImageFile = AllocText(u"dkb");
  rec.r.BinFilePath = AllocText(u"path");
  // Once pushed, the set belongs to the record's list, and the release has to free it together
  // with its file names.
  auto* set = new FbfSetInfo;
  set->AddImageFile(u"a long file name on the heap");
  ASSERT_TRUE(ParamListPushBack(rec.r.FbfSetList, set));
  ReleaseInstanceParams(&rec.r);
  EXPECT_EQ(rec.r.FbfSetList, nullptr);
  EXPECT_EQ(rec.r.DkbImageFile, nullptr);
  EXPECT_EQ(rec.r.BinFilePath, nullptr);
  // The pointers were set to null by the first call, which is what makes repeating it harmless.
  // The destructor of rec depends on this too, as it releases a third time.
  ReleaseInstanceParams(&rec.r);  // a second release frees nothing
}
