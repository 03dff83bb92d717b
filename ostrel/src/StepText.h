// Small text helpers of the protocol steps.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "util/commonutil.h"

namespace ostrel {

// A case-sensitive substring test, as every reply is matched.
inline bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

inline CString Wide(const std::string& text) {
  CString w;
  AppendAnsiText(w, text.c_str());
  return w;
}

inline CString Numbered(const wchar_t* format, int n) {
  CString text;
  text.Format(format, n);
  return text;
}

}  // namespace ostrel
