// The BB page's BLF package road, offscreen: Load FW Files with a package built here from a BLF
// and images, Start, the driver's reports on the page, the simulated terminal's flash, failure
// and Stop. The download library is its test double, or the library itself where it can
// prepare the download.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <functional>
#include <mutex>

#include "bb_page_driver.h"
#include "package_fixture.h"
#include "pages/DownloadsDlgALL.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"

using namespace packagetest;

namespace {

class BBPackageTest : public ::testing::Test, public BBPageDriver {
 protected:
  void SetUp() override {
    platform::SetClockScale(10);  // Start's pauses
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      std::lock_guard<std::mutex> lock(boxMutex_);
      boxes_.push_back(r.text);
      return IDOK;
    });
    WriteBytes(folder_->native() + "/Config.ini", "[SETTING]\r\nDownLoadMode=0\r\n");
  }
  void TearDown() override {
    dlg.reset();
    platform::SetMessageBoxHandler(previousBox_);
    platform::SetClockScale(1);
  }
  std::vector<CString> Boxes() {
    std::lock_guard<std::mutex> lock(boxMutex_);
    return boxes_;
  }

  // Presses Start and keeps the window going until `done` holds for the status text (at most
  // about 30 s); the status texts as they came.
  std::vector<CString> StartAndWatch(const std::function<bool(const CString&)>& done) {
    // Every text the status field is given, as the field itself reports it.
    std::vector<CString> seen;
    QWidget* field = bb().m_editStatus.widget();
    QMetaObject::Connection watch;
    auto note = [&seen](const QString& text) {
      const CString s(text.toStdWString().c_str());
      if (seen.empty() || seen.back() != s) seen.push_back(s);
    };
    if (auto* line = qobject_cast<QLineEdit*>(field))
      watch = QObject::connect(line, &QLineEdit::textChanged, note);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(field))
      watch = QObject::connect(text, &QPlainTextEdit::textChanged, [&, text] { note(text->toPlainText()); });
    bb().m_btnStart.Click();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && (bb().Starting() || !(done(Status()) && !seen.empty() && done(seen.back()))))
      platform::ui::ProcessEventsFor(2);
    QObject::disconnect(watch);
    return seen;
  }
  bool DriverRunning() {
    void* driver = dlopen((folder_->native() + "/libOvxdlDownLoad.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!driver) return false;
    auto running = reinterpret_cast<int (*)()>(dlsym(driver, "OvxdlThreadRunning"));
    const bool yes = running && running() != 0;
    dlclose(driver);
    return yes;
  }
  std::vector<CString> Rows() {
    std::vector<CString> rows;
    for (int i = 0; i < bb().m_listDevice.GetItemCount(); ++i) rows.push_back(bb().m_listDevice.GetItemText(i, 1));
    return rows;
  }
  // Every image lies in the flash byte for byte where the prepared FBF's headers put it, as the
  // Python FBF reader reads them.
  void ExpectFlashHoldsImages(const std::vector<Image>& images, const std::string& fbfBytes) {
    const std::string fbf = folder_->native() + "/prepared.fbf";
    WriteBytes(fbf, fbfBytes);
    const std::vector<FbfImage> found = ReadFbfImages(fbf, folder_->native() + "/fbf");
    ASSERT_EQ(found.size(), images.size());
    for (const Image& image : images) {
      const std::string fixture = folder_->native() + "/fixture-" + image.file;
      WriteBytes(fixture, image.bytes);
      auto at = std::find_if(found.begin(), found.end(), [&](const FbfImage& f) {
        // (an entry's length is rounded up to whole words)
        return RunTool({"cmp", "-s", "-n", std::to_string(image.bytes.size()), f.path, fixture}).exitCode == 0;
      });
      ASSERT_NE(at, found.end()) << image.file;
      EXPECT_TRUE(FlashHolds(folder_->FlashPath(at->device), fixture, at->address)) << image.file;
    }
  }

  std::unique_ptr<ProgramFolder> folder_ = std::make_unique<ProgramFolder>();

 private:
  std::mutex boxMutex_;
  std::vector<CString> boxes_;
  platform::MessageBoxHandler previousBox_;
};

CString Windows(const std::string& native) { return CString(platform::Utf8ToWide(native).c_str()); }

}  // namespace

TEST_F(BBPackageTest, ABlfPackageIsLoadedAndDownloadedToTheTerminal) {
  const std::vector<Image> images = SampleImages();
  folder_->SetScenario({{"Percents", "0,40,80,100"}});
  const std::string package = folder_->MakeBlfPackage("pkg.zip", images);
  Open();
  Load(Windows(package));
  CDownloadsDlg& page = bb();
  EXPECT_TRUE(page.OnRoad(BBRoad::BlfPackage));
  EXPECT_FALSE(page.OnRoad(BBRoad::BrantlePackage));
  EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
  // The BLF's images, each found in the package.
  ASSERT_EQ(page.m_listDevice.GetItemCount(), int(images.size()));
  for (int i = 0; i < int(images.size()); ++i) {
    EXPECT_TRUE(page.m_listDevice.GetCheck(i)) << i;
    EXPECT_NE(page.m_listDevice.GetItemText(i, 1).Find(CString(images[i].file.c_str())), -1) << i;
  }
  EXPECT_FALSE(Exists(folder_->native() + "/TempPackage"));  // listed and deleted again

  ChooseErase(1);
  const std::vector<CString> seen = StartAndWatch([](const CString& s) { return s == L"Download Success"; });
  ASSERT_EQ(seen.back(), L"Download Success");
  for (const wchar_t* text : {L"Progress: 40%    State:Downloading Data", L"Progress: 80%    State:Downloading Data",
                              L"Progress: 100%    State:Burning Flash"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), CString(text)), seen.end()) << CStringA(text).GetString();
  EXPECT_EQ(page.m_progress.GetPos(), 1000);
  EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
  // The driver's log reports became rows.
  const std::vector<CString> rows = Rows();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const CString& r) { return r.Find(L"Fetched FBF_h.bin") == 0; }));
  // The library was given the BLF rewritten for "Upgrade FW and Clear Data".
  const std::string blf = ReadBytes(folder_->native() + "/ReadBLF.seen");
  EXPECT_NE(blf.find("Erase_All_Flash = 0"), std::string::npos);
  EXPECT_NE(blf.find("2_Eraseonly_Area_Enable = 1"), std::string::npos);

  ExpectFlashHoldsImages(images, folder_->PreparedFbf());
  // The success stopped the driver and removed the package's folder.
  EXPECT_FALSE(DriverRunning());
  EXPECT_FALSE(Exists(folder_->native() + "/TempPackage"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(BBPackageTest, AFailedOrStoppedDownloadEndsWithTheDriverStopped) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> scenario;
    bool pressStop;
    const wchar_t* last;  // the status text at the end
    int bar;
  } cases[] = {
      {"failure", {{"Result", "Fail"}, {"FailState", "5"}, {"FailPercent", "50"}}, false, L"Download Fail", 500},
      {"stop", {{"Result", "Stall"}, {"StallPercent", "25"}}, true, L"Progress: 25%    State:Downloading Data", 250},
  };
  const std::string package = folder_->MakeBlfPackage("pkg.zip", SampleImages());
  std::mutex logMutex;
  std::vector<CString> log;
  platform::DebugLogSink previousLog = platform::SetDebugLogSink([&](const CString& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(line);
  });
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_->SetScenario(c.scenario);
    Load(Windows(package));
    ASSERT_TRUE(bb().OnRoad(BBRoad::BlfPackage));
    const CString last = c.last;
    {
      std::lock_guard<std::mutex> lock(logMutex);
      log.clear();
    }
    const std::vector<CString> seen = StartAndWatch([&](const CString& s) { return s == last; });
    ASSERT_EQ(seen.back(), last);
    {
      // A failed download says why in the debug log (the page shows its verdict only).
      std::lock_guard<std::mutex> lock(logMutex);
      const auto failed = std::count_if(log.begin(), log.end(), [](const CString& line) {
        return line.Find(L"BB page: the download on port 1 failed: ") == 0;
      });
      EXPECT_EQ(failed, c.pressStop ? 0 : 1);
    }
    if (c.pressStop) {
      EXPECT_TRUE(DriverRunning());
      EXPECT_TRUE(Exists(folder_->native() + "/TempPackage"));
      bb().m_btnStop.Click();
      platform::ui::ProcessEventsFor(10);
    }
    EXPECT_EQ(bb().m_progress.GetPos(), c.bar);
    EXPECT_TRUE(bb().m_btnStart.IsWindowEnabled());
    EXPECT_FALSE(DriverRunning());
    EXPECT_FALSE(Exists(folder_->native() + "/TempPackage"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), CString(L"Download Success")), 0);
  }
  platform::SetDebugLogSink(previousLog);
  EXPECT_TRUE(Boxes().empty());
}

// With the download library itself: it prepares the images, FBF files and TIMs from the BLF and
// the driver flashes them.
TEST_F(BBPackageTest, TheDownloadLibraryPreparesWhatTheDriverFlashes) {
  folder_.reset();
  folder_ = std::make_unique<ProgramFolder>(false, true);
  WriteBytes(folder_->native() + "/libPlinthor.so", ReadBytes(std::string(SUITE_OUT_DIR) + "/libPlinthor.so"));
  WriteBytes(folder_->native() + "/Config.ini", "[SETTING]\r\nDownLoadMode=0\r\n");
  const std::vector<Image> images = SampleImages();
  const std::string package = folder_->MakeBlfPackage("pkg.zip", images);
  std::mutex logMutex;
  std::string log;
  platform::DebugLogSink previousLog = platform::SetDebugLogSink([&](const CString& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    log += platform::WideToUtf8(line.GetString());
  });
  Open();
  // Each erase option: the library builds the FBF from the BLF as the engine rewrote it.
  struct Case {
    int option;
    std::vector<uint32_t> areas;  // the erase-only entries' addresses (512-byte blocks)
  } cases[] = {{0, {}}, {1, {kArea2Address / kEmmcBlock}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Load(Windows(package));
    ASSERT_TRUE(bb().OnRoad(BBRoad::BlfPackage));
    ChooseErase(c.option);
    const std::vector<CString> seen = StartAndWatch([](const CString& s) {
      return s == L"Download Success" || s == L"Download Fail" || s.Find(L"FAIL") == 0 || s == L"ReadBLF failed";
    });
    ASSERT_EQ(seen.back(), L"Download Success") << CStringA(seen.back()).GetString() << "\n" << folder_->Trace() << log;
    EXPECT_NE(std::find(seen.begin(), seen.end(), CString(L"Progress: 100%    State:Downloading Data")), seen.end());
    // The library's image store in its work folder beside the program.
    const std::string fbf = folder_->PreparedFbf();
    ASSERT_FALSE(fbf.empty());
    const FbfErase erase = ReadFbfErase(fbf, folder_->native());
    EXPECT_EQ(erase.eraseAll, 0u);
    EXPECT_EQ(erase.eraseOnlyAddresses, c.areas);
    ExpectFlashHoldsImages(images, fbf);
    EXPECT_FALSE(DriverRunning());
    EXPECT_FALSE(Exists(folder_->native() + "/TempPackage"));
  }
  platform::SetDebugLogSink(previousLog);
  EXPECT_TRUE(Boxes().empty());
  // Closing the program unloads the library, which takes its work folders with it.
  dlg.reset();
  EXPECT_FALSE(Exists(folder_->native() + "/temp"));
}
