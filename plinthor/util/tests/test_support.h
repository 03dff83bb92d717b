// Shared helpers of the library's tests: the log's console, a temporary program folder, file
// bytes, captured message boxes and a run of python3.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plinthor/util/plinthor_exception.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"

// Whether the library log sees a console (1: yes, 0: no) while a test runs; afterwards it looks
// again.
struct ConsoleForced {
  explicit ConsoleForced(int present = 1) { plinthor::SetConsolePresence(present); }
  ~ConsoleForced() { plinthor::SetConsolePresence(-1); }
};

class TempProgramFolder {
 public:
  TempProgramFolder() {
    folder_ = platform::MakeTempFolder(L"plinthortest");
    platform::SetProgramFolder(folder_);
  }
  ~TempProgramFolder() {
    platform::SetProgramFolder(CString());
    platform::RemoveTree(folder_);
  }
  std::wstring path() const { return folder_.str(); }
  std::string native() const { return platform::WideToUtf8(folder_.view()); }
  std::wstring Win(const std::wstring& leaf) const { return path() + L"\\" + leaf; }
  std::string Native(const std::string& leaf) const { return native() + "/" + leaf; }

 private:
  CString folder_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records every message box and answers OK.
class BoxRecorder {
 public:
  BoxRecorder() {
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      texts.push_back(r.text.str());
      return IDOK;
    });
  }
  ~BoxRecorder() { platform::SetMessageBoxHandler(previous_); }
  std::vector<std::wstring> texts;

 private:
  platform::MessageBoxHandler previous_;
};

// Runs a command line through the shell (tests only); returns its standard output.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
  }
  return out;
}

// Runs python3 with a script (and arguments); returns its standard output.
inline std::string RunPython(const std::string& script, const std::string& args, int* status = nullptr) {
  char name[] = "/tmp/plinthor_py_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  std::string out = RunCommand(std::string("python3 ") + name + " " + args, status);
  std::remove(name);
  return out;
}
