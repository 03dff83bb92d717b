/*
 * Runs an external 7-Zip program and judges success by the text it prints. The extract, compress
 * and free-form entry points only build argument lists; one shared runner finds the tool, starts
 * it, gathers the end of its output and searches that for the verdict. A lock held for the whole
 * run lets one 7-Zip at a time work for this process.
 */
#include "plinthor/util/sevenzip.h"

#include <atomic>
#include <mutex>

#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

constexpr int kDefaultLimitMs = 3000000;
// Atomic because the setter does not take the run lock; a run reads it once, so a change affects
// later runs.
std::atomic<int> g_limitMs{kDefaultLimitMs};
std::mutex g_sevenZipLock;

// The verdict lines come last: the test looks at the output's tail.
constexpr size_t kTailBytes = 64 * 1024;

enum class Runner { Extract, Compress, Command };

bool Run(Runner kind, std::vector<std::string> args, const std::wstring& archive) {
  std::lock_guard lock(g_sevenZipLock);
  std::string tool = plinthor::FindSevenZip();
  if (tool.empty()) {
    MessageBoxPrintf(kind == Runner::Extract ? L"there is no 7z.exe, please check" : L"there is no 7z.exe , please check");
    return false;
  }
  args.insert(args.begin(), tool);
  platform::ProcessOptions options;
  options.timeoutMs = g_limitMs.load();
  options.keepOutput = false;
  std::string tail;
  options.onOutput = [&tail](const std::string& chunk) {
    tail += chunk;
    // Cutting only past 128 KiB, back to 64 KiB, avoids shifting the string on every chunk.
    if (tail.size() > 2 * kTailBytes) tail.erase(0, tail.size() - kTailBytes);
  };
  if (kind == Runner::Compress) {
    options.onStarted = [&archive] { PrintStdout(L"\n7z is compressing files to %s, please waiting...\n", archive.c_str()); };
  }
  platform::ProcessResult result = platform::RunProcess(args, options);
  if (result.pipeFailed) {
    MessageBoxPrintf(L"Create pipe unsuccessfully!");
    return false;
  }
  if (!result.started) {
    PrintLog(L"CreateProcess to compress file failed.\n");
    return false;
  }
  // A timeout does not settle the result: the text gathered so far is still searched.
  if (result.timedOut) PrintStdout(L"Terminate 7z.exe Process\n");
  std::wstring text = platform::OutsideTextToWide(tail);
  if (text.find(L"Everything is Ok") != std::wstring::npos) {
    if (kind == Runner::Compress) PrintStdout(L"\nCompress file successfully.\n");
    return true;
  }
  if (kind == Runner::Command) MessageBoxPrintf(L"7z file is damaged, or wrong network type!");
  else PrintLog(L"Compress file failes since 7Z run failed\n");
  return false;
}

}  // namespace

namespace plinthor {

// Zero or a negative value restores the default of 3000000 ms, which is 50 minutes.
void SetSevenZipTimeLimitMs(int ms) { g_limitMs = ms > 0 ? ms : kDefaultLimitMs; }

std::string FindSevenZip() {
  std::string tool = platform::FindProgram("7z.exe");
  if (tool.empty()) tool = platform::FindProgram("7zz");
  return tool;
}

}  // namespace plinthor

bool RunSevenZipExtract(const std::wstring& archive, const std::wstring& outputFolder) {
  // "e" extracts without the stored folders; "-y" answers every question with yes; "-spd" takes
  // names literally (a '*' or '?' in a path would otherwise pick other archives or files); "--"
  // ends the switches, so a name beginning with '-' stays a name.
  return Run(Runner::Extract,
             {"e", "-y", "-spd", "-o" + plinthor::NativeFilePath(outputFolder), "--", plinthor::NativeFilePath(archive)},
             archive);
}

// "-mx1" picks the fastest compression. The archive must precede the source, as 7-Zip takes the
// first name as the archive.
bool RunSevenZipCompress(const std::wstring& source, const std::wstring& archive) {
  return Run(Runner::Compress,
             {"a", "-mx1", "-spd", "--", plinthor::NativeFilePath(archive), plinthor::NativeFilePath(source)}, archive);
}

// Arguments pass through without path mapping or added switches, so the caller supplies native
// paths and any "-y".
bool RunSevenZipCommand(const std::vector<std::wstring>& arguments) {
  std::vector<std::string> args;
  for (const std::wstring& a : arguments) args.push_back(platform::WideToUtf8(a));
  return Run(Runner::Command, args, std::wstring());
}
