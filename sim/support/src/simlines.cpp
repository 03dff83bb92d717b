/*
 * Keeps the modem status and pending line errors of simulated devices in one process-wide table,
 * keyed by resolved device path, and serves them to the serial handle through a hook of four
 * functions. The setters create a device's entry and wake its watchers; the hook's functions only
 * find entries that exist. One mutex guards the table and is held while watchers are told.
 */
#include "sim/simlines.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/serialhandle.h"

namespace sim {
namespace {

struct SimLines {
  DWORD status = 0;
  DWORD errors = 0;
  std::vector<int> watchers;  // eventfds told of every change
};

// Tells the device's watchers that its lines changed (under the table's mutex, so a watcher
// that has let go is never written to).
void notify(const SimLines& lines) {
  for (int fd : lines.watchers) {
    // An eventfd takes exactly eight bytes per write and adds the value to its counter.
    uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
  }
}

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, SimLines>& table() {
  static std::map<std::string, SimLines> t;
  return t;
}

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  // realpath fails once the device node is gone; the path then stands as given.
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

// The serial handle asks with the device path resolved.
bool modem_status(const std::string& devicePath, DWORD& status) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(devicePath);
  if (it == table().end()) return false;
  status = it->second.status;
  return true;
}

bool take_line_errors(const std::string& devicePath, DWORD& errors) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(devicePath);
  if (it == table().end()) return false;
  errors = it->second.errors;
  // Read and cleared under one lock, so an error injected in between is not lost.
  it->second.errors = 0;
  return true;
}

bool watch(const std::string& devicePath, int wakeFd) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(devicePath);
  if (it == table().end()) return false;
  it->second.watchers.push_back(wakeFd);
  return true;
}

void unwatch(const std::string& devicePath, int wakeFd) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(devicePath);
  if (it == table().end()) return;
  auto& w = it->second.watchers;
  w.erase(std::remove(w.begin(), w.end(), wakeFd), w.end());
}

void install_hook() {
  // Static, because its address is handed to the platform layer and must outlive this call.
  static const platform::LineStateHook hook = {&modem_status, &take_line_errors, &watch, &unwatch};
  static std::once_flag once;
  std::call_once(once, [] { platform::SetLineStateHook(&hook); });
}

}  // namespace

void SetSimulatedModemStatus(const std::string& devicePath, DWORD status) {
  install_hook();
  std::lock_guard<std::mutex> lock(table_mutex());
  SimLines& lines = table()[canonical(devicePath)];
  lines.status = status;
  notify(lines);
}

void InjectSimulatedLineErrors(const std::string& devicePath, DWORD errors) {
  install_hook();
  std::lock_guard<std::mutex> lock(table_mutex());
  SimLines& lines = table()[canonical(devicePath)];
  // Errors add up until they are taken: two injected bits are both reported by the next check.
  lines.errors |= errors;
  notify(lines);
}

void ClearSimulatedLines(const std::string& devicePath) {
  std::lock_guard<std::mutex> lock(table_mutex());
  table().erase(canonical(devicePath));
  // Erased under the plain spelling too, in case the path resolves differently now; the watchers
  // go with the entry.
  table().erase(devicePath);
}

}  // namespace sim
