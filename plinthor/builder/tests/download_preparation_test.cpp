// The checks of the download preparation: the image rules, the disk-space check, the FBF list,
// and the road's early refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "road_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Road = RoadBuilder;

// TIMH and OBMI in TIM 1, two images outside it.
RoadBlf RulesBlf(const std::string& processor) {
  RoadBlf blf;
  blf.processor = processor;
  // SYSI and DATA carry the two special sizes to hash, all ones and 0, which the size test relies
  // on. The byte counts enter the disk-space sums, so changing one changes the expected totals
  // there.
  blf.images = {
      {.id = "TIMH", .path = "TIM.bin", .timIncluded = 1},
      {.id = "OBMI", .path = "obm.bin", .timIncluded = 1, .bytes = 3000, .flash = "0x40000"},
      {.id = "SYSI", .path = "sys.img", .bytes = 5000, .flash = "0x100000", .sizeToHash = "0xFFFFFFFF"},
      {.id = "DATA", .path = "data.img", .bytes = 100, .flash = "0x200000", .sizeToHash = "0"},
  };
  return blf;
}

// A drive of an exact size for the disk-space check.
uint64_t g_driveFree = 0;
// False makes the query itself fail, whatever number it reports.
bool g_driveAnswers = true;
// The query's signature has no room for a test's own values, so they come in through the two
// globals. The path is ignored.
bool ExactDrive(const std::wstring&, uint64_t& freeBytes) {
  // The size is filled in even when the answer is false, so a check that looked at the number
  // alone would accept a failed query.
  freeBytes = g_driveFree;
  return g_driveAnswers;
}
// Puts the fake query in place for its own lifetime. The destructor brings back the earlier query
// but not the two globals, so instances are used one after another and not nested.
struct DriveOfSize {
  CPackageBuilder::FreeSpaceQuery previous;
  explicit DriveOfSize(uint64_t bytes, bool answers = true) {
    g_driveFree = bytes;
    g_driveAnswers = answers;
    // The globals are set first, so the query already has its values when it becomes active. The
    // call returns the query it replaces, which the destructor needs.
    previous = CPackageBuilder::SetFreeSpaceQuery(ExactDrive);
  }
  ~DriveOfSize() { CPackageBuilder::SetFreeSpaceQuery(previous); }
};

}  // namespace

TEST(DownloadPreparation, TheImageRulesOfTimCompanions) {
  // A third TIM-1 image, WTMI, given as each case needs it.
  struct Case {
    const char* name;
    const char* processor;
    bool wtmEnabled;
    // The rows with a missing companion use 0 here, the others 700.
    size_t wtmBytes;
    const char* wtmEraseSize;
    // With a mode given, a disabled companion is accepted, but a missing one is still refused.
    bool modeGiven;
    // A function and not a string, because the texts contain paths that are known only once the
    // Road exists.
    std::string (*expected)(const Road&);  // empty: the check passes
  } cases[] = {
      {"companions agree", "Zelk1920", true, 700, "", false, [](const Road&) { return std::string(); }},
      {"one companion disabled", "Zelk1920", false, 700, "", false,
       [](const Road& r) {
         return " " + r.PathU8("TIMH") + " and " + r.PathU8("WTMI") +
                " should have same enable/disable staus since they have same tim include property\n";
       }},
      {"disabled companion, mode given", "Zelk1920", false, 700, "", true, [](const Road&) { return std::string(); }},
      {"missing companion, mode given", "Zelk1920", false, 0, "", true,
       [](const Road& r) {
         return " " + r.PathU8("WTMI") + " is not exist but it is included in (D)Tim, and (D)Tim file " +
                r.PathU8("TIMH") + " is enable to download";
       }},
      {"platform 6: missing companion with an erase size", "Zelk1802", false, 0, "0x20000", false,
       [](const Road&) { return std::string(); }},
      {"platform 6: missing companion without one", "Zelk1802", false, 0, "", false,
       [](const Road& r) {
         return " " + r.PathU8("WTMI") +
                " should be set erase size if the image is not exist because it is included in (D)Tim , but " +
                r.PathU8("TIMH") + " is enable to download\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoadBlf blf = RulesBlf(c.processor);
    // Position 2 is right after OBMI, so WTMI joins the images of TIM 1 ahead of SYSI and DATA.
    blf.images.insert(blf.images.begin() + 2, {.id = "WTMI", .path = "wtm.bin", .timIncluded = 1, .bytes = c.wtmBytes,
                                               .flash = "0x80000", .enable = c.wtmEnabled, .eraseSize = c.wtmEraseSize});
    Road r(blf);
    int mode = 0;
    // The builder is handed the address of a local variable, which therefore has to stay in scope
    // while the check runs.
    if (c.modeGiven) r.b->ModePointer = &mode;
    EXPECT_EQ(Thrown([&] { r.b->CheckTimIncludedImgEnableState(); }), c.expected(r));
    // The four images of RulesBlf and WTMI. The count must hold after a refusal too, so a check
    // that throws may leave no entry added or removed.
    EXPECT_EQ(r.b->MainDescriptor.GetNumImages(), 5);
  }
}

TEST(DownloadPreparation, ImagesTakeTheirSizesFromTheFiles) {
  Road r(RulesBlf("Zelk1920"));
  ASSERT_TRUE(r.b->CheckTimIncludedImgEnableState());
  EXPECT_EQ(r.Image("OBMI")->GetImageSize(), 3000u);
  EXPECT_EQ(r.Image("SYSI")->GetImageSize(), 5000u);
  EXPECT_EQ(r.Image("SYSI")->GetImageSizeToHashValue(), 5000u);  // all ones: the file's length
  EXPECT_EQ(r.Image("DATA")->GetImageSizeToHashValue(), 0u);     // 0 stays 0
  // A size to hash beyond the file is cut to it; a TIM keeps its own.
  r.Image("OBMI")->SetImageSizeToHashValue(3001);
  r.Image("TIMH")->SetImageSizeToHashValue(0xFFFFFFFF);
  // The check can be run again on the same builder. The size to hash of OBMI, one byte more than
  // its 3000, is cut down, while the TIM's all ones are not replaced by a file length.
  ASSERT_TRUE(r.b->CheckTimIncludedImgEnableState());
  EXPECT_EQ(r.Image("OBMI")->GetImageSizeToHashValue(), 3000u);
  EXPECT_EQ(r.Image("TIMH")->GetImageSizeToHashValue(), 0xFFFFFFFFu);
}

TEST(DownloadPreparation, AMissingImageIsDisabledAndStopsTheCheck) {
  Road r(RulesBlf("Zelk1920"));
  // The Road has already written the file, so the BLF is read in good order and only the check
  // finds it gone.
  fs::remove(r.Native("obm.bin"));
  EXPECT_EQ(Thrown([&] { r.b->CheckTimIncludedImgEnableState(); }), "file " + r.PathU8("OBMI") + " is not exist\n");
  // The entry is disabled before the exception leaves the check, so the change outlasts the
  // failure.
  EXPECT_FALSE(r.Image("OBMI")->GetEnable());
}

TEST(DownloadPreparation, TheDtimFilesJoinTheCheckAndLeaveTheListAgain) {
  // The DTIM entries have to leave the main list on both ways out, by return and by exception.
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the check fails" : "the check passes");
    Road r(RulesBlf("Zelk1920"));
    auto* dtim = new CImageDescription;
    dtim->SetIdName(L"DTIM");
    // The value 2 keeps the entry out of the group of TIM 1, whose members have to agree on being
    // enabled.
    dtim->SetTimIncluded(2);
    dtim->SetEnable(true);
    dtim->SetImagePath(r.root.Win(L"road\\DTim.Primary"));
    r.b->DtimImages.push_back(dtim);
    // SYSI belongs to no TIM, so it is the plain rule for a missing file that stops the check
    // here.
    if (failing) fs::remove(r.Native("sys.img"));
    std::string why = Thrown([&] { r.b->CheckTimIncludedImgEnableState(); });
    EXPECT_EQ(why.empty(), !failing) << why;
    EXPECT_EQ(r.b->MainDescriptor.GetNumImages(), 4);  // exactly the BLF's images
    ASSERT_EQ(r.b->DtimImages.size(), 1u);
    // The DTIM file is made (empty) by the write check and then checked like the others.
    EXPECT_TRUE(fs::exists(r.Native("DTim.Primary")));
    // The entry is still read through the test's own pointer, so taking it out of the main list
    // must not delete it.
    EXPECT_EQ(dtim->GetImageSize(), 0u);
  }
}

TEST(DownloadPreparation, TheDriveMustHoldMoreThanThreeTimesTheImages) {
  // Enabled images: 0 (the TIM) + 3000 + 5000 + 100 bytes.
  const uint64_t required = 3 * 8100;
  // Three times 8100 is 24300 bytes: 24301 are enough and exactly 24300 are not. In the last row
  // the query reports plenty of space but fails, and that counts as no room.
  struct Case {
    uint64_t free;
    bool answers;
    bool fits;
  } cases[] = {{required + 1, true, true}, {required, true, false}, {0, true, false}, {1ull << 40, false, false}};
  Road r(RulesBlf("Zelk1920"));
  // This check reads the sizes from the files, so it has to come before the disk-space check that
  // adds them up.
  ASSERT_TRUE(r.b->CheckTimIncludedImgEnableState());
  for (const Case& c : cases) {
    DriveOfSize drive(c.free, c.answers);
    EXPECT_EQ(r.b->CheckDiskSpace(), c.fits) << c.free << " " << c.answers;
  }
}

TEST(DownloadPreparation, EmmcImageListsAddToTheRequiredSpace) {
  RoadBlf blf = RulesBlf("Zelk1920");
  blf.flashFamily = "eMMC";
  blf.blfVersion = "V2.2.0";
  blf.images[0].partition = blf.images[1].partition = 1;
  blf.flashProperties = "Number_of_EMMCTypes = 2\n";
  // The first list holds OBMI and SYSI, the second SYSI alone, so the two differ in size and it
  // shows which one the sum is taken from.
  blf.sections =
      "[EMMC_Images_list_Property]\n"
      "1_EMMC_Size = 0x100000000\n1_ImageID_num = 2\n"
      "1_EmmcType_1_Image_ID_Name = OBMI\n1_EmmcType_1_Image_Path = obm.bin\n"
      "1_EmmcType_2_Image_ID_Name = SYSI\n1_EmmcType_2_Image_Path = sys.img\n"
      "2_EMMC_Size = 0x200000000\n2_ImageID_num = 1\n"
      "2_EmmcType_1_Image_ID_Name = SYSI\n2_EmmcType_1_Image_Path = sys.img\n\n";
  Road r(blf);
  ASSERT_EQ(r.b->Parser.GetEmmcTypeImages().size(), 2u);
  ASSERT_TRUE(r.b->CheckTimIncludedImgEnableState());
  // Two lists, one package kind (no DDR packages), the first list's files 3000 + 5000 bytes.
  const uint64_t required = 3 * 8100 + 2 * 1 * 8000;
  {
    // The images need 24300 bytes and the lists 2 * 8000 = 16000, together 40300, which is
    // refused, while one byte more passes. Adding up each list's own files would give 8000 + 5000
    // and a limit of 37300.
    DriveOfSize drive(required);
    EXPECT_FALSE(r.b->CheckDiskSpace());
  }
  DriveOfSize drive(required + 1);
  EXPECT_TRUE(r.b->CheckDiskSpace());
}

TEST(DownloadPreparation, TheFbfListHoldsTheEnabledImagesAndNotesTheWtm) {
  RoadBlf blf = RulesBlf("Zelk1920");
  blf.images.push_back({.id = "WTMI", .path = "wtm.bin", .bytes = 64, .flash = "0x300000", .enable = false});
  Road r(blf);
  r.b->FbfImages.push_back(new CImageDescription);  // an earlier list goes
  ASSERT_TRUE(r.b->PrepareFBFList());
  std::vector<std::wstring> ids;
  // WTMI is disabled and must be absent here, although its path is noted in the settings.
  for (const CImageDescription* image : r.b->FbfImages) ids.push_back(image->GetIdName());
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"TIMH", L"OBMI", L"SYSI", L"DATA"}));
  EXPECT_EQ(platform::WideToUtf8(r.b->Settings.WtmImagePath), r.PathU8("WTMI"));  // disabled, still noted
  // Copies, not the main list's entries.
  EXPECT_NE(r.b->FbfImages.front(), r.b->MainDescriptor.GetImages().front());
}

TEST(DownloadPreparation, TheRoadStopsEarlyWithTheStepsTexts) {
  struct Case {
    const char* name;
    std::function<void(Road&)> arrange;
    // One tebibyte, 1 << 40, lets a row get past the disk-space check, so that the step it is
    // about is the one that stops it.
    uint64_t free;
    std::string (*expected)(const Road&);
  } cases[] = {
      {"no BLF", [](Road& r) { fs::remove(r.Native("road.blf")); }, 1ull << 40,
       [](const Road&) { return std::string("ProcessBLF failed for some enable image is not exist "); }},
      {"a disabled companion", [](Road& r) {
         std::string text = ReadBytes(r.Native("road.blf"));
         size_t at = text.find("2_Image_Enable = 1");
         // The search text is 18 characters long, and image 2 is OBMI. If the BLF no longer
         // contained it, replace would throw for a position past the end and not leave the file
         // unchanged unnoticed.
         WriteBytes(r.Native("road.blf"), text.replace(at, 18, "2_Image_Enable = 0"));
       },
       1ull << 40,
       [](const Road& r) {
         return " " + r.root.Native("road/TIM.bin") + " and " + r.root.Native("road/obm.bin") +
                " should have same enable/disable staus since they have same tim include property\n";
       }},
      {"a small drive", [](Road&) {}, 100,
       [](const Road&) { return std::string("No hard disk size for generating fbf file"); }},
      // Past the checks, inside the preparation's store session.
      {"an FBF size that holds no image", [](Road& r) {
         std::string text = ReadBytes(r.Native("road.blf"));
         size_t at = text.find("[Flash_Properties]\n");
         // The section header and its line break take 19 characters, so the new key becomes the
         // first line inside the section.
         WriteBytes(r.Native("road.blf"), text.insert(at + 19, "Max_FBF_Split_Size = 0x100\n"));
       },
       1ull << 40,
       [](const Road&) {
         return std::string("Error: Max_FBF_Split_Size 0x100 leaves no room for images in an FBF file.");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxRecorder boxes;
    Road r(RulesBlf("Zelk1920"), false);
    // The files are changed before PreTempForDownload is called, as it is that call which has to
    // meet the changed BLF.
    c.arrange(r);
    DriveOfSize drive(c.free);
    std::string why = Thrown([&] { r.b->PreTempForDownload(r.blf); });
    // Paths are compared in the library's form.
    std::string want = c.expected(r);
    // The expected texts are built partly with forward slashes, so both strings are brought to one
    // form before they are compared.
    for (std::string* s : {&why, &want})
      for (char& ch : *s)
        if (ch == '\\') ch = '/';
    EXPECT_EQ(why, want);
    // The mode flag and the BLF path are set before the first step that can fail, so they hold
    // even in the row without a BLF.
    EXPECT_TRUE(r.b->ModeSet);
    EXPECT_EQ(r.b->PreparationBlfPath, r.blf);
    // A failed preparation leaves the store closed, whether it got as far as opening it or not.
    EXPECT_FALSE(GetPackageStore().IsOpen());
  }
}
