/*
 * Turns printf-style wide text into an exception, a log line, a message box or plain standard
 * output. Log lines take one of two routes: standard output when a console counts as present,
 * otherwise a function that the host program exports. The exception, message box and host routes
 * share one bounded formatter, which cuts text to 1023 characters; the standard output routes
 * print at full length.
 */
#include "plinthor/util/plinthor_exception.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

#include "platform/services.h"
#include "platform/utf.h"
#include "platform/winformat.h"

namespace plinthor {
namespace {

// A negative value leaves the decision to isatty; 0 or more overrides it.
std::atomic<int> g_console{-1};

PrintPlinthorLogFn LookUpHostExport() {
  // The host program's own exports: the executable and what it loaded globally. Looked up on
  // every call, as the host may gain or lose the route only by being another program.
  return reinterpret_cast<PrintPlinthorLogFn>(dlsym(RTLD_DEFAULT, "PrintPlinthorLog"));
}

}  // namespace

// The cut text stays usable even when -1 is returned: capacity 4 and "abcd" leave "abc" and give
// -1, while "abc" fits and gives 3.
int FormatBounded(std::wstring& out, size_t capacity, const wchar_t* format, va_list args) {
  out = platform::VFormatW(format ? format : L"", args);
  // Zero is handled first because capacity - 1 would wrap to a huge size.
  if (capacity == 0) {
    out.clear();
    return -1;
  }
  if (out.size() > capacity - 1) {
    out.resize(capacity - 1);
    return -1;
  }
  return static_cast<int>(out.size());
}

void SetConsolePresence(int present) { g_console = present; }

bool HasConsole() {
  int forced = g_console.load();
  if (forced >= 0) return forced != 0;
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace plinthor

CPlinthorexception CPlinthorexception::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text;
  plinthor::FormatBounded(text, 1024, format, args);
  va_end(args);
  return CPlinthorexception(text);
}

// On the host route -1 can also mean that a shortened line was delivered.
int PrintLog(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result;
  if (plinthor::HasConsole()) {
    std::wstring text = platform::VFormatW(format ? format : L"", args);
    std::fputs(platform::WideToUtf8(text).c_str(), stdout);
    std::fflush(stdout);
    result = static_cast<int>(text.size());
  } else {
    PrintPlinthorLogFn host = plinthor::LookUpHostExport();
    if (!host) {
      result = -1;  // no route: the line is dropped
    } else {
      std::wstring text;
      result = plinthor::FormatBounded(text, 1024, format, args);
      std::u16string line = platform::WideToUtf16(text);
      host(line.c_str());
    }
  }
  va_end(args);
  return result;
}

int MessageBoxPrintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text;
  plinthor::FormatBounded(text, 1024, format, args);
  va_end(args);
  platform::MessageBoxRequest request;
  request.text = CString(text.c_str());
  request.caption = L"Plinthor";
  request.type = MB_OK;
  return platform::ShowMessageBox(request);
}

int CloseFileIfOpen(FILE*& file) {
  if (!file) return 0;
  int result = std::fclose(file);
  // Clearing the caller's pointer makes a second call return 0 instead of closing twice.
  file = nullptr;
  return result;
}

int PrintStdout(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = platform::VFormatW(format ? format : L"", args);
  va_end(args);
  std::fputs(platform::WideToUtf8(text).c_str(), stdout);
  std::fflush(stdout);
  return static_cast<int>(text.size());
}
