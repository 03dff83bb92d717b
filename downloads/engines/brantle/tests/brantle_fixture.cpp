/*
 * Gives the engine tests a temporary program folder, runs the engine library from it and collects
 * what the library and the page were told. A scenario goes out through Brantle.ini and the
 * library's calls come back as JSON lines in BrantleTrace.txt, both files named by environment
 * variables. Those variables and the program folder are process-wide, so the ProgramFolder made
 * last is the one in force. RecordingPage counts posts under its mutex and wakes the test's
 * thread, which applies the queued updates itself. The text builders at the end produce the
 * engine's texts and expected rows byte for byte.
 */
#include "brantle_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace brantletest {

Outcome RunTool(const std::vector<std::string>& argv, const std::string& folder) {
  platform::ProcessOptions options;
  options.workingFolder = folder;
  options.timeoutMs = 60000;
  const platform::ProcessResult result = platform::RunProcess(argv, options);
  return {result.exitCode, result.output};
}

// Options come first, then the filter, then the file. Line ends at the end of the output are
// dropped, so a test can compare with true and not with true plus a newline.
Outcome Jq(const std::vector<std::string>& options, const std::string& filter, const std::string& file) {
  std::vector<std::string> argv{"jq"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(filter);
  argv.push_back(file);
  Outcome out = RunTool(argv);
  while (!out.output.empty() && out.output.back() == '\n') out.output.pop_back();
  return out;
}

// A file that cannot be opened reads as an empty string, so a trace not yet written means no
// calls. Binary mode keeps CR LF as it stands.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The stream closes on return, so a tool started next finds the text on
// disk.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// May run on the engine's thread, so it only notes the post under the lock and leaves the page's
// changes to WaitFor.
bool RecordingPage::DeliverPost(UINT message, WPARAM wparam, LPARAM) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message == WM_DL_BRANTLE_UPDATE) {
    ++posts_;
    postThreads_.insert(std::this_thread::get_id());
    // The tests register the page with port index 1, so any other index is kept for them to find.
    if (wparam != 1) badPortIndex_ = static_cast<int>(wparam);
  }
  posted_.notify_all();
  return true;
}

// Updates are applied before the condition is tested, and the condition before the deadline, so
// what the last round brought still counts. The mutex is free during both, because done may call
// posts() or another getter that locks it.
bool RecordingPage::WaitFor(CBrantleDownloader& engine, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    engine.ApplyPageUpdates(*this);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait is short because a notification can arrive just before it begins, and because some
    // conditions, such as a new line in the trace file, come with no post at all.
    posted_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

int RecordingPage::posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

// Hands out a copy, since the engine's thread may still be adding to the set.
std::set<std::thread::id> RecordingPage::postThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return postThreads_;
}

int RecordingPage::badPortIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badPortIndex_;
}

// The library is copied because the engine loads it from the program folder. The last argument of
// setenv overwrites the values left by an earlier test.
void InstallBrantle(const std::string& programFolder) {
  WriteText(programFolder + "/libBrantle.so", ReadText(std::string(SUITE_OUT_DIR) + "/libBrantle.so"));
  setenv("BRANTLE_SCENARIO", (programFolder + "/Brantle.ini").c_str(), 1);
  setenv("BRANTLE_TRACE", (programFolder + "/BrantleTrace.txt").c_str(), 1);
}

// The file is written whole, so keys of the previous scenario do not carry over: {"Progress",
// "50"} alone leaves the single line Progress=50.
void WriteScenario(const std::string& programFolder, const std::map<std::string, std::string>& keys) {
  std::string text;
  for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
  WriteText(programFolder + "/Brantle.ini", text);
}

std::vector<TraceCall> ReadTrace(const std::string& programFolder, const std::string& name) {
  std::vector<TraceCall> calls;
  std::stringstream lines(ReadText(programFolder + "/BrantleTrace.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    // With false as the last argument a bad line gives a discarded value and no exception. It is
    // then skipped, as can happen to a line still being written.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    TraceCall call;
    call.call = record.value("call", "");
    if (record.contains("text")) {
      call.text = record["text"].get<std::string>();
      // Tells a call with an empty text from a call that had none.
      call.hasText = true;
    }
    // An empty name takes every call, in the order of the trace.
    if (name.empty() || call.call == name) calls.push_back(call);
  }
  return calls;
}

ProgramFolder::ProgramFolder(bool withLibrary) {
  native_ = platform::NativePath(platform::MakeTempFolder(L"brantle"));
  platform::SetProgramFolder(CString(platform::Utf8ToWide(native_).c_str()));
  if (withLibrary) {
    InstallBrantle(native_);
  } else {
    // Set without the library too, or the variables would still name the folder of an earlier
    // test.
    setenv("BRANTLE_SCENARIO", (native_ + "/Brantle.ini").c_str(), 1);
    setenv("BRANTLE_TRACE", (native_ + "/BrantleTrace.txt").c_str(), 1);
  }
}

// windows() is built from native_, so it still names the right folder after the reset. Session and
// Callbacks declare their folder first, so it goes last, after the engine and the page.
ProgramFolder::~ProgramFolder() {
  platform::SetProgramFolder(L"");
  platform::RemoveTree(windows());
}

CString ProgramFolder::windows() const { return CString(platform::Utf8ToWide(native_).c_str()); }

void ProgramFolder::SetScenario(const std::map<std::string, std::string>& keys) const { WriteScenario(native_, keys); }

std::vector<TraceCall> ProgramFolder::Trace() const { return ReadTrace(native_); }

std::vector<TraceCall> ProgramFolder::Trace(const std::string& name) const { return ReadTrace(native_, name); }

// The same file and key that Unpack_Package reads.
void ProgramFolder::SetSoftwarePath(const CString& path) const {
  WritePrivateProfileString(L"SETTING", L"SoftwarePath", path.GetString(), (windows() + L"\\Config.ini").GetString());
}

std::string MakeZip(const std::string& folder, const std::string& name, const std::map<std::string, std::string>& files) {
  const std::string staging = folder + "/staging-" + name;
  mkdir(staging.c_str(), 0700);
  // zip runs inside the staging folder and gets bare names, so the entry is download.json and not
  // a path through staging-pkg.zip. -X leaves out extra file attributes.
  std::vector<std::string> argv{"zip", "-q", "-X", folder + "/" + name};
  for (const auto& [file, content] : files) {
    WriteText(staging + "/" + file, content);
    argv.push_back(file);
  }
  RunTool(argv, staging);
  return folder + "/" + name;
}

std::string ProgramFolder::MakeZip(const std::string& name, const std::map<std::string, std::string>& files) const {
  return brantletest::MakeZip(native_, name, files);
}

// The ordered type keeps the members as given, and the spacing is written by hand because dump()
// of the whole would drop it. One member, event 1, gives an opening brace, "event" : 1 and a
// closing brace, each ending in CR LF.
std::string EngineText(const nlohmann::ordered_json& members) {
  std::string text = "{\r\n";
  size_t i = 0;
  for (const auto& [key, value] : members.items())
    text += nlohmann::json(key).dump() + " : " + value.dump() + (++i < members.size() ? ",\r\n" : "\r\n");
  return text + "}\r\n";
}

// An event's text comes first and its name after it. Event 1 repeats its text after the name, and
// the result line stands between the last text and its name. With progress {37} and SUCCEEDED that
// makes 7 + 2 + 3 = 12 rows.
std::vector<std::string> RunRows(const std::string& package, long vendor, long product, const std::string& location,
                                 const std::string& path, const std::vector<int>& progress, const std::string& result) {
  const std::string e1 = EngineText({{"event", 1}, {"package", package}});
  std::vector<std::string> rows = {e1, "### BRANTLE_EVENT_DOWNLOAD_INIT ###\n", e1, EngineText({{"event", 2}}),
                                   "### BRANTLE_EVENT_DOWNLOAD_START ###\n",
                                   EngineText({{"event", 5}, {"vendorId", vendor}, {"productId", product},
                                               {"locationInfo", location}, {"path", path}, {"status", "ONLINE"}}),
                                   "### BRANTLE_EVENT_DEVICE_NEW ###\n"};
  for (int p : progress) {
    rows.push_back(EngineText({{"event", 6}, {"locationInfo", location}, {"path", path}, {"progress", p}, {"status", "DOWNLOADING"}}));
    rows.push_back("### BRANTLE_EVENT_DEVICE_CHANGE ###\n");
  }
  // Success reports 100, while a failure repeats the last progress: {10, 20} with FAILED gives 20,
  // and an empty list gives 0.
  const int last = result == "SUCCEEDED" ? 100 : (progress.empty() ? 0 : progress.back());
  rows.push_back(EngineText({{"event", 6}, {"locationInfo", location}, {"path", path}, {"progress", last}, {"status", result}}));
  rows.push_back(result == "SUCCEEDED" ? "DOWNLOAD SUCCEEDED\n" : "DOWNLOAD FAILED\n");
  rows.push_back("### BRANTLE_EVENT_DEVICE_CHANGE ###\n");
  return rows;
}

std::string DownloadJson(const std::vector<std::pair<std::string, int>>& partitions) {
  std::string text = "{\r\n  \"version\": \"1.0\",\r\n  \"partitions\": [\r\n";
  for (size_t i = 0; i < partitions.size(); ++i) {
    const auto& [name, group] = partitions[i];
    // The group must stand directly before the name, because FindGroups takes the value of the
    // member before it. The file value does not disturb the search, as "nvm.bin" lacks the quote
    // after nvm.
    text += "    {\"group\": \"" + std::to_string(group) + "\", \"name\": \"" + name + "\", \"file\": \"" + name +
            ".bin\"}";
    text += i + 1 < partitions.size() ? ",\r\n" : "\r\n";
  }
  return text + "  ]\r\n}\r\n";
}

}  // namespace brantletest
