// See standin.h.
#include "standin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace mtkstandin {

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads an INI file into "section.key" (lower case) -> value.
std::map<std::string, std::string> ReadIni(const std::string& path) {
  // Section and key are joined with a dot, so "Foo.2 = 0x10" under "[Result]" is stored as
  // "result.foo.2" -> "0x10". A repeated key keeps its last value, and a file that can't be opened
  // gives an empty map.
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[section + "." + Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
  return values;
}

double Scale() {
  const char* s = std::getenv("SUITE_CLOCK_SCALE");
  double v = s ? std::atof(s) : 1.0;
  // An unset, non-numeric, zero or negative scale counts as 1, so RealMs never divides by zero.
  return v > 0 ? v : 1.0;
}

std::mutex g_counts_mutex;
std::map<std::string, int> g_counts;
std::mutex g_trace_mutex;

}  // namespace

std::string LibraryFolder(const void* anchor) {
  Dl_info info{};
  if (dladdr(anchor, &info) && info.dli_fname) {
    std::string p = info.dli_fname;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) return p.substr(0, slash);
  }
  return ".";
}

Scenario::Scenario(const std::string& folder) : values_(ReadIni(folder + "/MtkScenario.ini")) {}

std::string Scenario::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
  auto it = values_.find(Lower(section) + "." + Lower(key));
  return it == values_.end() ? fallback : it->second;
}

long Scenario::GetInt(const std::string& section, const std::string& key, long fallback) const {
  // An empty value counts as missing. Base 0 takes decimal, 0x hex and octal with a leading 0, so
  // "010" gives 8; text that is no number gives 0, not the fallback.
  std::string v = Get(section, key);
  if (v.empty()) return fallback;
  return std::strtol(v.c_str(), nullptr, 0);
}

// The scenario can script one call or all of them: the second call of export Foo looks for
// "Foo.2", then "Foo", then returns `success`. The count runs per export name for as long as the
// library stays loaded, whatever the folder.
int Result(const std::string& folder, const std::string& exportName, int success) {
  int n;
  {
    // The lock covers only the counter; the scenario file is read outside it, with this call's own
    // number in `n`.
    std::lock_guard<std::mutex> lock(g_counts_mutex);
    n = ++g_counts[exportName];
  }
  Scenario s(folder);
  std::string v = s.Get("Result", exportName + "." + std::to_string(n));
  if (v.empty()) v = s.Get("Result", exportName);
  return v.empty() ? success : static_cast<int>(std::strtol(v.c_str(), nullptr, 0));
}

void Trace(const std::string& folder, const std::string& line) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  std::string text = line + "\n";
  // O_APPEND puts each write at the file's current end. A trace that can't be opened is dropped,
  // so tracing never changes a call's result.
  int fd = open((folder + "/MtkTrace.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

int RealMs(int ms) {
  if (ms <= 0) return ms;
  // With a scale of 10, 50 ms become 5, and 3 ms become 0 after the cast, which is raised to 1 so
  // that a short wait doesn't turn into none.
  return std::max(1, static_cast<int>(ms / Scale()));
}

void SleepScaled(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(RealMs(ms)));
}

Line::~Line() { Close(); }

bool Line::Open(const std::string& folder, int comNumber) {
  Close();
  auto ini = ReadIni(folder + "/ComPorts.ini");
  // ReadIni lowers its keys, so "[COM7]" with "Device=..." is found here as "com7.device".
  auto it = ini.find("com" + std::to_string(comNumber) + ".device");
  if (it == ini.end()) return false;
  // O_NONBLOCK makes read and write return at once with EAGAIN, which lets Write and ReadLine keep
  // their deadlines through poll. O_NOCTTY stops a terminal device from becoming the process's
  // controlling terminal.
  fd_ = open(it->second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios t{};
  // Raw mode turns off echo, line editing and CR/LF translation. A device that is no terminal
  // fails tcgetattr and is used as it is.
  if (tcgetattr(fd_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  pending_.clear();
  return true;
}

void Line::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pending_.clear();
}

bool Line::Write(const void* bytes, size_t n) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  size_t sent = 0;
  // The ten seconds are real time, not scaled, and cover the whole buffer rather than each piece
  // of it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sent < n) {
    ssize_t w = write(fd_, p + sent, n - sent);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd pf{fd_, POLLOUT, 0};
    poll(&pf, 1, 10);
  }
  return true;
}

bool Line::WriteLine(const std::string& text) {
  std::string l = text + "\n";
  return Write(l.data(), l.size());
}

bool Line::ReadLine(std::string& line, int scaledMs) {
  if (fd_ < 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealMs(scaledMs));
  for (;;) {
    // Buffered bytes are served before the deadline is looked at. One read of "OK\r\nNEXT" returns
    // "OK" and leaves "NEXT" in pending_ for a later call.
    size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      line = pending_.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(0, lf + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd pf{fd_, POLLIN, 0};
    int r = poll(&pf, 1, static_cast<int>(left));
    // A time-out or an interrupted poll goes back to the top, where the remaining time decides.
    if (r <= 0) continue;
    // A hung-up device may still hold unread bytes, so the line counts as lost only when there is
    // nothing left to read.
    if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      if (!(pf.revents & POLLIN)) return false;
    }
    char buf[512];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    }
  }
}

std::string Line::Ask(const std::string& command, int scaledMs) {
  if (!WriteLine(command)) return {};
  std::string answer;
  // Lines that are not the library's (AT echoes and the like) are skipped.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealMs(scaledMs));
  while (std::chrono::steady_clock::now() < until) {
    // `left` is real time while ReadLine expects scaled time, hence the multiplication: at scale
    // 10, 200 ms left are passed as 2000, which RealMs turns back into 200.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (!ReadLine(answer, std::max(1, static_cast<int>(left * Scale())))) return {};
    // An answer is recognised by repeating the command's first five characters, or the whole
    // command if it is shorter.
    if (answer.rfind(command.substr(0, 5), 0) == 0) return answer;
  }
  return {};
}

}  // namespace mtkstandin
