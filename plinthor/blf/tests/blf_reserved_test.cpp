// [Reserved_Data] blocks into reserved packages, the BBCS and CRCS flags, CITA padding.
#include <gtest/gtest.h>

#include <vector>

#include "blf_parse_support.h"

namespace {

// A begin tag with the package id expected for it. The end tag is not stored, because it is always
// "End_" and the same tag.
struct Tag {
  const char* tag;
  uint32_t id;
};

// The begin tags and package ids as the BLF format defines them.
const Tag kTags[] = {
    {"ERAS", 0x45524153}, {"AUTOBIND", 0x42494E44}, {"DDRID", 0x44447248}, {"ESCAPESEQUENCE_V2", 0x45537632},
    {"ESCAPE_SEQUENCE", 0x45534353}, {"GPIOID", 0x4750494F}, {"CUST", 0x43555354}, {"NOFC", 0x4E4F4643},
    {"NOKD", 0x4E4F4B44}, {"RESUMEBLID", 0x5265736D}, {"TBR_XFER", 0x54425258}, {"UARTID", 0x55415254},
    {"USBID", 0x00555342}, {"COREID", 0x434F5245}, {"USB_CONFIG_DESCRIPTOR", 0x55534201},
    {"USB_DEFAULT_STRING_DESCRIPTOR", 0x55534208}, {"USB_DEVICE_DESCRIPTOR", 0x55534200},
    {"USB_ENDPOINT_DESCRIPTOR", 0x55534209}, {"USB_INTERFACE_DESCRIPTOR", 0x55534202},
    {"USB_INTERFACE_STRING_DESCRIPTOR", 0x55534207}, {"USB_LANGUAGE_STRING_DESCRIPTOR", 0x55534203},
    {"USB_MANUFACTURER_STRING_DESCRIPTOR", 0x55534204}, {"USB_PRODUCT_STRING_DESCRIPTOR", 0x55534205},
    {"USB_SERIAL_STRING_DESCRIPTOR", 0x55534206}, {"USB_VENDORREQ", 0x56524551}, {"NOMONITORID", 0x4E4F4D43},
    {"Clock_Enable", 0x434C4B45}, {"Configure_Memory_Control", 0x434D4343}, {"DDR_Geometry", 0x44445247},
    {"DDR_Timing", 0x44445254}, {"DDR_Custom", 0x44445243}, {"Frequency", 0x46524551}, {"OpDiv", 0x4F504456},
    {"OpMode", 0x4D4F4445}, {"Trust_Zone", 0x545A4944}, {"Trust_Zone_Regid", 0x545A4F4E}, {"Voltages", 0x564F4C54},
    {"PROI", 0x50524F49}, {"FUNC", 0x46554E43}, {"TRFU", 0x54524655}, {"OTAI", 0x4F544149}, {"DTYP", 0x44545950},
    {"FUSE", 0x46555345}, {"LTWS", 0x4C545753}, {"DDBS", 0x44444253}, {"DDR_Flash_Mcp_Map", 0x44464D50},
    {"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID", 0x43495441}, {"BBMT", 0x42424D54}, {"FGPI", 0x46475049},
    {"BBCS", 0x42424353}, {"CRCS", 0x43524353},
};

// Copies the pointers into a vector so that tests can index them. The packages themselves stay
// with the parser, which has to outlive the result.
std::vector<CReservedPackageData*> Packages(CBlfParser& p) {
  auto& list = p.GetTimDescriptor().GetReservedPackages();
  return {list.begin(), list.end()};
}

// Copies the words out of a list of pointers, so that EXPECT_EQ compares texts and not addresses.
std::vector<std::wstring> Texts(const WordList& list) {
  std::vector<std::wstring> out;
  for (const std::wstring* w : list) out.push_back(*w);
  return out;
}

// Zero images keep image handling out of these tests. The section text follows the
// [TIM_Configuration] lines, so it has to bring its own section header.
ParsedBlf WithReserved(const std::string& section) { return ParsedBlf(MinimalBlf("Number_of_Images = 0\n" + section)); }

}  // namespace

TEST(BlfReserved, EveryBeginTagGivesItsPackageId) {
  // Guards the figures 51 and 50 used below: a tag added to the table has to change them too.
  ASSERT_EQ(std::size(kTags), 51u);
  std::string section = "[Reserved_Data]\n";
  // One block with a single data line for each tag, in table order, so package i belongs to row i.
  for (const Tag& t : kTags) section += std::string(t.tag) + "\nValue = 0x1\nEnd_" + t.tag + "\n";
  section += "[End_Reserved_Data]\n";
  ParsedBlf p = WithReserved(section);
  ASSERT_TRUE(p.result) << p.log;
  auto packages = Packages(p.parser);
  ASSERT_EQ(packages.size(), 51u);
  for (size_t i = 0; i < 51; ++i) {
    EXPECT_EQ(packages[i]->GetPackageIdText(), CTimLib::FormatHex32(kTags[i].id)) << kTags[i].tag;
    // Only the CITA package grows beyond its one line, to 65 words.
    EXPECT_EQ(packages[i]->GetDataList().size(), kTags[i].id == 0x43495441 ? 65u : 1u) << kTags[i].tag;
  }
  // 50 packages of one word, the CITA package of 65, and the area's 16 bytes.
  EXPECT_EQ(p.parser.GetTimDescriptor().GetTimHeader().SizeOfReserved, 50u * 12 + (8 + 65 * 4) + 16);
}

TEST(BlfReserved, SectionAndBlockStructure) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::wstring> ids;  // package ids in order
    std::vector<std::wstring> firstWords;  // the words of the first package
  };
  // A begin tag must fill its line apart from blanks, in the exact case. Once open, a block takes
  // every line with '=' until its own end tag or the end of the file. Section headers and other
  // tags in between are passed over, even [End_Reserved_Data]. Outside a block, only the bracketed
  // form ends the section, and a later [Reserved_Data] opens it again. A block without data lines
  // still gives a package, as the ERAS block of the last row shows.
  const std::vector<Row> rows = {
      {"no section", "[Other]\nERAS\nA = 1\nEnd_ERAS\n", {}, {}},
      {"tag trimmed of blanks", "[Reserved_Data]\n  ERAS   \nA = 1\nEnd_ERAS\n[End_Reserved_Data]\n", {L"0x45524153"}, {L"1"}},
      {"tag with more on the line", "[Reserved_Data]\nERAS = 1\nERAS x\neras\nA = 1\n[End_Reserved_Data]\n", {}, {}},
      {"lines outside blocks ignored", "[Reserved_Data]\nA = 1\nGPIOID\nB = 2\nEnd_GPIOID\nC = 3\n[End_Reserved_Data]\n",
       {L"0x4750494F"}, {L"2"}},
      {"two blocks of one tag", "[Reserved_Data]\nGPIOID\nA = 1\nEnd_GPIOID\nGPIOID\nA = 2\nEnd_GPIOID\n[End_Reserved_Data]\n",
       {L"0x4750494F", L"0x4750494F"}, {L"1"}},
      {"missing end tag takes the rest of the file",
       "[Reserved_Data]\nNOKD\nA = 1\n[End_Reserved_Data]\n[Other]\nB = 2\nno value\n; C = 3\nERAS\n", {L"0x4E4F4B44"}, {L"1", L"2"}},
      {"only the own end tag ends a block",
       "[Reserved_Data]\nCUST\nA = 1\nERAS\nEnd_ERAS\n[End_Reserved_Data]\nB = 2\nEnd_CUST\n[End_Reserved_Data]\n",
       {L"0x43555354"}, {L"1", L"2"}},
      {"End_Reserved_Data without brackets does not close",
       "[Reserved_Data]\nERAS\nA = 1\nEnd_ERAS\nEnd_Reserved_Data\n[Extended_Reserved_Data]\nClock_Enable\nX = 5\nEnd_Clock_Enable\n",
       {L"0x45524153", L"0x434C4B45"}, {L"1"}},
      {"two sections", "[Reserved_Data]\nERAS\nEnd_ERAS\n[End_Reserved_Data]\nNOFC\n[Reserved_Data]\nNOKD\nEnd_NOKD\n",
       {L"0x45524153", L"0x4E4F4B44"}, {}},
  };
  for (const Row& r : rows) {
    ParsedBlf p = WithReserved(r.text);
    ASSERT_TRUE(p.result) << r.what << "\n" << p.log;
    std::vector<std::wstring> ids;
    for (CReservedPackageData* pkg : Packages(p.parser)) ids.push_back(pkg->GetPackageIdText());
    EXPECT_EQ(ids, r.ids) << r.what;
    // With no package there is no first element to look at, so the words are compared only when
    // the list has one.
    if (!ids.empty()) {
      EXPECT_EQ(Texts(Packages(p.parser)[0]->GetDataList()), r.firstWords) << r.what;
    }
  }
}

TEST(BlfReserved, DataLinesWithCommentsAndBlanks) {
  CReservedPackageData package;
  package.SetPackageId(L"0x4750494F");
  // Lines go straight into a package, without a file. The first '=' splits the line, and a ';'
  // starts a comment that is stored apart from the value. A comment line and a line without '='
  // add nothing, but "Empty =" adds an empty word, so six lines give four words.
  for (const wchar_t* line : {L"Mask = 0x0F; low nibble", L"Wide = 0x1 ; kept blank", L"; Skipped = 1", L"no equals",
                              L"Empty =", L"Two = a = b"})
    ReadReservedBlfLine(package, line);
  // The blank before the ';' stays in the word: "0x1 ; kept blank" gives "0x1 ".
  EXPECT_EQ(Texts(package.GetDataList()), (std::vector<std::wstring>{L"0x0F", L"0x1 ", L"", L"a = b"}));
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  for (const NameValuePair* pv : package.GetNameValuePairs()) pairs.push_back(*pv);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::wstring, std::wstring>>{
                       {L"Mask", L"0x0F"}, {L"Wide", L"0x1 "}, {L"Empty", L""}, {L"Two", L"a = b"}}));
  std::wstring comment;
  EXPECT_TRUE(package.GetComment(L"Mask", comment));
  // The blank after the ';' is dropped from the comment, while blanks inside it stay.
  EXPECT_EQ(comment, L"low nibble");
  EXPECT_TRUE(package.GetComment(L"Wide", comment));
  EXPECT_EQ(comment, L"kept blank");
  EXPECT_FALSE(package.GetComment(L"Empty", comment));
  // The package's own names for the GPIO words by position.
  EXPECT_EQ(Texts(package.GetFieldNameList())[1], L"Address");
}

// Short CITA blocks are filled up to 65 pairs, and longer ones are kept whole.
TEST(BlfReserved, CitaPackageIsPaddedTo65Pairs) {
  struct Row {
    const char* what;
    // Everything after the begin tag, with the end tag if the row has one. In the "no end tag" row
    // the end of the file closes the block, and the padding still has to happen.
    std::string block;
    size_t given;
    size_t total;
  };
  std::string seventy;
  // Only the number of lines matters here. The digits after 0x are the decimal i + 1, so W9 holds
  // 0x10.
  for (int i = 0; i < 70; ++i) seventy += "W" + std::to_string(i) + " = 0x" + std::to_string(i + 1) + "\n";
  const std::vector<Row> rows = {
      {"three lines", "A = 0x3\nB = 0x11\nC = 0x22\nEnd_CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n", 3, 65},
      {"empty block", "End_CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n", 0, 65},
      {"no end tag", "A = 0x1\n", 1, 65},
      {"seventy lines", seventy + "End_CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n", 70, 70},
  };
  for (const Row& r : rows) {
    ParsedBlf p = WithReserved("[Reserved_Data]\nCITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n" + r.block);
    ASSERT_EQ(Packages(p.parser).size(), 1u) << r.what;
    CReservedPackageData* cita = Packages(p.parser)[0];
    std::vector<std::wstring> words = Texts(cita->GetDataList());
    ASSERT_EQ(words.size(), r.total) << r.what;
    ASSERT_EQ(cita->GetNameValuePairs().size(), r.total) << r.what;
    // The padding starts right after the given words: with three lines, words 3 to 64 are zero.
    // For seventy lines the loop has nothing to check.
    for (size_t i = r.given; i < r.total; ++i) EXPECT_EQ(words[i], L"0x00000000") << r.what << " word " << i;
    if (r.total == 65) {
      // A padding pair carries the zero text as its name too, not just as its value.
      EXPECT_EQ(cita->GetNameValuePairs().back()->first, L"0x00000000") << r.what;
      // Field names go by position, so the last of the 65 has its name even where the word is
      // padding.
      EXPECT_EQ(Texts(cita->GetFieldNameList())[64], L"CFGE_Cfg_Value") << r.what;
    }
  }
}

TEST(BlfReserved, BbcsAndCrcsFlags) {
  struct Row {
    const char* what;
    std::string section;
    bool bbcs, crcs;
  };
  // The last line whose name contains "Enabled" decides, across repeated lines and repeated
  // blocks. Any value but zero switches the flag on, so 0x101 counts as true. Without such a line
  // in its own block a flag stays off; the same line under USBID changes neither.
  const std::vector<Row> rows = {
      {"enabled", "BBCS\nEnabled = 1\nEnd_BBCS\nCRCS\nEnabled = 0x101\nEnd_CRCS\n", true, true},
      {"off with a comment", "BBCS\nEnabled = 0x0 ; off\nEnd_BBCS\n", false, false},
      {"later line wins", "BBCS\nEnabled = 1\nEnabled = 0\nEnd_BBCS\n", false, false},
      {"later block wins", "CRCS\nEnabled = 0\nEnd_CRCS\nCRCS\nEnabled = 2\nEnd_CRCS\n", false, true},
      {"any name holding Enabled", "CRCS\nIsEnabledNow = 7 ; yes\nEnd_CRCS\n", false, true},
      {"Enabled without '='", "BBCS\nEnabled\nEnd_BBCS\n", false, false},
      {"another block's Enabled", "USBID\nEnabled = 1\nEnd_USBID\n", false, false},
  };
  for (const Row& r : rows) {
    ParsedBlf p = WithReserved("[Reserved_Data]\n" + r.section + "[End_Reserved_Data]\n");
    ASSERT_TRUE(p.result) << r.what;
    EXPECT_EQ(p.parser.IsBbcsEnabled(), r.bbcs) << r.what;
    EXPECT_EQ(p.parser.IsCrcsEnabled(), r.crcs) << r.what;
    // The text fields hold 1 or 0, not the value from the file: 0x101 arrives here as 1.
    EXPECT_EQ(p.parser.GetBlfTextFields().BbcsEnabled, r.bbcs ? 1 : 0) << r.what;
    EXPECT_EQ(p.parser.GetBlfTextFields().CrcsEnabled, r.crcs ? 1 : 0) << r.what;
  }
  // The line that switches the flag is a data line as well.
  ParsedBlf off = WithReserved("[Reserved_Data]\nBBCS\nEnabled = 0x0 ; off\nEnd_BBCS\n");
  // The blank before the ';' remains in the word, although the same text was read as zero for the
  // flag.
  EXPECT_EQ(Texts(Packages(off.parser)[0]->GetDataList()), std::vector<std::wstring>{L"0x0 "});
}

// The static reader needs no parser and returns the number itself instead of a flag.
TEST(BlfReserved, EnabledValueOfOneBlockReadStraightFromTheFile) {
  BlfFolder folder;
  struct Row {
    const char* what;
    std::string text;
    uint32_t bbcs;
  };
  // 0 stands for a missing block, a missing Enabled line and a block outside the section alike, so
  // a caller cannot tell these from "Enabled = 0". In the last row CUST is still open when BBCS
  // comes, so BBCS opens no block of its own.
  const std::vector<Row> rows = {
      {"no block", "[Reserved_Data]\nCRCS\nEnabled = 1\nEnd_CRCS\n", 0},
      {"no Enabled line", "[Reserved_Data]\nBBCS\nOther = 1\nEnd_BBCS\n", 0},
      {"whole value", "[Reserved_Data]\nBBCS\nEnabled = 0x101 ; on\nEnd_BBCS\n", 0x101},
      {"last line of the file wins", "[Reserved_Data]\nBBCS\nEnabled = 3\nEnd_BBCS\n[End_Reserved_Data]\n[Reserved_Data]\nBBCS\nEnabled = 4\nEnd_BBCS\n", 4},
      {"outside the section", "BBCS\nEnabled = 1\nEnd_BBCS\n", 0},
      {"inside another block", "[Reserved_Data]\nCUST\nBBCS\nEnabled = 1\nEnd_BBCS\nEnd_CUST\n", 0},
  };
  for (const Row& r : rows) {
    // Each row overwrites the same file. The expected values differ, so the function has to read
    // it afresh on every call.
    std::wstring path = folder.Write("e.blf", r.text);
    EXPECT_EQ(CBlfParser::GetReservedBlockEnabled(L"BBCS", L"End_BBCS", path), r.bbcs) << r.what;
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(ThrownText([&] { CBlfParser::GetReservedBlockEnabled(L"BBCS", L"End_BBCS", folder.PathOf("none.blf")); }),
            L"Open blf file failed in ParseReservedData");
  // The printed line is shorter than the thrown text and starts with a line feed. The whole output
  // is compared, so nothing else may be printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nOpen blf file failed\n");
}

TEST(BlfReserved, Utf16FileGivesNoPackages) {
  std::string text = "[Reserved_Data]\r\nERAS\r\nA = 1\r\nEnd_ERAS\r\n";
  std::string utf16 = "\xFF\xFE";
  // Puts a zero byte after each character, which is UTF-16 little endian for ASCII text. The
  // braces matter: with parentheses the string would be c zero bytes long.
  for (char c : text) utf16 += std::string{c, '\0'};
  BlfFolder folder;
  std::wstring path = folder.Write("u.blf", utf16);
  // The section and tag names are broken up by zero bytes and never match, so the answer is 0 and
  // nothing is thrown.
  EXPECT_EQ(CBlfParser::GetReservedBlockEnabled(L"ERAS", L"End_ERAS", path), 0u);
  // The whole parse stops at the processor, which a UTF-16 text does not name.
  CBlfParser parser;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ThrownText([&] { parser.ParseBlfFile(path, false, false, false); }), L"Unknown platform type");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(parser.GetTimDescriptor().GetReservedPackages().empty());
}
