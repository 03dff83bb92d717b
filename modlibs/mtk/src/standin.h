// What the MediaTek stand-ins share: the folder they were loaded from, the scenario that
// scripts their results, the call trace, and the module's line over its COM port.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace mtkstandin {

// The folder of the library holding `anchor` (a function of it).
std::string LibraryFolder(const void* anchor);

// MtkScenario.ini beside the library, read afresh at each look-up.
class Scenario {
 public:
  explicit Scenario(const std::string& folder);
  std::string Get(const std::string& section, const std::string& key, const std::string& fallback = "") const;
  long GetInt(const std::string& section, const std::string& key, long fallback) const;

 private:
  std::map<std::string, std::string> values_;  // "section.key", lower case
};

// The result of an export: counts its call and applies [Result] of the scenario.
int Result(const std::string& folder, const std::string& exportName, int success = 0);

// Appends one line to MtkTrace.txt beside the library.
void Trace(const std::string& folder, const std::string& line);
std::string Hex(uint64_t v);

// Scaled milliseconds (SUITE_CLOCK_SCALE) in real milliseconds, at least 1 for a positive wait.
int RealMs(int ms);
void SleepScaled(int ms);

// The module's line: the device that ComPorts.ini beside the library names for COMn.
class Line {
 public:
  ~Line();
  bool Open(const std::string& folder, int comNumber);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const void* bytes, size_t n);
  bool WriteLine(const std::string& text);  // adds the LF
  // The next line (without its LF) within `scaledMs`; false on time-out or a lost device.
  bool ReadLine(std::string& line, int scaledMs);
  // Sends a command line and reads the answer; "" when none came.
  std::string Ask(const std::string& command, int scaledMs);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace mtkstandin
