// Test support for the Brantle road: a program folder with the Brantle engine library beside it,
// its scenario and trace, packages made with zip, jq over JSON texts, and a page that records
// what the engine's callback gives it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/brantle_downloader.h"
#include "platform/message.h"

namespace brantletest {

struct Outcome {
  int exitCode = -1;
  std::string output;
};
// Runs an outside program (argument vector) in `folder`.
Outcome RunTool(const std::vector<std::string>& argv, const std::string& folder = {});
// jq with `filter` over a file; its output without the last line end.
Outcome Jq(const std::vector<std::string>& options, const std::string& filter, const std::string& file);

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// One call the engine library saw, with the text it was given.
struct TraceCall {
  std::string call;
  std::string text;
  bool hasText = false;
};

// The page as the engine's callback drives it: rows, bar, status texts and ended downloads.
class RecordingPage : public platform::MessageTarget, public CBrantlePage {
 public:
  ~RecordingPage() override { Retire(); }
  LRESULT DeliverSend(UINT, WPARAM, LPARAM) override { return 0; }
  bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) override;
  void AddLogLine(const CString& text) override {
    rows.push_back(text);
    pageThreads.insert(std::this_thread::get_id());
  }
  void SetProgressPos(int pos) override {
    progress.push_back(pos);
    pageThreads.insert(std::this_thread::get_id());
  }
  void ShowStatusText(const CString& text) override {
    statuses.push_back(text);
    pageThreads.insert(std::this_thread::get_id());
  }
  void DownloadEnded(bool succeeded) override {
    ended.push_back(succeeded);
    pageThreads.insert(std::this_thread::get_id());
  }
  // Takes the engine's changes as the page's thread would, until `done` or about 20 s.
  bool WaitFor(CBrantleDownloader& engine, const std::function<bool()>& done);
  int posts() const;
  int badPortIndex() const;
  // The threads that posted to the page.
  std::set<std::thread::id> postThreads() const;

  std::vector<CString> rows;
  std::vector<int> progress;
  std::vector<CString> statuses;
  std::vector<bool> ended;
  // The threads the page's changes were made on.
  std::set<std::thread::id> pageThreads;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  int posts_ = 0;
  int badPortIndex_ = 0;
  std::set<std::thread::id> postThreads_;
};

// The engine library beside the program in `programFolder` (native), its scenario
// (Brantle.ini) and trace (BrantleTrace.txt) in that folder.
void InstallBrantle(const std::string& programFolder);
// Scenario lines "Key=Value" of the engine library in `programFolder`.
void WriteScenario(const std::string& programFolder, const std::map<std::string, std::string>& keys);
// The calls the engine library traced in `programFolder`, all or those of one entry point.
std::vector<TraceCall> ReadTrace(const std::string& programFolder, const std::string& call = {});

// A program folder of its own with libBrantle.so beside it (unless `withLibrary` is false), the
// engine's scenario and trace files in it, and Config.ini.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool withLibrary = true);
  ~ProgramFolder();
  const std::string& native() const { return native_; }
  CString windows() const;
  // Scenario lines "Key=Value" of the engine library.
  void SetScenario(const std::map<std::string, std::string>& keys) const;
  std::vector<TraceCall> Trace() const;
  std::vector<TraceCall> Trace(const std::string& call) const;
  // Config.ini [SETTING] SoftwarePath.
  void SetSoftwarePath(const CString& path) const;
  // A .zip made with zip from `files` (name -> content) in a staging folder below this one.
  std::string MakeZip(const std::string& name, const std::map<std::string, std::string>& files) const;

 private:
  std::string native_;
};

// A .zip made with zip from `files` (name -> content) in a staging folder below `folder`.
std::string MakeZip(const std::string& folder, const std::string& name, const std::map<std::string, std::string>& files);
// An event text as the engine library writes it: one member a line, CR LF.
std::string EngineText(const nlohmann::ordered_json& members);
// The rows (and TestLog.txt lines) of a run of one device whose download reports `progress`
// and ends with `result`, in the engine library's texts.
std::vector<std::string> RunRows(const std::string& package, long vendor, long product, const std::string& location,
                                 const std::string& path, const std::vector<int>& progress, const std::string& result);

// download.json with the partitions (name, group) in order.
std::string DownloadJson(const std::vector<std::pair<std::string, int>>& partitions);

}  // namespace brantletest
