/*
 * Gives the package builder's FBF steps their path, file length, splitting and placement helpers.
 * The helpers keep no state of their own and report trouble in two ways: a length that cannot be
 * read is logged and becomes 0, while a refused or failed split is printed and thrown as
 * CPlinthorexception.
 */
#include "builder_files.h"

#include <cstdio>

#include "platform/winformat.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/model/image_description.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace plinthor::builder {

std::wstring FileNameOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// A file that does not open and a stream whose length is negative both end in 0, so a caller
// cannot tell a failure from an empty file by the result.
uint64_t MeasuredFileLength(const std::wstring& path) {
  FILE* file = plinthor::OpenFile(path, "rb");
  int64_t length = file ? plinthor::StreamLength(file) : -1;
  if (file) std::fclose(file);
  if (length < 0) {
    PrintLog(L"Open file %s failed when get file size.", path.c_str());
    return 0;
  }
  return uint64_t(length);
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

void PrintTwiceAndThrow(const std::wstring& text) {
  PrintStdout(L"%s\n\n", text.c_str());
  throw CPlinthorexception(text);
}

void SplitImageOrThrow(CPackageBuilder& b, uint64_t limit, std::list<CImageDescription*>& pieces,
                       CImageDescription* image) {
  // Tested before any piece is made. An image with TIM number 0 belongs to no TIM here and may be
  // cut even in trusted mode.
  if (b.Trusted && image->GetTimIncluded() != 0)
    PrintTwiceAndThrow(platform::FormatW(
        L"Error:File %s is included in TIM %d in trusted mode\uFF0Ccan't be splited to two FBF files.",
        image->GetImagePath().c_str(), image->GetTimIncluded()));
  // The type text picks the splitter, and the same flag later picks the matching error text.
  const bool sparse = Contains(image->GetImageType(), L"SPARSE");
  if (sparse ? b.SplitSparseImage(limit, pieces, image) : b.SplitSingleImage(pieces, image, limit)) return;
  std::wstring text = platform::FormatW(sparse ? L"Error: SplitSparseImage %s file failed"
                                               : L"Error: SplitSingleImage %s file failed",
                                        image->GetImagePath().c_str());
  PrintStdout(L"%s\n", text.c_str());
  throw CPlinthorexception(text);
}

void TakePlacement(CImageDescription& image, const CImageDescription& placement) {
  image.SetImagePath(placement.GetImagePath());
  image.SetBlfFlashEntryAddress(placement.GetBlfFlashEntryAddress());
  image.SetFlashEntryAddress(placement.GetFlashEntryAddress());
  image.SetFlashEntryBlockAddress(placement.GetFlashEntryBlockAddress());
  image.SetLoadAddress(placement.GetLoadAddress());
  image.SetEraseSizeText(const_cast<CImageDescription&>(placement).GetEraseSizeText());
  image.SetEraseSize(placement.GetEraseSize());
  image.SetImageSizeToHash(placement.GetImageSizeToHash());
  image.SetImageSizeToHashValue(placement.GetImageSizeToHashValue());
  // The length is measured through the image's own path, so SetImagePath must have run before
  // this.
  image.SetImageSize(uint32_t(MeasuredFileLength(image.GetImagePath())));
}

}  // namespace plinthor::builder
