// PortError: the last failure of a port class, as the text its owner shows and the system error
// code behind it (0 where there is none). Every port class keeps its last error in one of these;
// the port threads may set it while the owner reads it.
#pragma once

#include <cstdarg>
#include <mutex>

#include "platform/cstring.h"
#include "platform/wintypes.h"

class PortError {
 public:
  PortError() = default;
  PortError(const PortError&) = delete;
  PortError& operator=(const PortError&) = delete;

  void Set(const CString& text, DWORD code = 0);
  // A wide printf format (as CString::Format); the code is 0.
  void Format(const wchar_t* format, ...);
  // The same with the system error code behind the text.
  void FormatCode(DWORD code, const wchar_t* format, ...);
  // A text that shows the code: `format` takes it as its one %d.
  void FromCode(const wchar_t* format, int code) { FormatCode(static_cast<DWORD>(code), format, code); }
  void Clear();

  CString Text() const;
  DWORD Code() const;
  bool IsEmpty() const;
  // The text in narrow characters, for classes whose accessor hands out a char pointer; valid
  // until the next change.
  const char* TextA() const;
  // Reads as its text where a CString is wanted.
  operator CString() const { return Text(); }

 private:
  void SetV(DWORD code, const wchar_t* format, va_list ap);

  mutable std::mutex mutex_;
  CString text_;
  CStringA narrow_;
  DWORD code_ = 0;
};
