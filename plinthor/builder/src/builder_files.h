// Small file and text helpers of the package builder's FBF steps.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class CImageDescription;
class CPackageBuilder;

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
// The placement of a per-chip list entry (path, the three flash address forms, load address,
// erase size, size to hash) onto an image, whose size becomes its new file's length.
void TakePlacement(CImageDescription& image, const CImageDescription& placement);

// One image too large for an FBF cut into pieces of at most `limit` bytes, appended to `pieces`
// (sparse images at chunk boundaries). Throws: an image of a TIM in trusted mode, which cannot
// be parted, and a failed split.
void SplitImageOrThrow(CPackageBuilder& builder, uint64_t limit, std::list<CImageDescription*>& pieces,
                       CImageDescription* image);

}  // namespace plinthor::builder
