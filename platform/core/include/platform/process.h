// Child processes: started from an argument vector (posix_spawn, never a shell), output read
// through a pipe while waiting, a time limit on the platform clock after which our own child
// (and only it, by its process id) is killed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  // Working folder of the child (native path); empty: ours.
  std::string workingFolder;
  // Scaled milliseconds before the child is killed; negative: no limit.
  int timeoutMs = -1;
  // Called with each chunk of stdout+stderr as it arrives (on the waiting thread).
  std::function<void(const std::string& chunk)> onOutput;
  // Extra environment entries "NAME=value" added to ours.
  std::vector<std::string> environment;
  // Keep the whole output in ProcessResult::output.
  bool keepOutput = true;
  // Polled while waiting; when it returns true the child is killed (a stop flag).
  std::function<bool()> shouldStop;
  // Called once the child has started, before its output is read.
  std::function<void()> onStarted;
};

struct ProcessResult {
  bool started = false;   // false: the program could not be started (error says why)
  bool pipeFailed = false;  // not started because its output pipe could not be made
  bool timedOut = false;  // killed because of the time limit
  bool stopped = false;   // killed because shouldStop asked
  int exitCode = -1;      // exit status; -1 when killed by a signal or not started
  int signal = 0;         // the signal that ended it, 0 if none
  std::string output;     // stdout and stderr, interleaved as written
  std::string error;
};

// argv[0] is the program: an absolute path, or a name looked up with FindProgram.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Starts a program without waiting (ShellExecute); its output goes nowhere. The child is reaped.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder = {});
// The native path of a program: beside the program (ProgramFolder) first, then on PATH; a name
// with ".exe" names the program without it. Empty when not found.
std::string FindProgram(const std::string& name);

}  // namespace platform
