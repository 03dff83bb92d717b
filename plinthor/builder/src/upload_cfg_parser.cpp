/*
 * Reads an upload configuration and appends to the caller's record the pieces of memory that are
 * to be read back. The settings for the whole file come first and fix how large one piece may be
 * and whether its start counts bytes or 512-byte sectors. Each numbered area is then cut into
 * pieces of that size, using the two text classifiers for its type and sub type. Pieces wait in a
 * local vector until every area has been accepted, then move to the record's list, whose total is
 * finally written into each element.
 */
#include "plinthor/builder/upload_cfg_parser.h"

#include <memory>
#include <vector>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

const wchar_t kProperty[] = L"Upload_Property";
// This section numbers its keys by area, starting from 1; the other one holds the settings that
// apply to the whole file.
const wchar_t kAreas[] = L"Upload_Areas_List";

// Maps a name found within an area's sub type text to the code stored for it. The table is
// searched from the top and the first hit wins, so a name contained in another must stand after
// it.
struct ProbeName {
  const wchar_t* Name;
  uint8_t Code;
  bool AtStart;  // the first occurrence must begin the text
};

// In test order: BOOTSPI_FLASH before SPI_FLASH, which it contains.
constexpr ProbeName kProbeNames[] = {
    {L"DEFAULT_FLASH_PROBE", 0, false},     {L"HSI1", 1, false},
    {L"X16_ONENAND", 2, false},             {L"XIP_FLASH_X16", 3, false},
    {L"X16_NAND_HAMMING", 4, false},        {L"X16_XIP_SIBLEY", 5, false},
    {L"NAND_X8_HAMMING", 6, false},         {L"SDMMC_FLASH_OPT0", 7, false},
    {L"SDMMC_FLASH_OPT1", 8, false},        {L"SDMMC_FLASH_OPT2", 9, false},
    {L"BOOTSPI_FLASH", 21, true},           {L"SPI_FLASH", 10, false},
    {L"SDMMC_FLASH_OPT3", 11, false},       {L"SDMMC_FLASH_OPT4", 12, false},
    {L"X16_NAND_BCH", 13, false},           {L"X8_NAND_BCH", 14, false},
    {L"CS1_XIP_FLASH", 15, true},           {L"NAND_FLASH_X16_BCH_OPT1", 16, true},
    {L"NAND_FLASH_X8_BCH_OPT1", 17, true},  {L"NAND_FLASH_X16_NO_ECC", 18, true},
    {L"NAND_FLASH_X8_NO_ECC", 19, true},    {L"SDIO_BUS", 20, true},
    {L"SPI_NAND_FLASH", 26, true},
};

// What Max_Upload_Size leaves for the transfer on each platform.
uint32_t PlatformMargin(int32_t platform) {
  // The result is subtracted from Max_Upload_Size: with 0x1000000 configured, platform 3 leaves
  // 0xD00000 for a piece, while platform 0 leaves the whole value.
  switch (platform) {
    case 0: return 0;
    case 3: case 6: case 12: case 15: return 0x300000;
    default: return 0x1E00000;
  }
}

// AreaKey(2, L"Area_Offset") gives "2_Area_Offset".
std::wstring AreaKey(int n, const wchar_t* name) { return platform::FormatW(L"%d_%s", n, name); }

}  // namespace

// The search is case-sensitive, and Flash is tested first, so a text holding both words counts as
// flash. A text with neither, including the default for a missing key, becomes kUploadAreaOther.
uint8_t CUploadCfgParser::GetAreaType(const std::wstring& text) {
  if (text.find(L"Flash") != std::wstring::npos) return kUploadAreaFlash;
  if (text.find(L"DDR") != std::wstring::npos) return kUploadAreaDdr;
  return kUploadAreaOther;
}

// Only the letters a to z are raised, so the result does not depend on the locale; the table's
// names are in capitals for this reason.
uint8_t CUploadCfgParser::GetFlashProbeType(const std::wstring& textIn) {
  std::wstring text = textIn;
  for (wchar_t& ch : text)
    if (ch >= L'a' && ch <= L'z') ch = static_cast<wchar_t>(ch - L'a' + L'A');
  for (const ProbeName& p : kProbeNames) {
    size_t at = text.find(p.Name);
    // A name bound to the start is passed over when it occurs later, and the search goes on:
    // "BOOTSPI_FLASH" gives 21, but "MY_BOOTSPI_FLASH" falls through to SPI_FLASH and gives 10.
    if (at != std::wstring::npos && (!p.AtStart || at == 0)) return p.Code;
  }
  return kFlashProbeUnknown;
}

bool CUploadCfgParser::ParseUploadCfgFile(const std::wstring& path, InstanceParams* record) {
  PrintStdout(L"\nParsing UploadCfg file: %s\n\n", path.c_str());
  if (!record) return false;
  SetBlfPath(path);
  ReleaseBlfBuffer();  // the file is read afresh: it may have changed since the last parse
  const wchar_t* file = path.c_str();

  const int32_t areaCount = GetBlfInt(kProperty, L"Upload_Area_Nums", file, 0);
  if (areaCount < 1) {
    PrintStdout(L"there is no upload area in UploadCfg file, please check\n");
    return false;
  }
  const uint32_t maxUploadSize = TextToDword(GetBlfString(kProperty, L"Max_Upload_Size", L"NOT AVAILABLE", path));

  const std::wstring version = GetBlfString(kProperty, L"Blf_Version", L"NOT AVAILABLE", path);
  // The version decides the unit of each piece's Start: bytes for V2.0.0 and V3.0.0, sectors for
  // V2.1.0 and V2.2.0. Any other version is refused, because the unit would be unknown.
  bool inSectors;
  if (version.find(L"V2.0.0") != std::wstring::npos || version.find(L"V3.0.0") != std::wstring::npos) {
    inSectors = false;
  } else if (version.find(L"V2.1.0") != std::wstring::npos || version.find(L"V2.2.0") != std::wstring::npos) {
    inSectors = true;
  } else {
    PrintStdout(L"BLF version error, please check\n");
    return false;
  }

  uint32_t flashType = kFlashTypeUnknown;
  GetFlashType(flashType, GetBlfString(kProperty, L"Flash_Family", L"NAND", path));
  record->FlashFamilyType = flashType;

  // A size not above the margin would wrap around to a piece of nearly 4 GiB.
  const int32_t platformType = GetBlfInt(kProperty, L"PlatForm_Type", file, 0);
  const uint32_t margin = PlatformMargin(platformType);
  if (margin != 0 && maxUploadSize <= margin) {
    PrintStdout(L"Max_Upload_Size 0x%x is not larger than the 0x%x bytes that platform %d keeps, please check\n",
                maxUploadSize, margin, platformType);
    return false;
  }
  // Rounding down to a multiple of 512 keeps each cut a whole number of sectors from the area's
  // offset, which the shift to sectors relies on. On platform 0, 0x1234 becomes 0x1200, and
  // anything below 0x200 becomes 0, which is handled for each area below.
  const uint32_t pieceSize = (maxUploadSize - margin) & ~0x1FFu;

  const int32_t resetAfterUpload = GetBlfInt(kProperty, L"ResetUE_AfterUpload", file, 0);
  const int32_t resetDelay = GetBlfInt(kProperty, L"Reset_DelayTime", file, 0);
  // The delay is stored in one byte. The unsigned cast also refuses negative values, since -1
  // turns into 0xFFFFFFFF.
  if (static_cast<uint32_t>(resetDelay) > 255) {
    PrintStdout(L"ResetDelayTime can't be larger than 255\n");
    return false;
  }
  PrintStdout(L"Number of Area in UploadCfg file is %d\n", areaCount);

  // The pieces are collected first, so that a refused file adds none.
  std::vector<std::unique_ptr<UploadAreaInfo>> pieces;
  for (int n = 1; n <= areaCount; ++n) {
    const int32_t partition = GetBlfInt(kAreas, AreaKey(n, L"Area_Partition").c_str(), file, 0);
    const std::wstring saveFile = GetBlfString(kAreas, AreaKey(n, L"Area_UploadData_SaveFile"), L"NOT AVAILABLE", path);
    const int32_t withSpareArea = GetBlfInt(kAreas, AreaKey(n, L"Area_UploadWithSpareArea").c_str(), file, 0);
    const uint8_t type = GetAreaType(GetBlfString(kAreas, AreaKey(n, L"Area_Type"), L"NOT AVAILABLE", path));
    const uint8_t subType = GetFlashProbeType(GetBlfString(kAreas, AreaKey(n, L"Area_SubType"), L"NOT AVAILABLE", path));
    const uint64_t offset = TextToQword(GetBlfString(kAreas, AreaKey(n, L"Area_Offset"), L"0", path));
    const uint64_t dataSize = TextToQword(GetBlfString(kAreas, AreaKey(n, L"Area_DataSize"), L"0", path));

    // An area that fits in one piece never divides by pieceSize, so an area of size 0 is accepted
    // even when pieceSize is 0.
    if (dataSize > pieceSize) {
      if (pieceSize == 0) {
        PrintStdout(L"Max_Upload_Size is too small to cut upload area %d, please check\n", n);
        return false;
      }
      // Each piece is a record; a damaged size must not make millions of them.
      if ((dataSize - 1) / pieceSize + 1 > static_cast<uint64_t>(kMaxBlfRecords) - pieces.size()) {
        PrintStdout(L"Upload area %d needs too many pieces, please check\n", n);
        return false;
      }
    } else if (pieces.size() >= static_cast<size_t>(kMaxBlfRecords)) {
      PrintStdout(L"Upload area %d needs too many pieces, please check\n", n);
      return false;
    }

    // Builds one piece from the current area's settings; only position, size and the first mark
    // differ between the pieces of one area. The last byte of AreaCodes stays 0 until the final
    // count is known.
    auto addPiece = [&](uint64_t at, uint32_t size, bool first) {
      auto piece = std::make_unique<UploadAreaInfo>();
      piece->AreaCodes = PackUploadBytes(type, subType, static_cast<uint8_t>(partition), 0);
      // In sector mode a byte offset of 0x100000 is stored as 0x800. Length stays in bytes in both
      // modes.
      piece->Start = static_cast<uint32_t>(inSectors ? at >> 9 : at);
      piece->Length = size;
      piece->AreaFlags = PackUploadBytes(static_cast<uint8_t>(withSpareArea), static_cast<uint8_t>(resetAfterUpload),
                                         static_cast<uint8_t>(resetDelay), 0);
      AssignParamString(&piece->TargetFile, platform::WideToUtf16(saveFile));
      piece->FirstPiece = first ? 1 : 0;
      pieces.push_back(std::move(piece));
    };
    if (dataSize <= pieceSize) {
      addPiece(offset, static_cast<uint32_t>(dataSize), true);
    } else {
      // With a pieceSize of 0x1000, an area of 0x2500 bytes becomes pieces of 0x1000, 0x1000 and
      // 0x500, and only the first carries FirstPiece.
      uint64_t at = offset, left = dataSize;
      for (bool first = true; left > 0; first = false) {
        uint32_t size = left > pieceSize ? pieceSize : static_cast<uint32_t>(left);
        addPiece(at, size, first && left > pieceSize);
        at += size;
        left -= size;
      }
    }

    PrintStdout(L"Upload Area %d parameter:\n", n);
    PrintStdout(L"Type: %d\n", type);
    PrintStdout(L"SubType: %d\n", subType);
    PrintStdout(L"Partition: %d\n", partition);
    PrintStdout(L"Offset: %x\n", static_cast<uint32_t>(offset));
    PrintStdout(L"DataSize: %x\n", static_cast<uint32_t>(dataSize));
    PrintStdout(L"ResetUE: %d\n", resetAfterUpload);
    PrintStdout(L"ResetTimeDelay: %d\n", resetDelay);
    PrintStdout(L"Upload File name is: %s\n", saveFile.c_str());
  }

  // A list already in the record is kept and extended, so its earlier elements are counted and
  // updated too.
  ParamList* list = record->UploadAreaList;
  if (!list) list = record->UploadAreaList = NewParamList();
  if (!list) return false;
  for (auto& piece : pieces) {
    if (!ParamListPushBack(list, piece.get())) return false;
    // Ownership is given up only after the list has taken the pointer; if the push fails, the
    // vector still frees the piece.
    piece.release();
  }
  const uint8_t count = static_cast<uint8_t>(list->Count);
  // The total goes into the top byte of every element, which is possible only once all pieces are
  // in the list. The mask preserves the type, sub type and partition below it.
  for (ParamListNode* node = ParamListFirst(list); !ParamListAtEnd(list, node); node = node->Next) {
    auto* area = static_cast<UploadAreaInfo*>(node->Element);
    area->AreaCodes = (area->AreaCodes & 0x00FFFFFFu) | uint32_t(count) << 24;
  }
  return true;
}
