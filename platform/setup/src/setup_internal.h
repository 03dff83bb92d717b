// What the parts of the setup layer share.
#pragma once

#include <string>
#include <vector>

#include "platform/setupapi.h"

namespace platform::setup {

bool IsWin4Style(const InfData& inf);

// Writes `bytes` as the file `path` (native): into a new file of a unique name beside it, made
// exclusively (never opened through an existing name or link), then renamed over `path`, so a
// failed write leaves the old file and nothing else behind. A link at `path` is refused, with a
// line on the standard error. False with the Windows error in `error` when it is not written.
bool WriteWholeFile(const std::string& path, const std::string& bytes, DWORD& error);
// True when `path` (native) is a symbolic link.
bool IsLink(const std::string& path);

// DriverVer as one comparable pair: the date as yyyymmdd and the four version parts.
struct DriverDate {
  unsigned date = 0;
  unsigned long long version = 0;
  bool operator<(const DriverDate& o) const { return date != o.date ? date < o.date : version < o.version; }
};
DriverDate ParseDriverVer(const std::string& value);

// The hardware and compatible IDs (lower-case) an INF serves on an architecture, each with the
// description of its models line: the models section of each [Manufacturer] line, decorated
// for the architecture (NTamd64, NTia64, NTx86, with or without a version) where it has one.
struct InfModel {
  std::string description;
  std::string id;
};
std::vector<InfModel> InfModels(const InfData& inf, WORD architecture);

// Stages an INF into the store (SetupCopyOEMInfA without its buffers): the staged name, or empty
// with the last error set; `existing` names the staged copy that refused it (ERROR_FILE_EXISTS).
// Takes the registry lock.
std::string StageInf(const std::string& source, DWORD copyStyle, std::string* existing);

// The key under which the driver store keeps its record of a staged INF.
inline const char* kDriverInfFiles = "HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase\\DriverInfFiles";
inline const char* kEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";

}  // namespace platform::setup
