// The download library's exception, its log and its message boxes.
//
// Fatal conditions are thrown as CPlinthorexception; the exported functions catch it and show
// its text. Progress lines go to standard output (PrintStdout); failure lines go to the library
// log (PrintLog), which writes to the console when there is one and otherwise hands each line to
// the host program's export PrintPlinthorLog, when the host has one.
#pragma once

#include <cstdio>
#include <string>

class CPlinthorexception {
 public:
  explicit CPlinthorexception(const wchar_t* text) : Text(text ? text : L"") {}
  explicit CPlinthorexception(const std::wstring& text) : Text(text) {}
  CPlinthorexception(const CPlinthorexception& other) = default;
  CPlinthorexception& operator=(const CPlinthorexception& other) = default;
  virtual ~CPlinthorexception() = default;

  std::wstring GetText() const { return Text; }

  // A message formatted with the library's wide printf conventions into 1024 characters
  // (at most 1023 kept), as every thrower builds its text.
  static CPlinthorexception Format(const wchar_t* format, ...);

 private:
  std::wstring Text;
};

// The host program's log route: `extern "C" void PrintPlinthorLog(const char16_t* line)`,
// exported from the executable (linked with -rdynamic or an explicit export).
using PrintPlinthorLogFn = void (*)(const char16_t*);

int PrintLog(const wchar_t* format, ...);
int MessageBoxPrintf(const wchar_t* format, ...);
int CloseFileIfOpen(FILE*& file);

// Standard output of the library: the text is formatted with the wide printf conventions and
// written as UTF-8. Returns the number of characters.
int PrintStdout(const wchar_t* format, ...);

namespace plinthor {

// Formats into a buffer of `capacity` wide characters: at most capacity-1 are kept. Returns the
// character count, or -1 when the text was cut.
int FormatBounded(std::wstring& out, size_t capacity, const wchar_t* format, va_list args);

// Whether the process has a console: standard output is a terminal. Tests force it with 1 or 0;
// -1 restores the automatic test.
void SetConsolePresence(int present);
bool HasConsole();

}  // namespace plinthor
