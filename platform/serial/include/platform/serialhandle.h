// The serial handle: one open serial device over termios, with the few operations the port
// classes build their Windows behaviour on.
//
// The descriptor is always non-blocking; every wait is a poll() on the device and, where the
// caller gives one, a wake-up descriptor (a stop or request event), so a thread blocked here can
// always be released. Devices without modem lines (pseudo terminals) accept the line settings
// and silently ignore DTR, RTS and break; their modem status comes from the line-state hook
// when a test harness has installed one, and is unavailable otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wintypes.h"

namespace platform {

// Windows modem-status bits (GetCommModemStatus).
constexpr DWORD kMsCtsOn = 0x10;
constexpr DWORD kMsDsrOn = 0x20;
constexpr DWORD kMsRingOn = 0x40;
constexpr DWORD kMsRlsdOn = 0x80;

// Windows line-error bits (ClearCommError).
constexpr DWORD kCeRxOver = 0x1;
constexpr DWORD kCeOverrun = 0x2;
constexpr DWORD kCeRxParity = 0x4;
constexpr DWORD kCeFrame = 0x8;
constexpr DWORD kCeBreak = 0x10;

struct LineSettings {
  enum class Parity { Keep, None, Odd, Even, Mark, Space };
  enum class StopBits { One, OneAndHalf, Two };

  uint32_t baud = 115200;
  int dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  bool rtsCts = false;   // CRTSCTS: CTS output flow control and RTS input handshake
  // CTS output flow control without the RTS handshake. termios has no such mode: CRTSCTS is
  // applied (the driver then drives RTS too) and Approximations() says so.
  bool ctsOnly = false;
  bool xonXoff = false;  // IXON and IXOFF with the two characters below
  BYTE xonChar = 0x11;
  BYTE xoffChar = 0x13;
  bool dtr = false;      // DTR raised while open
  bool rts = false;      // RTS raised while open (with rtsCts the driver drives it)

  // Windows codes: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a
  // half (no termios form: two stop bits are applied, see Approximations()), 2 two. Other codes
  // give false.
  static bool ParityFromCode(int code, Parity& out);
  static bool StopBitsFromCode(int code, StopBits& out);
};

// Settings that termios cannot apply as asked, and what Configure applied instead.
enum LineApproximation : unsigned {
  kLineExact = 0,
  kLineTwoForOneAndHalfStopBits = 1u << 0,  // 1.5 stop bits asked: two applied
  kLineRtsCtsForCtsOnly = 1u << 1,          // CTS-only output flow asked: RTS/CTS applied
  kLineDriverXonXoffLimits = 1u << 2,       // XON/XOFF: the driver's own limits, not the caller's
};

// Read time-outs with the meaning of the Windows COMMTIMEOUTS read fields.
struct ReadTimeouts {
  DWORD interval = 0;     // ms allowed between two bytes once one has come; MAXDWORD see below
  DWORD multiplier = 0;   // ms per requested byte of the total
  DWORD constant = 0;     // ms added to the total
  // interval MAXDWORD with multiplier and constant 0: return at once with what is queued.
  // All three 0: wait until the whole count has come.
};

// Modem lines and line errors for devices that have none of their own. The product never
// installs one; a test harness with simulated devices does. Each call gets the device path with
// symlinks resolved and answers false for a device it does not simulate.
struct LineStateHook {
  bool (*modemStatus)(const std::string& devicePath, DWORD& status);
  bool (*takeLineErrors)(const std::string& devicePath, DWORD& errors);
  // Optional: from `watch` on, the simulated lines' changes and injected errors write to
  // `wakeFd` (an eventfd) until `unwatch`; false for a device it does not simulate.
  bool (*watch)(const std::string& devicePath, int wakeFd) = nullptr;
  void (*unwatch)(const std::string& devicePath, int wakeFd) = nullptr;
};
// Installs the hook (null removes it). The hook must outlive every open handle.
void SetLineStateHook(const LineStateHook* hook);

class SerialHandle {
 public:
  SerialHandle() = default;
  ~SerialHandle();
  SerialHandle(const SerialHandle&) = delete;
  SerialHandle& operator=(const SerialHandle&) = delete;

  // Opens the device for reading and writing. With `exclusive` the device is locked
  // (TIOCEXCL and an exclusive flock), so a second exclusive open fails with EBUSY. On failure
  // the errno code is in lastError() (ENOENT for a path that does not exist or is empty).
  bool Open(const std::string& devicePath, bool exclusive = true);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int lastError() const { return error_; }

  // Applies raw mode and the settings; DTR and RTS are set after. False on failure.
  bool Configure(const LineSettings& settings);
  // The settings last applied. A pseudo terminal keeps all of them in its termios except the
  // data bits (always CS8) and the parity enable (always off); stty shows the rest.
  const LineSettings& Applied() const { return applied_; }
  // What the last successful Configure applied differently from the settings it was given
  // (LineApproximation bits; kLineExact when nothing).
  unsigned Approximations() const { return approximations_; }
  bool IsPseudoTerminal() const { return isPty_; }

  // poll() on the device for `events` and on `wakeFd` (when >= 0) for readability, up to
  // `realMs` real milliseconds (negative: for ever). Returns the device's revents (0 on time-out
  // or when only the wake-up fired; `woken` tells which), -1 on error.
  int Wait(short events, int realMs, int wakeFd = -1, bool* woken = nullptr);

  // One non-blocking read of what is queued, at most n bytes: the count (0 when nothing is
  // queued), or -1 on error (a vanished device gives EIO).
  long ReadNow(void* buffer, size_t n);
  // A read with Windows time-out rules; scaled milliseconds. Returns the count read or -1.
  // A wake-up on `wakeFd` ends the read early with what has come.
  long ReadTimed(void* buffer, size_t n, const ReadTimeouts& timeouts, int wakeFd = -1);
  // Writes all n bytes, waiting for room up to `totalMs` scaled milliseconds (negative: for
  // ever). Returns the count written (less than n on time-out or wake-up), or -1 on error.
  long WriteAll(const void* buffer, size_t n, long totalMs = -1, int wakeFd = -1);

  // Bytes waiting in the driver's receive queue (FIONREAD); -1 on error.
  int RxQueued();
  void FlushRx();
  void FlushTx();
  // DTR, RTS and break; ignored (true) on devices without modem lines.
  bool SetDtr(bool on);
  bool SetRts(bool on);
  bool SetBreak(bool on);
  // The modem status as Windows bits (kMs*); false when the device has no modem lines and no
  // simulated ones.
  bool ModemStatus(DWORD& status);
  // True when ModemStatus can answer (real modem lines or a simulated line state).
  bool HasModemLines();
  // Line errors since the last call, as Windows bits (kCe*), cleared by the call. 0 on devices
  // without error counters. Safe from any thread.
  DWORD TakeLineErrors();

  // How a watcher of the modem lines hears of changes.
  enum class LineWatch {
    Notified,  // `wakeFd` is written when the lines may have changed: no timed looks needed
    Polled,    // the driver cannot tell: the watcher looks now and then
  };
  // Starts telling `wakeFd` (an eventfd the caller polls) of modem-line changes where the
  // device can: simulated lines through the line-state hook, and drivers that count line events
  // (USB serial, UARTs) through a thread of the handle's own that waits in TIOCMIWAIT. Line
  // errors come with received bytes there, so the watcher takes them when bytes arrive. Pseudo
  // terminals and other drivers are Polled. One watch at a time; Close ends it.
  LineWatch StartLineWatch(int wakeFd);
  void StopLineWatch();

 private:
  int fd_ = -1;
  std::atomic<int> error_{0};  // set by whichever thread failed last
  std::string path_;      // as opened
  std::string realPath_;  // symlinks resolved, for the simulated line state
  bool haveCounters_ = false;
  bool isPty_ = false;
  LineSettings applied_;
  unsigned approximations_ = kLineExact;
  // The line watch: the hook's registration, or the TIOCMIWAIT thread and its stop flag.
  int watchFd_ = -1;
  bool hookWatch_ = false;
  std::thread lineWaiter_;
  std::atomic<bool> waiterStop_{false};
  std::atomic<bool> waiterDone_{false};
  std::mutex countersMutex_;  // error checks may come from the reader and the owner
  int lastFrame_ = 0, lastOverrun_ = 0, lastParity_ = 0, lastBrk_ = 0, lastBufOverrun_ = 0;
};

}  // namespace platform
