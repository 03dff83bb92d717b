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

Outcome Jq(const std::vector<std::string>& options, const std::string& filter, const std::string& file) {
  std::vector<std::string> argv{"jq"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(filter);
  argv.push_back(file);
  Outcome out = RunTool(argv);
  while (!out.output.empty() && out.output.back() == '\n') out.output.pop_back();
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool RecordingPage::DeliverPost(UINT message, WPARAM wparam, LPARAM) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message == WM_DL_BRANTLE_UPDATE) {
    ++posts_;
    postThreads_.insert(std::this_thread::get_id());
    if (wparam != 1) badPortIndex_ = static_cast<int>(wparam);
  }
  posted_.notify_all();
  return true;
}

bool RecordingPage::WaitFor(CBrantleDownloader& engine, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    engine.ApplyPageUpdates(*this);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

int RecordingPage::posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

std::set<std::thread::id> RecordingPage::postThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return postThreads_;
}

int RecordingPage::badPortIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badPortIndex_;
}

ProgramFolder::ProgramFolder(bool withLibrary) {
  native_ = platform::NativePath(platform::MakeTempFolder(L"brantle"));
  platform::SetProgramFolder(CString(platform::Utf8ToWide(native_).c_str()));
  if (withLibrary) WriteText(native_ + "/libBrantle.so", ReadText(std::string(SUITE_OUT_DIR) + "/libBrantle.so"));
  setenv("BRANTLE_SCENARIO", (native_ + "/Brantle.ini").c_str(), 1);
  setenv("BRANTLE_TRACE", (native_ + "/BrantleTrace.txt").c_str(), 1);
}

ProgramFolder::~ProgramFolder() {
  platform::SetProgramFolder(L"");
  platform::RemoveTree(windows());
}

CString ProgramFolder::windows() const { return CString(platform::Utf8ToWide(native_).c_str()); }

void ProgramFolder::SetScenario(const std::map<std::string, std::string>& keys) const {
  std::string text;
  for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
  WriteText(native_ + "/Brantle.ini", text);
}

std::vector<TraceCall> ProgramFolder::Trace() const {
  std::vector<TraceCall> calls;
  std::stringstream lines(ReadText(native_ + "/BrantleTrace.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    TraceCall call;
    call.call = record.value("call", "");
    if (record.contains("text")) {
      call.text = record["text"].get<std::string>();
      call.hasText = true;
    }
    calls.push_back(call);
  }
  return calls;
}

std::vector<TraceCall> ProgramFolder::Trace(const std::string& name) const {
  std::vector<TraceCall> calls;
  for (const TraceCall& call : Trace())
    if (call.call == name) calls.push_back(call);
  return calls;
}

void ProgramFolder::SetSoftwarePath(const CString& path) const {
  WritePrivateProfileString(L"SETTING", L"SoftwarePath", path.GetString(), (windows() + L"\\Config.ini").GetString());
}

std::string ProgramFolder::MakeZip(const std::string& name, const std::map<std::string, std::string>& files) const {
  const std::string staging = native_ + "/staging-" + name;
  mkdir(staging.c_str(), 0700);
  std::vector<std::string> argv{"zip", "-q", "-X", native_ + "/" + name};
  for (const auto& [file, content] : files) {
    WriteText(staging + "/" + file, content);
    argv.push_back(file);
  }
  RunTool(argv, staging);
  return native_ + "/" + name;
}

std::string DownloadJson(const std::vector<std::pair<std::string, int>>& partitions) {
  std::string text = "{\r\n  \"version\": \"1.0\",\r\n  \"partitions\": [\r\n";
  for (size_t i = 0; i < partitions.size(); ++i) {
    const auto& [name, group] = partitions[i];
    text += "    {\"group\": \"" + std::to_string(group) + "\", \"name\": \"" + name + "\", \"file\": \"" + name +
            ".bin\"}";
    text += i + 1 < partitions.size() ? ",\r\n" : "\r\n";
  }
  return text + "  ]\r\n}\r\n";
}

}  // namespace brantletest
