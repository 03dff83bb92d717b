// The whole-BLF parse: TIM header settings, flash and download settings, platform and flash
// type, erase-only areas; then reserved data, keys and images.
#include <cstdio>

#include "blf_text.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/winformat.h"

namespace {

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// One processor name and the platform number it selects. ParseBlfFile compares these numbers by
// size as well as by equality, so renumbering a row can change which settings are read.
struct ProcessorRow {
  const wchar_t* Processor;
  int32_t PlatformType;
  const wchar_t* LogLine;
};

// Matched by whole-string equality, so "Zelk1928" does not catch "Zelk1928_A0" and the order of
// the rows is free.
const ProcessorRow kProcessors[] = {
    {L"Zelk688", 2, L"Trobin2 platform type\n"},
    {L"Zelk1202", 3, L"Pellow platform type\n"},
    {L"Zelk2128", 5, L"Trobin3 platform type\n"},
    {L"Zelk1802", 6, L"Rubeck platform type\n"},
    {L"Zelk988", 8, L"Ostvan platform type\n"},
    {L"Zelk1088", 9, L"Tamsin platform type\n"},
    {L"Zelk1928", 10, L"Ilvar platform type\n"},
    {L"Zelk1920", 11, L"Tamsin_LTE platform type\n"},
    {L"Zelk1822", 12, L"Rubeck2 platform type\n"},
    {L"Zelk1U88", 13, L"Tamsin2 platform type\n"},
    {L"Zelk1928_A0", 14, L"Ilvar_A0 platform type\n"},
    {L"Zelk1826", 15, L"Rubeck3 platform type\n"},
    {L"Zelk1908", 16, L"Qwo1 platform type\n"},
    {L"Zelk1936", 17, L"Tamsin3 platform type\n"},
    {L"Zelk1956", 18, L"Tamsin4 platform type\n"},
    {L"Zelk1918", 19, L"Qwo2 platform type\n"},
};

struct FlashRow {
  const wchar_t* Family;
  uint32_t Type;
};

const FlashRow kFlashFamilies[] = {
    {L"NAND", kFlashTypeNand},
    {L"eMMC", kFlashTypeEmmc},
    {L"SPI-NOR", kFlashTypeSpiNor},
    {L"SPI-NAND", kFlashTypeSpiNand},
};

}  // namespace

// Tries the current layout's processor name first, then the older family as a prefix, then the
// older layout's key. It returns false only for a V2.0.0 file whose processor was not recognised,
// and throws when nothing matches.
bool CBlfParser::GetPlatFormType(const std::wstring& path, int32_t& platformType) {
  std::wstring processor = GetBlfString(L"TIM_Configuration", L"Processor_Type", L"NOT AVAILABLE", path);
  for (const ProcessorRow& row : kProcessors) {
    if (processor == row.Processor) {
      platformType = row.PlatformType;
      PrintLog(L"%s", row.LogLine);
      return true;
    }
  }
  // The older family in the current layout (a converted BLF) takes the type the FBF builder gives
  // that processor.
  if (processor.rfind(L"Zelk92x", 0) == 0 || processor.rfind(L"Zelk92X", 0) == 0) {
    platformType = kPlatformZelk92x;
    PrintLog(L"Zelk92x platform type\n");
    return true;
  }
  std::wstring version = GetBlfString(L"BLF_Version", L"Blf_Version_Number", L"NOT AVAILABLE", path);
  // Such a file is not searched for the older names, and platformType keeps the value it came in
  // with.
  if (Contains(version, L"V2.0.0")) return false;
  // The older layout names the processor with blanks in section and key.
  std::wstring old = GetBlfString(L"TIM Configuration", L"Processor Type", L"NOT AVAILABLE", path);
  // Looser than the prefix test above: here the name may stand anywhere in the value.
  if (Contains(old, L"Zelk92x") || Contains(old, L"Zelk92X")) {
    platformType = 0;
    PrintLog(L"Zelk92x platform type\n");
    return true;
  }
  // Set before the throw so that the caller's variable does not keep the type of an earlier file.
  platformType = kPlatformUnknown;
  PrintLog(L"Unknown platform type\n");
  throw CPlinthorexception(L"Unknown platform type");
}

// Compares case and all, so "EMMC" is not "eMMC". An unknown family throws, so a normal return
// means flashType holds a known type.
bool CBlfParser::GetFlashType(uint32_t& flashType, std::wstring family) {
  for (const FlashRow& row : kFlashFamilies) {
    if (family == row.Family) {
      flashType = row.Type;
      return true;
    }
  }
  flashType = kFlashTypeUnknown;
  PrintLog(L"Unknown flash Type to support....\n");
  throw CPlinthorexception(L"Unknown flash Type to support....");
}

// Fills Settings and the descriptor in an order the later steps depend on: the platform type
// selects which keys are read, the version sets the address width, and the reserved data decides
// about DTIM keys. Failures come back as false or as an exception, since nothing is caught here,
// and the descriptor may then be partly filled.
bool CBlfParser::ParseBlfFile(const std::wstring& path, bool forDownload, bool readDsa, bool readDtimKeys) {
  Reset();
  // Has to follow Reset, which clears this flag.
  ForDownload = forDownload ? 1 : 0;
  PrintLog(L"\nParsing Blf file: %s\n", path.c_str());
  // Text and Number look in BlfPath, so it must be set before the first of them.
  BlfPath = path;

  std::wstring processor = Text(L"TIM_Configuration", L"Processor_Type", L"NOT AVAILABLE");
  Descriptor.SetProcessorType(processor);
  // The extended data gets the processor name before ParseExtendedReservedData is handed that
  // object.
  Descriptor.GetExtendedReservedData().SetProcessorType(processor);

  if (!GetPlatFormType(BlfPath, PlatFormType)) return false;

  BlfTextFields& s = Settings;
  s.BlfVersionNumber = Text(L"BLF_Version", L"Blf_Version_Number", L"NOT AVAILABLE");
  // The width does not follow the order of the versions: V2.1.0 and V2.2.0 use 64-bit addresses,
  // V2.0.0 and V3.0.0 do not. ParseEraseOnlyAreas formats its start addresses by this flag.
  if (Contains(s.BlfVersionNumber, L"V2.0.0")) s.Is64BitAddress = 0;
  else if (Contains(s.BlfVersionNumber, L"V3.0.0")) s.Is64BitAddress = 0;
  else if (Contains(s.BlfVersionNumber, L"V2.1.0")) s.Is64BitAddress = 1;
  else if (Contains(s.BlfVersionNumber, L"V2.2.0")) s.Is64BitAddress = 1;

  s.FbfSectorSize = Number(L"Flash_Properties", L"FBF_Sector_Size", -1);
  s.DataAreaSize = Text(L"Flash_Properties", L"Data_Area_Size", L"NOT AVAILABLE");
  s.SpareAreaSize = Text(L"Flash_Properties", L"Spare_Area_Size", L"NOT AVAILABLE");
  s.FlashFamily = Text(L"Flash_Properties", L"Flash_Family", L"NOT AVAILABLE");
  // The result needs no test because an unsupported family throws. A missing Flash_Family arrives
  // as "NOT AVAILABLE" and ends the parse the same way.
  GetFlashType(FlashType, s.FlashFamily);
  s.SkipBlocksNumber = Text(L"Flash_Options", L"Skip_Blocks_Number", L"");
  s.EraseAllFlash = Number(L"Flash_Options", L"Erase_All_Flash", 0);
  s.UeBootOption = Number(L"UE_Options", L"UE_Boot_Option", 0);
  // Only the number 1 switches these options on; a 2 counts as off, as a missing key does.
  s.ResetBbt = Number(L"Flash_Options", L"Reset_BBT", 0) == 1;
  s.Trusted = Number(L"TIM_Configuration", L"Trusted", 0) == 1;
  s.SkipTimBuilder = Number(L"TIM_Configuration", L"SkipTimBuilder", 0) == 1;
  // The key is looked up only from platform number 7 on: Zelk1802 with 6 is skipped, Zelk988 with
  // 8 is asked.
  if (PlatFormType >= 7) s.ProductionMode = static_cast<uint32_t>(Number(L"Flash_Options", L"ProductionMode", 0));
  // The cast keeps the low 16 bits, so a number 0x1234ABCD is stored as 0xABCD.
  s.FlashNandId = static_cast<uint16_t>(TextToDword(Text(L"Flash_Properties", L"Flash_NandID", L"NOT AVAILABLE")));
  // The defaults are written as text because they take the same conversion as a value from the
  // file: 0x10000000 is 268435456, 0x2000000 is 33554432 and 0x20000 is 131072.
  s.MaxFbfSplitSize = TextToDword(Text(L"Flash_Properties", L"Max_FBF_Split_Size", L"0x10000000"));
  s.MaxOtaImageSize = TextToDword(Text(L"Flash_Properties", L"Max_OTA_Image_Size", L"0x2000000"));
  s.OtaImageSplitSize = Text(L"Flash_Properties", L"OTA_Image_Split_Size", L"");
  s.MaxUploadSplitSize = TextToDword(Text(L"Flash_Properties", L"Max_Upload_Split_Size", L"0x10000000"));
  s.FlashBlockSize = TextToDword(Text(L"Flash_Properties", L"Flash_Block_Size", L"0x20000"));

  TimHeader& header = Descriptor.GetTimHeader();
  Descriptor.SetTrusted(s.Trusted);
  header.Trusted = s.Trusted ? 1 : 0;
  // These fields are kept twice, as the text of the BLF in the descriptor and as a number in the
  // header. The number is taken from the stored text, so the two agree.
  Descriptor.SetVersion(Text(L"TIM_Configuration", L"Version", L"NOT AVAILABLE"));
  header.Version = TextToDword(Descriptor.GetVersion());
  Descriptor.SetIssueDate(Text(L"TIM_Configuration", L"Issue_Date", L"NOT AVAILABLE"));
  header.IssueDate = TextToDword(Descriptor.GetIssueDate());
  Descriptor.SetOemUniqueId(Text(L"TIM_Configuration", L"OEM_UniqueID", L"NOT AVAILABLE"));
  header.OEMUniqueID = TextToDword(Descriptor.GetOemUniqueId());
  if (PlatFormType == kPlatformZelk92x)
    s.FlasherLoadAddress = Text(L"TIM_Configuration", L"FlasherLoadAddress", L"NOT AVAILABLE");
  Descriptor.SetBootFlashSignature(Text(L"TIM_Configuration", L"Boot_Flash_Signature", L"NOT AVAILABLE"));

  if (!ParseReservedData()) {
    PrintLog(L"ParseReservedData failed\n");
    return false;
  }
  // Copied only now because ParseReservedData has just set both flags from the BBCS and CRCS
  // blocks.
  s.BbcsEnabled = BbcsEnabled;
  s.CrcsEnabled = CrcsEnabled;

  CExtendedReservedData& erd = Descriptor.GetExtendedReservedData();
  if (!ParseExtendedReservedData(BlfPath, erd)) {
    PrintLog(L"ParseExtendedReservedData failed\n");
    return false;
  }
  if (erd.GetSize() > 0) {
    for (CErdBase* package : erd.GetPackages()) {
      // The type code is checked before the cast, and a package that is not a CImageMaps still
      // gives null.
      auto* maps = package->GetTypeCode() == 'z' ? dynamic_cast<CImageMaps*>(package) : nullptr;
      if (maps && !maps->GetMapList().empty()) {
        // One image map with entries is enough. The flag must be settled before the trusted branch
        // below, which reads DTIM keys only when it is set.
        DtimFlag = 1;
        break;
      }
    }
  }

  if (s.Trusted) {
    Descriptor.SetWtmSaveStateBackUpEntryAddress(
        Text(L"TIM_Configuration", L"WTM_Save_State_BackUp_Entry_Address", L"NOT AVAILABLE"));
    Descriptor.SetWtmSaveStateFlashSignature(
        Text(L"TIM_Configuration", L"WTM_Save_State_Flash_Signature", L"NOT AVAILABLE"));
    Descriptor.SetWtmSaveStateFlashEntryAddress(
        Text(L"TIM_Configuration", L"WTM_Save_State_Flash_Entry_Address", L"NOT AVAILABLE"));
    ParseKeyInfo();
    if (readDsa) ParseDSAInfo();
    // All three must hold: a platform number of at least 7, a caller that asked for the keys, and
    // an image map found above.
    if (PlatFormType >= 7 && readDtimKeys && DtimFlag) ParseDtimKeyInfo();
  } else if (PlatFormType == kPlatformIlvarA0) {
    // An untrusted BLF on this platform gets all-ones texts in place of the three lookups, and the
    // header numbers below are converted from them.
    Descriptor.SetWtmSaveStateBackUpEntryAddress(L"0xffffffff");
    Descriptor.SetWtmSaveStateFlashSignature(L"0xffffffff");
    Descriptor.SetWtmSaveStateFlashEntryAddress(L"0xffffffff");
  }

  // Refused only for a count past the record limit; the areas are not needed for a parse.
  if (!ParseEraseOnlyAreas()) {
    PrintLog(L"ParseEraseOnlyAreas failed\n");
    return false;
  }
  if (!ParseImageInfo()) {
    PrintLog(L"\nParseImageInfo failed\n");
    return false;
  }

  // Keys are parsed only for a trusted BLF, so an untrusted header must announce none.
  if (!s.Trusted) header.NumKeys = 0;
  header.Identifier = kTimIdentifier;
  // Computed at the end because the size depends on the reserved data gathered by the steps above.
  header.SizeOfReserved = Descriptor.GetReservedAreaSize();
  header.BootFlashSignature = TextToDword(Descriptor.GetBootFlashSignature());
  // Converted after the trusted and untrusted branches, which are what set these texts.
  header.WtmSaveStateFlashSignature = TextToDword(Descriptor.GetWtmSaveStateFlashSignature());
  header.WtmSaveStateFlashEntryAddress = TextToDword(Descriptor.GetWtmSaveStateFlashEntryAddress());
  header.WtmSaveStateBackUpEntryAddress = TextToDword(Descriptor.GetWtmSaveStateBackUpEntryAddress());
  header.Reserved[0] = header.Reserved[1] = 0xFFFFFFFF;

  PrintLog(L"complete to parsing blf file\n\n");
  std::fflush(stdout);
  return true;
}

// Reads the numbered areas, counting from 1. No areas at all is a success; false means that the
// count exceeds what is left of the record budget.
bool CBlfParser::ParseEraseOnlyAreas() {
  PrintLog(L"begin to parsing Erase Only Area\n\n");
  int32_t n = Number(L"EraseOnly_Option", L"Total_Eraseonly_Areas", 0);
  if (n <= 0) return true;
  if (!TakeRecords(n, L"erase only areas")) return false;
  for (int32_t k = 1; k <= n; ++k) {
    auto* area = new EraseOnlyArea;
    // Stored at once, so that Reset frees the area even if a later lookup throws.
    EraseOnlyAreas.push_back(area);
    // Builds the numbered key: for k = 2 and "Eraseonly_Area_Size" it gives
    // "2_Eraseonly_Area_Size".
    auto key = [k](const wchar_t* name) { return platform::FormatW(L"%d_%s", k, name); };
    std::wstring start = Text(L"EraseOnly_Option", key(L"Eraseonly_Area_FlashStartAddress"), L"NOT AVAILABLE");
    // The address is parsed and written out again in one fixed form for the file's address width,
    // while the size below keeps the text of the BLF.
    area->FlashStartAddress = Settings.Is64BitAddress ? FormatHex40(TextToQword(start)) : FormatHex32(TextToDword(start));
    area->Size = Text(L"EraseOnly_Option", key(L"Eraseonly_Area_Size"), L"NOT AVAILABLE");
    area->Partition = Number(L"EraseOnly_Option", key(L"Eraseonly_Area_Partition"), -1);
    // An area without this key counts as enabled, and one without a partition key gets -1.
    area->Enable = Number(L"EraseOnly_Option", key(L"Eraseonly_Area_Enable"), 1);
  }
  return true;
}

// Unlike ParseBlfDSAAndDTIMKeys it does not call Reset, so it adds to what the parser already
// holds, and the record budget runs on.
bool CBlfParser::ParseBlfDSAInfo(const std::wstring& path) {
  PrintLog(L"\nParsing Blf file: %s\n", path.c_str());
  BlfPath = path;
  if (!ParseDSAInfo()) {
    PrintLog(L"ParseDSAInfo failed");
    return false;
  }
  return true;
}

// Works on the parser's present state too, and reads the keys without asking DtimFlag, which
// ParseBlfFile does check.
bool CBlfParser::ParseBlfDTIMKeyInfo(const std::wstring& path) {
  PrintLog(L"\nParsing Blf file: %s\n", path.c_str());
  BlfPath = path;
  if (!ParseDtimKeyInfo()) {
    PrintLog(L"ParseDTIMKeyInfo failed");
    return false;
  }
  return true;
}
