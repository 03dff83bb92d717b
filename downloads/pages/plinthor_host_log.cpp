// The log route of the download library: when the program has no console, Plinthor hands each
// of its log lines to this export, and they go to the program's debug log.
#include "platform/cstring.h"
#include "platform/services.h"
#include "platform/utf.h"

extern "C" __attribute__((visibility("default"))) void PrintPlinthorLog(const char16_t* line) {
  if (!line) return;
  try {
    platform::DebugLogWrite(CString(platform::Utf16ToWide(line).c_str()));
  } catch (...) {
    // The library's log line is lost rather than an exception thrown into the library.
  }
}
