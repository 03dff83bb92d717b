// Packing and unpacking of download packages with the 7-Zip command-line program.
//
// The program is Debian's 7z (or 7zz), found beside the host program first ("7z.exe" in the
// exe folder), then on PATH. It runs from an argument vector, never through a shell, so no path
// can add switches or commands; its output is read while it runs and success is the line
// "Everything is Ok". One library-wide lock serialises the runs.
#pragma once

#include <string>
#include <vector>

bool RunSevenZipExtract(const std::wstring& archive, const std::wstring& outputFolder);
bool RunSevenZipCompress(const std::wstring& source, const std::wstring& archive);
// Runs 7-Zip with the caller's arguments (native paths), one argument per element.
bool RunSevenZipCommand(const std::vector<std::wstring>& arguments);

namespace plinthor {
// The time limit of a run on the platform clock (3,000,000 ms); tests shorten it. A value
// <= 0 restores the default.
void SetSevenZipTimeLimitMs(int ms);
// The program a run uses; empty when there is none.
std::string FindSevenZip();
}  // namespace plinthor
