// Writing BLF text back: the document a whole-BLF writer saves, the section writers for reserved
// data, keys and DTIM keys, and the file rule every BLF writer keeps.
//
// Written text is the form the parser reads: "[Section]" lines, "key = value" lines, numbers in
// decimal or as "0x%x" with lower-case digits, blocks between a begin line and their "End_" line.
// The writers form lines with "\n"; SaveBlfText makes each of them CR LF on disk.
//
// Private-key words are secret. No section writer writes them unless asked for; whoever asks
// writes an owner-only file (BlfFileMode::OwnerOnly).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plinthor/blf/blf_parser.h"
#include "plinthor/model/tim_descriptor.h"

// The BLF being saved: the settings under the keys they are written as, the per-chip lists and
// the TIM descriptor. Copies are deep.
struct BlfDocument {
  BlfDocument() = default;
  BlfDocument(const BlfDocument& other);
  BlfDocument& operator=(const BlfDocument&) = delete;
  ~BlfDocument() = default;

  // What a parse left in the parser: its settings, records and descriptor.
  static std::unique_ptr<BlfDocument> FromParser(CBlfParser& parser);

  std::wstring Blf_Version_Number;
  int32_t UE_Boot_Option = 0;
  uint32_t Flash_Block_Size = 0;
  uint16_t Flash_NandID = 0;
  uint32_t Max_Upload_Split_Size = 0;
  uint32_t Max_FBF_Split_Size = 0;
  uint32_t Max_OTA_Image_Size = 0;
  std::wstring OTA_Image_Split_Size;
  uint16_t PlatformCode = 0;  // not written; 15 adds the two OTA keys
  std::wstring Flash_Family;
  std::wstring Spare_Area_Size;
  std::wstring Data_Area_Size;
  int32_t FBF_Sector_Size = 0;
  int32_t ProductionMode = 0;
  std::wstring Skip_Blocks_Number;
  int32_t Erase_All_Flash = 0;
  bool Reset_BBT = false;
  bool Trusted = false;
  bool SkipTimBuilder = false;
  std::vector<EraseOnlyArea> EraseOnlyAreas;
  std::vector<std::unique_ptr<EmmcTypeImages>> EmmcTypes;
  std::vector<std::unique_ptr<NandSignature>> NandSignatures;
  CTimDescriptor Descriptor;

  uint32_t Number_of_EMMCTypes() const { return uint32_t(EmmcTypes.size()); }
  uint32_t Nand_Signature_Number() const { return uint32_t(NandSignatures.size()); }
};

// ---- Line formats ----
// "[%s]\n", "%s = %s\n", "%s = %d\n" and "%s = 0x%x\n".
std::wstring BlfSectionLine(const std::wstring& name);
std::wstring BlfTextLine(const std::wstring& key, const std::wstring& value);
std::wstring BlfNumberLine(const std::wstring& key, int64_t value);
std::wstring BlfHexLine(const std::wstring& key, uint32_t value);

// The TIM_Configuration texts of a descriptor: the three WTM save-state lines when trusted, then
// Boot_Flash_Signature, Processor_Type, OEM_UniqueID, Issue_Date and Version.
std::wstring BlfTimHeaderLines(CTimDescriptor& descriptor, bool trusted);

// ---- Section writers ----
// Each appends to the stream only while it is good and flushes it; each returns true.

// The reserved data by platform type: 1 the hex-word form "[Reserved Data]" of the main
// descriptor's packages; 0 the BLF form of the text descriptor's packages (one "item" pair per
// data word, as the old-format conversion fills them); any other the BLF form of the main
// descriptor's packages with their comments. Nothing without packages. The BLF forms close the
// section with "[End_Reserved_Data]", the line the reader stops at.
bool WriteBlfReservedDataSection(std::wostream& out, int32_t platformType, CTimDescriptor& main,
                                 CTimDescriptor& text);
// "[Keys_Data]" with one block per key (when there are keys), then "End_Keys_Data". From TIM
// version 0x30300 on, a key's Encrypt_Algorithm_ID line follows its Begin_KEY_n line, where the
// reader takes a key's kind from. Public components only.
bool WriteBlfKeysDataSection(std::wostream& out, CTimDescriptor& main);
// "[DTIM_Keys_Data]" of the key, nothing without one; the private-key block only when asked for.
bool WriteBlfDtimKeysDataSection(std::wostream& out, CKey* dtimKey, uint32_t timVersion, bool withPrivateKey);

// True when the document's signature key or DTIM key holds private-key words.
bool HasPrivateKeyWords(CTimDescriptor& descriptor);

// ---- Files ----
enum class BlfFileMode {
  Default,    // an existing file's mode, else 0666 less the umask
  OwnerOnly,  // 0600: the text holds key material
};

// Writes the text as BLF writers write files: 8-bit text (UTF-8, the suite's ANSI form), every
// "\n" as CR LF, into a new file beside the target that then takes the target's place, so that
// a failed write leaves an existing target as it was. An existing target that may not be
// written is refused. False on any failure, with the system's error number in `error`.
bool SaveBlfText(const std::wstring& path, const std::wstring& text, BlfFileMode mode, int* error = nullptr);
// The bytes SaveBlfText writes for a text.
std::string BlfTextBytes(const std::wstring& text);
