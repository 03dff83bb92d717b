// Web/OTA packages cut large images into fixed-size parts, byte for byte, whatever their type.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/winformat.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// This is 8 MiB, allocated once per call and reused for every part.
constexpr size_t kCopyBuffer = 0x800000;

std::wstring LeafOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Copies `count` bytes from `from` to `to` through the buffer, in pieces of at most its size.
bool CopyBytes(FILE* from, FILE* to, uint64_t count, std::vector<uint8_t>& buffer) {
  // A short read or write ends the copy with false; a count of 0 succeeds without touching either
  // file.
  while (count) {
    size_t piece = size_t(std::min<uint64_t>(count, buffer.size()));
    if (std::fread(buffer.data(), 1, piece, from) != piece) return false;
    if (std::fwrite(buffer.data(), 1, piece, to) != piece) return false;
    count -= piece;
  }
  return true;
}

}  // namespace

// Replaces the main descriptor's images by parts of at most splitSize bytes. With a split size of
// 0x1000, an image of 0x2500 bytes at address A becomes parts of 0x1000, 0x1000 and 0x500 bytes at
// A, A + 0x1000 and A + 0x2000. Disabled images do not enter the new list.
bool CPackageBuilder::SplitImagesBySize(uint32_t splitSize) {
  // A size of 0 would cut forever.
  if (splitSize == 0) {
    PrintLog(L"Error: the OTA image split size is 0.\n");
    return false;
  }
  std::vector<uint8_t> buffer(kCopyBuffer, 0);
  ImageList parts;
  // Frees the entries gathered so far when an image fails. The descriptor keeps its old list in
  // that case, since it is replaced only after the loop.
  struct Owner {
    ImageList& list;
    ~Owner() { ClearImageList(list); }
  } owner{parts};

  for (CImageDescription* image : MainDescriptor.GetImages()) {
    if (!image->GetEnable()) continue;
    const std::wstring path = image->GetImagePath();
    File source(plinthor::OpenFile(path, "rb"));
    if (!source) {
      PrintLog(L"Error: Can't open  %s file!\n", path.c_str());
      return false;
    }
    const int64_t length = plinthor::StreamLength(source.get());
    if (length < 0) {
      PrintLog(L"Error: Can't read  %s file!\n", path.c_str());
      return false;
    }
    uint64_t rest = uint64_t(length);
    // An image of exactly the split size stays whole and keeps its own path.
    if (rest <= splitSize) {
      parts.push_back(new CImageDescription(*image));
      continue;
    }
    uint64_t address = TextToQword(image->GetBlfFlashEntryAddress());
    uint32_t erase = image->GetEraseSize();
    const std::wstring leaf = LeafOf(path);
    for (int k = 1; rest != 0; ++k) {
      auto part = std::make_unique<CImageDescription>(*image);
      // The part number in front of the file name keeps the parts of one image apart.
      const std::wstring partPath = platform::FormatW(L"%s\\%d_%s", TempFolder().c_str(), k, leaf.c_str());
      File target(plinthor::OpenFile(partPath, "wb"));
      if (!target) {
        MessageBoxPrintf(L"Save %s Blf file Failed,Errorcode:%d", leaf.c_str(), errno);
        return false;
      }
      part->SetImagePath(partPath);
      part->SetFlashEntryAddress(CTimLib::FormatHex40(address));
      const uint64_t piece = rest > splitSize ? splitSize : rest;
      if (rest > splitSize) {
        part->SetImageSize(splitSize);
        part->SetEraseSize(splitSize);
        part->SetEraseSizeText(CTimLib::FormatHex32(splitSize));
        // The last part receives what the full parts leave: an erase size of 0x3000 over three
        // parts of 0x1000 leaves 0x1000. A size of 0 stays 0.
        if (erase != 0) erase -= splitSize;
        address += splitSize;
      } else {
        part->SetImageSize(uint32_t(rest));
        part->SetEraseSize(erase);
        part->SetEraseSizeText(CTimLib::FormatHex32(erase));
      }
      bool copied = CopyBytes(source.get(), target.get(), piece, buffer);
      // The file is closed by hand because buffered data may fail to reach the disk only at this
      // point. Releasing it first prevents a second close.
      FILE* written = target.release();
      if (std::fclose(written) != 0) copied = false;
      if (!copied) {
        PrintLog(L"Error: copying %s into %s failed.\n", path.c_str(), partPath.c_str());
        return false;
      }
      rest -= piece;
      parts.push_back(part.release());
    }
  }
  // From here on the descriptor describes the parts, so this waits until every image has been
  // copied.
  MainDescriptor.ClearImages();
  MainDescriptor.SetImages(parts);
  return true;
}
