// The image lists of a BLF: [Image_List] into the descriptor, and the per-chip lists of
// [EMMC_Images_list_Property] and [Nand_Images_list_Property] into the parser's records.
#include <cstdio>

#include "blf_text.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/winformat.h"

namespace {

// Case-sensitive search anywhere in the text, so a longer name that holds the part matches too.
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Boot images keep their byte address in ParseImageInfo when the BLF has 64-bit addresses, where
// other images get a block number.
bool IsBootImageId(const std::wstring& idName) {
  return Contains(idName, L"TIMH") || Contains(idName, L"OBMI") || Contains(idName, L"WTMI") || Contains(idName, L"TZII");
}

// The numeric erase size of a hex text, and the text in eight digits; a decimal text counts 0
// and stays as written.
void SetEraseSize(CImageDescription& image, const std::wstring& text) {
  // For example 0x20000 is stored as that number and as the text 0x00020000, while 131072 is
  // stored as the number 0 and the text 131072.
  if (Contains(text, L"0x") || Contains(text, L"0X")) {
    uint32_t size = CTimLib::TextToDword(text);
    image.SetEraseSize(size);
    image.SetEraseSizeText(CTimLib::FormatHex32(size));
  } else {
    image.SetEraseSize(0);
    image.SetEraseSizeText(text);
  }
}

void SetSizeToHash(CImageDescription& image, const std::wstring& text) {
  image.SetImageSizeToHash(text);
  image.SetImageSizeToHashValue(CTimLib::TextToDword(text));
}

// An image of a per-chip list; the fields these lists do not name keep their defaults.
CImageDescription* ChipImage(const std::wstring& idName, const std::wstring& path, const std::wstring& blfAddress,
                             const std::wstring& timAddress, const std::wstring& loadAddress,
                             const std::wstring& eraseSize, const std::wstring& sizeToHash) {
  // The caller takes over the pointer and puts it into the Images list of its eMMC type or NAND
  // id.
  auto* image = new CImageDescription;
  image->SetIdName(idName);
  image->SetImagePath(path);
  image->SetBlfFlashEntryAddress(blfAddress);
  // The block address is worked out from the BLF address for each chip image, whichever form the
  // caller chose for timAddress.
  image->SetFlashEntryBlockAddress(ConvertFlashAddressToBlocks(blfAddress));
  image->SetFlashEntryAddress(timAddress);
  image->SetLoadAddress(loadAddress);
  SetEraseSize(*image, eraseSize);
  SetSizeToHash(*image, sizeToHash);
  image->SetChanged(true);
  return image;
}

// A path of the BLF, resolved; false, with a log line, for one that names a drive.
bool ResolveImagePath(const std::wstring& value, const std::wstring& base, std::wstring& path) {
  // The callers pass a false on as their own result, so one such path ends the parsing of the
  // whole BLF.
  if (ResolveBlfPath(value, base, path)) return true;
  PrintLog(L"Image path %s names a drive, which this system does not have\n", value.c_str());
  return false;
}

}  // namespace

std::wstring ConvertFlashAddressToBlocks(std::wstring address) {
  // The all-ones address is a marker and not a place in flash; shifted, it would turn into
  // 0x007FFFFF. As the test is by containment, a ten-digit text that begins with these eight
  // digits, such as 0xFFFFFFFFFF, becomes the marker too.
  if (Contains(address, L"0xFFFFFFFF") || Contains(address, L"0xffffffff")) return L"0xFFFFFFFF";
  // Blocks are 512 bytes: 0x00100000 becomes 0x00000800. A 40-bit address shifted by 9 leaves 31
  // bits, so the cast loses nothing.
  return CTimLib::FormatHex32(static_cast<uint32_t>(TextToQword(address) >> 9));
}

// Returns the path the TIM is to be written to, which may differ from the one given, so the caller
// must go on with the result. The file is created empty there, and old content is lost.
std::wstring PrepareTimOutputFile(std::wstring path) {
  std::wstring result = path;
  std::wstring folder = GetParentFolder(path);
  if (!IsFolderWritable(folder.c_str(), true)) {
    PrintLog(L"Dircetory have not written permission: %s.\n", folder.c_str());
    std::wstring name = path;
    StripFolderPart(name.data());
    // StripFolderPart shortens the name inside the string's buffer without changing the string's
    // length; c_str() takes the text up to the new terminator and leaves the remains behind.
    result = GetExeFolder() + L"\\temp\\" + name.c_str();
  } else if (FileExists(path) && IsReadOnlyFile(path)) {
    // A read-only file would make the open for writing below fail, so it is removed first.
    DeleteFileForce(path);
  }
  // Opening for writing creates or empties the file and shows early whether it can be written. A
  // failure is only reported; the path is returned all the same.
  FILE* file = plinthor::OpenFile(result, "wb");
  if (file) std::fclose(file);
  else MessageBoxPrintf(L"Open file \"%s\" failed!", result.c_str());
  return result;
}

// Fills the descriptor's image list anew, then reads the per-chip lists if the text names them. On
// a false return the images read so far stay in the descriptor.
bool CBlfParser::ParseImageInfo() {
  PrintLog(L"begin to parsing image\n");
  Descriptor.ClearImages();
  int32_t n = Number(L"TIM_Configuration", L"Number_of_Images", -1);
  Descriptor.GetTimHeader().NumImages = static_cast<uint32_t>(n);
  PrintLog(L"Number of images in blf file is %d\n", n);
  if (!TakeRecords(n, L"images")) return false;
  const bool wide = Settings.Is64BitAddress != 0;
  // Only the paths of [Image_List] follow this choice; the per-chip lists resolve theirs against
  // BlfPath on every platform.
  const std::wstring& base = PlatFormType == kPlatformZelk92x ? UnconvertedBlfPath : BlfPath;

  for (int32_t i = 1; i <= n; ++i) {
    // Keys count from 1: the path of the third image is 3_Image_Path.
    auto key = [i](const wchar_t* name) { return platform::FormatW(L"%d_Image_%s", i, name); };
    const wchar_t* list = L"Image_List";
    // An image without an Enable entry is enabled; a number other than 1 disables it.
    bool enabled = Number(list, key(L"Enable"), 1) == 1;
    int32_t timIncluded = Number(list, key(L"Tim_Included"), 0);
    std::wstring imageId = Text(list, key(L"Image_ID"), L"NOT AVAILABLE");
    std::wstring idName = Text(list, key(L"ID_Name"), L"");
    std::wstring nextImageId = Text(list, key(L"Next_Image_ID"), L"NOT AVAILABLE");
    std::wstring path = Text(list, key(L"Path"), L"NOT AVAILABLE");
    // This runs before the enabled flag is looked at, so a path that names a drive stops the parse
    // even for a disabled image.
    if (!ResolveImagePath(path, base, path)) return false;
    // A TIMH image is an output and need not exist yet, so its file is prepared and its path
    // possibly replaced. Another missing file only disables its image and parsing goes on. Files
    // of disabled images are not looked for.
    if (enabled && !FileExists(path)) {
      if (Contains(idName, L"TIMH")) {
        path = PrepareTimOutputFile(path);
      } else {
        PrintLog(L"file %s is not exist\n", path.c_str());
        enabled = false;
      }
    }

    std::wstring flashText = Text(list, key(L"Flash_Entry_Address"), L"0xFFFFFFFFFF");
    // With 64-bit addresses the text keeps 40 bits, otherwise 32; the forms derived below all
    // start from this text.
    std::wstring blfAddress = wide ? FormatHex40(TextToQword(flashText)) : FormatHex32(TextToDword(flashText));
    std::wstring loadAddress = FormatHex32(TextToDword(Text(list, key(L"Load_Address"), L"0xFFFFFFFFFF")));
    std::wstring type = Text(list, key(L"Type"), L"0xFFFFFFFFFF");
    std::wstring eraseSize = Text(list, key(L"Erase_Size"), L"");
    std::wstring sizeToHash = Text(list, key(L"Image_Size_To_Hash_in_bytes"), L"");
    std::wstring hashAlgorithm = Text(list, key(L"Hash_Algorithm_ID"), L"");
    std::wstring sizeToCrc = Text(list, key(L"Size_To_CRC_in_bytes"), L"");
    int32_t partition = Number(list, key(L"Partition_Number"), 0);

    auto* image = new CImageDescription;
    // Both texts name the image; the ID_Name, which every test of the parser reads, decides when
    // it is given.
    image->SetImageId(imageId);
    if (!idName.empty()) image->SetIdName(idName);
    image->SetNextImageId(nextImageId);
    image->SetBlfFlashEntryAddress(blfAddress);
    std::wstring blockAddress = ConvertFlashAddressToBlocks(blfAddress);
    image->SetFlashEntryBlockAddress(blockAddress);
    // With 64-bit addresses an ordinary image gets the block number, so byte address 0x100000 is
    // stored as 0x00000800, while boot images keep the byte address. The test reads only ID_Name,
    // so an image that gives just an Image_ID counts as ordinary. Without 64-bit addresses all
    // images keep the byte address.
    image->SetFlashEntryAddress(wide && !IsBootImageId(idName) ? blockAddress : blfAddress);
    image->SetLoadAddress(loadAddress);
    image->SetSizeToCrc(sizeToCrc);
    image->SetImagePath(path);
    image->SetImageType(type);
    image->SetEnable(enabled);
    image->SetPartitionNumber(static_cast<uint32_t>(partition));
    image->SetHashAlgorithmId(hashAlgorithm);
    SetEraseSize(*image, eraseSize);
    SetSizeToHash(*image, sizeToHash);
    // On this platform the stored value is 1 whatever the BLF says, but the TIM flags below still
    // test the number that was read.
    image->SetTimIncluded(PlatFormType == kPlatformZelk92x ? 1 : timIncluded);
    image->SetChanged(true);
    // The list holds the raw pointer from here on; the image is complete at this point, and the
    // code below only reads it.
    Descriptor.GetImages().push_back(image);

    // The name must be exactly TIMH here, where the file check above accepts it as part of a
    // longer name. The enabled flag is the one left after that check.
    if (idName == L"TIMH" && enabled) {
      // On eMMC the partition tells the TIMs apart: 1 with Tim_Included 1 is the main one, 2 with
      // Tim_Included 5 the recovery one, and 3 the second recovery one whatever Tim_Included says.
      // Partition 2 with Tim_Included 1 sets no flag. On other flash types the partition is
      // ignored.
      if (FlashType == kFlashTypeEmmc) {
        if (timIncluded == 1 && partition == 1) HasTimImage = 1;
        else if (timIncluded == 5 && partition == 2) HasRecoveryTimImage = 1;
        else if (partition == 3) HasSecondRecoveryTimImage = 1;
      } else if (timIncluded == 1) {
        HasTimImage = 1;
      }
    }

    // The trace reads most values back from the image, so it shows what was stored and not the
    // text of the BLF; Tim_Included, for instance, appears as 1 where the platform forces it.
    if (ImageTrace) {
      PrintLog(L"\n %d image info:\n", i);
      PrintLog(L"%d Image Enable is:          %d\n", i, enabled ? 1 : 0);
      PrintLog(L"%d ImageID is:              %s\n", i, image->GetIdName().c_str());
      PrintLog(L"%d ImageID Tag is           %s\n", i, image->GetImageId().c_str());
      PrintLog(L"%d NextImageID Tag is:     %s\n", i, image->GetNextImageId().c_str());
      PrintLog(L"%d FlashEntryAddress is:     %s\n", i, image->GetBlfFlashEntryAddress().c_str());
      PrintLog(L"%d LoadAddress is:           %s\n", i, image->GetLoadAddress().c_str());
      PrintLog(L"%d ImageSizeToCrc is:        %s\n", i, image->GetSizeToCrc().c_str());
      PrintLog(L"%d ImageFilePath is:         %s\n", i, image->GetImagePath().c_str());
      PrintLog(L"%d Imagefiletype is:         %s\n", i, image->GetImageType().c_str());
      PrintLog(L"%d HashAlgorithmId is:       %s\n", i, image->GetHashAlgorithmId().c_str());
      PrintLog(L"%d ImageEraseSize is:        0x%08x\n", i, image->GetEraseSize());
      PrintLog(L"%d ImgIncluedInTim is:       %d\n", i, image->GetTimIncluded());
      PrintLog(L"%d ImgSizetohash is:         0x%x\n", i, image->GetImageSizeToHashValue());
    }
  }

  // The per-chip lists are looked for in the whole text, comments included.
  // (The lookups above left the BLF's text in the cache; with the use-defaults flag there is none.)
  const std::wstring empty;
  // The cached text counts only while it belongs to this BLF. Otherwise the empty text is
  // searched, neither name is found, and both per-chip lists are skipped without an error.
  const std::wstring& text = Cache->Path() == BlfPath && Cache->HasText() ? Cache->Text() : empty;
  if (Contains(text, L"EMMC_Images_list_Property")) {
    EmmcImageListsFlag = 1;
    if (!ParseEmmcImageList()) return false;
  }
  if (Contains(text, L"Nand_Images_list_Property")) {
    if (!ParseNandImageList()) return false;
  }
  PrintLog(L"Complete to parsing image info in blf file\n");
  std::fflush(stdout);
  return true;
}

// Reads one EmmcTypeImages record per type, each with its size and its own image list. A type
// count below 1 is no error and leaves the records as they are.
bool CBlfParser::ParseEmmcImageList() {
  const wchar_t* list = L"EMMC_Images_list_Property";
  int32_t types = Number(L"Flash_Properties", L"Number_of_EMMCTypes", 1);
  if (types < 1) return true;
  if (!TakeRecords(types, L"eMMC types")) return false;
  const bool wide = Settings.Is64BitAddress != 0;
  // The count as the writer names it, per type; a file with the plain name gives one count to
  // every type.
  int32_t common = Number(list, L"ImageID_num", -1);
  for (int32_t e = 1; e <= types; ++e) {
    auto* type = new EmmcTypeImages;
    // The record joins the parser's list before it is filled, so an early return below does not
    // lose it; it then stays there partly filled.
    EmmcTypes.push_back(type);
    type->EMMC_Size = Text(list, platform::FormatW(L"%d_EMMC_Size", e), L"");
    // The count of the type itself wins over the common one. With 2_ImageID_num missing and
    // ImageID_num at 4, type 2 has four images; with neither given, TakeRecords gets -1.
    int32_t count = Number(list, platform::FormatW(L"%d_ImageID_num", e), common);
    if (!TakeRecords(count, L"eMMC images")) return false;
    for (int32_t i = 1; i <= count; ++i) {
      // Type number first, then image number: the path of the second image of type 1 is
      // 1_EmmcType_2_Image_Path.
      auto key = [e, i](const wchar_t* name) { return platform::FormatW(L"%d_%s_%d_Image_%s", e, L"EmmcType", i, name); };
      std::wstring idName = Text(list, key(L"ID_Name"), L"");
      std::wstring path;
      if (!ResolveImagePath(Text(list, key(L"Path"), L"NOT AVAILABLE"), BlfPath, path)) return false;
      std::wstring flashText = Text(list, key(L"Flash_Entry_Address"), L"0xFFFFFFFFFF");
      std::wstring blfAddress = wide ? FormatHex40(TextToQword(flashText)) : FormatHex32(TextToDword(flashText));
      std::wstring loadAddress = FormatHex32(TextToDword(Text(list, key(L"Load_Address"), L"0xFFFFFFFFFF")));
      std::wstring eraseSize = Text(list, key(L"Erase_Size"), L"");
      std::wstring sizeToHash = Text(list, key(L"Image_Size_To_Hash_in_bytes"), L"");

      std::wstring blockAddress = ConvertFlashAddressToBlocks(blfAddress);
      // Unlike [Image_List], boot images are no exception here: with 64-bit addresses each image
      // of the type gets the block number.
      CImageDescription* image = ChipImage(idName, path, blfAddress, wide ? blockAddress : blfAddress, loadAddress,
                                           eraseSize, sizeToHash);
      type->Images.push_back(image);
    }
  }
  return true;
}

// Three nested levels, each with its own count from the BLF: signatures, the NAND ids of a
// signature, and the images of an id. A missing count is 0, so that level stays empty. Each record
// is linked to its parent before its children are read, and a refused count or path leaves the
// part read so far in place.
bool CBlfParser::ParseNandImageList() {
  const wchar_t* list = L"Nand_Images_list_Property";
  int32_t signatures = Number(L"Flash_Properties", L"Nand_Signature_Number", 0);
  if (!TakeRecords(signatures, L"NAND signatures")) return false;
  for (int32_t s = 1; s <= signatures; ++s) {
    auto* signature = new NandSignature;
    NandSignatures.push_back(signature);
    signature->NandSign_Value = Text(list, platform::FormatW(L"%d_%s", s, L"NandSign_Value"), L"");
    int32_t ids = Number(list, platform::FormatW(L"%d_%s", s, L"NandSign_NandIdNumber"), 0);
    if (!TakeRecords(ids, L"NAND ids")) return false;
    for (int32_t n = 1; n <= ids; ++n) {
      auto* id = new NandIdImages;
      signature->NandIds.push_back(id);
      id->NandId = Text(list, platform::FormatW(L"%d_%s_%d_%s", s, L"NandSign", n, L"NandId"), L"");
      id->NandSize = Text(list, platform::FormatW(L"%d_%s_%d_%s", s, L"NandSign", n, L"NandSize"), L"");
      // The counter's key extends that of the id: for the second id of signature 1 it is
      // 1_NandSign_2_NandId_ImageNumber.
      int32_t count = Number(list, platform::FormatW(L"%d_%s_%d_%s_%s", s, L"NandSign", n, L"NandId", L"ImageNumber"), 0);
      if (!TakeRecords(count, L"NAND images")) return false;
      for (int32_t i = 1; i <= count; ++i) {
        auto key = [s, n, i](const wchar_t* name) {
          // Signature, id and image number in that order: 1_NandSign_2_NandId_3_Image_Path is the
          // path of the third image.
          return platform::FormatW(L"%d_%s_%d_%s_%d_Image_%s", s, L"NandSign", n, L"NandId", i, name);
        };
        std::wstring idName = Text(list, key(L"ID_Name"), L"");
        std::wstring path;
        // The default for a missing path is an empty text here, where the other two lists use NOT
        // AVAILABLE.
        if (!ResolveImagePath(Text(list, key(L"Path"), L""), BlfPath, path)) return false;
        // NAND lists are 32-bit whatever the BLF version.
        std::wstring blfAddress = FormatHex32(TextToDword(Text(list, key(L"Flash_Entry_Address"), L"")));
        std::wstring loadAddress = FormatHex32(TextToDword(Text(list, key(L"Load_Address"), L"")));
        std::wstring eraseSize = Text(list, key(L"Erase_Size"), L"");
        std::wstring sizeToHash = Text(list, key(L"Image_Size_To_Hash_in_bytes"), L"");

        // The BLF address is passed twice because NAND images keep the byte address as their flash
        // entry address; the block number is still stored in its own field by ChipImage.
        CImageDescription* image = ChipImage(idName, path, blfAddress, blfAddress, loadAddress, eraseSize, sizeToHash);
        id->Images.push_back(image);
      }
    }
  }
  return true;
}
