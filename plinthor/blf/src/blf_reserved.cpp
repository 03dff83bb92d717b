// The [Reserved_Data] sections of a BLF: one CReservedPackageData per recognised block.
#include <cstdio>
#include <vector>

#include "blf_text.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/util/plinthor_exception.h"

// Block tags and the package ids they produce. A tag must equal the whole line, case included, and
// its end tag is built by TableEndTag, so a new block needs just a row here and a matching
// kReservedBlockCount. A count above the number of rows would leave blank rows for FindBlock to
// compare against.
const ReservedBlockEntry ReservedBlockTable[kReservedBlockCount] = {
    {L"ERAS", 0x45524153},
    {L"AUTOBIND", 0x42494E44},
    {L"DDRID", 0x44447248},
    {L"ESCAPESEQUENCE_V2", 0x45537632},
    {L"ESCAPE_SEQUENCE", 0x45534353},
    {L"GPIOID", 0x4750494F},
    {L"CUST", 0x43555354},
    {L"NOFC", 0x4E4F4643},
    {L"NOKD", 0x4E4F4B44},
    {L"RESUMEBLID", 0x5265736D},
    {L"TBR_XFER", 0x54425258},
    {L"UARTID", 0x55415254},
    {L"USBID", 0x00555342},
    {L"COREID", 0x434F5245},
    {L"USB_CONFIG_DESCRIPTOR", 0x55534201},
    {L"USB_DEFAULT_STRING_DESCRIPTOR", 0x55534208},
    {L"USB_DEVICE_DESCRIPTOR", 0x55534200},
    {L"USB_ENDPOINT_DESCRIPTOR", 0x55534209},
    {L"USB_INTERFACE_DESCRIPTOR", 0x55534202},
    {L"USB_INTERFACE_STRING_DESCRIPTOR", 0x55534207},
    {L"USB_LANGUAGE_STRING_DESCRIPTOR", 0x55534203},
    {L"USB_MANUFACTURER_STRING_DESCRIPTOR", 0x55534204},
    {L"USB_PRODUCT_STRING_DESCRIPTOR", 0x55534205},
    {L"USB_SERIAL_STRING_DESCRIPTOR", 0x55534206},
    {L"USB_VENDORREQ", 0x56524551},
    {L"NOMONITORID", 0x4E4F4D43},
    {L"Clock_Enable", 0x434C4B45},
    {L"Configure_Memory_Control", 0x434D4343},
    {L"DDR_Geometry", 0x44445247},
    {L"DDR_Timing", 0x44445254},
    {L"DDR_Custom", 0x44445243},
    {L"Frequency", 0x46524551},
    {L"OpDiv", 0x4F504456},
    {L"OpMode", 0x4D4F4445},
    {L"Trust_Zone", 0x545A4944},
    {L"Trust_Zone_Regid", 0x545A4F4E},
    {L"Voltages", 0x564F4C54},
    {L"PROI", 0x50524F49},
    {L"FUNC", 0x46554E43},
    {L"TRFU", 0x54524655},
    {L"OTAI", 0x4F544149},
    {L"DTYP", 0x44545950},
    {L"FUSE", 0x46555345},
    {L"LTWS", 0x4C545753},
    {L"DDBS", 0x44444253},
    {L"DDR_Flash_Mcp_Map", 0x44464D50},
    {L"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID", 0x43495441},
    {L"BBMT", 0x42424D54},
    {L"FGPI", 0x46475049},
    {L"BBCS", 0x42424353},
    {L"CRCS", 0x43524353},
};

namespace {

const wchar_t kSectionBegin[] = L"[Reserved_Data]";
const wchar_t kSectionEnd[] = L"[End_Reserved_Data]";
const wchar_t kCitaTag[] = L"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID";
// ParseReservedData fills a shorter CITA block up to this number of pairs.
constexpr size_t kCitaPairs = 65;

// Returns a pointer into the static table, or null when the line opens no known block.
const ReservedBlockEntry* FindBlock(const std::wstring& line) {
  for (const ReservedBlockEntry& row : ReservedBlockTable)
    if (line == row.BeginTag) return &row;
  return nullptr;
}

// Calls onBlock(begin line, first line, end line) for every block of every section, in file
// order: a line that endTagOf gives an end tag for opens a block, which runs to that end tag or
// to the end of the file.
template <class EndTagOf, class OnBlock>
void WalkReservedBlocks(const std::vector<std::wstring>& lines, EndTagOf endTagOf, OnBlock onBlock) {
  size_t i = 0;
  while (i < lines.size()) {
    // The index moves past a line as it is tested, so after a match it already stands on the first
    // line of the section.
    if (lines[i++] != kSectionBegin) continue;
    while (i < lines.size()) {
      const std::wstring& line = lines[i++];
      // Tested only between blocks. Inside a block this line counts as body, because the scan
      // there looks for nothing but the block's own end tag.
      if (line == kSectionEnd) break;
      std::wstring endTag;
      if (!endTagOf(line, endTag)) continue;
      size_t begin = i - 1, first = i;
      while (i < lines.size() && lines[i] != endTag) ++i;
      onBlock(lines[begin], first, i);
      // A block cut off by the end of the file has no end tag to step over.
      if (i < lines.size()) ++i;  // the end tag
    }
  }
}

// "BBCS" gives "End_BBCS". A line that is not in the table returns false and leaves endTag alone,
// and the walker then skips it.
bool TableEndTag(const std::wstring& line, std::wstring& endTag) {
  if (!FindBlock(line)) return false;
  endTag = L"End_" + line;
  return true;
}

// The value of an "Enabled" line of a BBCS or CRCS block, comment included.
bool EnabledValue(const std::wstring& line, uint32_t& value) {
  std::wstring name, text;
  // The word may stand anywhere in the line, and value is written only when the line also splits
  // into name and value.
  if (line.find(L"Enabled") == std::wstring::npos || !CTimLib::SplitNameValue(line, name, text)) return false;
  value = CTimLib::TextToDword(text);
  return true;
}

}  // namespace

// Reads the file afresh as lines instead of going through the lookup cache, because order and
// repeated names matter inside blocks. A file that cannot be read throws; it does not return
// false.
bool CBlfParser::ParseReservedData() {
  PrintStdout(L"Parsing Reserved data.....\n");
  std::vector<std::wstring> lines = ReadBlfLinesOrThrow(BlfPath, L"Open blf file failed in ParseReservedData");
  WalkReservedBlocks(lines, TableEndTag, [&](const std::wstring& tag, size_t first, size_t end) {
    auto* package = new CReservedPackageData;
    // Listed before it is filled, so that an exception while reading the lines does not leave the
    // package without an owner.
    Descriptor.GetReservedPackages().push_back(package);
    package->SetPackageId(FormatHex32(FindBlock(tag)->PackageId));
    // Null for blocks other than BBCS and CRCS, whose "Enabled" lines are then plain data.
    uint8_t* flag = tag == L"BBCS" ? &BbcsEnabled : tag == L"CRCS" ? &CrcsEnabled : nullptr;
    for (size_t i = first; i < end; ++i) {
      uint32_t value;
      // Reduced to 0 or 1, and the last such line wins. The line is still stored in the package
      // below like the others.
      if (flag && EnabledValue(lines[i], value)) *flag = value != 0 ? 1 : 0;
      ReadReservedBlfLine(*package, lines[i]);
    }
    // Pads with zero pairs: 60 pairs read means 5 are added, while 65 or more are left as they
    // are. The filler line must keep splitting into name and value, or the loop would not end.
    if (tag == kCitaTag)
      while (package->GetNameValuePairs().size() < kCitaPairs) ReadReservedBlfLine(*package, L"0x00000000 = 0x00000000");
  });
  PrintStdout(L"complete to parsing reserved data\n");
  std::fflush(stdout);
  return true;
}

// Returns the last "Enabled" number found in blocks opened by beginTag, unreduced, unlike the 0 or
// 1 that ParseReservedData stores. The result is 0 when there is no such block or line.
uint32_t CBlfParser::GetReservedBlockEnabled(const std::wstring& beginTag, const std::wstring& blockEndTag,
                                             const std::wstring& path) {
  std::vector<std::wstring> lines = ReadBlfLinesOrThrow(path, L"Open blf file failed in ParseReservedData");
  uint32_t result = 0;
  // The table's blocks are walked as the reader walks them, so that a line inside another block
  // is no begin tag.
  auto endTagOf = [&](const std::wstring& line, std::wstring& endTag) {
    // Tested before the table, so the caller's end tag applies even if beginTag is also a table
    // row.
    if (line == beginTag) {
      endTag = blockEndTag;
      return true;
    }
    return TableEndTag(line, endTag);
  };
  WalkReservedBlocks(lines, endTagOf, [&](const std::wstring& tag, size_t first, size_t end) {
    // Blocks from the table are walked just to step over their bodies; their values do not count.
    if (tag != beginTag) return;
    for (size_t i = first; i < end; ++i) {
      uint32_t value;
      if (EnabledValue(lines[i], value)) result = value;
    }
  });
  return result;
}
