/*
 * Keeps the last error of a port as wide text, narrow text and code. The writing methods all end
 * in Set, which replaces the three together under the mutex, so text and code belong to the same
 * error.
 */
#include "serial/port_error.h"

void PortError::Set(const CString& text, DWORD code) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = text;
  narrow_ = CStringA(text);
  code_ = code;
}

void PortError::SetV(DWORD code, const wchar_t* format, va_list ap) {
  CString text;
  // Formatting happens before Set takes the mutex, which is not recursive and so must not be held
  // here.
  text.FormatV(format, ap);
  Set(text, code);
}

void PortError::Format(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  SetV(0, format, ap);
  va_end(ap);
}

void PortError::FormatCode(DWORD code, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  SetV(code, format, ap);
  va_end(ap);
}

void PortError::Clear() { Set(CString()); }

CString PortError::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

DWORD PortError::Code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return code_;
}

bool PortError::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_.IsEmpty();
}

const char* PortError::TextA() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return narrow_.GetString();
}
