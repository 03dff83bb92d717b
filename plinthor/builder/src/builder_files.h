// Small file and text helpers of the package builder's FBF steps.
#pragma once

#include <cstdint>
#include <string>

class CImageDescription;

namespace plinthor::builder {

// The text after the last backslash (or slash); the whole text without one.
std::wstring FileNameOf(const std::wstring& path);
// The text up to and including the last backslash (or slash); empty without one.
std::wstring FolderOf(const std::wstring& path);
// The file's 64-bit length; 0 after the log line "Open file %s failed when get file size."
uint64_t MeasuredFileLength(const std::wstring& path);
bool Contains(const std::wstring& text, const wchar_t* part);
// Prints the text followed by two line ends and throws it.
[[noreturn]] void PrintTwiceAndThrow(const std::wstring& text);
// Readies a given output folder: made when missing; when it exists, only the FBF and FBF NTIM
// files an earlier production left there are deleted, the folder and the caller's other files
// stay. Nothing for an empty text. Throws when a file cannot be deleted or the folder made.
void PrepareOutputFolder(const std::wstring& folder);
// The placement of a per-chip list entry (path, the three flash address forms, load address,
// erase size, size to hash) onto an image, whose size becomes its new file's length.
void TakePlacement(CImageDescription& image, const CImageDescription& placement);

}  // namespace plinthor::builder
