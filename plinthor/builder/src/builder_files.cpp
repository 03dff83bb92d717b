#include "builder_files.h"

#include <cstdio>
#include <filesystem>
#include <regex>

#include "platform/utf.h"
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

namespace {

// Whether a file in a caller's output folder is one an FBF production writes there: FBF files
// ("FBF_h.bin", "FBF3_h.bin", with a DDR or eMMC prefix) and FBF NTIMs.
bool IsFbfProductFile(const std::wstring& name) {
  static const std::wregex fbf(L"^(.*_)?FBF[0-9a-z]?_h\\.bin$");
  static const std::wregex ntim(L"^(.*_)?FBF_N?timheader\\.bin$");
  return std::regex_match(name, fbf) || std::regex_match(name, ntim);
}

}  // namespace

void PrepareOutputFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  if (IsFolder(folder)) {
    // The folder is the caller's: only what an earlier production left there goes.
    bool ok = true;
    std::error_code error;
    std::filesystem::directory_iterator it(plinthor::NativeFilePath(folder), error), end;
    for (ok = !error; ok && it != end; it.increment(error)) {
      if (error) {
        ok = false;
        break;
      }
      std::wstring name = platform::Utf8ToWide(it->path().filename().string());
      if (!it->is_regular_file(error) || !IsFbfProductFile(name)) continue;
      std::wstring path = folder + L"\\" + name;
      DeleteFileForce(path);
      if (FileExists(path)) ok = false;
    }
    if (!ok) {
      PrintStdout(L"DeleteTempFolder failed\n");
      throw CPlinthorexception(platform::FormatW(L"Delete temp files failed in folder \"%s\".", folder.c_str()));
    }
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
