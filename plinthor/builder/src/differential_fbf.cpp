// The differential web/OTA package: every new image cut into fragments, each fragment an LZMA
// raw-bsdiff patch against the old fragment that suits it best, one FBF entry per fragment with
// the address it is written to and the address of the old fragment it starts from.
#include <vector>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/fbf_unit.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/store/store_session.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "plinthor/util/plinthor_exception.h"
#include "web_ota.h"

namespace {

// Thrown both when a path is too long for the patch maker and when patching itself yields no
// fragment.
constexpr const wchar_t* kPatchFailed = L"bsdiffpatch fail for Differential Upgrading.\n";
constexpr size_t kChosenEntries = 1024;  // fragment k at entry k: at most 1023 fragments
// Compared with the UTF-8 length of a path, which can be larger than its count of wide characters.
constexpr size_t kMaxPathBytes = 1023;

uint32_t Hex(const std::wstring& text) { return uint32_t(std::wcstoul(text.c_str(), nullptr, 16)); }
std::wstring HexText(uint32_t value) { return platform::FormatW(L"0x%x", value); }

// The choice is the 1-based number of the old fragment, and 0 gives the text 0x0. With base
// 0x100000, choice 3 and fragment size 0x20000 the result is 0x100000 + 2 * 0x20000 = 0x140000.
std::wstring Origin(uint32_t base, int32_t choice, uint32_t fragmentSize) {
  return choice == 0 ? L"0x0" : HexText(base + uint32_t(choice - 1) * fragmentSize);
}

// The size of a fragment's file; false (logged) when it cannot be opened.
bool FragmentFileSize(const std::wstring& path, uint32_t& size) {
  if (GetFileSize32(path, size)) return true;
  PrintLog(L"Open file %s failed when get file size.", path.c_str());
  return false;
}

}  // namespace

bool CPackageBuilder::DoBSDiffFBFMakefileforWebUpgrade(const wchar_t* path, const wchar_t* otaSplitSize,
                                                       const wchar_t* oldImageFolder, const wchar_t* newImageFolder,
                                                       int32_t fragmentSize, uint32_t flashAddress,
                                                       bool windowedSearch) {
  Reset();
  CreateFolder(TempFolder());
  ForDownload = true;
  if (!path || !*path) return false;
  BlfPath = path;
  PrintStdout(L"\nDoFBFMakefileforWebUpgrade....\n\n");
  // The maker's store: emptied and opened once, for update, until the package is copied out.
  plinthor::StoreSession session(GetPackageStore(), TempFolder(), plinthor::StoreSession::Mode::Fresh);
  if (!session.IsOpen()) {
    PrintLog(L"Create image store in %s failed.\n", TempFolder().c_str());
    return false;
  }
  // The small unit of one-image packages holds for this call only.
  std::unique_ptr<ScopedFbfUnit> smallUnit;
  uint32_t unit = FbfUnitSize();
  ImageList& images = MainDescriptor.GetImages();
  // The value 0xFFFFFFFF means that the path names a BLF. Any other address, 0 included, makes the
  // path itself the only image, to be written at that address.
  if (flashAddress != 0xFFFFFFFFu) {
    SingleImageOta = true;
    smallUnit = std::make_unique<ScopedFbfUnit>(1024);
    unit = 1024;
    auto* image = new CImageDescription();
    image->SetFlashEntryAddress(HexText(flashAddress));
    image->SetImagePath(path);
    image->SetEnable(true);
    image->SetIdName(L"<None>");
    image->SetTimIncluded(0);
    images.push_back(image);
  } else if (!ProcessBLF(path, true, true)) {
    throw CPlinthorexception(L"ProcessBLF failed for some enable image is not exist ");
  }
  plinthor::builder::RefuseBootImagesForOta(images);

  const std::wstring oldFolder = oldImageFolder ? oldImageFolder : L"";
  const std::wstring newFolder = newImageFolder ? newImageFolder : L"";
  const std::wstring patchFolder = newFolder + L"\\patchfolder";
  uint32_t oldChecksum = 0xFFFFFFFFu, oldSize = 0;
  ImageList fragments;
  // Clears the fragment list on every way out, be it a throw, an early return or the normal end.
  // It is declared after the list, so it runs while the list still exists.
  struct Owner {
    ImageList& list;
    ~Owner() { ClearImageList(list); }
  } owner{fragments};
  CreateFolder(patchFolder);

  for (const CImageDescription* source : ImageList(images)) {
    if (!source->GetEnable()) continue;
    const std::wstring name = plinthor::builder::SlashedFileName(source->GetImagePath());
    // The folder and the name are joined without a separator, so the name has to bring its own
    // leading one.
    const std::wstring fresh = newFolder + name, old = oldFolder + name, patch = patchFolder + name;
    if (!FileExists(fresh) || !FileExists(old))
      throw CPlinthorexception::Format(L"%s or %s is not exist for Differential Upgrading.\n", fresh.c_str(),
                                       old.c_str());
    const std::string patch8 = platform::WideToUtf8(patch), old8 = platform::WideToUtf8(old),
                      fresh8 = platform::WideToUtf8(fresh);
    // The 32 spare bytes are for the suffix of the fragment files: two underscores and two 32-bit
    // decimal numbers need at most 24 characters.
    if (patch8.size() + 32 > kMaxPathBytes || old8.size() > kMaxPathBytes || fresh8.size() > kMaxPathBytes)
      throw CPlinthorexception(kPatchFailed);

    std::vector<int32_t> chosen(kChosenEntries, 0);
    int count = 0;
    uint32_t size = uint32_t(fragmentSize > 0 ? fragmentSize : 0);
    // This compares the path texts, not the file contents. The count stays 0, which selects the
    // image itself further down, and the fragment size becomes the whole file length.
    if (old == fresh) {
      // Nothing to patch: the image itself is its one fragment.
      if (!FragmentFileSize(old, size)) size = 0;
    } else {
      uint32_t checksum = 0, length = 0;
      count = MakeSplitBsdiffPatch(patch8.c_str(), old8.c_str(), fresh8.c_str(), fragmentSize, chosen.data(),
                                   chosen.size(), &checksum, &length, windowedSearch);
      // A count of 0 must not get past this point, because below it stands for an image that was
      // not patched.
      if (count < 1) throw CPlinthorexception(kPatchFailed);
      oldChecksum = checksum;
      oldSize = length;
    }

    auto first = std::make_unique<CImageDescription>(*source);
    // The file name carries the fragment number and then the chosen old fragment: boot.bin_1_4 is
    // fragment 1 made against old fragment 4. It has to match the name under which the patch maker
    // wrote the file.
    first->SetImagePath(count == 0 ? old : platform::FormatW(L"%s_%d_%d", patch.c_str(), 1, chosen[1]));
    uint32_t fileSize = 0;
    if (!FragmentFileSize(first->GetImagePath(), fileSize)) return false;
    first->SetImageSize(fileSize);
    // The image size is the length of the patch file, while the erase size is the full fragment
    // size, the step from one fragment's flash address to the next.
    first->SetEraseSizeText(HexText(size));
    first->SetEraseSize(size);
    // All origins of this image count from its own flash address, so the old image is taken to
    // start where the new one does.
    const uint32_t base = Hex(first->GetFlashEntryAddress());
    first->SetOriginFlashEntryAddress(Origin(base, chosen[1], size));
    // Fragments of one image are chained through its own id. With three fragments, 1 and 2 name
    // that id as the next one (2 by copying 1), and 3 gets back the successor of the source image.
    if (count > 1) {
      first->SetNextIdName(first->GetIdName());
      first->SetNextImageId(first->GetImageId());
    }
    const CImageDescription* previous = first.get();
    fragments.push_back(first.release());
    for (int k = 2; k <= count; ++k) {
      auto next = std::make_unique<CImageDescription>(*previous);
      if (k == count) {
        next->SetNextIdName(source->GetNextIdName());
        next->SetNextImageId(source->GetNextImageId());
      }
      // Addresses build up from the previous fragment: from 0x100000 with size 0x20000, fragment 2
      // lies at 0x120000 and fragment 3 at 0x140000. The load address moves by the same step.
      const std::wstring at = HexText(Hex(previous->GetFlashEntryAddress()) + size);
      next->SetFlashEntryAddress(at);
      next->SetBlfFlashEntryAddress(at);
      next->SetFlashEntryBlockAddress(ConvertFlashAddressToBlocks(at));
      next->SetLoadAddress(HexText(Hex(previous->GetLoadAddress()) + size));
      next->SetImagePath(platform::FormatW(L"%s_%d_%d", patch.c_str(), k, chosen[size_t(k)]));
      if (!FragmentFileSize(next->GetImagePath(), fileSize)) return false;
      next->SetImageSize(fileSize);
      next->SetOriginFlashEntryAddress(Origin(base, chosen[size_t(k)], size));
      previous = next.get();
      fragments.push_back(next.release());
    }
  }
  // When no image was enabled the descriptor keeps the list it had.
  if (!fragments.empty()) MainDescriptor.SetImages(fragments);
  return WriteWebUpgradeFbf(session, otaSplitSize, 180, unit, oldChecksum, oldSize);
}
