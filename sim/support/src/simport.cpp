/*
 * Plays the device end of a serial port on a pseudo-terminal: the harness keeps the master, and a
 * symlink to the slave is listed in ComPorts.ini as the COM port. A pump thread reads what the
 * host writes, paces it when a baud rate is set, and passes it through the fault plan to scripted
 * replies and to a handler or the inbox. Write sends the other way through its own fault plan. m_
 * guards the descriptors, plans, replies and inbox, and is let go before handlers or replies run.
 * The pump must stop before the master closes.
 */
#include "sim/simport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/portdir.h"
#include "sim/simlines.h"
#include "sim/uart_line.h"

extern char** environ;

namespace sim {
namespace {

// ComPorts.ini is shared by every SimPort of the process.
std::mutex& ini_mutex() {
  static std::mutex m;
  return m;
}

CString section_name(int number) {
  CString s;
  s.Format(L"COM%d", number);
  return s;
}

// Runs a program found through PATH and returns what it printed, stdout and stderr together.
// `status` gets the exit code, or -1 when the pipe or the spawn fails or a signal ended the child.
// With stdinFd below 0 the child inherits our stdin.
std::string run_capture(const std::vector<std::string>& argv, int stdinFd, int* status) {
  if (status) *status = -1;
  int pipefd[2];
  // The child keeps only the copies that dup2 makes, which lose the close-on-exec flag; the
  // originals close at its exec.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  // Our own write end has to be closed by now, or the read below would never see end of file.
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(pipefd[0], buf, sizeof buf);
      if (r > 0) {
        out.append(buf, static_cast<size_t>(r));
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    // Waited for only after end of file: a child that prints more than the pipe holds would
    // otherwise block while we wait for it to exit.
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ::close(pipefd[0]);
  return out;
}

using Clock = std::chrono::steady_clock;

// A paced line stands for hardware: the UART and the device answer within microseconds. The
// harness thread that plays them asks for the lowest real-time priority while it paces, so on a
// busy machine it is not held behind other work for milliseconds that no line loses (where the
// system refuses, it runs as before). The host's threads keep their own priority.
void set_line_priority(bool paced) {
  struct sched_param p = {};
  // SCHED_OTHER accepts no priority but 0.
  p.sched_priority = paced ? 1 : 0;
  pthread_setschedparam(pthread_self(), paced ? SCHED_FIFO : SCHED_OTHER, &p);
}

}  // namespace

std::string RunCapture(const std::vector<std::string>& argv, int* status) {
  return run_capture(argv, -1, status);
}

// ---------------------------------------------------------------------------------------------

ScopedProgramFolder::ScopedProgramFolder() {
  path_ = platform::MakeTempFolder(L"simport");
  if (path_.IsEmpty()) throw std::runtime_error("cannot make a temporary program folder");
  platform::SetProgramFolder(path_);
}

ScopedProgramFolder::~ScopedProgramFolder() {
  // The setting is reset before the tree goes, so it does not name a deleted folder.
  platform::SetProgramFolder(L"");
  platform::RemoveTree(path_);
}

std::string ScopedProgramFolder::native() const { return platform::NativePath(path_); }

// ---------------------------------------------------------------------------------------------

SimPort::SimPort(int comNumber, SimPortOptions options) : number_(comNumber), options_(std::move(options)) {
  if (options_.friendlyName.IsEmpty()) options_.friendlyName.Format(L"Sim Serial Port (COM%d)", number_);
  if (options_.folder.empty()) options_.folder = platform::NativePath(platform::ProgramFolder());
  link_ = options_.folder + "/COM" + std::to_string(number_) + ".tty";
  // Set before the port is listed and the pump runs, so the first bytes go to the handler and not
  // to the inbox.
  handler_ = options_.onReceive;
  // The order matters: the link exists before ComPorts.ini names it, and the pump comes last
  // because it copies master_ once when it starts.
  open_pty();
  register_port();
  start_pump();
}

SimPort::~SimPort() {
  // The pump polls its own copy of the master descriptor, so it has to end before close_pty lets
  // that number be reused.
  stop_pump();
  unregister_port();
  close_pty();
}

void SimPort::open_pty() {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) throw std::runtime_error("posix_openpt failed");
  if (grantpt(m) != 0 || unlockpt(m) != 0) {
    ::close(m);
    throw std::runtime_error("grantpt/unlockpt failed");
  }
  char name[128];
  if (ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    throw std::runtime_error("ptsname failed");
  }
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    ::close(m);
    throw std::runtime_error("cannot open the pty slave");
  }
  // Raw from the start, so nothing the far end sends before the port configures the line is
  // echoed or translated.
  struct termios t;
  if (tcgetattr(s, &t) == 0) {
    cfmakeraw(&t);
    // No flow characters until a port sets them, so stty shows what the port chose.
    t.c_cc[VSTART] = _POSIX_VDISABLE;
    t.c_cc[VSTOP] = _POSIX_VDISABLE;
    tcsetattr(s, TCSANOW, &t);
  }
  // A slave descriptor held here keeps the pair up when the host closes the port. Without one, the
  // master reports a hangup while no host has the device open, which is what DeviceOpen and the
  // pump look for.
  if (!options_.holdSlave) {
    ::close(s);  // the settings stay with the pair while the master is open
    s = -1;
  }
  // Non-blocking, so that a full pty gives Write an EAGAIN it can time out on, and the pump's read
  // cannot hang.
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(m_);
    master_ = m;
    slave_ = s;
    slaveName_ = name;
    // The byte counts start over with each pty, so after Return a dropEvery of 3 again drops the
    // third byte. The plans themselves stay.
    sendCount_ = recvCount_ = 0;
  }
  // Set before the link is published, so a host that opens the port at once already finds its
  // lines.
  SetSimulatedModemStatus(name, options_.modemStatus);
  // Point the link at the new slave atomically.
  std::string tmp = link_ + ".new";
  ::unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0)
    throw std::runtime_error("cannot create the port symlink " + link_);
}

void SimPort::close_pty() {
  std::string name;
  int m, s;
  {
    std::lock_guard<std::mutex> lock(m_);
    name = slaveName_;
    m = master_;
    s = slave_;
    // From here present() is false and a new Write fails. A second call, as when the destructor
    // follows Vanish, finds -1 and closes no descriptor.
    master_ = slave_ = -1;
  }
  ::unlink(link_.c_str());
  if (!name.empty()) ClearSimulatedLines(name);
  if (s >= 0) ::close(s);
  if (m >= 0) ::close(m);  // the last master close hangs up the slave side
}

void SimPort::register_port() {
  std::lock_guard<std::mutex> lock(ini_mutex());
  const CString file((options_.folder + "/ComPorts.ini").c_str());
  const CString section = section_name(number_);
  WritePrivateProfileString(L"Discovery", L"Auto", L"0", file);
  WritePrivateProfileString(section, L"Device", CString(link_.c_str()), file);
  WritePrivateProfileString(section, L"FriendlyName", options_.friendlyName, file);
  if (!options_.hardwareId.IsEmpty()) WritePrivateProfileString(section, L"HardwareId", options_.hardwareId, file);
  if (options_.usb) WritePrivateProfileString(section, L"Usb", L"1", file);
}

void SimPort::unregister_port() {
  std::lock_guard<std::mutex> lock(ini_mutex());
  const CString file((options_.folder + "/ComPorts.ini").c_str());
  // A null key removes the whole section, as in the Windows call of this name.
  WritePrivateProfileString(section_name(number_), nullptr, nullptr, file);
}

std::string SimPort::slavePath() const {
  std::lock_guard<std::mutex> lock(m_);
  return slaveName_;
}

bool SimPort::present() const {
  std::lock_guard<std::mutex> lock(m_);
  return master_ >= 0;
}

// --- the pump -----------------------------------------------------------------------------------

void SimPort::start_pump() {
  stop_.Clear();
  // Set before the thread starts, or the loop could find it false and end at once.
  running_ = true;
  pumpThread_ = std::thread([this] { pump(); });
}

void SimPort::stop_pump() {
  // No pump is running after Vanish, so the destructor may call this again.
  if (!pumpThread_.joinable()) return;
  running_ = false;
  // The flag alone would not reach a pump that sleeps in ppoll; the wake ends its wait.
  stop_.Wake();
  // The join must come from another thread. Handlers run on the pump thread, so they cannot call
  // Vanish or destroy the port.
  pumpThread_.join();
  stop_.Clear();
}

void SimPort::pump() {
  {
    std::lock_guard<std::mutex> lock(cpuMutex_);
    // Publishes this thread's CPU clock, so that CpuSeconds can read it from another thread.
    pumpLive_ = pthread_getcpuclockid(pthread_self(), &pumpClock_) == 0;
  }
  pump_loop();
  // The final time is added and the live clock retired under one lock, so CpuSeconds counts this
  // run once and does not read the clock of a thread that has ended.
  std::lock_guard<std::mutex> lock(cpuMutex_);
  struct timespec ts = {};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
    pumpCpuDone_ += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  pumpLive_ = false;
}

// Sums the finished pump threads and the running one. After runs of 0.06 s and 0.05 s, with 0.02 s
// used by the current thread, it returns 0.13.
double SimPort::CpuSeconds() const {
  std::lock_guard<std::mutex> lock(cpuMutex_);
  struct timespec ts = {};
  double live = pumpLive_ && clock_gettime(pumpClock_, &ts) == 0
                    ? static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9
                    : 0;
  return pumpCpuDone_ + live;
}

void SimPort::SetReceiveBaud(int baud) {
  // Zero or less means unpaced: bytes are delivered as soon as they are read.
  receiveBaud_ = baud > 0 ? baud : 0;
  resume_.Wake();  // a pump already waiting for bytes takes the new rate before it reads
}

// Each pass takes up a changed rate, hands over what has arrived, works out how much may be read
// and how long to sleep, then waits for a stop, a wake or host bytes. Without a line, bytes go
// straight to deliver. With one, they wait in onLine until the UartLine counts them as arrived.
void SimPort::pump_loop() {
  int m;
  {
    std::lock_guard<std::mutex> lock(m_);
    // One copy is enough: the master is not closed or replaced while this thread runs.
    m = master_;
  }
  std::vector<char> buf(65536);
  // Paced: the port's bytes travel a UART line and are handed over as they arrive, at most a
  // receive FIFO's worth at a time; a late wake-up hands over everything that arrived meanwhile.
  constexpr size_t kFifo = 64;
  std::optional<UartLine> line;
  std::string onLine;  // read from the port, not yet arrived
  // `n` must not exceed onLine's size. 150 arrived bytes go out as 64, 64 and 22.
  auto hand_over = [&](size_t n) {
    while (n > 0) {
      const size_t k = std::min(n, kFifo);
      deliver(onLine.substr(0, k));
      onLine.erase(0, k);
      n -= k;
    }
  };
  while (running_) {
    const int baud = receiveBaud_;
    // Also true when pacing is switched off, since a line's baud is above 0 and the new rate is 0.
    if (line && line->baud() != baud) {
      hand_over(onLine.size());  // a new rate starts on an empty line
      line.reset();
      set_line_priority(false);
    }
    if (baud > 0 && !line) {
      line.emplace(baud);
      set_line_priority(true);
    }
    // Read once per pass, so the handover, the timeout and the poll set all follow the same
    // answer.
    const bool paused = paused_;
    size_t want = buf.size();
    bool timed = false;
    struct timespec wait = {};
    if (line) {
      // While paused, arrivals stay counted in the line and are handed over after the resume.
      if (!paused) hand_over(line->TakeArrived(Clock::now()));
      const auto now = Clock::now();
      // With 4000 of the 4096 bytes still on their way, at most 96 are read. The rest stays in the
      // pty, which holds the host's writes back once it is full, as a real transmit buffer would.
      want = std::min(want, line->Room(now));
      if (line->InFlight() > 0 && !paused) {
        // Until the next FIFO's worth (or the last byte on the line) is in; not below 20 us, so
        // the harness never spins on rounding.
        const double s = std::max(
            std::chrono::duration<double>(line->ArrivalOf(std::min(line->InFlight(), kFifo)) - now).count(), 20e-6);
        // Split for ppoll: at 96000 baud a byte takes about 104 us, so 64 bytes give 0 s and about
        // 6.67 million ns.
        wait.tv_sec = static_cast<time_t>(s);
        wait.tv_nsec = static_cast<long>((s - static_cast<double>(wait.tv_sec)) * 1e9);
        timed = true;
      }
    }
    // stop, resume, and the master unless reading is paused or the transmit buffer is full
    struct pollfd p[3] = {{stop_.fd(), POLLIN, 0}, {resume_.fd(), POLLIN, 0}, {m, POLLIN, 0}};
    // The master is last in the array, so a count of 2 leaves it out. Were it polled while it may
    // not be read, waiting bytes would end each ppoll at once and the loop would spin. A full
    // buffer has bytes in flight, so the timeout ends that wait.
    const bool reading = !paused && want > 0;
    int r = ::ppoll(p, reading ? 3 : 2, timed ? &wait : nullptr, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & POLLIN) break;
    if (p[1].revents & POLLIN) {
      // Resumed, or the rate changed: look at both again before reading.
      resume_.Clear();
      continue;
    }
    if (!reading) continue;
    if (p[2].revents & POLLIN) {
      ssize_t k = ::read(m, buf.data(), want);
      if (k > 0) {
        // Counts what the host sent, before any receive faults.
        received_ += static_cast<uint64_t>(k);
        if (line) {
          // The count on the line and the text in onLine grow together; hand_over relies on both
          // covering the same bytes.
          line->Send(static_cast<size_t>(k), Clock::now());
          onLine.append(buf.data(), static_cast<size_t>(k));
        } else {
          deliver(std::string(buf.data(), static_cast<size_t>(k)));
        }
        continue;
      }
      // Other failures, such as EIO after a hangup, go on to the checks below.
      if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    if ((p[2].revents & POLLHUP) && !options_.holdSlave) {
      // Nobody has the slave open: look again shortly, or stop.
      struct pollfd q = {stop_.fd(), POLLIN, 0};
      // The hangup persists while the slave is closed, so ppoll would return at once each time.
      // This 2 ms wait on the stop event keeps the loop from spinning.
      if (::poll(&q, 1, 2) > 0) break;
      continue;
    }
    if (p[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Only when the pty itself is gone; wait for the stop request without spinning.
      struct pollfd q = {stop_.fd(), POLLIN, 0};
      ::poll(&q, 1, -1);
      break;
    }
  }
}

// Runs on the pump thread in three steps: faults, matching and storing under m_, then the handler,
// then the replies. Time spent in a handler or a reply delay holds up the reading of later bytes.
void SimPort::deliver(std::string chunk) {
  Handler handler;
  std::vector<std::pair<std::string, int>> toSend;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Faults come first, so replies, handler and inbox see only what survived the line.
    apply(recvPlan_, recvCount_, chunk);
    if (chunk.empty()) return;
    // Copied, so it can run without m_; a handler that calls Write would otherwise lock m_ twice.
    handler = handler_;
    if (!replies_.empty()) {
      // Kept across chunks, so a trigger split as "AT" and "I\r" still matches.
      matchWindow_ += chunk;
      bool matched = true;
      while (matched) {
        matched = false;
        // Rules are tried in the order they were added, not by where they match. With rules for
        // "ONE" and then "TWO", the window "TWO ONE" matches "ONE" and loses everything up to its
        // end. After each match the search starts again from the first rule.
        for (auto& r : replies_) {
          if (r.once && r.used) continue;
          size_t pos = matchWindow_.find(r.trigger);
          if (pos == std::string::npos) continue;
          matchWindow_.erase(0, pos + r.trigger.size());
          r.used = true;
          toSend.emplace_back(r.reply, r.delayMs);
          matched = true;
          break;
        }
      }
      // Bounds the window when no trigger matches; only its newest 64 KiB can still match.
      if (matchWindow_.size() > 65536) matchWindow_.erase(0, matchWindow_.size() - 65536);
    }
    // Scripted replies do not consume input: bytes that matched still reach the handler or the
    // inbox.
    if (!handler) {
      inbox_ += chunk;
      cv_.notify_all();
    }
  }
  if (handler) handler(*this, chunk);
  for (auto& [reply, delay] : toSend) {
    // Delays add up: after replies set to 50 ms and 20 ms, the second leaves at least 70 ms after
    // the handover.
    if (delay > 0) platform::SleepMs(static_cast<uint64_t>(delay));
    Write(reply);
  }
}

// Changes `bytes` in place according to the plan; the caller holds m_. The counter runs across
// calls: with dropEvery at 3 and two bytes already counted, the first byte of the next call is
// dropped.
void SimPort::apply(FaultPlan& plan, size_t& counter, std::string& bytes) {
  if (plan.silent) {
    // Lost bytes count too, so later periodic faults keep their place in the stream.
    counter += bytes.size();
    bytes.clear();
    return;
  }
  if (!plan.dropEvery && !plan.corruptEvery && !plan.dropNext) {
    counter += bytes.size();
    return;
  }
  std::string out;
  out.reserve(bytes.size());
  // Counts down in the plan itself, so a dropNext larger than this chunk carries over to the next.
  size_t& dropNext = plan.dropNext;
  for (char c : bytes) {
    ++counter;
    if (dropNext > 0) {
      --dropNext;
      continue;
    }
    // Dropping wins over corrupting: with dropEvery 2 and corruptEvery 4, the fourth byte is
    // dropped.
    if (plan.dropEvery && counter % plan.dropEvery == 0) continue;
    if (plan.corruptEvery && counter % plan.corruptEvery == 0) c = static_cast<char>(~c);
    out.push_back(c);
  }
  bytes.swap(out);
}

// --- toward the port --------------------------------------------------------------------------

bool SimPort::Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }

// Returns false when the device is gone, on a write error, or when the host has not made room
// within 10 seconds; part of the bytes may have gone out by then. Bytes removed by the fault plan
// still count as success.
bool SimPort::Write(const void* data, size_t count) {
  // Held for the whole call, so a reply from the pump thread and a write from another thread do
  // not mix their bytes.
  std::lock_guard<std::mutex> wl(writeMutex_);
  std::string bytes(static_cast<const char*>(data), count);
  int m;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Applied once, before the loop, so a partial write that is retried does not count its bytes
    // twice.
    apply(sendPlan_, sendCount_, bytes);
    m = master_;
  }
  if (m < 0) return false;
  const auto end = Clock::now() + std::chrono::seconds(10);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::write(m, bytes.data() + done, bytes.size() - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    // The pty is full: wait until the host reads, but only for what is left of the 10 seconds.
    struct pollfd p = {m, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

bool SimPort::WriteBursts(std::string_view bytes, size_t burst, int gapMs) {
  // A burst of 0 sends everything at once. Ten bytes in bursts of 4 go as 4, 4 and 2 with two
  // gaps; empty input sends nothing and succeeds.
  if (burst == 0) burst = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += burst) {
    if (at > 0 && gapMs > 0) platform::SleepMs(static_cast<uint64_t>(gapMs));
    if (!Write(bytes.substr(at, burst))) return false;
  }
  return true;
}

void SimPort::SetSendFaults(const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(m_);
  // The byte count goes on from where it was, so a new dropEvery is measured from the start of
  // this pty and not from this call.
  sendPlan_ = plan;
}

void SimPort::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(m_);
  // The other faults of the plan stay and apply again when silence ends.
  sendPlan_.silent = silent;
}

void SimPort::SetReceiveFaults(const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(m_);
  recvPlan_ = plan;
}

// --- from the port ----------------------------------------------------------------------------

std::string SimPort::Read(size_t max, int realMs) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return !inbox_.empty(); });
  // Gives up to `max` bytes as soon as there are any, or an empty string when the time runs out.
  std::string out = inbox_.substr(0, max);
  inbox_.erase(0, out.size());
  return out;
}

std::string SimPort::ReadExactly(size_t n, int realMs) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return inbox_.size() >= n; });
  // On a timeout this returns the shorter text that did arrive and takes it out of the inbox.
  std::string out = inbox_.substr(0, n);
  inbox_.erase(0, out.size());
  return out;
}

std::string SimPort::ReadUntil(std::string_view marker, int realMs) {
  std::unique_lock<std::mutex> lock(m_);
  size_t pos = std::string::npos;
  cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] {
    pos = inbox_.find(marker);
    return pos != std::string::npos;
  });
  // On a timeout the inbox stays untouched, so a later read still finds the partial text.
  if (pos == std::string::npos) return {};
  std::string out = inbox_.substr(0, pos + marker.size());
  inbox_.erase(0, out.size());
  return out;
}

std::string SimPort::ReadFor(int realMs) {
  // Sleeps without m_, so the pump can fill the inbox meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
  return Take();
}

std::string SimPort::Take() {
  std::lock_guard<std::mutex> lock(m_);
  std::string out;
  out.swap(inbox_);
  return out;
}

size_t SimPort::Pending() const {
  std::lock_guard<std::mutex> lock(m_);
  return inbox_.size();
}

void SimPort::PauseReading(bool paused) {
  // While paused, the host's bytes stay in the pty, and its writes stall once that is full.
  paused_ = paused;
  resume_.Wake();
}

void SimPort::OnReceive(Handler handler) {
  std::lock_guard<std::mutex> lock(m_);
  // Bytes already in the inbox stay there. A delivery under way may still call the old handler
  // after this returns, so what that one captured must live on.
  handler_ = std::move(handler);
}

void SimPort::Reply(std::string trigger, std::string reply, int delayMs, bool once) {
  std::lock_guard<std::mutex> lock(m_);
  replies_.push_back({std::move(trigger), std::move(reply), delayMs, once, false});
}

void SimPort::ClearReplies() {
  std::lock_guard<std::mutex> lock(m_);
  replies_.clear();
  // Old input must not trigger rules that are added later.
  matchWindow_.clear();
}

// --- lines ------------------------------------------------------------------------------------

void SimPort::SetModemStatus(DWORD status) {
  // Kept in the options too, so that Return brings the same status back on the new pty.
  options_.modemStatus = status;
  SetSimulatedModemStatus(slavePath(), status);
}

void SimPort::InjectLineErrors(DWORD errors) { InjectSimulatedLineErrors(slavePath(), errors); }

struct termios SimPort::Settings() const {
  struct termios t = {};
  std::lock_guard<std::mutex> lock(m_);
  // Both ends of a pty share one set of settings, so the master serves when no slave is held.
  // After Vanish the result is all zeros.
  if (slave_ >= 0 || master_ >= 0) tcgetattr(slave_ >= 0 ? slave_ : master_, &t);
  return t;
}

std::string SimPort::Stty() const {
  const std::string path = slavePath();
  int status = -1;
  std::string out = run_capture({"stty", "-a", "-F", path}, -1, &status);
  if (status == 0) return out;
  // The port holds the device exclusively and we lack the privilege to open it anyway: ask stty
  // about the slave descriptor the harness holds.
  int fd;
  {
    std::lock_guard<std::mutex> lock(m_);
    fd = slave_ >= 0 ? slave_ : master_;
  }
  // Without -F, stty reports on its standard input.
  return run_capture({"stty", "-a"}, fd, &status);
}

bool SimPort::PortOpen() const {
  std::string name = slavePath();
  struct stat st;
  if (name.empty() || stat(name.c_str(), &st) != 0) return false;
  // The port classes hold an exclusive flock on the device; /proc/locks shows it without
  // touching the lock (a probe with flock could make a port's own open fail).
  char id[64];
  // /proc/locks prints the device numbers in hex and the inode in decimal. The trailing space
  // keeps inode 5 from matching 50.
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  FILE* f = std::fopen("/proc/locks", "r");
  if (!f) return false;
  char line[256];
  bool held = false;
  while (!held && std::fgets(line, sizeof line, f))
    held = std::strstr(line, "FLOCK") && std::strstr(line, id);
  std::fclose(f);
  return held;
}

bool SimPort::DeviceOpen() const {
  // Our own slave descriptor hides a host's close from poll, so only the port's lock can tell.
  if (options_.holdSlave) return PortOpen();
  std::lock_guard<std::mutex> lock(m_);
  if (master_ < 0) return false;
  // No events are asked for, since poll reports POLLHUP regardless.
  struct pollfd p = {master_, 0, 0};
  return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

bool SimPort::WaitPortClosed(int realMs) const {
  const auto end = Clock::now() + std::chrono::milliseconds(realMs);
  while (PortOpen()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// --- presence ---------------------------------------------------------------------------------

void SimPort::Vanish() {
  // The entry in ComPorts.ini stays; the port counts as absent because its link is gone.
  stop_pump();
  close_pty();
}

void SimPort::Return() {
  if (present()) return;
  // This makes a new pty, so handles opened before Vanish stay hung up and the host has to open
  // the port again. Replies, fault plans and unread inbox bytes carry over.
  open_pty();
  start_pump();
}

}  // namespace sim
