/*
 * Finds other programs and runs them, either waiting with their output captured or detached. Both
 * ways go through Spawn, which resolves the program, merges the environment and starts the child
 * in its own process group. RunProcess then loops over the output pipe, the child's exit, the time
 * limit and the stop callback, and returns once the child has been reaped. Its callbacks run on
 * the calling thread, so a slow one holds up the loop. StartDetached leaves the reaping to a
 * background thread.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/utf.h"

extern char** environ;

namespace platform {
namespace {

bool IsExecutable(const std::string& p) {
  struct stat st;
  // Folders can pass the X_OK test too, so the file type is checked as well.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The pointers lead into v, which must outlive them unchanged. The closing null marks the end of
// the list for posix_spawn.
std::vector<char*> CArgs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with stdout+stderr on `outFd` (or /dev/null when -1); returns the pid or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& workingFolder,
            const std::vector<std::string>& extraEnv, int outFd, std::string& error) {
  if (argv.empty() || argv[0].empty()) {
    error = "no program given";
    return -1;
  }
  std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    error = "program not found: " + argv[0];
    return -1;
  }
  // A copy gives the writable strings posix_spawn takes. argv[0] stays as the caller wrote it,
  // though the resolved path is what runs.
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& x : extraEnv) {
    size_t eq = x.find('=');
    std::string name = x.substr(0, eq);
    for (auto it = env.begin(); it != env.end();) {
      // Comparing with the "=" included keeps PATH from also removing PATHEXT. Old entries must
      // go, since a lookup in the child could find them before the new one.
      if (it->compare(0, name.size() + 1, name + "=") == 0) it = env.erase(it);
      else ++it;
    }
    env.push_back(x);
  }
  auto cargs = CArgs(args);
  auto cenv = CArgs(env);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // dup2 leaves the copies without close-on-exec, so 1 and 2 stay open in the child while the
    // pipe's original descriptors close.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, outFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&fa, workingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child gets its own process group, so a time-out ends it and whatever it started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t def;
  sigemptyset(&def);
  // Ignored signals and the signal mask survive an exec. Resetting both keeps the child from
  // inheriting the caller's settings.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    error = "cannot start " + program + ": " + strerror(rc);
    return -1;
  }
  return pid;
}

// Call this only before the child is reaped, as its number could later belong to another process.
void KillChild(pid_t pid) {
  // Only our own child and its process group, which we made for it.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  std::string n = name;
  // A name with a separator is a path and is not searched for in other folders.
  if (n.find('/') != std::string::npos || n.find('\\') != std::string::npos) {
    std::string p = NativePathA(n);
    if (IsExecutable(p)) return p;
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".exe") == 0) {
      p = NativePathA(n.substr(0, n.size() - 4));
      if (IsExecutable(p)) return p;
    }
    return {};
  }
  std::vector<std::string> names{n};
  // "tool.exe" is tried as written first, then as "tool". In each folder both names are tried
  // before the next folder.
  if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".exe") == 0) names.push_back(n.substr(0, n.size() - 4));
  std::string folder = WideToUtf8(ProgramFolder().view());
  for (const auto& x : names) {
    std::string p = NativePathA(folder + "/" + x);
    if (IsExecutable(p)) return p;
  }
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= dirs.size()) {
    size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    std::string d = dirs.substr(i, j - i);
    // Empty PATH entries are skipped, not taken as the current folder.
    if (!d.empty())
      for (const auto& x : names) {
        // Joined without NativePathA, so letter case counts here, unlike in the program folder.
        std::string p = d + "/" + x;
        if (IsExecutable(p)) return p;
      }
    i = j + 1;
  }
  return {};
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int fds[2];
  // O_CLOEXEC keeps a program started meanwhile by another thread from inheriting the write end
  // and delaying end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + strerror(errno);
    result.pipeFailed = true;
    return result;
  }
  pid_t pid = Spawn(argv, options.workingFolder, options.environment, fds[1], result.error);
  // The parent's copy must be closed, or the read would not see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;
  if (options.onStarted) options.onStarted();
  const uint64_t start = NowMs();
  bool eof = false, exited = false, killed = false;
  int status = 0;
  uint64_t exited_at = 0;
  char buf[4096];
  for (;;) {
    if (!eof) {
      pollfd p{fds[0], POLLIN, 0};
      // Waits at most 20 ms, so a silent child does not hold up the checks below.
      int r = poll(&p, 1, 20);
      if (r > 0) {
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n > 0) {
          std::string chunk(buf, static_cast<size_t>(n));
          if (options.keepOutput) result.output += chunk;
          if (options.onOutput) options.onOutput(chunk);
          continue;
        }
        // Zero bytes is end of file; an interrupted or empty read is tried again, and other errors
        // end the reading.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) eof = true;
      }
    } else if (!exited) {
      // With the pipe finished there is no poll to wait in, so this keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A match reaps the child, so exited must stop any further wait or kill on this pid.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      exited_at = NowMs();
    }
    if (exited && eof) break;
    // Something the child left running may keep the pipe open: stop reading soon after it ends
    // (200 real milliseconds).
    if (exited && static_cast<double>(NowMs() - exited_at) > 200 * ClockScale()) break;
    // After a kill the loop goes on, to collect the exit status and remaining output.
    if (!killed && !exited) {
      // A negative limit means none; 0 is already reached at the first check.
      if (options.timeoutMs >= 0 && NowMs() - start >= static_cast<uint64_t>(options.timeoutMs)) {
        result.timedOut = true;
        KillChild(pid);
        killed = true;
      } else if (options.shouldStop && options.shouldStop()) {
        result.stopped = true;
        KillChild(pid);
        killed = true;
      }
    }
  }
  close(fds[0]);
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by a signal has no exit code, so -1 stands in and the signal number is kept
    // apart.
    result.signal = WTERMSIG(status);
    result.exitCode = -1;
  }
  if (result.timedOut) result.error = "time limit reached; the program was stopped";
  return result;
}

// True means the program was started, not that it succeeded.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder) {
  std::string error;
  pid_t pid = Spawn(argv, workingFolder, {}, -1, error);
  if (pid < 0) return false;
  // An ended child stays a zombie until someone waits for it. The pid is captured by value because
  // the thread outlives this call.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
