#include "builder_files.h"

#include <cstdio>

#include "platform/winformat.h"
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

void PrepareOutputFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  if (IsFolder(folder) && !DeleteTempFolder(folder, true)) {
    PrintStdout(L"DeleteTempFolder failed\n");
    throw CPlinthorexception(platform::FormatW(L"Delete temp files failed in folder \"%s\".", folder.c_str()));
  }
  if (!CreateFolder(folder))
    throw CPlinthorexception(platform::FormatW(L"Create temp folder \"%s\" failed.", folder.c_str()));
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
  image.SetImageSize(uint32_t(MeasuredFileLength(image.GetImagePath())));
}

}  // namespace plinthor::builder
