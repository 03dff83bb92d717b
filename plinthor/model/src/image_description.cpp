/*
 * Holds the fields that describe one image and keeps the two forms of its id, and of the next
 * image's id, in step: a four-character name and a hex word. Setting either form derives the other
 * and marks the description as changed. Copying and assignment both start from the defaults and
 * then go through one shared field list.
 */
#include "plinthor/model/image_description.h"

#include <cstring>

namespace {

// These two stand for "no image" as name and as word, and the name setters convert between them.
const wchar_t kNone[] = L"<None>";
const wchar_t kAllOnes[] = L"0xFFFFFFFF";

// Four characters from a word, most significant byte first; a byte 0x80-0xFF becomes
// U+FF80-U+FFFF, as a signed 8-bit character widened to 16 bits does.
std::wstring WordToIdName(uint32_t value) {
  // 0x54494D48 gives "TIMH". The result has four characters even when some bytes are zero.
  std::wstring name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto byte = static_cast<int8_t>((value >> shift) & 0xFF);
    name.push_back(static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(byte))));
  }
  return name;
}

}  // namespace

CImageDescription::CImageDescription() { SetDefaults(); }

CImageDescription::CImageDescription(const CImageDescription& other) : CTimLib(other) {
  SetDefaults();
  CopyFieldsFrom(other);
  // CopyFieldsFrom does not cover Hash, so it is copied here.
  std::memcpy(Hash, other.Hash, sizeof Hash);
}

// Without the self test, SetDefaults would wipe the fields before they were copied.
CImageDescription& CImageDescription::operator=(const CImageDescription& other) {
  if (this == &other) return *this;
  SetDefaults();
  CopyFieldsFrom(other);
  return *this;
}

// Leaves OriginFlashEntryAddress, EraseSizeText, Enable, TimIncluded and Changed as they are.
void CImageDescription::SetDefaults() {
  std::memset(Hash, 0, sizeof Hash);
  IdName.clear();
  ImageId.clear();
  NextIdName = kNone;
  NextImageId = kAllOnes;
  FlashEntryAddress = L"0x00000000";
  BlfFlashEntryAddress = L"0x0000000000";
  FlashEntryBlockAddress = L"0x00000000";
  LoadAddress = L"0x00000000";
  SizeToCrc = L"0";
  ImagePath.clear();
  HashAlgorithmId.clear();
  ImageSizeToHash.clear();
  ImageSize = 0;
  ImageSizeToHashValue = 0;
  PartitionNumber = 0;
  EraseSize = 0;
  ImageType.clear();
  AppendedToTim = false;
}

// A new member has to be added here, or copies will silently carry its default.
void CImageDescription::CopyFieldsFrom(const CImageDescription& o) {
  IdName = o.IdName;
  ImageId = o.ImageId;
  NextIdName = o.NextIdName;
  NextImageId = o.NextImageId;
  FlashEntryAddress = o.FlashEntryAddress;
  OriginFlashEntryAddress = o.OriginFlashEntryAddress;
  BlfFlashEntryAddress = o.BlfFlashEntryAddress;
  FlashEntryBlockAddress = o.FlashEntryBlockAddress;
  LoadAddress = o.LoadAddress;
  SizeToCrc = o.SizeToCrc;
  ImagePath = o.ImagePath;
  HashAlgorithmId = o.HashAlgorithmId;
  ImageSizeToHash = o.ImageSizeToHash;
  ImageSize = o.ImageSize;
  ImageSizeToHashValue = o.ImageSizeToHashValue;
  PartitionNumber = o.PartitionNumber;
  EraseSize = o.EraseSize;
  EraseSizeText = o.EraseSizeText;
  ImageType = o.ImageType;
  Enable = o.Enable;
  AppendedToTim = o.AppendedToTim;
  TimIncluded = o.TimIncluded;
  Changed = o.Changed;
}

// An empty name and <None> both give the all-ones word.
void CImageDescription::SetIdName(std::wstring text) {
  IdName = std::move(text);
  ImageId = (!IdName.empty() && IdName != kNone) ? IdTextToHex(IdName) : kAllOnes;
  Changed = true;
}

// The hex text is kept as given, not reformatted; the name comes from its numeric value.
void CImageDescription::SetImageId(std::wstring text) {
  ImageId = std::move(text);
  IdName = WordToIdName(TextToDword(ImageId));
  Changed = true;
}

// The all-ones word passed as a name is turned into <None> first, and the id is then derived from
// that, so the pair ends as <None> and 0xFFFFFFFF.
void CImageDescription::SetNextIdName(std::wstring text) {
  NextIdName = text == kAllOnes ? std::wstring(kNone) : std::move(text);
  NextImageId = (!NextIdName.empty() && NextIdName != kNone) ? IdTextToHex(NextIdName) : kAllOnes;
  Changed = true;
}

void CImageDescription::SetNextImageId(std::wstring text) {
  NextImageId = std::move(text);
  NextIdName = WordToIdName(TextToDword(NextImageId));
  Changed = true;
}
