/*
 * Backs the exported C functions: it turns their UTF-16 path arguments into wide text, writes
 * paths back into their buffers, picks the builder they work on and shows what ExportFrame caught.
 * A path comes in through PathArgument, which refuses an over-long text by throwing, and inside
 * ExportFrame that throw ends in one of the three Show functions. The only state kept here is
 * g_testBuilder, which ExportBuilder reads anew at each call.
 */
#include "export_frame.h"

#include <algorithm>

#include "platform/utf.h"
#include "plinthor/util/file_utils.h"

namespace plinthor {

namespace {

CPackageBuilder* g_testBuilder = nullptr;

}  // namespace

CPackageBuilder& ExportBuilder() { return g_testBuilder ? *g_testBuilder : GetPackageBuilder(); }

void SetExportBuilder(CPackageBuilder* builder) { g_testBuilder = builder; }

std::wstring PathArgument(const char16_t* text) {
  if (!text) return std::wstring();
  size_t length = platform::Utf16Length(text, PLINTHOR_PATH_UNITS);
  // 1023 units still pass; 1024 are refused, since the terminator needs the last place.
  if (length >= PLINTHOR_PATH_UNITS) {
    std::wstring start = platform::Utf16ToWide(std::u16string_view(text, 64));
    throw CPlinthorexception::Format(L"Path %s... is longer than %d characters.", start.c_str(),
                                     PLINTHOR_PATH_UNITS - 1);
  }
  return platform::Utf16ToWide(std::u16string_view(text, length));
}

std::wstring AbsolutePathArgument(const char16_t* text, bool createFolder) {
  std::wstring path = PathArgument(text);
  SetAbsolutePath(path, createFolder);
  return path;
}

void CopyToPathBuffer(const std::wstring& path, char16_t* buffer) {
  if (!buffer) return;
  // The host opens what it is given: the path in the host's own form, not the library's.
  std::u16string text = platform::WideToUtf16(platform::Utf8ToWide(NativeFilePath(path)));
  // One unit stays free for the terminator: a text of 2000 units is cut to 1023 and the zero goes
  // to buffer[1023].
  size_t n = std::min<size_t>(text.size(), PLINTHOR_PATH_UNITS - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = u'\0';
}

void ShowCaughtPlinthorException(const CPlinthorexception& e) noexcept {
  try {
    MessageBoxPrintf(L"\nPlinthor exception:\n%s\n\n", e.GetText().c_str());
  } catch (...) {
  }
}

void ShowCaughtStdException(const std::exception& e) noexcept {
  try {
    std::wstring what = platform::Utf8ToWide(e.what());
    MessageBoxPrintf(L"\n exception: %s\n", what.c_str());
  } catch (...) {
  }
}

void ShowCaughtUnknown(const wchar_t* catchAllText) noexcept {
  try {
    MessageBoxPrintf(L"%s", catchAllText ? catchAllText : kUnknownExceptionText);
  } catch (...) {
  }
}

}  // namespace plinthor
