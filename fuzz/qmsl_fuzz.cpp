// The QMSL library's file readers: the NV definition file (QMSL_FUZZ_DEFINITION) or a .qcn file.
// The library needs a connected port: a pseudo terminal named in the ComPorts.ini beside this
// program (the library looks for it beside its own code, which is compiled in here).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "qmsl/qlib.h"

namespace {

QLIB_HANDLE Connect() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  self[n] = 0;
  std::string folder(self);
  folder.resize(folder.rfind('/'));
  FILE* f = std::fopen((folder + "/ComPorts.ini").c_str(), "wb");
  if (!f) std::abort();
  std::fprintf(f, "[COM9]\r\nDevice=%s\r\n", ptsname(master));
  std::fclose(f);
  QLIB_HANDLE h = QLIB_ConnectServer(9);
  if (!h) std::abort();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QLIB_HANDLE handle = Connect();
  unsigned short count = 0;
  uint32_t code = 0;
#ifdef QMSL_FUZZ_DEFINITION
  const std::string path = fuzz::WriteFile("NvDefinition.xml", data, size);
  QLIB_NV_LoadNVDefinitionFile(handle, path.c_str(), &count, &code);
#else
  const std::string path = fuzz::WriteFile("input.qcn", data, size);
  if (QLIB_NV_LoadNVsFromQCN(handle, path.c_str(), &count, &code) && code == 0) {
    // What was read is written back whole.
    QLIB_NV_WriteNVsToQCN(handle, (fuzz::Folder() + "/output.qcn").c_str(), &code);
  }
#endif
  return 0;
}
