// The frame every export runs in, and the exports that prepare a download or an upload from a
// BLF or an upload configuration.
#include <filesystem>
#include <stdexcept>

#include "export_fixture.h"
#include "platform/clock.h"
#include "plinthor/util/file_utils.h"
#include "record_view.h"
#include "road_fixtures.h"

namespace fs = std::filesystem;

// The three catch clauses: the texts of their boxes, the export's failure result, and nothing
// escapes, not even from a box that throws itself.
TEST(ExportFrame, CatchesEveryKindOfFailureAndShowsItsText) {
  ExportFixture t;
  struct Case {
    const char* name;
    std::function<void()> fail;
    const wchar_t* catchAll;
    std::wstring box;
  } cases[] = {
      {"the library's exception", [] { throw CPlinthorexception(L"ProcessBLF failed."); }, plinthor::kErrorCatchText,
       L"\nPlinthor exception:\nProcessBLF failed.\n\n"},
      {"a standard library exception", [] { throw std::runtime_error("no memory left"); }, plinthor::kErrorCatchText,
       L"\n exception: no memory left\n"},
      {"anything else, error catch", [] { throw 42; }, plinthor::kErrorCatchText, L"\n error catch\n"},
      {"anything else, unknown", [] { throw 42; }, plinthor::kUnknownExceptionText, L"\nUnknown exception error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.boxes.texts.clear();
    EXPECT_EQ(plinthor::ExportFrame(c.catchAll, -1, [&] {
                c.fail();
                return 1;
              }),
              -1);
    ASSERT_EQ(t.boxes.texts.size(), 1u);
    EXPECT_EQ(t.boxes.texts[0], c.box);
  }
  auto previous = platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) -> int {
    throw std::runtime_error("the window is gone");
  });
  EXPECT_FALSE(plinthor::ExportFrame(plinthor::kErrorCatchText, false, []() -> bool { throw 1; }));
  platform::SetMessageBoxHandler(previous);
}

namespace {

RoadImage Tim() { return {.id = "TIMH", .path = "TIM.bin", .timIncluded = 1, .flash = "0x0"}; }
RoadImage Img(const char* id, const char* path, int included, size_t bytes, const char* flash) {
  return {.id = id, .path = path, .timIncluded = included, .bytes = bytes, .flash = flash, .load = "0xD1000000"};
}

RoadBlf OneFbf() {
  RoadBlf blf;
  blf.eraseAll = 2;
  blf.resetBbt = true;
  blf.images = {Tim(), Img("OBMI", "obm.bin", 1, 3000, "0x40000"), Img("SYSI", "sys.img", 0, 20000, "0x100000")};
  return blf;
}


}  // namespace

// The host's road: a record from MallocInstanceParams, then ReadBLF on a BLF fills it.
TEST(ReadBlfExport, FillsTheRecordFromTheBlf) {
  ExportFixture t;
  std::wstring blf = WriteRoadBlf(t.root, "road", OneFbf());
  ExportRecord rec;
  testing::internal::CaptureStdout();
  bool ok = ReadBLF(rec.r, platform::WideToUtf16(blf).c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts[0]));
  EXPECT_NE(out.find("Complete to prepare temp folder file for ovxdl download\n"), std::string::npos);
  std::vector<FbfSetInfo*> sets = FbfSets(*rec.r);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_FALSE(ImageFiles(sets[0]).empty());
  EXPECT_EQ(rec.r->PlatFormType, 6);
  EXPECT_EQ(rec.r->FlashFamilyType, 0u);                 // NAND
  EXPECT_EQ(rec.r->Command, kCommandEraseAllAndDownload | kCommandResetBbt);
  EXPECT_EQ(t.b().PlatFormType, 255);  // reset at the end
}

// Two programs preparing from one folder: while the first one's record lives, the second one's
// preparation is refused with the folder's name and the first one's store stays as it was; once
// the record is freed, the second one prepares.
TEST(ReadBlfExport, TheStoreOfALiveRecordIsNotPreparedOverByAnotherProgram) {
  ExportFixture t;
  std::wstring blf = WriteRoadBlf(t.root, "road", OneFbf());
  RoadBlf otherSpec = OneFbf();
  otherSpec.images[1].bytes = 4000;  // another boot image
  std::wstring other = WriteRoadBlf(t.root, "other", otherSpec);
  InstanceParams* record = MallocInstanceParams();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ReadBLF(record, platform::WideToUtf16(blf).c_str()));
  const std::string store = ReadBytes(t.root.Native("temp/BinFile.bin"));
  auto second = std::make_unique<CPackageBuilder>(t.root.path());  // another program's library
  const double scale = platform::ClockScale();
  platform::SetClockScale(1000);
  std::string thrown = Thrown([&] { second->PreTempForDownload(other); });
  platform::SetClockScale(scale);
  EXPECT_EQ(thrown, "The work folder " + platform::WideToUtf8(t.root.path()) +
                        "\\temp is in use: another program prepared a download there and still holds it.\n");
  EXPECT_TRUE(ReadBytes(t.root.Native("temp/BinFile.bin")) == store);
  EXPECT_TRUE(FreeInstanceParams(record));
  EXPECT_TRUE(second->PreTempForDownload(other));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ReadBytes(t.root.Native("temp/BinFile.bin")) == store);
}

// A preparation that fails: the export answers false with the failure's text and leaves the
// builder as the failure found it.
TEST(ReadBlfExport, AFailedPreparationIsReportedAndNotReset) {
  ExportFixture t;
  RoadBlf spec = OneFbf();
  spec.images[1].bytes = 0;  // obm.bin, enabled and in the TIM, is missing
  std::wstring blf = WriteRoadBlf(t.root, "road", spec);
  ExportRecord rec;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ReadBLF(rec.r, platform::WideToUtf16(blf).c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  bool logged = out.find("Failed to prepare temp folder file for ovxdl download\n") != std::string::npos;
  EXPECT_TRUE(logged || !t.boxes.texts.empty()) << out;
  EXPECT_EQ(t.b().PlatFormType, 6);  // the BLF's, not Reset's 255
  EXPECT_EQ(FbfSets(*rec.r).size(), 0u);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(ReadBLF(rec.r, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Input Arguments error."), std::string::npos);
}

// The arguments of the FBF preparation: each one missing or empty ends it with false and no
// message; any non-empty third path reaches the preparation.
TEST(PrepareWithFbfExport, RefusesMissingArgumentsSilently) {
  ExportFixture t;
  ExportRecord rec;
  struct Case {
    const char* name;
    const char16_t *blf, *path3, *path4;
  } cases[] = {
      {"no FBF", u"road.blf", u"x", nullptr}, {"an empty FBF", u"road.blf", u"x", u""},
      {"no BLF", nullptr, u"x", u"fbf.bin"},  {"an empty BLF", u"", u"x", u"fbf.bin"},
      {"no third path", u"road.blf", nullptr, u"fbf.bin"}, {"an empty third path", u"road.blf", u"", u"fbf.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PrepareDownloadWithFBF(rec.r, c.blf, c.path3, c.path4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(t.boxes.texts.empty());
    EXPECT_TRUE(t.b().SingleFbfMode);  // on until the next Reset
  }
  // With every argument the preparation runs (here it stops at the missing BLF).
  testing::internal::CaptureStdout();
  EXPECT_FALSE(PrepareDownloadWithFBF(rec.r, u"road.blf", u"anything", u"fbf.bin"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nPreTempForDownload....\n"), std::string::npos) << out;
  EXPECT_EQ(t.b().FbfFilePath, t.root.path() + L"/fbf.bin");
}

namespace {

int g_readerCalls = 0;
bool g_readerResult = true;
bool FakeUploadReader(const std::wstring&, InstanceParams*) {
  ++g_readerCalls;
  return g_readerResult;
}

}  // namespace

// The upload preparation: the configuration's areas, then the record marked for an upload.
TEST(PrepareUploadExport, ReportsTheUploadPreparation) {
  ExportFixture t;
  auto previous = CPackageBuilder::SetUploadCfgReader(FakeUploadReader);
  struct Case {
    bool readerOk;
    bool ok;
    const char* line;
  } cases[] = {
      {true, true, "Complete to  prepare Upload area information\n"},
      {false, false, "Failed to prepare Upload area information\n"},
  };
  for (const Case& c : cases) {
    ExportRecord rec;
    rec.r->Command = kCommandKeepRecord;
    g_readerResult = c.readerOk;
    testing::internal::CaptureStdout();
    EXPECT_EQ(PrepareUpload(rec.r, u"upload.cfg"), c.ok);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(rec.r->Command & kCommandUpload, c.ok ? kCommandUpload : 0u);
  }
  EXPECT_EQ(g_readerCalls, 2);
  CPackageBuilder::SetUploadCfgReader(previous);
}

// With every argument: the BLF prepared in the with-FBF mode, the record filled, the given FBF
// among the set's files, the builder reset afterwards.
TEST(PrepareWithFbfExport, PreparesWithTheGivenFbf) {
  ExportFixture t;
  std::wstring blf = WriteRoadBlf(t.root, "road", OneFbf());
  WriteBytes(t.root.Native("given.fbf"), "fbf");
  ExportRecord rec;
  testing::internal::CaptureStdout();
  bool ok = PrepareDownloadWithFBF(rec.r, platform::WideToUtf16(blf).c_str(), u"any text", t.Arg("given.fbf").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << (t.boxes.texts.empty() ? out : platform::WideToUtf8(t.boxes.texts[0]));
  EXPECT_NE(out.find("Complete to prepare temp folder file for ovxdl download\n"), std::string::npos);
  std::vector<FbfSetInfo*> sets = FbfSets(*rec.r);
  ASSERT_EQ(sets.size(), 1u);
  std::vector<std::u16string> files = ImageFiles(sets[0]);
  EXPECT_NE(std::find(files.begin(), files.end(), t.Arg("given.fbf")), files.end());
  EXPECT_FALSE(t.b().SingleFbfMode);
  EXPECT_EQ(rec.r->PlatFormType, 6);
}
