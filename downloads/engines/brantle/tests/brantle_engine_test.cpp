// The Brantle engine's binding and runs against the engine library beside the program: the texts
// it is given (checked with jq), its events driving the page's rows, bar and status, the device
// rules, the result stopping the engine, TestLog.txt byte for byte, and the binding's failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brantle_fixture.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"

using namespace brantletest;

// Failure messages show texts, not bytes.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << CStringA(s).GetString() << '"'; }

namespace {

CString Wide(const std::string& s) { return CString(platform::Utf8ToWide(s).c_str()); }
std::string Narrow(const CString& s) { return platform::WideToUtf8(s.GetString()); }

// jq reads the text as one JSON document; `filter`'s output.
Outcome JqText(const ProgramFolder& folder, const std::string& text, const std::string& filter) {
  const std::string file = folder.native() + "/text.json";
  WriteText(file, text);
  return Jq({"-c"}, filter, file);
}

struct Session {
  ProgramFolder folder;
  RecordingPage page;
  CBrantleDownloader engine;
  std::string package;

  explicit Session(const std::map<std::string, std::string>& scenario, int groupsOption = 0) {
    folder.SetScenario(scenario);
    package = folder.MakeZip("pkg.zip", {{"download.json", DownloadJson({{"nvm", 3}, {"dunm_param", 4}, {"fota_pkg", 2},
                                                                          {"fota_param", 2}, {"factory_a", 7}, {"factory_b", 7}})}});
    folder.SetSoftwarePath(Wide(package));
    if (groupsOption >= 0) {
      EXPECT_TRUE(engine.Load_Package_Groups(groupsOption));
    }
    engine.SetMessageTarget(page.Handle(), 1);
  }
  bool StartAndWait() {
    if (engine.LoadBrantleLibrary() != 1) return false;
    if (!engine.Run()) return false;
    return page.WaitFor(engine, [&] { return !page.ended.empty(); });
  }
  // Waits until the engine has been stopped and its callback taken back.
  bool WaitStopped() {
    return page.WaitFor(engine, [&] { return !folder.Trace("brantle_engine_unregister_cb").empty(); });
  }
};

// The engine bound, its callback fed single texts and the page taking each one's changes.
struct Callbacks {
  ProgramFolder folder;
  RecordingPage page;
  CBrantleDownloader engine;
  Callbacks() {
    engine.SetMessageTarget(page.Handle(), 1);
    EXPECT_EQ(engine.LoadBrantleLibrary(), 1);
  }
  void Feed(const std::string& text) {
    CBrantleDownloader::BrantleEventCallback(text.c_str());
    engine.ApplyPageUpdates(page);
  }
};

}  // namespace

TEST(BrantleEngine, InitAndOptionsTexts) {
  // The package path as the engine reads it, and as jq reads the text: every character kept.
  EXPECT_EQ(CBrantleDownloader::Build_Init_Text(L"C:\\fw\\pkg.zip"), "{\r\n\"path\" : \"C:\\\\fw\\\\pkg.zip\"\r\n}\r\n");

  ProgramFolder folder;
  CBrantleDownloader engine;
  BrantleGroupList groups;
  groups.count = 2;
  groups.groups[0] = 3;
  groups.groups[1] = 7;
  groups.valid = 1;
  engine.SetDisabledGroups(groups);
  const std::string options = engine.Build_Options_Text();
  EXPECT_EQ(options,
            "{\r\n\"baudRate\" : 115200,\r\n\"usbOnly\" : true,\r\n\"usbAutoEnable\" : true,\r\n\"enableOnce\" : true,\r\n"
            "\"dumpEnable\" : true,\r\n\"disabledGroups\" :[\"3\", \"7\"],\r\n\"reboot\":true,\r\n\"atFallback\":true\r\n}\r\n");
  Outcome out = JqText(folder, options, ".");
  EXPECT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(out.output,
            "{\"baudRate\":115200,\"usbOnly\":true,\"usbAutoEnable\":true,\"enableOnce\":true,\"dumpEnable\":true,"
            "\"disabledGroups\":[\"3\",\"7\"],\"reboot\":true,\"atFallback\":true}");

  groups.valid = 0;
  engine.SetDisabledGroups(groups);
  out = JqText(folder, engine.Build_Options_Text(), ".disabledGroups");
  EXPECT_EQ(out.output, "[]");
  EXPECT_NE(engine.Build_Options_Text().find("\"disabledGroups\":[],\r\n"), std::string::npos);
}

// A path with a quote, a backslash (the folder separator of the program's paths) and a tab
// reaches the engine as one string value, unchanged.
TEST(BrantleEngine, PackagePathReachesTheEngineIntact) {
  Session run(std::map<std::string, std::string>{{"Progress", "50"}});
  const std::string name = "we\"ird\tpkg.zip";
  WriteText(run.folder.native() + "/" + name, ReadText(run.package));
  const CString path = run.folder.windows() + L"\\" + Wide(name);
  run.folder.SetSoftwarePath(path);
  ASSERT_TRUE(run.StartAndWait());
  const std::vector<TraceCall> init = run.folder.Trace("brantle_download_init");
  ASSERT_EQ(init.size(), 1u);
  const Outcome out = JqText(run.folder, init[0].text, ".path");
  ASSERT_EQ(out.exitCode, 0) << init[0].text;
  EXPECT_EQ(nlohmann::json::parse(out.output).get<std::string>(), Narrow(path));
  EXPECT_EQ(run.page.ended, std::vector<bool>{true});
}

TEST(BrantleEngine, ARunDrivesThePageAndEndsWithTheResult) {
  Session run({{"VendorId", "11980"}, {"ProductId", "12312"}, {"Location", "1-2"}, {"DevicePath", "usb:1-2"},
           {"Progress", "37"}, {"Result", "SUCCEEDED"}});
  ASSERT_TRUE(run.StartAndWait());
  ASSERT_TRUE(run.WaitStopped());

  // What the engine was given: the package, the options with the groups option 0 keeps (jq).
  const std::vector<TraceCall> init = run.folder.Trace("brantle_download_init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(JqText(run.folder, init[0].text, ".path").output, nlohmann::json(Narrow(Wide(run.package))).dump());
  const std::vector<TraceCall> start = run.folder.Trace("brantle_download_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(JqText(run.folder, start[0].text, ".disabledGroups").output, "[\"3\",\"4\",\"2\",\"7\"]");
  EXPECT_EQ(JqText(run.folder, start[0].text, ".usbAutoEnable and .usbOnly and .reboot").output, "true");
  // The device was enabled by its path (every enabling text is JSON).
  const std::vector<TraceCall> enables = run.folder.Trace("brantle_download_enable_device");
  ASSERT_GE(enables.size(), 1u);
  for (const TraceCall& enable : enables) EXPECT_EQ(JqText(run.folder, enable.text, ".path").output, "\"usb:1-2\"");
  // The result stopped the engine and took its callback back, once.
  EXPECT_EQ(run.folder.Trace("brantle_download_stop").size(), 1u);
  EXPECT_EQ(run.folder.Trace("brantle_engine_unregister_cb").size(), 1u);
  EXPECT_EQ(run.folder.Trace().back().call, "brantle_engine_unregister_cb");

  // The page: rows, bar and status texts in order.
  const std::vector<std::string> rows = RunRows(Narrow(Wide(run.package)), 11980, 12312, "1-2", "usb:1-2", {37}, "SUCCEEDED");
  std::vector<std::string> seen;
  for (const CString& row : run.page.rows) seen.push_back(Narrow(row));
  EXPECT_EQ(seen, rows);
  EXPECT_EQ(run.page.progress, (std::vector<int>{0, 370, 1000}));
  EXPECT_EQ(run.page.statuses, (std::vector<CString>{L"DOWNLOAD... 0%", L"Start DOWNLOAD\n", L"DOWNLOAD... 37%",
                                                     L"DOWNLOAD SUCCEEDED\n"}));
  EXPECT_EQ(run.page.ended, std::vector<bool>{true});
  EXPECT_GT(run.page.posts(), 0);
  EXPECT_EQ(run.page.badPortIndex(), 0);
  // The engine's thread only posted; every change of the page was made on the page's thread.
  EXPECT_EQ(run.page.pageThreads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(run.page.postThreads().count(std::this_thread::get_id()), 0u);

  // TestLog.txt: every row as written, each followed by CR LF.
  std::string log;
  for (const std::string& row : rows) log += row + "\r\n";
  EXPECT_EQ(ReadText(run.folder.native() + "/TestLog.txt"), log);
  EXPECT_TRUE(run.engine.LastError().IsEmpty());
}

TEST(BrantleEngine, AFailedDownloadEndsTheRunAndStartCanFollow) {
  Session run({{"Location", "1-1"}, {"DevicePath", "usb:1-1"}, {"Progress", "10,20"}, {"Result", "FAILED"}});
  ASSERT_TRUE(run.StartAndWait());
  ASSERT_TRUE(run.WaitStopped());
  EXPECT_EQ(run.page.ended, std::vector<bool>{false});
  EXPECT_EQ(run.page.statuses.back(), L"DOWNLOAD FAILED\n");
  EXPECT_NE(ReadText(run.folder.native() + "/TestLog.txt").find("DOWNLOAD FAILED\n\r\n"), std::string::npos);

  // A second Start: the engine is initialised once, the callback registered anew, and the run
  // goes to its end again.
  run.folder.SetScenario({{"Location", "1-1"}, {"DevicePath", "usb:1-1"}, {"Progress", "10"}, {"Result", "SUCCEEDED"}});
  ASSERT_TRUE(run.StartAndWait());
  ASSERT_TRUE(run.page.WaitFor(run.engine, [&] { return run.page.ended.size() == 2; }));
  EXPECT_EQ(run.page.ended, (std::vector<bool>{false, true}));
  EXPECT_EQ(run.folder.Trace("brantle_engine_init").size(), 1u);
  EXPECT_EQ(run.folder.Trace("brantle_engine_register_cb").size(), 2u);
}

// The vendor's own modules (0x2ECC/0x3017) are left to the engine's usbAutoEnable; any other is
// enabled by its new-device event. Location 2 keeps the location rule out.
TEST(BrantleEngine, NewDeviceRuleByVendorAndProduct) {
  struct Case {
    const char* product;
    size_t enables;
  };
  for (const Case& c : {Case{"12311", 0}, Case{"12312", 1}}) {
    SCOPED_TRACE(c.product);
    Session run({{"VendorId", "11980"}, {"ProductId", c.product}, {"Location", "2-1"}, {"DevicePath", "usb:2-1"}, {"Progress", "50"}});
    ASSERT_TRUE(run.StartAndWait());
    const std::vector<TraceCall> enables = run.folder.Trace("brantle_download_enable_device");
    ASSERT_EQ(enables.size(), c.enables);
    if (c.enables) {
      EXPECT_EQ(enables[0].text, "{\r\n\"path\" : \"usb:2-1\"\r\n}\r\n");
    }
    EXPECT_EQ(run.page.ended, std::vector<bool>{true});
  }
}

// The callback's rules on single texts (the library bound, no download running).
TEST(BrantleEngine, CallbackRules) {
  Callbacks c;
  ProgramFolder& folder = c.folder;
  RecordingPage& page = c.page;
  CBrantleDownloader& engine = c.engine;
  auto enables = [&] { return folder.Trace("brantle_download_enable_device").size(); };
  auto feed = [&](const std::string& text) { c.Feed(text); };
  const std::string located = EngineText({{"locationInfo", "1-4"}, {"path", "usb:1-4"}});

  // Location rule: not before the worker's part is done, never for an offline device, then once
  // until a result with location 1.
  feed(located);
  EXPECT_EQ(enables(), 0u);
  engine.m_bDownloadRequested = 1;
  feed(EngineText({{"locationInfo", "1-4"}, {"path", "usb:1-4"}, {"status", "OFFLINE"}}));
  EXPECT_EQ(enables(), 0u);
  feed(located);
  ASSERT_EQ(enables(), 1u);
  EXPECT_EQ(folder.Trace("brantle_download_enable_device")[0].text, "{\n\"path\" : \"usb:1-4\"\n}");
  feed(located);
  EXPECT_EQ(enables(), 1u);
  feed(EngineText({{"locationInfo", "1-4"}, {"path", "usb:1-4"}, {"status", "Succeeded"}}));  // small letters count
  EXPECT_EQ(page.ended.back(), true);
  EXPECT_EQ(page.statuses.back(), L"DOWNLOAD SUCCEEDED\n");
  const size_t afterResult = enables();
  feed(located);
  EXPECT_EQ(enables(), afterResult + 1);

  // Progress and status.
  feed(EngineText({{"progress", 37}, {"status", "DOWNLOADING"}}));
  EXPECT_EQ(page.progress.back(), 370);
  EXPECT_EQ(page.statuses.back(), L"DOWNLOAD... 37%");

  // Keys inside another member's value are not members: a path naming a status, a progress and
  // an event is only a path.
  const size_t rows = page.rows.size(), statuses = page.statuses.size(), progress = page.progress.size();
  const size_t ended = page.ended.size();
  feed(EngineText({{"path", "x\", \"status\" : \"FAILED\", \"progress\" : 99, \"event\" : 1,"}, {"locationInfo", "3"}}));
  EXPECT_EQ(page.rows.size(), rows + 1);  // the text itself
  EXPECT_EQ(page.statuses.size(), statuses);
  EXPECT_EQ(page.progress.size(), progress);
  EXPECT_EQ(page.ended.size(), ended);
  EXPECT_EQ(folder.Trace("brantle_download_start").size(), 0u);

  // An unknown event has no line.
  feed(EngineText({{"event", 4}}));
  EXPECT_EQ(page.rows.size(), rows + 2);

  // Event 1: the text, its name, the text again, and the options go to the engine.
  const std::string e1 = EngineText({{"event", 1}});
  feed(e1);
  ASSERT_GE(page.rows.size(), 3u);
  EXPECT_EQ(Narrow(page.rows[page.rows.size() - 3]), e1);
  EXPECT_EQ(page.rows[page.rows.size() - 2], L"### BRANTLE_EVENT_DOWNLOAD_INIT ###\n");
  EXPECT_EQ(Narrow(page.rows.back()), e1);
  ASSERT_EQ(folder.Trace("brantle_download_start").size(), 1u);
  EXPECT_EQ(folder.Trace("brantle_download_start")[0].text, engine.Build_Options_Text());

  // A new device without a product id is not enabled.
  const size_t before = enables();
  feed(EngineText({{"event", 5}, {"vendorId", 1}, {"locationInfo", "2"}, {"path", "usb:2"}}));
  EXPECT_EQ(enables(), before);
  EXPECT_EQ(page.statuses.back(), L"Start DOWNLOAD\n");
}

// A text that is not JSON (a path with single backslashes, a missing brace) is read by searching
// it for the keys: its event, progress, location and path act as in a JSON text.
TEST(BrantleEngine, TextsThatAreNotJsonAreReadByTheirKeys) {
  Callbacks c;
  const ProgramFolder& folder = c.folder;
  const RecordingPage& page = c.page;
  c.engine.m_bDownloadRequested = 1;
  auto feed = [&](const std::string& text) { c.Feed(text); };

  // Event 1 with a progress: the bar, the event's lines and the options.
  const std::string init = "\"progress\" : 5, \"event\" : 1, not json";
  feed(init);
  EXPECT_EQ(page.progress, std::vector<int>{50});
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[1], L"### BRANTLE_EVENT_DOWNLOAD_INIT ###\n");
  EXPECT_EQ(Narrow(page.rows[2]), init);
  ASSERT_EQ(folder.Trace("brantle_download_start").size(), 1u);

  // A new device whose path has single backslashes: enabled with the path as the engine wrote it.
  feed("{\r\n\"event\" : 5,\r\n\"vendorId\" : 1,\r\n\"productId\" : 2,\r\n\"locationInfo\" : \"2-1\",\r\n"
       "\"path\" : \"\\\\.\\COM3\"\r\n}\r\n");
  std::vector<TraceCall> enables = folder.Trace("brantle_download_enable_device");
  ASSERT_EQ(enables.size(), 1u);
  EXPECT_EQ(enables[0].text, "{\r\n\"path\" : \"\\\\.\\COM3\"\r\n}\r\n");
  EXPECT_EQ(page.statuses.back(), L"Start DOWNLOAD\n");

  // Location 1 enables by the location rule; a status result ends the download.
  feed("{\"locationInfo\" : \"1-3\", \"path\" : \"C:\\dev\", \"status\" : \"succeeded\"");
  enables = folder.Trace("brantle_download_enable_device");
  ASSERT_EQ(enables.size(), 2u);
  EXPECT_EQ(enables[1].text, "{\n\"path\" : \"C:\\dev\"\n}");
  EXPECT_EQ(page.statuses.back(), L"DOWNLOAD SUCCEEDED\n");
  EXPECT_EQ(page.ended, std::vector<bool>{true});
}

// Numbers outside the range of their field refuse the whole event: the text is logged, the debug
// log says why, and nothing else happens.
TEST(BrantleEngine, NumbersOutOfRangeRefuseTheEvent) {
  Callbacks c;
  const ProgramFolder& folder = c.folder;
  const RecordingPage& page = c.page;
  c.engine.m_bDownloadRequested = 1;
  std::vector<CString> debug;
  platform::DebugLogSink previous = platform::SetDebugLogSink([&](const CString& line) { debug.push_back(line); });
  for (const char* text : {"{\"event\":9e22}", "{\"progress\":9223372036854775807}", "{\"locationInfo\":1e300,\"path\":\"x\"}",
                           "{\"event\":1,\"progress\":-9223372036854775808,\"status\":\"FAILED\"}",
                           "{\"event\":5,\"vendorId\":1,\"productId\":18446744073709551615,\"path\":\"x\"}",
                           "{\"locationInfo\":\"99999999999999999999-1\",\"path\":\"x\"}",
                           "\"progress\" : 99999999999999999999, \"event\" : 1, not json",
                           "\"event\" : 1, \"locationInfo\" : \"99999999999999999999\", \"path\" : x, not json"}) {
    SCOPED_TRACE(text);
    const size_t rows = page.rows.size();
    debug.clear();
    c.Feed(text);
    ASSERT_EQ(page.rows.size(), rows + 1);
    EXPECT_EQ(Narrow(page.rows.back()), text);
    EXPECT_EQ(debug.size(), 1u);
  }
  platform::SetDebugLogSink(previous);
  EXPECT_TRUE(page.progress.empty());
  EXPECT_TRUE(page.statuses.empty());
  EXPECT_TRUE(page.ended.empty());
  EXPECT_TRUE(folder.Trace("brantle_download_start").empty());
  EXPECT_TRUE(folder.Trace("brantle_download_enable_device").empty());
}

TEST(BrantleEngine, RefusedPackageExitsTheEngine) {
  Session run(std::map<std::string, std::string>{{"InitResult", "-5"}});
  ASSERT_EQ(run.engine.LoadBrantleLibrary(), 1);
  EXPECT_FALSE(run.engine.Run());
  EXPECT_FALSE(run.engine.LastError().IsEmpty());
  EXPECT_EQ(run.folder.Trace("brantle_engine_exit").size(), 1u);
  // A later Start does not initialise the engine again.
  EXPECT_EQ(run.engine.StartBrantleDownload(), -1);
  EXPECT_EQ(run.folder.Trace("brantle_engine_init").size(), 1u);
  EXPECT_TRUE(run.page.rows.empty());
}

TEST(BrantleEngine, WithoutTheLibraryEveryStartShowsTheBoxAndCallsNothing) {
  ProgramFolder folder(false);
  std::vector<CString> boxes;
  platform::MessageBoxHandler previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  CBrantleDownloader engine;
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(engine.LoadBrantleLibrary(), 0);
    EXPECT_FALSE(engine.Run());
  }
  platform::SetMessageBoxHandler(previous);
  const CString box = L"Can't Load Library " + folder.windows() + L"\\Brantle.dll!";
  EXPECT_EQ(boxes, (std::vector<CString>{box, box}));
  EXPECT_TRUE(folder.Trace().empty());
}

// The page's Stop while the engine waits for a device that is never enabled.
TEST(BrantleEngine, StopEndsARunningDownload) {
  Session run({{"VendorId", "1"}, {"ProductId", "2"}, {"Location", "2-1"}, {"DevicePath", "usb:other"}});
  ASSERT_EQ(run.engine.LoadBrantleLibrary(), 1);
  ASSERT_TRUE(run.engine.Run());
  ASSERT_TRUE(run.page.WaitFor(run.engine, [&] { return !run.folder.Trace("brantle_download_enable_device").empty(); }));
  run.engine.RequestStop();
  EXPECT_EQ(run.folder.Trace("brantle_download_stop").size(), 1u);
  EXPECT_EQ(run.folder.Trace("brantle_engine_unregister_cb").size(), 1u);
  EXPECT_TRUE(run.page.ended.empty());
}

// Before the page exists (or after it is gone) the callback logs nothing and queues nothing.
TEST(BrantleEngine, WithoutThePageNothingIsLoggedOrQueued) {
  ProgramFolder folder;
  CBrantleDownloader engine;
  ASSERT_EQ(engine.LoadBrantleLibrary(), 1);
  CBrantleDownloader::BrantleEventCallback(
      EngineText({{"event", 6}, {"locationInfo", "1-1"}, {"progress", 100}, {"status", "SUCCEEDED"}}).c_str());
  RecordingPage page;
  engine.ApplyPageUpdates(page);
  EXPECT_TRUE(page.rows.empty());
  EXPECT_TRUE(page.progress.empty());
  EXPECT_TRUE(page.statuses.empty());
  EXPECT_TRUE(page.ended.empty());
  EXPECT_EQ(ReadText(folder.native() + "/TestLog.txt"), "");
  EXPECT_TRUE(folder.Trace("brantle_download_stop").empty());
}
