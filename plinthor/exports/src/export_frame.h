// What every exported function shares: the builder it works on, its path buffers and its catch
// frame.
//
// Output channels of the exports: a console line is PrintStdout (standard output of the host
// process), a log line is PrintLog (the console, or the host's PrintPlinthorLog), a message box
// is MessageBoxPrintf (plinthor/util/plinthor_exception.h).
//
// Frame: every export runs its body inside ExportFrame, whatever catch clauses its own
// procedure names, so that no exception ever leaves the library through a C function.
#pragma once

#include <exception>
#include <string>

#include "plinthor/builder/package_builder.h"
#include "plinthor/exports/plinthor_exports.h"
#include "plinthor/util/plinthor_exception.h"

namespace plinthor {

// The builder the exports work on: the library's own, unless a test has put one in its place.
CPackageBuilder& ExportBuilder();
// Tests: the exports work on `builder` from now on; null gives them the library's own again.
void SetExportBuilder(CPackageBuilder* builder);

// The catch-all texts of the frames.
inline constexpr const wchar_t* kUnknownExceptionText = L"\nUnknown exception error\n";
inline constexpr const wchar_t* kErrorCatchText = L"\n error catch\n";

// A path argument in its buffer of 1024 units: its text. A null argument gives an empty text
// (test PathGiven first where null matters); one of 1024 units or more is refused by a thrown
// CPlinthorexception.
std::wstring PathArgument(const char16_t* text);
// PathArgument made absolute with SetAbsolutePath (relative to the host program's folder); the
// result of SetAbsolutePath is ignored, as every export does.
std::wstring AbsolutePathArgument(const char16_t* text, bool createFolder = false);
inline bool PathGiven(const char16_t* text) { return text != nullptr; }
inline bool PathGivenAndNotEmpty(const char16_t* text) { return text != nullptr && text[0] != u'\0'; }
// A path into a caller buffer of PLINTHOR_PATH_UNITS units (cut to fit, always terminated), in
// the host's form (the form the host's own file calls open).
void CopyToPathBuffer(const std::wstring& path, char16_t* buffer);

// The three catch clauses: CPlinthorexception ("\nPlinthor exception:\n%s\n\n"), a standard
// library exception ("\n exception: %s\n") and anything else (`catchAllText`), each shown in a
// message box. Showing the box cannot throw out either.
void ShowCaughtPlinthorException(const CPlinthorexception& e) noexcept;
void ShowCaughtStdException(const std::exception& e) noexcept;
void ShowCaughtUnknown(const wchar_t* catchAllText) noexcept;

// Runs the body of an export; a failure thrown inside is shown and gives `failed`.
template <typename Result, typename Body>
Result ExportFrame(const wchar_t* catchAllText, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const CPlinthorexception& e) {
    ShowCaughtPlinthorException(e);
  } catch (const std::exception& e) {
    ShowCaughtStdException(e);
  } catch (...) {
    ShowCaughtUnknown(catchAllText);
  }
  return failed;
}

}  // namespace plinthor
