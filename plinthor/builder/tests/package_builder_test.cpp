/*
 * Tests CPackageBuilder over a throwaway program folder: its work folders are made on construction
 * and removed on destruction, ProcessBLF has the parser read a BLF and copies the outcome into the
 * builder's fields, and Initilizeparameter carries those fields into the instance record that
 * CurrentRecord points to. Reset stands between two operations; it clears the operation's own
 * state but keeps settings such as ModePointer, CurrentRecord and ResetBbt. Since ProcessBLF
 * appends to the erase-only areas instead of replacing them, a caller that reuses the builder
 * calls Reset first.
 */
#include "plinthor/builder/package_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A builder over a fresh program folder.
struct Builder {
  // root precedes b because the builder is constructed from its path and, destroyed first, removes
  // its work folders while the program folder still exists.
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  Builder() : b(std::make_unique<CPackageBuilder>(root.path())) {}
  // A BLF fixture folder copied beside the program; the BLF's path.
  std::wstring Fixture(const std::string& name) {
    // Folder and BLF share their name, so nand32 gives nand32\nand32.blf. The whole folder is
    // copied because a BLF names images by relative path, and a test can edit the copy without
    // touching the fixture.
    fs::copy(fs::path(PLINTHOR_BLF_DATA) / name, fs::path(root.native()) / name, fs::copy_options::recursive);
    return root.Win(platform::Utf8ToWide(name) + L"\\" + platform::Utf8ToWide(name) + L".blf");
  }
};

}  // namespace

TEST(PackageBuilder, LoadMakesTheFoldersAndAnEmptyStoreAndResets) {
  Builder t;
  CPackageBuilder& b = *t.b;
  EXPECT_EQ(b.HostFolder(), t.root.path());
  EXPECT_EQ(b.TempFolder(), t.root.Win(L"temp"));
  EXPECT_EQ(b.AbsBlfTempFolder(), t.root.Win(L"AbsBlfTemp"));
  EXPECT_EQ(b.TempSplitFolder(), t.root.Win(L"TempSplit"));
  EXPECT_TRUE(IsFolder(t.root.Win(L"AbsBlfTemp")));
  EXPECT_FALSE(FileExists(t.root.Win(L"TempSplit")));  // made only when splitting needs it
  EXPECT_EQ(ReadBytes(t.root.Native("temp/BinFile.bin")), "");
  EXPECT_EQ(b.PlatFormType, 255);
  EXPECT_EQ(b.FbfFileCounter, 0);
  EXPECT_EQ(b.CurrentFbfSets, nullptr);
  b.WorkFolders().SetPackageFolder(t.root.Win(L"TmpDownloadPackage"));
  ASSERT_TRUE(CreateFolder(t.root.Win(L"TmpDownloadPackage")));
  // Destroying the builder removes its folders. The package folder was made by the test and merely
  // named to the builder through SetPackageFolder, yet it goes too.
  t.b.reset();
  for (const wchar_t* gone : {L"temp", L"AbsBlfTemp", L"TmpDownloadPackage"})
    EXPECT_FALSE(FileExists(t.root.Win(gone))) << platform::WideToUtf8(gone);
}

// Sets fields of both kinds, calls Reset and checks each group. A field that moves from one group
// to the other changes what the next BLF or download inherits.
TEST(PackageBuilder, ResetClearsTheOperationAndKeepsWhatOutlivesIt) {
  Builder t;
  CPackageBuilder& b = *t.b;
  int mode = 0;
  InstanceParams record{};
  // What Reset keeps.
  b.AbsoluteCopy = true;
  b.ModePointer = &mode;
  b.ModeGiven = b.ModeSet = true;
  b.CurrentRecord = &record;
  b.ResetBbt = true;
  b.PreparationBlfPath = L"prep.blf";
  b.FlasherPath = L"flasher";
  b.TimPartition = 3;
  b.Settings.FlashFamily = L"NAND";
  b.TimIncluded1 = true;
  // What it clears.
  b.PlatFormType = 6;
  b.Trusted = b.SkipTimBuilder = b.SingleFbfMode = b.ForDownload = b.UploadMode = true;
  b.HasTim = b.HasRecoveryTim = b.HasSecondRecoveryTim = b.VendorDdr = b.EmmcImageLists = true;
  b.NandImageLists = b.DtimFlag = b.BbcsEnabled = b.CrcsEnabled = b.SingleImageOta = true;
  b.EraseAllFlash = 2;
  b.ProductionMode = 4;
  b.Settings.WtmImagePath = L"wtm";
  b.Settings.TziiImagePath = L"tzii";
  b.FbfFilePath = L"x.fbf";
  b.BlfPath = L"a.blf";
  b.FbfFileCounter = 3;
  b.ImageNameMap[L"a"] = L"b";
  // These raw pointers are handed to the builder's lists and not deleted by the test, so freeing
  // them falls to the builder when Reset empties the lists.
  b.EraseOnlyAreas.push_back(new EraseOnlyArea);
  b.UploadAreas.push_back(new UploadAreaInfo);
  b.FbfImages.push_back(new CImageDescription);
  b.DkbImages.push_back(new CImageDescription);
  b.TimImages[2].push_back(new CImageDescription);
  b.FbfSets.push_back(std::make_unique<FbfSetRecord>());
  // CurrentFbfSets points at a list inside the builder, not at a copy; Reset nulls it along with
  // emptying that list.
  b.CurrentFbfSets = &b.FbfSets;
  b.FixedImageFbfSet = std::make_unique<FbfSetRecord>();
  b.NamedImageLists.push_back(std::make_unique<NamedImageList>());
  b.NamedImageLists.back()->Images.push_back(new CImageDescription);
  for (int round = 0; round < 2; ++round) {  // a second Reset in a row changes nothing
    b.Reset();
    EXPECT_EQ(b.PlatFormType, 255);
    EXPECT_FALSE(b.Trusted || b.SkipTimBuilder || b.SingleFbfMode || b.ForDownload || b.UploadMode);
    EXPECT_FALSE(b.HasTim || b.HasRecoveryTim || b.HasSecondRecoveryTim || b.VendorDdr || b.EmmcImageLists);
    EXPECT_FALSE(b.NandImageLists || b.DtimFlag || b.BbcsEnabled || b.CrcsEnabled || b.SingleImageOta);
    EXPECT_EQ(b.EraseAllFlash, 0u);
    EXPECT_EQ(b.ProductionMode, 0u);
    EXPECT_TRUE(b.Settings.WtmImagePath.empty() && b.Settings.TziiImagePath.empty());
    EXPECT_TRUE(b.FbfFilePath.empty() && b.BlfPath.empty());
    EXPECT_EQ(b.FbfFileCounter, 0);
    EXPECT_TRUE(b.ImageNameMap.empty() && b.EraseOnlyAreas.empty() && b.UploadAreas.empty());
    EXPECT_TRUE(b.FbfImages.empty() && b.DkbImages.empty() && b.TimImages[2].empty());
    EXPECT_TRUE(b.FbfSets.empty() && b.NamedImageLists.empty());
    EXPECT_EQ(b.FixedImageFbfSet, nullptr);
    EXPECT_EQ(b.CurrentFbfSets, nullptr);
    EXPECT_TRUE(b.AbsoluteCopy);
    EXPECT_EQ(b.ModePointer, &mode);
    EXPECT_TRUE(b.ModeGiven && b.ModeSet && b.ResetBbt && b.TimIncluded1);
    EXPECT_EQ(b.CurrentRecord, &record);
    EXPECT_EQ(b.PreparationBlfPath, L"prep.blf");
    EXPECT_EQ(b.FlasherPath, L"flasher");
    EXPECT_EQ(b.TimPartition, 3u);
    EXPECT_EQ(b.Settings.FlashFamily, L"NAND");
  }
}

// Compares the builder's fields both with the parser's results and with fixed values of the nand32
// BLF, so a field that is parsed but not copied fails here.
TEST(PackageBuilder, ProcessBlfCopiesTheParsedBlf) {
  Builder t;
  CPackageBuilder& b = *t.b;
  std::wstring blf = t.Fixture("nand32");
  b.ForDownload = true;
  ASSERT_TRUE(b.ProcessBLF(blf, true, true));
  EXPECT_EQ(b.PlatFormType, b.Parser.GetParsedPlatFormType());
  EXPECT_NE(b.PlatFormType, 255);
  EXPECT_EQ(b.FlashFamilyType, kFlashTypeNand);
  EXPECT_TRUE(b.Trusted);
  EXPECT_TRUE(b.ResetBbt);
  EXPECT_EQ(b.ProductionMode, 1u);
  EXPECT_EQ(b.EraseAllFlash, 0u);
  EXPECT_TRUE(b.CrcsEnabled);
  EXPECT_EQ(b.BlfPath, b.Parser.GetBlfPath());
  EXPECT_EQ(b.MainDescriptor.GetNumImages(), b.Parser.GetTimDescriptor().GetNumImages());
  EXPECT_EQ(b.MainDescriptor.GetNumImages(), 5);
  EXPECT_EQ(b.Settings.FlashFamily, L"NAND");
  size_t areas = b.EraseOnlyAreas.size();
  EXPECT_EQ(areas, b.Parser.GetEraseOnlyAreas().size());
  EXPECT_GT(areas, 0u);
  // A second parse reads the file again and appends its erase-only areas again.
  ASSERT_TRUE(b.ProcessBLF(blf, true, true));
  EXPECT_EQ(b.EraseOnlyAreas.size(), 2 * areas);
  b.Reset();
  EXPECT_TRUE(b.EraseOnlyAreas.empty());
}

TEST(PackageBuilder, ProcessBlfFailures) {
  Builder t;
  CPackageBuilder& b = *t.b;
  {
    BoxRecorder boxes;
    EXPECT_FALSE(b.ProcessBLF(t.root.Win(L"missing.blf"), true, true));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L" file \"" + t.root.Win(L"missing.blf") + L"\" is not exist!\n");
  }
  // A BLF whose Flash_Family names no flash type.
  std::wstring blf = t.Fixture("untrusted");
  std::string text = ReadBytes(t.root.Native("untrusted/untrusted.blf"));
  size_t at = text.find("Flash_Family = SPI-NOR");
  ASSERT_NE(at, std::string::npos);
  // Both strings are 22 characters long, so the rest of the BLF keeps its place and the family
  // name is the sole change.
  WriteBytes(t.root.Native("untrusted/untrusted.blf"), text.replace(at, 22, "Flash_Family = SPI-XYZ"));
  bool failed = false;
  try {
    failed = !b.ProcessBLF(blf, true, true);
  } catch (const CPlinthorexception&) {
    failed = true;  // the parser refuses an unknown flash family by itself
  }
  EXPECT_TRUE(failed);
}

// Tells by the flash family which file was parsed: the BLF itself keeps SPI-NOR, the copy in
// AbsBlfTemp says NAND. With AbsoluteCopy set, ProcessBLF is given the original path but must end
// up with NAND.
TEST(PackageBuilder, TheAbsoluteCopyIsParsedWhenAsked) {
  Builder t;
  CPackageBuilder& b = *t.b;
  std::wstring blf = t.Fixture("untrusted");
  ASSERT_TRUE(b.ProcessBLF(blf, true, true));
  EXPECT_FALSE(b.Trusted);
  std::string text = ReadBytes(t.root.Native("untrusted/untrusted.blf"));
  EXPECT_EQ(b.FlashFamilyType, kFlashTypeSpiNor);
  size_t at = text.find("Flash_Family = SPI-NOR");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 22, "Flash_Family = NAND");
  // The copy lies in AbsBlfTemp; its relative image paths are taken from there.
  WriteBytes(t.root.Native("AbsBlfTemp/Abs_untrusted.blf"), text);
  // The edited copy is already there; skip_existing leaves present files alone instead of
  // throwing.
  fs::copy(fs::path(t.root.native()) / "untrusted", fs::path(t.root.native()) / "AbsBlfTemp",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  b.Reset();
  b.AbsoluteCopy = true;
  ASSERT_TRUE(b.ProcessBLF(blf, true, true));
  EXPECT_EQ(b.AbsoluteCopyPath, t.root.Win(L"AbsBlfTemp\\Abs_untrusted.blf"));
  EXPECT_EQ(b.FlashFamilyType, kFlashTypeNand);
  EXPECT_EQ(b.BlfPath, b.Parser.GetBlfPath());
}

// The command is put together from bits: EraseAllFlash 1 gives 0x01 and 2 gives 0x10, and ResetBbt
// adds 0x04, so 2 with ResetBbt is 0x10 + 0x04 = 0x14.
TEST(PackageBuilder, TheRecordsCommandFollowsTheEraseSettings) {
  Builder t;
  CPackageBuilder& b = *t.b;
  struct Case {
    uint32_t eraseAll;
    bool resetBbt;
    uint32_t command;
  } cases[] = {{0, false, 0}, {1, false, 0x01}, {0, true, 0x04}, {1, true, 0x05}, {2, false, 0x10}, {2, true, 0x14}};
  InstanceParams* r = NewInstanceParams();
  b.CurrentRecord = r;
  for (const Case& c : cases) {
    // 0x42 holds the bits 0x40 and 0x02, which no case expects, so a leftover of either shows.
    r->Command = 0x42;  // an earlier value is replaced
    b.EraseAllFlash = c.eraseAll;
    b.ResetBbt = c.resetBbt;
    EXPECT_TRUE(b.Initilizeparameter());
    EXPECT_EQ(r->Command, c.command) << c.eraseAll << " " << c.resetBbt;
  }
  DeleteInstanceParams(r);
}

// Runs two downloads into one record, then an upload. CurrentRecord survives Reset, so the second
// round writes over the first round's lists and texts, and those must be replaced rather than
// added to.
TEST(PackageBuilder, TheRecordReceivesTheSetsAndTheStoreNames) {
  Builder t;
  CPackageBuilder& b = *t.b;
  InstanceParams* r = NewInstanceParams();
  b.CurrentRecord = r;
  for (int round = 0; round < 2; ++round) {  // one record for two downloads
    b.Reset();
    auto set = std::make_unique<FbfSetRecord>();
    set->Files.push_back({t.root.Win(L"temp\\FBF_Ntimheader.bin"), L"TIMH"});
    set->Files.push_back({t.root.Win(L"temp\\FBF.bin"), L"FBFD"});
    b.FbfSets.push_back(std::move(set));
    // Reset nulled this pointer, so each round sets it again before Initilizeparameter reads the
    // sets through it.
    b.CurrentFbfSets = &b.FbfSets;
    b.Settings.DkbImagePath = L"C:\\img\\obm.bin";
    b.Settings.DkbTimPath = t.root.Win(L"temp\\DKB_ntimheader.bin");
    b.Settings.ObmImagePath = L"C:\\img\\obm.bin";
    b.Settings.WtmImagePath = L"C:\\img\\wtm.v2.bin";
    b.Settings.ProductionMode = 3;
    b.Settings.BbcsEnabled = 1;
    b.PlatFormType = 6;
    b.FlashFamilyType = kFlashTypeEmmc;
    ASSERT_TRUE(b.Initilizeparameter());
    ASSERT_EQ(r->FbfSetList->Count, 1u);  // the first download's set was deleted
    auto* info = static_cast<FbfSetInfo*>(ParamListFirst(r->FbfSetList)->Element);
    EXPECT_EQ(info->SetOption1, 0u);
    EXPECT_EQ(info->SetOption2, 1u);
    EXPECT_EQ(info->ImageFiles->Count, 2u);
    EXPECT_EQ(ParamStringValue(static_cast<ParamString*>(ParamListFirst(info->ImageFiles)->Element)),
              platform::WideToUtf16(t.root.Win(L"temp\\FBF_Ntimheader.bin")));
    // The record names files in the temp folder instead of the sources: the DKB image obm.bin
    // becomes Dkb.bin, while the OBM and WTM images get _h before the last dot, so wtm.v2.bin
    // becomes wtm.v2_h.bin.
    EXPECT_EQ(std::u16string(r->DkbImageFile), platform::WideToUtf16(t.root.Win(L"temp\\Dkb.bin")));
    EXPECT_EQ(std::u16string(r->DkbTimFile), platform::WideToUtf16(t.root.Win(L"temp\\DKB_ntimheader.bin")));
    EXPECT_EQ(std::u16string(r->ObmFile), platform::WideToUtf16(t.root.Win(L"temp\\obm_h.bin")));
    EXPECT_EQ(std::u16string(r->WtmFile), platform::WideToUtf16(t.root.Win(L"temp\\wtm.v2_h.bin")));
    EXPECT_EQ(r->TziiFile, nullptr);  // none: not touched
    EXPECT_EQ(r->PlatFormType, 6);
    EXPECT_EQ(r->FlashFamilyType, 1u);
    EXPECT_EQ(r->ProductionMode, 3u);
    EXPECT_EQ(r->BbcsEnable, 1u);
    EXPECT_EQ(r->CrcsEnable, 0u);
  }
  // An upload after the download: the sets go, bit 1 joins the download's bits.
  b.EraseAllFlash = 1;
  ASSERT_TRUE(b.Initilizeparameter());
  b.UploadMode = true;
  // The download left 0x01 in the command; the upload call adds 0x02 to make 0x03 instead of
  // rebuilding the value, as a download does.
  ASSERT_TRUE(b.Initilizeparameter());
  EXPECT_EQ(r->FbfSetList->Count, 0u);
  EXPECT_EQ(r->Command, kCommandEraseAll | kCommandUpload);
  DeleteInstanceParams(r);  // ASan: every replaced text was freed
}
