// The upload configuration: which areas of a device's flash or DDR memory the outside download
// driver reads back, and into which files. An INI-like file with two sections:
//
//   [Upload_Property]   Upload_Area_Nums, Max_Upload_Size, Blf_Version, Flash_Family,
//                       PlatForm_Type, ResetUE_AfterUpload, Reset_DelayTime
//   [Upload_Areas_List] per area n from 1: n_Area_Type, n_Area_SubType, n_Area_Offset,
//                       n_Area_DataSize, n_Area_Partition, n_Area_UploadWithSpareArea,
//                       n_Area_UploadData_SaveFile
//
// Keys are read with the BLF lookups (the exact key before '='), so "1_Area_Type" never takes the
// value of "11_Area_Type". An area larger than the piece size (Max_Upload_Size less the
// platform's margin, a multiple of 512) is cut into pieces, one UploadAreaInfo record each.
#pragma once

#include <cstdint>
#include <string>

#include "plinthor/blf/blf_parser.h"
#include "plinthor/builder/instance_params.h"

// The bytes of an UploadAreaInfo record: its word at offset 0 holds the area type, sub type,
// partition and record count (bytes 0 to 3), its word at 12 the spare-area flag, the reset flag,
// the reset delay and a reserved byte.
inline constexpr uint32_t PackUploadBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}
inline constexpr uint8_t UploadByte(uint32_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }
inline uint8_t UploadAreaType(const UploadAreaInfo& a) { return UploadByte(a.AreaCodes, 0); }
inline uint8_t UploadAreaSubType(const UploadAreaInfo& a) { return UploadByte(a.AreaCodes, 1); }
inline uint8_t UploadAreaPartition(const UploadAreaInfo& a) { return UploadByte(a.AreaCodes, 2); }
inline uint8_t UploadAreaRecordCount(const UploadAreaInfo& a) { return UploadByte(a.AreaCodes, 3); }
inline uint8_t UploadAreaWithSpareArea(const UploadAreaInfo& a) { return UploadByte(a.AreaFlags, 0); }
inline uint8_t UploadAreaResetAfterUpload(const UploadAreaInfo& a) { return UploadByte(a.AreaFlags, 1); }
inline uint8_t UploadAreaResetDelay(const UploadAreaInfo& a) { return UploadByte(a.AreaFlags, 2); }

inline constexpr uint8_t kUploadAreaFlash = 0;
inline constexpr uint8_t kUploadAreaDdr = 1;
inline constexpr uint8_t kUploadAreaOther = 2;
inline constexpr uint8_t kFlashProbeUnknown = 255;

class CUploadCfgParser : public CBlfParser {
 public:
  CUploadCfgParser() = default;
  ~CUploadCfgParser() override = default;

  // Sets the record's FlashFamilyType and appends the pieces to its upload-area list (records
  // already there stay and are counted). False, with a console line and no record made, for no
  // areas, an unknown Blf_Version, a Reset_DelayTime above 255, a piece size that the platform
  // margin leaves at nothing, an area that a piece size of 0 cannot cut, or more pieces than a
  // parse may make. Throws CPlinthorexception for an unreadable file or an unknown
  // Flash_Family.
  bool ParseUploadCfgFile(const std::wstring& path, InstanceParams* record);
  // The same reader under the name the package builder's upload step uses.
  bool ParseUploadCfg(const std::wstring& path, InstanceParams* record) { return ParseUploadCfgFile(path, record); }

  // 0 when the text contains "Flash", else 1 when it contains "DDR", else 2 (case as written).
  static uint8_t GetAreaType(const std::wstring& text);
  // The flash probe code of a sub-type text (letters a-z raised first); 255 for none.
  static uint8_t GetFlashProbeType(const std::wstring& text);
};
