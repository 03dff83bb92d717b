// The simulated module on a pseudo terminal: see pty_module.h.
#include "sim/pty_module.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/ini.h"

namespace sim {

namespace {

double RealSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool RegisterComPort(const std::string& folder, int comNumber, const std::string& device,
                     const std::string& friendlyName) {
  std::string ini = folder + "/ComPorts.ini";
  if (access(ini.c_str(), F_OK) != 0) WritePrivateProfileStringA("Discovery", "Auto", "0", ini.c_str());
  std::string section = "COM" + std::to_string(comNumber);
  std::string name = friendlyName + " (" + section + ")";
  return WritePrivateProfileStringA(section.c_str(), "Device", device.c_str(), ini.c_str()) &&
         WritePrivateProfileStringA(section.c_str(), "FriendlyName", name.c_str(), ini.c_str()) &&
         WritePrivateProfileStringA(section.c_str(), "HardwareId", "USB\\VID_2ECC&PID_3017", ini.c_str()) &&
         WritePrivateProfileStringA(section.c_str(), "Usb", "1", ini.c_str());
}

PtyModule::PtyModule(ModuleConfig config, PtyOptions options) : module_(config), options_(std::move(options)) {}

PtyModule::~PtyModule() { Stop(); }

std::string PtyModule::devicePath() const { return options_.folder + "/dev_COM" + std::to_string(options_.comNumber); }

bool PtyModule::OpenPty() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
    close(fd);
    return false;
  }
  char name[128];
  if (ptsname_r(fd, name, sizeof name) != 0) {
    close(fd);
    return false;
  }
  // The slave starts raw, as a serial line would; the host sets its own modes when it opens it.
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  std::string link = devicePath();
  std::string tmp = link + ".new";
  unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
    close(fd);
    return false;
  }
  master_ = fd;
  present_ = true;
  return true;
}

void PtyModule::ClosePty() {
  if (master_ >= 0) {
    unlink(devicePath().c_str());
    close(master_);
    master_ = -1;
  }
  present_ = false;
}

bool PtyModule::Start() {
  if (!OpenPty()) return false;
  if (!RegisterComPort(options_.folder, options_.comNumber, devicePath(), options_.friendlyName)) {
    ClosePty();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyModule::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ClosePty();
}

double PtyModule::cpuSeconds() const {
  clockid_t id;
  timespec ts{};
  if (!thread_.joinable() || pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &id) != 0 ||
      clock_gettime(id, &ts) != 0)
    return 0;
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void PtyModule::Run() {
  const double rate = options_.baud > 0 ? options_.baud / 10.0 : 0;  // bytes a second
  double tokens = 0, last = RealSeconds();
  Bytes pending;           // replies not yet written to the pseudo terminal
  bool changing = false;   // a mode change waits for the host to close the port
  ModuleMode next = ModuleMode::Normal;
  double changeSince = 0;
  bool down = false;
  bool forever = false;
  uint64_t downSince = 0;
  uint8_t buf[4096];

  while (!stop_) {
    if (down) {
      if (!forever && platform::NowMs() - downSince >= static_cast<uint64_t>(options_.reenumGapMs)) {
        if (OpenPty()) {
          module_.EnterMode(next);
          down = false;
          ++returned_;
          continue;
        }
      }
      usleep(2000);
      continue;
    }
    pollfd p{master_, POLLIN, 0};
    if (!pending.empty()) p.events |= POLLOUT;
    int r = poll(&p, 1, 5);
    bool hangup = false;
    if (r > 0 && (p.revents & POLLIN)) {
      size_t want = sizeof buf;
      if (rate > 0) {
        double now = RealSeconds();
        tokens = std::min(tokens + (now - last) * rate, 64.0);
        last = now;
        want = tokens >= 1 ? std::min(want, static_cast<size_t>(tokens)) : 0;
      }
      if (want > 0) {
        ssize_t n = read(master_, buf, want);
        if (n > 0) {
          if (rate > 0) tokens -= static_cast<double>(n);
          bytesIn_ += static_cast<uint64_t>(n);
          module_.Receive(buf, static_cast<size_t>(n));
          Bytes out = module_.TakeOutput();
          pending.insert(pending.end(), out.begin(), out.end());
          if (!changing && module_.TakeModeChange(&next)) {
            changing = true;
            changeSince = RealSeconds();
          }
        } else if (n < 0 && errno == EIO) {
          hangup = true;
        }
      } else {
        usleep(500);
      }
    } else if (r > 0 && (p.revents & POLLHUP)) {
      hangup = true;
    }
    if (!pending.empty()) {
      ssize_t n = write(master_, pending.data(), pending.size());
      if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
    }
    if (hangup) {
      // Nobody holds the port: what the module had to say is lost, as on a real line.
      pending.clear();
      if (!changing) usleep(2000);
    }
    if (changing && ((hangup && pending.empty()) || RealSeconds() - changeSince > options_.hangupWaitMs / 1000.0)) {
      ClosePty();
      module_.ResetInput();
      pending.clear();
      changing = false;
      down = true;
      downSince = platform::NowMs();
      int n = ++vanished_;
      forever = module_.config().faults.noComeBackAt == n;
    }
  }
}

}  // namespace sim
