// The library's seam to the platform layer: path mapping, the program folder and ANSI text.
#pragma once

#include <string>

namespace plinthor {
std::string NativePathOf(const std::wstring& path);
std::wstring ProgramFolderOf();
std::wstring AnsiTextToWide(const char* text);
}  // namespace plinthor
