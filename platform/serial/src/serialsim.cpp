/*
 * Keeps simulated modem status and line errors for device paths in one process-wide table, guarded
 * by one mutex. The setters resolve links before storing, while the readers look up the path
 * exactly as given, so they must be passed the resolved path. A reader returns false for a device
 * without an entry.
 */
#include "platform/serialsim.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {

struct SimLines {
  DWORD status = 0;
  DWORD errors = 0;
};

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
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace

void SetSimulatedModemStatus(const std::string& devicePath, DWORD status) {
  std::lock_guard<std::mutex> lock(table_mutex());
  table()[canonical(devicePath)].status = status;
}

void InjectSimulatedLineErrors(const std::string& devicePath, DWORD errors) {
  std::lock_guard<std::mutex> lock(table_mutex());
  // Errors pile up until taken. This also creates a missing entry, whose modem status then reads
  // as 0.
  table()[canonical(devicePath)].errors |= errors;
}

void ClearSimulatedLines(const std::string& devicePath) {
  std::lock_guard<std::mutex> lock(table_mutex());
  table().erase(canonical(devicePath));
  // Also removes an entry stored under the plain path while it could not be resolved.
  table().erase(devicePath);
}

bool SimulatedModemStatus(const std::string& devicePath, DWORD& status) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(devicePath);
  if (it == table().end()) return false;
  status = it->second.status;
  return true;
}

bool TakeSimulatedLineErrors(const std::string& devicePath, DWORD& errors) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(devicePath);
  if (it == table().end()) return false;
  errors = it->second.errors;
  // Cleared under the same lock, so each injected error is taken once.
  it->second.errors = 0;
  return true;
}

}  // namespace platform
