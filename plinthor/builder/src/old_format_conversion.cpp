/*
 * Converts a BLF in the old layout into the V2.0.0 text layout. Values are looked up by section
 * and key in the old BLF and in the flash configuration file it names, collected in a stream and
 * saved to the builder's ConvertedBlfPath. Reserved data takes a detour: its words are first
 * parsed into packages of the text descriptor, and the new section is written from those. Extended
 * reserved data is translated line by line with a table of block names. The order of the steps is
 * the order of the sections in the output, and a reserved-data failure still saves the sections
 * before it.
 */
#include "plinthor/builder/old_format_conversion.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/winformat.h"
#include "plinthor/blf/blf_writer.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// Matches anywhere in the line and respects case, so a short name is also found inside a longer
// one.
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Packs four characters into a word with the first in the highest byte: "GPIO" becomes 0x4750494F.
// The array type admits exactly four characters and the terminator, so a tag of another length
// does not compile.
constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The package ids the old reserved-data list knows.
bool IsKnownPackageId(uint32_t id) {
  static const uint32_t kIds[] = {
      Tag("DDrH"), Tag("GPIO"), Tag("BIND"), Tag("UART"), 0x00555342, Tag("Resm"), Tag("DDRG"), Tag("DDRT"),
      Tag("DDRC"), Tag("CMCC"), Tag("TZID"), Tag("TZON"), Tag("OPDV"), Tag("MODE"), Tag("Rsm2"), Tag("VREQ"),
      Tag("ESCS"), Tag("ESv2"), Tag("CUST"), Tag("NOFC"), Tag("NOKD"), Tag("mDOC"), 0x6D42944E, Tag("mBDT"),
      Tag("ERAS"), Tag("SKIP"), Tag("CITA"),
  };
  // Ten consecutive ids are accepted as a range instead of being listed one by one.
  if (id >= 0x55534200 && id <= 0x55534209) return true;
  for (uint32_t known : kIds)
    if (id == known) return true;
  return false;
}

// Old and End are the texts searched for in the old file, New is the name written. The closing
// line of the new block is made from New with End_ in front, so it needs no field of its own.
struct ErdBlock {
  const wchar_t* Old;
  const wchar_t* End;
  const wchar_t* New;
};

// In this order: a longer name wins over the name it contains.
const ErdBlock kErdBlocks[] = {
    {L"Clock Enable", L"End Clock Enable", L"Clock_Enable"},
    {L"DDR Geometry", L"End DDR Geometry", L"DDR_Geometry"},
    {L"DDR Timing", L"End DDR Timing", L"DDR_Timing"},
    {L"DDR Custom", L"End DDR Custom", L"DDR_Custom"},
    {L"Frequency", L"End Frequency", L"Frequency"},
    {L"Voltages", L"End Voltages", L"Voltages"},
    {L"Configure Memory Control", L"End Configure Memory Control", L"Configure_Memory_Control"},
    {L"Trust_Zone_Regid", L"End Trust_Zone_Regid", L"Trust_Zone_Regid"},
    {L"Trust_Zone", L"End Trust_Zone", L"Trust_Zone"},
    {L"OpDiv", L"End OpDiv", L"OpDiv"},
    {L"OpMode", L"End OpMode", L"OpMode"},
    {L"GpioSet", L"End GpioSet", L"GpioSet"},
    {L"Usb Vendor Request", L"End Usb Vendor Request", L"Usb_Vendor_Request"},
    {L"Usb", L"End Usb", L"Usb"},
    {L"Uart", L"End Uart", L"Uart"},
    {L"AutoBind", L"End AutoBind", L"AutoBind"},
    {L"Resume DDR", L"End Resume DDR", L"Resume_DDR"},
    {L"Resume", L"End Resume", L"Resume"},
    {L"Xfer", L"End Xfer", L"Xfer"},
    {L"Escape Sequence", L"End Escape Sequence", L"Escape_Sequence"},
    {L"Core Reset", L"End Core Reset", L"Core_Reset"},
    {L"BBMT", L"End BBMT", L"BBMT"},
    {L"Consumer ID", L"End Consumer ID", L"Consumer_ID"},
    {L"DDR Initialization", L"End DDR Initialization", L"DDR_Initialization"},
    {L"TZ Initialization", L"End TZ Initialization", L"TZ_Initialization"},
    {L"TZ Operations", L"End TZ Operations", L"TZ_Operations"},
};

const std::wstring kSeparator = std::wstring(60, L'/') + L"\n";

}  // namespace

// Reads the old reserved data as a run of words, one per line: the area id, the number of
// packages, then for each package its id, its size and its data, and at last the terminator.
// Header, 2, GPIO, 16, two data words and the terminator make one package, with the terminator
// counting as the second. The packages replace those in the text descriptor.
bool ParseZelk92x_ReservedData(const std::wstring& oldBlfPath, CPackageBuilder& b) {
  PrintStdout(L"Parsing Reserved data.....\n");
  std::vector<std::wstring> lines;
  // A file that cannot be read returns before the descriptor's old packages are deleted.
  if (!ReadBlfLines(oldBlfPath, lines)) {
    PrintLog(L"\nOpen blf file %s failed\n", oldBlfPath.c_str());
    return false;
  }
  PrintStdout(L"begin to parsing reserved data\n");
  // A reference, so the packages added below land directly in the descriptor, which holds them as
  // owning pointers; hence the delete before the clear.
  auto& packages = b.TextDescriptor.GetReservedPackages();
  for (CReservedPackageData* p : packages) delete p;
  packages.clear();

  // These flags carry the state from line to line. The word counter gives the first two words
  // their fixed meaning, while expectSize and remaining decide how each later word is read.
  bool inBlock = false, header = false, terminator = false, expectSize = false, inconsistent = false;
  uint32_t declared = 0, counted = 0, word = 0;
  int64_t remaining = 0;  // data bytes the current package is still owed
  CReservedPackageData* current = nullptr;
  auto startPackage = [&](uint32_t id) {
    // Positive remainders are used up as data before a package can start, so only a negative one
    // arrives here: a size below 8, or one that is not a multiple of 4. A size of 14 leaves 6
    // bytes and ends at -2 after two words.
    if (remaining != 0) inconsistent = true;
    current = new CReservedPackageData;
    current->SetPackageId(CTimLib::FormatHex32(id));
    packages.push_back(current);
    ++counted;
    expectSize = true;
    remaining = 0;
  };
  for (const std::wstring& line : lines) {
    if (Contains(line, L"End Reserved Data")) break;
    if (!inBlock) {
      // The opening bracket is part of the search text, which keeps the heading of the extended
      // reserved data from matching.
      inBlock = Contains(line, L"[Reserved Data]");
      continue;
    }
    const uint32_t value = CTimLib::TextToDword(line);
    ++word;
    if (word == 1) {
      header = value == kReservedAreaId;
      continue;
    }
    if (!header) continue;  // without 'OPTH' the words mean nothing
    if (word == 2) {
      declared = value;
      continue;
    }
    // A known id starts a package only when no size or data is due. Otherwise a data word that
    // happens to equal an id would cut its package short.
    if (IsKnownPackageId(value) && remaining <= 0 && !expectSize) {
      startPackage(value);
    } else if (value == kReservedAreaEndId) {
      // The declared number includes the terminator, so it is counted like a package. It is tested
      // before size and data and ends the area even if data is still due; the leftover is then
      // reported below.
      ++counted;
      terminator = true;
      break;
    } else if (expectSize) {
      // The subtraction is done in 64 signed bits, so a size below 8 turns negative instead of
      // wrapping to a huge amount of data.
      remaining = int64_t(value) - 8;  // the size counts the id and size words
      expectSize = false;
    } else if (remaining > 0) {
      const std::wstring text = CTimLib::FormatHex32(value);
      // The data list and the name/value list each get a string of their own, so neither depends
      // on the other's.
      current->AddData(new std::wstring(text), new std::wstring());
      current->AddNameValuePair(new std::wstring(L"item"), new std::wstring(text));
      remaining -= 4;
    } else {
      // An id outside the known list starts a package as well, provided that nothing else is due
      // at this point.
      startPackage(value);
    }
  }
  // A wrong size is only reported; the packages are kept and the result does not change.
  if (remaining != 0 || inconsistent) {
    PrintStdout(L"%s", kSeparator.c_str());
    PrintStdout(L"  Error: Package size not consistent with supplied field values.\n");
    PrintStdout(L"%s", kSeparator.c_str());
  }
  // A file without the section or without the header id is a success with no packages. With a
  // header, the terminator decides about success, and a wrong package count merely prints a
  // message.
  if (terminator || !header) {
    if (header && counted != declared) {
      PrintStdout(L"%s", kSeparator.c_str());
      PrintStdout(L"  Error: Number of Reserved Area Packages %d does not equal the number of headers %d\n", int(counted),
                  int(declared));
      PrintStdout(L"%s", kSeparator.c_str());
    }
    PrintStdout(L"complete to parsing reserved data\n");
    return true;
  }
  // Reached with a valid header but no terminator. The packages read so far stay in the descriptor
  // although the result is false.
  PrintLog(L"%s", kSeparator.c_str());
  PrintLog(L"  Error: Terminator ID is incorrect or is missing.\n");
  PrintLog(L"%s", kSeparator.c_str());
  return false;
}

// Translates the extended reserved data into the new block names and "key = value" lines and
// appends them to the stream. The result says only whether the old file could be read; a file
// without the section adds nothing and still returns true.
bool ConvertOldExtendedReservedData(const std::wstring& oldBlfPath, std::wostream& out) {
  PrintStdout(L"Parsing ExtendedReservedData\n");
  std::vector<std::wstring> lines;
  if (!ReadBlfLines(oldBlfPath, lines)) {
    PrintLog(L"\nOpen blf file failed\n");
    return false;
  }
  size_t i = 0;
  while (i < lines.size() && !Contains(lines[i], L"Extended Reserved Data")) ++i;
  std::wstring text;
  if (i < lines.size()) {
    text += L"[Extended_Reserved_Data]\n";
    const ErdBlock* block = nullptr;
    for (++i; i < lines.size(); ++i) {
      const std::wstring& line = lines[i];
      // Outside a block only an opening name or the end of the section matters, inside one only
      // its own closing line and its fields. Lines that fit neither are dropped.
      if (!block) {
        if (Contains(line, L"End Extended Reserved Data")) {
          text += L"End_Extended_Reserved_Data\n";
          break;
        }
        // The first match wins and the search stops there, so "Resume DDR" is not taken for
        // "Resume".
        for (const ErdBlock& b : kErdBlocks) {
          if (Contains(line, b.Old)) {
            block = &b;
            text += platform::FormatW(L"%s\n", b.New);
            break;
          }
        }
      } else if (Contains(line, block->End)) {
        text += platform::FormatW(L"%s_%s\n", L"End", block->New);
        // The split is at the last colon, so a key may contain colons itself: "A:B: 0x10" becomes
        // "A:B = 0x10". A line without a colon is left out.
        block = nullptr;
      } else if (size_t colon = line.rfind(L':'); colon != std::wstring::npos) {
        text += CTimLib::Trim(line.substr(0, colon)) + L" = " + CTimLib::Trim(line.substr(colon + 1)) + L"\n";
      }
    }
  }
  if (out.good()) out << text;
  out.flush();
  PrintStdout(L"complete to parse ExtendedReservedData\n");
  return true;
}

// Runs the whole conversion and returns false after logging a failure, but throws if the flash
// configuration file does not exist. The target is emptied at the start, so a check that fails
// early leaves an empty file behind.
bool ConvertOldBlf2New(CPackageBuilder& b, const std::wstring& old) {
  const std::wstring target = b.ConvertedBlfPath;
  // The old output goes first, so that no earlier conversion is parsed in place of this one.
  if (!SaveBlfText(target, L"", BlfFileMode::Default)) {
    PrintLog(L"Open file %s failed\n", target.c_str());
    return false;
  }
  CBlfParser& p = b.Parser;
  // The file is a parameter because the values come from two sources: the old BLF and the flash
  // configuration.
  auto text = [&p](const wchar_t* section, const wchar_t* key, const wchar_t* def, const std::wstring& file) {
    return p.GetBlfString(section, key, def, file);
  };
  const wchar_t* kFlasher = L"Grellan Flasher Properties";
  const wchar_t* kTim = L"TIM Configuration";
  // The path in the old BLF is taken relative to the host folder. If the key is absent, the
  // default text ends up in the path and the existence check below normally stops the conversion.
  const std::wstring fc =
      platform::FormatW(L"%s\\%s", b.HostFolder().c_str(), text(kFlasher, L"Flash Configuration File Path", L"NOT AVAILABLE", old).c_str());
  b.FlashConfigPath = fc;
  b.FlasherPath = text(kFlasher, L"Flasher Path", L"NOT AVAILABLE", old);
  b.MepFilePath = text(kFlasher, L"MEP File Path", L"NOT AVAILABLE", old);
  b.ImeiFilePath = text(kFlasher, L"IMEI File Path", L"NOT AVAILABLE", old);
  if (!FileExists(fc)) throw CPlinthorexception::Format(L"file %s is not exist", fc.c_str());

  const bool trusted = p.GetBlfInt(kTim, L"Trusted", old.c_str(), 0) == 1;
  const std::wstring family = text(L"DEV_HEADER_0", L"FlashFamily", L"NOT AVAILABLE", fc);
  // The comparison is exact, including case, so "emmc" is rejected.
  if (family != L"ONENAND" && family != L"NAND" && family != L"eMMC") {
    b.Settings.FlashFamily = L"Unknown";
    PrintLog(L"ERROR:Unknown flash family:%s!\n", b.Settings.FlashFamily.c_str());
    return false;
  }
  const int32_t images = p.GetBlfInt(kTim, L"Number of Images", old.c_str(), 0);
  const int32_t areas = p.GetBlfInt(L"Erase only Area", L"Erase Area Num", old.c_str(), 0);
  // These counts come straight from the file and drive the loops below, so they are limited before
  // anything is written. Zero or less simply runs no loop.
  if (images > kMaxBlfRecords || areas > kMaxBlfRecords) {
    PrintLog(L"The old BLF declares %d images and %d erase-only areas: more than a BLF holds\n", images, areas);
    return false;
  }

  // The descriptor has to be filled before the TIM section is written, because BlfTimHeaderLines
  // takes its values from it.
  CTimDescriptor& d = b.TextDescriptor;
  d.SetBootFlashSignature(text(kTim, L"Boot Flash Signature", L"NOT AVAILABLE", old));
  d.SetProcessorType(text(kTim, L"Processor Type", L"NOT AVAILABLE", old));
  d.SetOemUniqueId(text(kTim, L"OEM UniqueID", L"NOT AVAILABLE", old));
  d.SetIssueDate(text(kTim, L"Issue Date", L"NOT AVAILABLE", old));
  d.SetVersion(text(kTim, L"Version", L"NOT AVAILABLE", old));
  d.SetTrusted(trusted);
  if (trusted) {
    d.SetWtmSaveStateFlashSignature(text(kTim, L"WTM Save State Flash Signature", L"NOT AVAILABLE", old));
    d.SetWtmSaveStateFlashEntryAddress(text(kTim, L"WTM Save State Flash Entry Address", L"NOT AVAILABLE", old));
    d.SetWtmSaveStateBackUpEntryAddress(text(kTim, L"WTM Save State BackUp Entry Address", L"NOT AVAILABLE", old));
  }

  std::wostringstream out;
  std::wstring t;
  // Moves the collected text into the stream and empties it for the next section. It must run
  // before anything else writes to the stream directly, or the sections would change places.
  auto put = [&]() {
    if (out.good()) out << t;
    out.flush();
    t.clear();
  };
  // What was converted reaches the file also when a later step fails.
  auto save = [&]() {
    // Writes only what has reached the stream; text still waiting in t is not part of it.
    if (SaveBlfText(target, out.str(), BlfFileMode::Default)) return true;
    PrintLog(L"Write file %s failed\n", target.c_str());
    return false;
  };

  t += BlfSectionLine(L"BLF_Version");
  t += BlfTextLine(L"Blf_Version_Number", L"V2.0.0");
  t += BlfSectionLine(L"UE_Options");
  t += BlfNumberLine(L"UE_Boot_Option", 0);
  t += BlfSectionLine(L"Flash_Properties");
  // The block size and the NAND id are written for NAND alone; the other families get neither
  // line.
  if (family == L"NAND") {
    t += BlfHexLine(L"Flash_Block_Size", CTimLib::TextToDword(text(L"DEV_HEADER_0", L"Block_Size_0", L"NOT AVAILABLE", fc)));
    // The old layout has no NAND id: the reader's default, not whatever an earlier BLF left.
    t += BlfHexLine(L"Flash_NandID", 0);
  }
  t += BlfNumberLine(L"Number_of_Blocks_0", p.GetBlfInt(L"DEV_HEADER_0", L"Number_of_Blocks_0", fc.c_str(), 0));
  t += platform::FormatW(L"Start_Address_0 = 0x%x\n",
                         CTimLib::TextToDword(text(L"DEV_HEADER_0", L"Start_Address_0", L"NOT AVAILABLE", old)));
  t += BlfHexLine(L"Max_Upload_Split_Size", 0x10000000);  // likewise the reader's default
  t += BlfHexLine(L"Max_FBF_Split_Size", CTimLib::TextToDword(text(kFlasher, L"Max_FBF_Split_Size", L"0x10000000", fc)));
  t += BlfTextLine(L"Flash_Family", family);
  t += BlfTextLine(L"Spare_Area_Size", text(L"DEV_HEADER_0", L"Spare Area Size", L"NOT AVAILABLE", fc));
  t += BlfTextLine(L"Data_Area_Size", text(L"DEV_HEADER_0", L"Data Area Size", L"NOT AVAILABLE", fc));
  t += BlfNumberLine(L"FBF_Sector_Size", p.GetBlfInt(L"INTEL_FLASHER_INPUT_FILE", L"FBF_Sector_Size", fc.c_str(), -1));
  t += BlfSectionLine(L"Flash_Options");
  t += BlfTextLine(L"Skip_Blocks_Number", text(kFlasher, L"Skip Block Number", L"", fc));
  // Only the value 1 switches the erase on; a missing key or another number is written as 0.
  t += BlfNumberLine(L"Erase_All_Flash", p.GetBlfInt(kTim, L"Erase All Flash", old.c_str(), 0) == 1 ? 1 : 0);
  t += BlfNumberLine(L"Reset_BBT", 0);
  t += BlfSectionLine(L"TIM_Configuration");
  t += BlfNumberLine(L"Number_of_Images", images);
  t += BlfNumberLine(L"Number_of_Keys", p.GetBlfInt(kTim, L"Number of Keys", old.c_str(), 0));
  t += BlfTextLine(L"FlasherLoadAddress", text(kFlasher, L"FlasherLoadAddress", L"NOT AVAILABLE", old));
  t += BlfTimHeaderLines(d, trusted);
  t += BlfNumberLine(L"Trusted", trusted ? 1 : 0);
  put();

  if (areas >= 1) {
    t += BlfSectionLine(L"EraseOnly_Option");
    t += BlfNumberLine(L"Total_Eraseonly_Areas", areas);
    for (int32_t n = 1; n <= areas; ++n) {
      // Areas are numbered from 1 in both layouts: the old key "1 Erase Length" supplies the new
      // "1_Eraseonly_Area_Size".
      auto key = [n](const wchar_t* name) { return platform::FormatW(L"%d %s", n, name); };
      const wchar_t* s = L"Erase only Area";
      t += platform::FormatW(L"%d_%s = %s\n", n, L"Eraseonly_Area_Size", text(s, key(L"Erase Length").c_str(), L"NOT AVAILABLE", old).c_str());
      t += platform::FormatW(L"%d_%s = %s\n", n, L"Eraseonly_Area_FlashStartAddress",
                             text(s, key(L"Erase Flash Start Address").c_str(), L"NOT AVAILABLE", old).c_str());
      t += platform::FormatW(L"%d_%s = %d\n", n, L"Eraseonly_Area_Partition", p.GetBlfInt(s, key(L"Erase Area Partition").c_str(), old.c_str(), -1));
      // An area that does not say whether it is enabled counts as enabled, while a missing
      // partition is written as -1.
      t += platform::FormatW(L"%d_%s = %d\n", n, L"Eraseonly_Area_Enable", p.GetBlfInt(s, key(L"Erase Area Enable").c_str(), old.c_str(), 1));
    }
    put();
  }

  // This fills the packages that the reserved-data section is written from, so it has to come
  // first. If it fails, the sections up to here are saved before the return.
  if (!ParseZelk92x_ReservedData(old, b)) {
    PrintLog(L"ParseZelk92x_ReservedData failed..\n");
    save();
    return false;
  }
  // The text descriptor's packages in the plain form, whatever the builder's platform type.
  WriteBlfReservedDataSection(out, 0, b.MainDescriptor, b.TextDescriptor);
  ConvertOldExtendedReservedData(old, out);

  // Each pair holds the end of the old key and that of the new one: "1 Image ID Name" is read and
  // "1_Image_ID_Name" written.
  static const wchar_t* const kImageKeys[][2] = {
      {L"Enable", L"Enable"},
      {L"ID Name", L"ID_Name"},
      {L"Image ID", L"Image_ID"},
      {L"Next Image ID", L"Next_Image_ID"},
      {L"Path", L"Path"},
      {L"Flash Entry Address", L"Flash_Entry_Address"},
      {L"Load Address", L"Load_Address"},
      {L"Type", L"Type"},
      {L"Erase Size", L"Erase_Size"},
      {L"Partition Number", L"Partition_Number"},
      {L"Image Size To CRC in bytes", L"Size_To_CRC_in_bytes"},
  };
  // Every image gets a line for each key, with NOT AVAILABLE where the old file has no value. The
  // section heading is written with the first image, so a file without images has no such section.
  for (int32_t n = 1; n <= images; ++n) {
    if (n == 1) t += BlfSectionLine(L"Image_List");
    for (const auto& k : kImageKeys) {
      std::wstring value = text(L"Image List", platform::FormatW(L"%d Image %s", n, k[0]).c_str(), L"NOT AVAILABLE", old);
      t += platform::FormatW(L"%d_Image_%s = %s\n", n, k[1], value.c_str());
    }
    put();
  }
  return save();
}
