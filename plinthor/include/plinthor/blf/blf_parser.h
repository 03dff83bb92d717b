// The reader of BLF files: the INI-like text that describes one download (flash, TIM header,
// images, reserved data, keys). CBlfParser reads a whole BLF into its CTimDescriptor and its
// settings record, and serves single lookups of text and numbers for other files of the same
// form.
//
// Syntax as read here:
//   - 8-bit text, UTF-8 or the ANSI code page when it is not valid UTF-8; LF or CR LF line ends;
//     the last line counts with or without its line end.
//   - A section line "[Name]": the name is the text between '[' and the first ']', compared
//     exactly (case and blanks included).
//   - A setting "key = value": a lookup matches a line whose trimmed text before the first '='
//     equals the key exactly. The search starts at the first line of the key's section and goes
//     on through the sections after it; a line that begins with ';' is a comment and never
//     matches. The value is the rest of the line, blanks trimmed (tabs kept), a comment after it
//     included.
//   - Blocks (reserved data, keys): a begin line, lines, an "End_" line; read line by line.
//
// Relative image paths are resolved by path arithmetic against the BLF's folder ('\' and '/'
// both separate folders); the current folder of the process is never changed. A path with a
// drive letter cannot name a file here and is refused.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "plinthor/model/tim_descriptor.h"
#include "plinthor/util/timlib.h"

// Flash families (the library's FlashFamilyType).
inline constexpr uint32_t kFlashTypeNand = 0;
inline constexpr uint32_t kFlashTypeEmmc = 1;
inline constexpr uint32_t kFlashTypeSpiNor = 2;
inline constexpr uint32_t kFlashTypeSpiNand = 4;
inline constexpr uint32_t kFlashTypeUnknown = 10;

// Platform types that the parser treats apart.
inline constexpr int32_t kPlatformZelk92x = 1;   // relative paths against the unconverted BLF
inline constexpr int32_t kPlatformIlvarA0 = 14;  // untrusted: WTM texts all ones
inline constexpr int32_t kPlatformUnknown = 255;

// The most records (images of every list, eMMC types, NAND signatures and ids, erase-only areas)
// one parse makes. A count beyond it is refused, so that a damaged number cannot make the parser
// run out of memory or time.
inline constexpr int32_t kMaxBlfRecords = 16384;

struct EraseOnlyArea {
  std::wstring FlashStartAddress;
  std::wstring Size;
  int32_t Partition = 0;
  int32_t Enable = 1;
};

// The images of one eMMC size. Copies are deep.
struct EmmcTypeImages {
  EmmcTypeImages() = default;
  EmmcTypeImages(const EmmcTypeImages& other);
  EmmcTypeImages& operator=(const EmmcTypeImages& other) = delete;
  ~EmmcTypeImages();

  std::wstring EMMC_Size;
  std::list<CImageDescription*> Images;
};

// The images of one NAND id. Copies are deep.
struct NandIdImages {
  NandIdImages() = default;
  NandIdImages(const NandIdImages& other);
  NandIdImages& operator=(const NandIdImages& other) = delete;
  ~NandIdImages();

  std::wstring NandId;
  std::wstring NandSize;
  std::list<CImageDescription*> Images;
};

// The NAND ids of one NAND signature. Copies are deep.
struct NandSignature {
  NandSignature() = default;
  NandSignature(const NandSignature& other);
  NandSignature& operator=(const NandSignature& other) = delete;
  ~NandSignature();

  std::wstring NandSign_Value;
  std::list<NandIdImages*> NandIds;
};

// The global settings of a BLF. The parser fills the fields read from the BLF; the image paths
// are the package builder's. Not cleared between parses: a parse overwrites what it reads.
struct BlfTextFields {
  std::wstring ObmImagePath;        // builder
  std::wstring WtmImagePath;        // builder
  std::wstring TziiImagePath;       // builder
  std::wstring DkbTimPath;          // builder
  std::wstring BlfVersionNumber;    // [BLF_Version] Blf_Version_Number
  std::wstring FlashFamily;         // [Flash_Properties] Flash_Family
  std::wstring DkbImagePath;        // builder
  std::wstring SkipBlocksNumber;    // [Flash_Options] Skip_Blocks_Number
  std::wstring DataAreaSize;        // [Flash_Properties] Data_Area_Size
  std::wstring SpareAreaSize;       // [Flash_Properties] Spare_Area_Size
  std::wstring FlasherLoadAddress;  // [TIM_Configuration], platform type 1 only
  std::wstring OtaImageSplitSize;   // [Flash_Properties] OTA_Image_Split_Size
  uint32_t FlashBlockSize = 0;
  int32_t FbfSectorSize = 0;
  uint32_t MaxFbfSplitSize = 0;
  uint32_t MaxOtaImageSize = 0;
  uint32_t ProductionMode = 0;      // platform types 7 and above
  uint32_t MaxUploadSplitSize = 0;
  uint16_t FlashNandId = 0;
  int32_t EraseAllFlash = 0;
  int32_t UeBootOption = 0;
  bool ResetBbt = false;
  uint8_t BbcsEnabled = 0;
  uint8_t CrcsEnabled = 0;
  bool Trusted = false;
  bool SkipTimBuilder = false;
  // Flash addresses have up to 40 bits and non-boot images go to the TIM as 512-byte blocks
  // (BLF versions V2.1.0 and V2.2.0).
  int32_t Is64BitAddress = 0;
};

class BlfTextCache;

class CBlfParser : public CTimLib {
 public:
  CBlfParser();
  CBlfParser(const CBlfParser&) = delete;
  CBlfParser& operator=(const CBlfParser&) = delete;
  ~CBlfParser() override;

  // Clears the results of the last parse (flags, descriptor, erase-only areas, per-chip lists);
  // keeps the text cache, the settings, the platform and flash types, the paths and the flags
  // given by the setters.
  void Reset();

  // ---- Lookups ----
  // The value of the key into `out` (at least 1024 characters; a longer value is cut to 1023),
  // or the default when the key is not found. True when the output is not empty. With the
  // use-defaults flag the default is given and true returned without reading any file. Throws
  // CPlinthorexception when the file cannot be read.
  bool GetBlfString(const wchar_t* defaultText, wchar_t* out, const wchar_t* section, const wchar_t* key,
                    const wchar_t* path);
  // The same lookup returning the text.
  std::wstring GetBlfString(const std::wstring& section, const std::wstring& key, const std::wstring& defaultText,
                            const std::wstring& path);
  // The number behind the key: decimal, "0x" hexadecimal or leading-zero octal, read as a 32-bit
  // unsigned number up to its first other character and returned as signed ("-1" and
  // "0xFFFFFFFF" give -1). The default when the key is missing or its text reads as 0 without
  // beginning with '0' ("none", an empty value).
  int32_t GetBlfInt(const wchar_t* section, const wchar_t* key, const wchar_t* path, int32_t defaultValue);
  // The next lookup reads its file again.
  void ReleaseBlfBuffer();

  void SetBlfPath(const std::wstring& path);
  // The file the signature and DTIM key readers take their data from, made absolute against the
  // host program's folder.
  void SetKeyDataPath(const std::wstring& path);
  void SetImageTrace(bool trace) { ImageTrace = trace; }
  // Once set, stays set: every lookup gives its default (an input that is not a BLF).
  void SetUseDefaults() { UseDefaults = true; }

  // ---- Whole-file and partial parses ----
  // Reads the whole BLF into the descriptor and the settings. False, with a log line, when
  // content does not fit; throws CPlinthorexception for an unreadable file, an unknown platform
  // or flash family, and key data that cannot be read.
  bool ParseBlfFile(const std::wstring& path, bool forDownload, bool readDsa, bool readDtimKeys);
  // The signature data or the DTIM key of a separate file, without a reset.
  bool ParseBlfDSAInfo(const std::wstring& path);
  bool ParseBlfDTIMKeyInfo(const std::wstring& path);
  // Both, after a reset; an exception is shown in a message box and gives false.
  bool ParseBlfDSAAndDTIMKeys(const std::wstring& path);
  bool ReadExtendedReservedData();

  // The platform type of the BLF's processor. False, value unchanged, for an unknown processor
  // of a V2.0.0 BLF; throws "Unknown platform type" when neither key names a known processor.
  bool GetPlatFormType(const std::wstring& path, int32_t& platformType);
  // NAND 0, eMMC 1, SPI-NOR 2, SPI-NAND 4 (exact text); anything else sets 10 and throws.
  bool GetFlashType(uint32_t& flashType, std::wstring family);
  // The "Enabled" value of a block of the file's [Reserved_Data] sections (the last such line of
  // the file), 0 without one. Throws when the file cannot be opened.
  static uint32_t GetReservedBlockEnabled(const std::wstring& beginTag, const std::wstring& endTag,
                                          const std::wstring& path);

  // ---- The steps of ParseBlfFile ----
  bool ParseEraseOnlyAreas();
  bool ParseImageInfo();
  bool ParseEmmcImageList();
  bool ParseNandImageList();
  bool ParseReservedData();
  bool ParseKeyInfo();
  bool ParseDSAInfo();
  bool ParseDtimKeyInfo();

  // ---- Results ----
  CTimDescriptor& GetTimDescriptor() { return Descriptor; }
  BlfTextFields& GetBlfTextFields() { return Settings; }
  std::list<EraseOnlyArea*>& GetEraseOnlyAreas() { return EraseOnlyAreas; }
  std::list<EmmcTypeImages*>& GetEmmcTypeImages() { return EmmcTypes; }
  std::list<NandSignature*>& GetNandSignatures() { return NandSignatures; }
  int32_t GetParsedPlatFormType() const { return PlatFormType; }
  uint32_t GetParsedFlashType() const { return FlashType; }
  // The name of the parsed platform type; "Unknown" for a type without a name.
  const wchar_t* GetPlatformName() const;
  bool IsBbcsEnabled() const { return BbcsEnabled != 0; }
  bool IsCrcsEnabled() const { return CrcsEnabled != 0; }
  bool IsForDownload() const { return ForDownload != 0; }
  bool HasTim() const { return HasTimImage != 0; }
  bool HasRecoveryTim() const { return HasRecoveryTimImage != 0; }
  bool HasSecondRecoveryTim() const { return HasSecondRecoveryTimImage != 0; }
  bool HasDtim() const { return DtimFlag != 0; }
  bool HasEmmcImageLists() const { return EmmcImageListsFlag != 0; }
  const std::wstring& GetBlfPath() const { return BlfPath; }
  const std::wstring& GetKeyDataPath() const { return KeyDataPath; }
  bool IsKeyDataPathSet() const { return KeyDataPathSet != 0; }

 private:
  // The value of a key of the file into `value`; false when not found. Reads the file into the
  // cache first (throws as GetBlfString).
  bool LookUp(const std::wstring& section, const std::wstring& key, const std::wstring& path, std::wstring& value);
  // Lookups of the BLF path with the use-defaults rule.
  std::wstring Text(const wchar_t* section, const std::wstring& key, const wchar_t* defaultText);
  int32_t Number(const wchar_t* section, const std::wstring& key, int32_t defaultValue);
  // Counts a parse's records; false, with a log line, when a count would pass kMaxBlfRecords.
  bool TakeRecords(int32_t count, const wchar_t* what);
  // The path the signature and DTIM key readers read.
  const std::wstring& KeySourcePath() const { return KeyDataPathSet ? KeyDataPath : BlfPath; }
  // The signature or DTIM key section into a new key; see ParseDSAInfo.
  CKey* ReadSigningKey(bool forSignature);

  std::wstring BlfPath;
  std::wstring KeyDataPath;
  uint8_t KeyDataPathSet = 0;
  CTimDescriptor Descriptor;
  BlfTextFields Settings;
  std::list<EraseOnlyArea*> EraseOnlyAreas;
  int32_t PlatFormType = 0;
  uint32_t FlashType = 0;
  uint8_t BbcsEnabled = 0;
  uint8_t CrcsEnabled = 0;
  uint8_t ImageTrace = 0;
  uint8_t ForDownload = 0;
  uint8_t HasTimImage = 0;
  uint8_t HasRecoveryTimImage = 0;
  uint8_t HasSecondRecoveryTimImage = 0;
  uint8_t DtimFlag = 0;
  uint8_t EmmcImageListsFlag = 0;
  uint8_t UseDefaults = 0;
  std::wstring UnconvertedBlfPath;
  std::unique_ptr<BlfTextCache> Cache;
  std::list<EmmcTypeImages*> EmmcTypes;
  std::list<NandSignature*> NandSignatures;
  int32_t RecordsTaken = 0;
};

// ---- Helpers compiled with the parser ----

// The non-empty lines of a file, each trimmed of white space at both ends, as the block readers
// see them (8-bit text decoded by the suite's rule). False when the file cannot be opened or read.
bool ReadBlfLines(const std::wstring& path, std::vector<std::wstring>& lines);

// One line of a reserved-data block into the package: "name = value ; comment" adds the comment
// of the name, a data word (the value before the ';', its blanks before the ';' kept) with the
// package's default field name, and the pair (name, value). A line that begins with ';' or holds
// no '=' adds nothing.
void ReadReservedBlfLine(CReservedPackageData& package, std::wstring line);

// The reserved-data blocks of a BLF [Reserved_Data] section: begin tag and package id. The end
// tag is "End_" and the begin tag.
struct ReservedBlockEntry {
  const wchar_t* BeginTag;
  uint32_t PackageId;
};
inline constexpr size_t kReservedBlockCount = 51;
extern const ReservedBlockEntry ReservedBlockTable[kReservedBlockCount];

// A flash address in 512-byte blocks, "0x%08X"; an all-ones address stays "0xFFFFFFFF".
std::wstring ConvertFlashAddressToBlocks(std::wstring address);
// Where the TIM of a BLF image that does not exist yet will be written: its own path when its
// folder can be written (any read-only file there deleted), else the host's temp folder with
// the same file name. The file is created empty.
std::wstring PrepareTimOutputFile(std::wstring path);
// '0'-'9' and 'A'-'F' in either case.
bool IsHexDigitChar(wchar_t ch);
// Cuts every character that is not a hex digit from the end, never the first character.
void TrimTrailingNonHex(std::wstring& text);
// The name of a platform type, "Unknown" outside the table.
const wchar_t* PlatformNameText(int32_t platformType);
