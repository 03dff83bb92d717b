// META_APP.dll (libMETA_APP.so): the end of a META session. It leaves META mode through the
// META library beside it, which holds the connection.
#include <dlfcn.h>

#include <string>

#include "mtk/mtk_records.h"
#include "standin.h"

using namespace mtkstandin;

extern "C" int META_APP_Finish(int meta) {
  const std::string folder = LibraryFolder(reinterpret_cast<const void*>(&META_APP_Finish));
  Trace(folder, "META_APP_Finish handle=" + std::to_string(meta));
  void* lib = dlopen((folder + "/libMETA_DLL.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return kMtkErrInvalidArg;
  auto disconnect = reinterpret_cast<int (*)(int)>(dlsym(lib, "META_DisconnectWithTarget_r"));
  int r = disconnect ? disconnect(meta) : kMtkErrInvalidArg;
  dlclose(lib);
  return r != 0 ? r : Result(folder, "META_APP_Finish");
}
