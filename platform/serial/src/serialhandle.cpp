/*
 * Drives one Linux tty through a non-blocking descriptor: it opens and locks the device, sets the
 * line, moves bytes, and reports modem lines and line errors. Open must succeed first; Configure
 * then applies a LineSettings and reads it back to see what the driver really took. Timed reads
 * and writes try the transfer first and sleep in Wait only when the driver has nothing to give or
 * no room, so a second descriptor can end them early. Line state comes from an installed hook when
 * it answers, otherwise from ioctls. StartLineWatch may run a thread on the descriptor, so Close
 * stops the watch before closing.
 */
#include "platform/serialhandle.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>

#include "platform/clock.h"

namespace platform {
namespace {

// Matches exactly and never rounds: 115200 gives B115200, while 14400 is not in the table, so the
// result is false, `out` stays unset and Configure fails with EINVAL.
bool speed_for(uint32_t baud, speed_t& out) {
  static const struct {
    uint32_t baud;
    speed_t speed;
  } table[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& e : table) {
    if (e.baud == baud) {
      out = e.speed;
      return true;
    }
  }
  return false;
}

// Modem-line and break ioctls on a device without such lines fail with one of these.
bool no_such_line(int err) { return err == ENOTTY || err == EINVAL || err == EIO; }

// Only the pointer is kept, so the hook object must outlive its use here. Each user loads it once
// into a local, so that the null check and the call see the same hook even if another thread
// replaces it in between.
std::atomic<const LineStateHook*> g_lineHook{nullptr};

// The signal that ends a line waiter's TIOCMIWAIT: a handler that does nothing, installed
// without SA_RESTART, so the wait returns EINTR.
int line_waiter_signal() {
  // A function-local static installs the handler once, even when several threads arrive together.
  // The handler must be in place before the signal is sent, because the default action of a
  // real-time signal ends the process.
  static const int sig = [] {
    const int s = SIGRTMIN + 4;
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
    return s;
  }();
  return sig;
}

// Writes an eight-byte 1, the form in which an eventfd takes an increment. The result is dropped,
// so a failed wake is not reported to the caller.
void wake_fd(int fd) {
  uint64_t one = 1;
  ssize_t r = ::write(fd, &one, sizeof one);
  (void)r;
}

// Follows symbolic links so that one device has one name whichever link it was opened by. A path
// that cannot be resolved comes back unchanged.
std::string resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace

// Accepts codes 0 to 4; any other leaves `out` alone and returns false. Parity::Keep has no code,
// so it can only be set directly.
bool LineSettings::ParityFromCode(int code, Parity& out) {
  switch (code) {
    case 0: out = Parity::None; return true;
    case 1: out = Parity::Odd; return true;
    case 2: out = Parity::Even; return true;
    case 3: out = Parity::Mark; return true;
    case 4: out = Parity::Space; return true;
    default: return false;
  }
}

// Code 1 is one and a half stop bits and code 2 is two, so the code is not the number of bits.
// Codes outside 0 to 2 leave `out` alone and return false.
bool LineSettings::StopBitsFromCode(int code, StopBits& out) {
  switch (code) {
    case 0: out = StopBits::One; return true;
    case 1: out = StopBits::OneAndHalf; return true;
    case 2: out = StopBits::Two; return true;
    default: return false;
  }
}

void SetLineStateHook(const LineStateHook* hook) { g_lineHook = hook; }

// Close also joins the line waiter; destroying a std::thread that is still joinable would
// terminate the program.
SerialHandle::~SerialHandle() { Close(); }

// Closes whatever was open, then works on a local descriptor and stores it only after the last
// step that can fail. A false return therefore leaves the handle closed, with the reason in
// error_.
bool SerialHandle::Open(const std::string& devicePath, bool exclusive) {
  Close();
  error_ = 0;
  if (devicePath.empty()) {
    error_ = ENOENT;
    return false;
  }
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, O_NONBLOCK keeps the
  // open from waiting for carrier and makes later reads and writes return at once, and O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct termios t;
  // The attributes themselves are not used: the call fails with ENOTTY on anything that is not a
  // terminal, such as a plain file.
  if (tcgetattr(fd, &t) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  if (exclusive) {
    // flock holds against every other exclusive open, also of the same process; TIOCEXCL
    // refuses plain opens by others (except privileged ones).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A lock held elsewhere is reported as EBUSY, so callers need not know that flock says
      // EWOULDBLOCK.
      error_ = (errno == EWOULDBLOCK) ? EBUSY : errno;
      ::close(fd);
      return false;
    }
    ioctl(fd, TIOCEXCL);
  }
  fd_ = fd;
  path_ = devicePath;
  struct stat st;
  // Unix98 pseudo-terminal slaves have majors 136 to 143.
  isPty_ = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
  realPath_ = resolve(devicePath);
  // The driver's counters run on from before this open. Taking their present values as the
  // baseline keeps old errors out of the first TakeLineErrors.
  struct serial_icounter_struct ic = {};
  haveCounters_ = ioctl(fd_, TIOCGICOUNT, &ic) == 0;
  if (haveCounters_) {
    lastFrame_ = ic.frame;
    lastOverrun_ = ic.overrun;
    lastParity_ = ic.parity;
    lastBrk_ = ic.brk;
    lastBufOverrun_ = ic.buf_overrun;
  }
  return true;
}

void SerialHandle::Close() {
  // Must come first: the waiter thread uses the descriptor, and the hook's unwatch needs
  // realPath_, which is cleared below.
  StopLineWatch();
  if (fd_ >= 0) {
    // Exclusive mode belongs to the tty, not to this descriptor, so it is lifted here in case
    // something else still holds the tty open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // never retried: the descriptor is released even when close reports an error
  }
  fd_ = -1;
  path_.clear();
  realPath_.clear();
  haveCounters_ = false;
}

// Builds the new settings from the current ones, applies them, reads them back and then sets DTR
// and RTS. An unknown baud rate or data size fails with EINVAL before the device is touched; a
// failed read-back comes after the change, so the line may then hold part of the new settings.
bool SerialHandle::Configure(const LineSettings& s) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  struct termios t;
  if (tcgetattr(fd_, &t) != 0) {
    error_ = errno;
    return false;
  }
  // Saved before cfmakeraw, which clears PARENB, so that Parity::Keep can put the old bits back.
  const tcflag_t keptParity = t.c_cflag & (PARENB | PARODD | CMSPAR);
  speed_t speed;
  if (!speed_for(s.baud, speed)) {
    error_ = EINVAL;
    return false;
  }
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL makes the driver ignore carrier, so a device that does not raise it still works; CREAD
  // turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: error_ = EINVAL; return false;
  }
  // PARENB turns parity on and PARODD selects odd. With CMSPAR the parity bit is constant instead:
  // 1 (mark) with PARODD, 0 (space) without it.
  switch (s.parity) {
    case LineSettings::Parity::Keep: t.c_cflag |= keptParity; break;
    case LineSettings::Parity::None: break;
    case LineSettings::Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case LineSettings::Parity::Even: t.c_cflag |= PARENB; break;
    case LineSettings::Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case LineSettings::Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // Parity is generated and the bit is stripped, but received parity is not checked (INPCK
  // off), as every port class asks.
  if (s.stopBits != LineSettings::StopBits::One) t.c_cflag |= CSTOPB;
  // CRTSCTS governs both directions, so ctsOnly gets RTS handshaking as well; this is noted in
  // approximations_ below.
  if (s.rtsCts || s.ctsOnly) t.c_cflag |= CRTSCTS;
  if (s.xonXoff) {
    t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
  }
  t.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty queue gives EAGAIN, a hang-up gives 0
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    error_ = errno;
    return false;
  }
  // tcsetattr succeeds when any change was taken: check that all were.
  struct termios back;
  if (tcgetattr(fd_, &back) != 0) {
    error_ = errno;
    return false;
  }
  // A pseudo terminal always keeps CS8 and clears PARENB; everything else must stick.
  const tcflag_t checked = isPty_ ? (PARODD | CMSPAR | CSTOPB | CRTSCTS)
                                  : (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // For example, a driver that leaves out CMSPAR makes a request for mark parity fail here instead
  // of silently sending odd parity.
  if ((back.c_cflag & checked) != (t.c_cflag & checked) || cfgetospeed(&back) != speed ||
      (back.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF))) {
    error_ = EINVAL;
    return false;
  }
  // Recorded once the read-back agrees, and before DTR and RTS are set: a failure of those still
  // leaves the new settings in applied_.
  applied_ = s;
  approximations_ = kLineExact;
  if (s.stopBits == LineSettings::StopBits::OneAndHalf) approximations_ |= kLineTwoForOneAndHalfStopBits;
  if (s.ctsOnly && !s.rtsCts) approximations_ |= kLineRtsCtsForCtsOnly;
  if (s.xonXoff) approximations_ |= kLineDriverXonXoffLimits;
  const bool flow = s.rtsCts || s.ctsOnly;
  if (!SetDtr(s.dtr)) return false;
  // Under hardware flow control the driver moves RTS itself, so it is only raised here when asked
  // for and never forced low.
  if (!flow && !SetRts(s.rts)) return false;
  if (flow && s.rts && !SetRts(true)) return false;
  return true;
}

// Polls the device, the wake descriptor or both. Returns the device's revents, 0 on timeout or
// when only the wake descriptor fired, and -1 with error_ on failure. A negative realMs waits
// without limit. The wake descriptor is not read here, so it stays readable until its owner drains
// it.
int SerialHandle::Wait(short events, int realMs, int wakeFd, bool* woken) {
  if (woken) *woken = false;
  struct pollfd p[2];
  int n = 0;
  if (fd_ >= 0 && events) {
    p[n] = {fd_, events, 0};
    ++n;
  }
  // The wake descriptor takes slot 0 when the device is not polled, otherwise slot 1.
  const int wakeIndex = n;
  if (wakeFd >= 0) {
    p[n] = {wakeFd, POLLIN, 0};
    ++n;
  }
  for (;;) {
    int r = ::poll(p, static_cast<nfds_t>(n), realMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    if (r == 0) return 0;
    if (wakeFd >= 0 && (p[wakeIndex].revents & POLLIN) && woken) *woken = true;
    return (fd_ >= 0 && events) ? p[0].revents : 0;
  }
}

// Takes what is queued without waiting. 0 means nothing is there yet (or n is 0); a hang-up is -1
// with EIO, so callers can tell the two apart.
long SerialHandle::ReadNow(void* buffer, size_t n) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  if (n == 0) return 0;
  for (;;) {
    ssize_t r = ::read(fd_, buffer, n);
    if (r > 0) return static_cast<long>(r);
    if (r == 0) {  // the device hung up (VMIN is 1, so an empty queue is EAGAIN)
      error_ = EIO;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error_ = errno;
    return -1;
  }
}

// Reads until n bytes are in, the total time is over, the gap after the last byte is too long, or
// wakeFd fires. The last three return the bytes so far, possibly 0. An error after some bytes also
// returns those bytes; -1 is given only when there are none.
long SerialHandle::ReadTimed(void* buffer, size_t n, const ReadTimeouts& to, int wakeFd) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  if (to.interval == MAXDWORD && to.multiplier == 0 && to.constant == 0) return ReadNow(buffer, n);
  auto* out = static_cast<BYTE*>(buffer);
  // Widened to 64 bits so the product cannot overflow a DWORD. With multiplier 2, constant 50 and
  // n = 10 the limit is 70 ms; a total of 0 means no limit.
  const uint64_t total = static_cast<uint64_t>(to.multiplier) * n + to.constant;
  const uint64_t start = NowMs();
  uint64_t lastByte = 0;
  size_t got = 0;
  while (got < n) {
    long k = ReadNow(out + got, n - got);
    if (k < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (k > 0) {
      got += static_cast<size_t>(k);
      lastByte = NowMs();
      continue;
    }
    const uint64_t now = NowMs();
    long waitMs = -1;
    if (total > 0) {
      if (now - start >= total) break;
      waitMs = static_cast<long>(total - (now - start));
    }
    // The gap is timed only once a byte has arrived, so the wait for the first byte is bounded by
    // the total alone.
    if (to.interval > 0 && to.interval != MAXDWORD && got > 0) {
      if (now - lastByte >= to.interval) break;
      long left = static_cast<long>(to.interval - (now - lastByte));
      // The nearer deadline wins: with 10 ms of the total left and 15 ms of the interval, the wait
      // is 10 ms. After it the loop reads again before judging the time, so late bytes are still
      // taken.
      waitMs = waitMs < 0 ? left : std::min(waitMs, left);
    }
    bool woken = false;
    int rev = Wait(POLLIN, waitMs < 0 ? -1 : RealMs(static_cast<int>(std::min<long>(waitMs, INT_MAX))),
                   wakeFd, &woken);
    if (rev < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (woken) break;
  }
  return static_cast<long>(got);
}

// Writes until the driver has taken all n bytes, the time is over or wakeFd fires, and returns the
// count taken, which may be short. A negative totalMs sets no limit; 0 takes what fits without
// waiting. Unlike ReadTimed, an error gives -1 even after some bytes went out.
long SerialHandle::WriteAll(const void* buffer, size_t n, long totalMs, int wakeFd) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  const auto* in = static_cast<const BYTE*>(buffer);
  const uint64_t start = NowMs();
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd_, in + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error_ = errno;
      return -1;
    }
    long waitMs = -1;
    if (totalMs >= 0) {
      uint64_t spent = NowMs() - start;
      if (spent >= static_cast<uint64_t>(totalMs)) break;
      waitMs = totalMs - static_cast<long>(spent);
    }
    bool woken = false;
    int rev = Wait(POLLOUT, waitMs < 0 ? -1 : RealMs(static_cast<int>(std::min<long>(waitMs, INT_MAX))),
                   wakeFd, &woken);
    if (rev < 0) return -1;
    if (woken) break;
    // Without POLLOUT no room will come on a hung-up line; trying again would only spin, since
    // poll returns at once.
    if ((rev & (POLLERR | POLLHUP)) && !(rev & POLLOUT)) {
      error_ = EIO;
      return -1;
    }
  }
  return static_cast<long>(done);
}

int SerialHandle::RxQueued() {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0) {
    error_ = errno;
    return -1;
  }
  return n;
}

void SerialHandle::FlushRx() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void SerialHandle::FlushTx() {
  if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

// A device without the line, such as a pseudo terminal, counts as success, so Configure works
// there too. On a closed handle it returns false without setting error_.
bool SerialHandle::SetDtr(bool on) {
  if (fd_ < 0) return false;
  int bit = TIOCM_DTR;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || no_such_line(errno)) return true;
  error_ = errno;
  return false;
}

bool SerialHandle::SetRts(bool on) {
  if (fd_ < 0) return false;
  int bit = TIOCM_RTS;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || no_such_line(errno)) return true;
  error_ = errno;
  return false;
}

// The break lasts until a call with false; nothing here times it.
bool SerialHandle::SetBreak(bool on) {
  if (fd_ < 0) return false;
  if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 || no_such_line(errno)) return true;
  error_ = errno;
  return false;
}

// The hook is asked first, by resolved path, and the driver only when the hook declines. False
// means that neither could tell, which HasModemLines takes as having no lines.
bool SerialHandle::ModemStatus(DWORD& status) {
  status = 0;
  if (fd_ < 0) return false;
  if (const LineStateHook* hook = g_lineHook.load(); hook && hook->modemStatus(realPath_, status)) return true;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
  if (bits & TIOCM_CTS) status |= kMsCtsOn;
  if (bits & TIOCM_DSR) status |= kMsDsrOn;
  if (bits & TIOCM_RI) status |= kMsRingOn;
  if (bits & TIOCM_CD) status |= kMsRlsdOn;
  return true;
}

bool SerialHandle::HasModemLines() {
  DWORD status;
  return ModemStatus(status);
}

// Reports each kind of error once: the counters are compared with the last ones seen, which are
// then replaced. Three framing errors since the last call give a single kCeFrame. Errors from the
// hook are added to those of the driver.
DWORD SerialHandle::TakeLineErrors() {
  DWORD errors = 0;
  if (fd_ < 0) return 0;
  DWORD simulated = 0;
  if (const LineStateHook* hook = g_lineHook.load(); hook && hook->takeLineErrors(realPath_, simulated))
    errors |= simulated;
  if (haveCounters_) {
    // Keeps reading, comparing and storing together, so that two threads cannot both report the
    // same error.
    std::lock_guard<std::mutex> lock(countersMutex_);
    struct serial_icounter_struct ic = {};
    if (ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
      // Tested for difference, not for growth, so a counter that wraps round still shows as
      // changed.
      if (ic.frame != lastFrame_) errors |= kCeFrame;
      if (ic.overrun != lastOverrun_) errors |= kCeOverrun;
      if (ic.parity != lastParity_) errors |= kCeRxParity;
      if (ic.brk != lastBrk_) errors |= kCeBreak;
      if (ic.buf_overrun != lastBufOverrun_) errors |= kCeRxOver;
      lastFrame_ = ic.frame;
      lastOverrun_ = ic.overrun;
      lastParity_ = ic.parity;
      lastBrk_ = ic.brk;
      lastBufOverrun_ = ic.buf_overrun;
    }
  }
  return errors;
}

// Tries the hook, then a thread blocked in TIOCMIWAIT. Notified means wakeFd is written on a
// change, or about every 100 ms if the driver cannot wait, so a wake only tells the caller to look
// again. Polled means nothing will be written and the caller must check by itself.
SerialHandle::LineWatch SerialHandle::StartLineWatch(int wakeFd) {
  StopLineWatch();
  if (const LineStateHook* hook = g_lineHook.load();
      hook && hook->watch && hook->unwatch && fd_ >= 0 && hook->watch(realPath_, wakeFd)) {
    watchFd_ = wakeFd;
    hookWatch_ = true;
    return LineWatch::Notified;
  }
  if (fd_ < 0 || isPty_ || !haveCounters_) return LineWatch::Polled;
  // Installs the handler before the thread exists, so no signal can reach it unhandled.
  const int sig = line_waiter_signal();
  (void)sig;
  waiterStop_ = false;
  waiterDone_ = false;
  watchFd_ = wakeFd;
  const int fd = fd_;
  lineWaiter_ = std::thread([this, fd, wakeFd] {
    bool waitable = true;
    while (!waiterStop_) {
      if (waitable) {
        if (ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) == 0) {
          wake_fd(wakeFd);
          continue;
        }
        // Most likely the stop signal: go back and test waiterStop_.
        if (errno == EINTR) continue;
        if (errno == EIO || errno == ENODEV) break;  // the device has gone: nothing more to tell
        waitable = false;  // the driver cannot wait after all (or the device has gone): look instead
      }
      struct timespec pause = {0, 100 * 1000 * 1000};
      if (nanosleep(&pause, nullptr) == 0 && !waiterStop_) wake_fd(wakeFd);
    }
    // Set on every way out of the loop, as StopLineWatch keeps signalling until it sees this.
    waiterDone_ = true;
  });
  return LineWatch::Notified;
}

// Undoes whichever kind of watch is running and does nothing when there is none. After it returns,
// the waiter thread no longer uses the descriptor or wakeFd.
void SerialHandle::StopLineWatch() {
  if (hookWatch_) {
    if (const LineStateHook* hook = g_lineHook.load(); hook && hook->unwatch) hook->unwatch(realPath_, watchFd_);
    hookWatch_ = false;
  }
  if (lineWaiter_.joinable()) {
    waiterStop_ = true;
    // The signal may come just before the waiter enters its wait: it is sent until it has ended.
    while (!waiterDone_) {
      pthread_kill(lineWaiter_.native_handle(), line_waiter_signal());
      struct timespec pause = {0, 2 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    lineWaiter_.join();
  }
  watchFd_ = -1;
}

}  // namespace platform
