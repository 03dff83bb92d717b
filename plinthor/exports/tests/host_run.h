// A test host program run as the library is installed: the host and libPlinthor.so copied into
// a program folder of their own, the host given the library's path there.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/process.h"
#include "test_support.h"

inline platform::ProcessResult RunHostWithLibrary(const TempProgramFolder& root, const std::string& hostProgram) {
  std::string host = root.Native("host");
  platform::ProcessResult failed;
  if (!platform::CopyFileTo(CString(platform::Utf8ToWide(hostProgram).c_str()), CString(platform::Utf8ToWide(host).c_str())) ||
      !platform::CopyFileTo(CString(platform::Utf8ToWide(PLINTHOR_SHARED_LIB).c_str()),
                            CString(root.Win(L"libPlinthor.so").c_str()))) {
    failed.error = "copying the host and the library failed";
    return failed;
  }
  chmod(host.c_str(), 0755);
  platform::ProcessOptions options;
  options.timeoutMs = 20000;
  return platform::RunProcess({host, root.Native("libPlinthor.so")}, options);
}
