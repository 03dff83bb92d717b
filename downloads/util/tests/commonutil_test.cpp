/*
 * Checks the common helpers mostly with tables of inputs and expected results, and the file, port
 * and process helpers against real files, pseudo terminals and child processes. The file and port
 * tests share UtilFixture, which supplies their paths and port lists. Several tests replace
 * process-wide settings such as the debug sink, clock scale or discovery roots, and must put them
 * back for the tests that follow. One checksum test compares with an independent Python
 * implementation.
 */
#include "util/commonutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/portdir.h"
#include "platform/process.h"
#include "platform/services.h"
#include "util_fixture.h"

namespace {

// Lets a string literal serve as a block of bytes. The length is passed separately, so zero bytes
// can be part of the data.
const BYTE* B(const char* s) { return reinterpret_cast<const BYTE*>(s); }

// ---- Text helpers ----

TEST(CommonText, ExtractBetweenTable) {
  // The rows cover a key with and without its terminator, a missing key, and an end marker that is
  // absent or empty, where the rest of the text is expected.
  struct Case {
    const wchar_t* key;
    const wchar_t* term;
    const wchar_t* end;
    const wchar_t* result;
  } cases[] = {
      {L"ver", L":", L",", L"1.2.3"},   {L"ver:", L":", L",", L"1.2.3"}, {L"rev", L":", L",", L""},
      {L"ver", L":", L";", L"1.2.3,sn:9"}, {L"sn", L":", L",", L"9"},   {L"id", L":", L"", L"7,ver:1.2.3,sn:9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractBetween(L"id:7,ver:1.2.3,sn:9", c.key, c.term, c.end), c.result) << platform::WideToUtf8(c.key);
}

TEST(CommonText, GetValueAfterKeyTable) {
  struct Case {
    const char* text;
    const char* key;
    bool ok;
    const char* value;
  } cases[] = {{"sn: 12 34\r\nOK", "sn:", true, "1234"}, {"x sn:ab", "sn:", true, "ab"}, {"SN: 1", "sn:", false, "untouched"},
               {"sn:", "sn:", true, ""}, {"v=1\nv=2", "v=", true, "1"}};
  for (const auto& c : cases) {
    // Filled beforehand, so the row with the missing key can show that the destination was not
    // written. The comparison ignores the rest of the array.
    char dest[16] = "untouched";
    EXPECT_EQ(GetValueAfterKey(c.text, c.key, dest, sizeof dest), c.ok) << c.text;
    EXPECT_STREQ(dest, c.value);
  }
  // A value longer than the destination is cut, terminated and reported.
  char small[5];
  // Five bytes hold four characters and the terminator.
  EXPECT_FALSE(GetValueAfterKey("ver:ABCDEFGHIJ", "ver:", small, sizeof small));
  EXPECT_STREQ(small, "ABCD");
}

TEST(CommonText, RevisionPrefixAndLastCharTable) {
  // In "XRRR1A" the R at 1 fails because index 4 holds '1'; the R at 2 has its A at 5, so "XR" is
  // expected. "R01A" has its R at 0, where the search does not look.
  struct Case {
    const char* text;
    const char* prefix;
  } cases[] = {{"ABCR01A05", "ABC"}, {"R01A", ""}, {"ABCR0", ""}, {"XRRR1A", "XR"}, {"", ""}, {"AB12R01A02_X", "AB12"}};
  for (const auto& c : cases) {
    EXPECT_EQ(PrefixBeforeRevision(CString(c.text)), CString(c.prefix)) << c.text;
    EXPECT_EQ(PrefixBeforeRevisionStd(c.text), c.prefix) << c.text;
  }
  EXPECT_EQ(AfterLastChar("a\\b\\c.bin", '\\'), "c.bin");
  EXPECT_EQ(UpToLastChar("a\\b\\c.bin", '\\'), "a\\b\\");
  EXPECT_EQ(AfterLastChar("abc", '\\'), "");
  EXPECT_EQ(UpToLastChar("abc", '\\'), "");
}

TEST(CommonText, ConversionsNeverPassTheBuffer) {
  char narrow[8];
  // Two characters of three UTF-8 bytes each make 6 bytes, which fit in 8 with the terminator.
  EXPECT_TRUE(ToNarrow(L"\u4e2d\u6587", narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "\xe4\xb8\xad\xe6\x96\x87");
  EXPECT_FALSE(ToNarrow(L"\u4e2d\u6587\u4e2d", narrow, 8));  // 9 bytes + NUL: cut at a character
  EXPECT_STREQ(narrow, "\xe4\xb8\xad\xe6\x96\x87");
  wchar_t wide[4];
  EXPECT_TRUE(ToWide("abc", wide, 4));
  EXPECT_FALSE(ToWide("abcd", wide, 4));
  // Looks at the buffer left by the failed call above: three characters and the terminator fill
  // all four places.
  EXPECT_EQ(CString(wide), L"abc");
  EXPECT_TRUE(ToWide("\xd6\xd0", wide, 4));  // not UTF-8: the ANSI code page
  EXPECT_EQ(CString(wide), L"\u4e2d");
  // Capacity 3 is an exact fit for two letters and the terminator.
  EXPECT_TRUE(CStringToAnsiBuffer(L"ok", narrow, 3));
  EXPECT_FALSE(CStringToAnsiBuffer(L"okay", narrow, 3));
  EXPECT_EQ(CStringToCStringA(L"\u4e2d"), CStringA("\xe4\xb8\xad"));
  EXPECT_EQ(CStringAToCString(CStringA("\xe4\xb8\xad")), CString(L"\u4e2d"));
  EXPECT_EQ(CStringToStdString(L"plain"), "plain");
  // The limit is the 2048-byte inner buffer less its terminator.
  EXPECT_EQ(CStringToStdString(CString(L'x', 5000)).size(), 2047u);
  CString text = L"Rx:";
  AppendAnsiText(text, "OK");
  AppendAnsiText(text, nullptr);
  EXPECT_EQ(text, L"Rx:OK");
}

// ---- Hexadecimal ----

TEST(CommonHex, HexTextToBytesTable) {
  struct Case {
    const char* text;
    int result;
    std::vector<BYTE> bytes;
  } cases[] = {{"0a 1B", 0, {0x0A, 0x1B}}, {"0a1", -3, {}},  {"0x12", -2, {}},        {"", 0, {}},
               {"FF\r\n00", 0, {0xFF, 0x00}}, {"zz", -2, {}}, {"12 3", -3, {}},      {"  ", 0, {}}};
  for (const auto& c : cases) {
    BYTE buf[8];
    // A non-zero fill makes the later check for a zero behind the data meaningful, as that zero
    // can then only come from the function.
    memset(buf, 0xEE, sizeof buf);
    // Starting from -1 shows that the length is set in every case, including the refused texts,
    // where 0 is expected.
    int length = -1;
    EXPECT_EQ(HexTextToBytes(c.text, buf, sizeof buf, length), c.result) << c.text;
    EXPECT_EQ(length, static_cast<int>(c.bytes.size())) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(std::vector<BYTE>(buf, buf + length), c.bytes);
      EXPECT_EQ(buf[length], 0);
    }
  }
  BYTE two[2];
  int length = -1;
  EXPECT_EQ(HexTextToBytes("0102", two, 2, length), -1);  // 2 bytes + NUL do not fit
  EXPECT_EQ(length, 0);
}

TEST(CommonHex, DumpsAndPairs) {
  const BYTE bytes[] = {0x01, 0xAB, 0xFF};
  char dump[16];
  char* end = HexDump(bytes, 2, dump, sizeof dump);
  EXPECT_STREQ(dump, "01 AB ");
  // Two bytes at three characters each, so the returned pointer is at the terminator.
  EXPECT_EQ(end, dump + 6);
  end = HexDump(bytes, 3, dump, 7);  // room for two bytes and the NUL
  EXPECT_STREQ(dump, "01 AB ");
  char chars[8] = "#######";
  EXPECT_EQ(BytesToHexChars(bytes, chars, 3, 6), 3);
  // The seventh character is still the fill, which shows that no terminator is written after the
  // six digits.
  EXPECT_EQ(std::string(chars, 7), "01ABFF#");
  // Four characters of room hold two bytes, and the result counts bytes.
  EXPECT_EQ(BytesToHexChars(bytes, chars, 3, 4), 2);
  BYTE out[4] = {0};
  EXPECT_EQ(HexStringToBytes("0aFFz1", out, 4), 3);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x00);  // "z1" is not hex
  EXPECT_EQ(HexStringToBytes("123", out, 4), 1);  // the odd character is ignored
  // Seven pairs are given, but the capacity stops the conversion after four.
  EXPECT_EQ(HexStringToBytes("11223344556677", out, 4), 4);
  EXPECT_EQ(HexPairsToBytesLower("0a1b", out, 4), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x1B);
  EXPECT_EQ(HexPairsToBytesLower("0102030405", out, 4), 4);
}

TEST(CommonHex, HexToBytesBoundedTable) {
  // "0102" gives 1 twice for different reasons: with n = 8 it is the index of the last byte, with
  // n = 1 it is n itself because digits were left over.
  struct Case {
    const char* text;
    int n;
    int result;
    std::vector<BYTE> bytes;
  } cases[] = {{"0102", 8, 1, {0x01, 0x02}}, {"0102", 1, 1, {0x01}}, {"", 4, 0, {}},
               {"abc", 4, 1, {0xAB, 0x0C}},   {"zz12", 4, 1, {0x00, 0x12}}};
  for (const auto& c : cases) {
    // Zeroed because the function shifts digits into the existing content; the row "abc" relies on
    // this for its 0C.
    BYTE buf[8] = {0};
    EXPECT_EQ(HexToBytesBounded(c.text, buf, c.n), c.result) << c.text << " " << c.n;
    EXPECT_EQ(std::vector<BYTE>(buf, buf + c.bytes.size()), c.bytes) << c.text;
  }
  // May stay uninitialised: bad arguments are refused before the buffer is read or written.
  BYTE buf[2];
  EXPECT_EQ(HexToBytesBounded(nullptr, buf, 2), -1);
  EXPECT_EQ(HexToBytesBounded("12", nullptr, 2), -1);
  EXPECT_EQ(HexToBytesBounded("12", buf, 0), -1);
  struct Digit {
    char c;
    int v;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', 0}, {' ', 0}};
  for (const auto& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.v) << d.c;
}

// The upgrade programs' hex text reader is the upgrade core's (downloads/atupgrade/tests).
TEST(CommonHex, BlockTextAndTextLines) {
  EXPECT_EQ(BlockHexWithCrc(B("abc"), 3), "6162635F");
  // One zero byte: the first two digits are the data, the last two its checksum.
  EXPECT_EQ(BlockHexWithCrc(B("\0"), 1), "0000");
  EXPECT_EQ(BlockHexWithCrc(B(""), 0), "00");
  // The empty entry is the blank line between S1 and S9, which has to be kept.
  EXPECT_EQ(TextLines("S0\r\nS1\n\nS9"), (std::vector<std::string>{"S0", "S1", "", "S9"}));
  EXPECT_EQ(TextLines("a\n"), std::vector<std::string>{"a"});
  EXPECT_TRUE(TextLines("").empty());
}

// ---- Checksums ----

TEST(CommonChecksum, KnownAnswers) {
  // The digits 1 to 9 are the customary check input for CRC algorithms, and F4 is the known result
  // for plain CRC-8.
  EXPECT_EQ(Crc8(B("123456789"), 9), 0xF4);
  EXPECT_EQ(Checksum8(B("abc"), 3), 0xD9);
  EXPECT_EQ(Crc8(B(""), 0), 0x00);
  EXPECT_EQ(Checksum8(B(""), 0), 0xFF);
  EXPECT_TRUE(ReturnTrue());
}

TEST(CommonChecksum, Crc8MatchesCrcmod) {
  // The fixed seed gives the same blocks on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string hexes, expected;
  std::vector<std::vector<BYTE>> blocks;
  // The lengths include a single byte and blocks on both sides of 256.
  for (int len : {1, 2, 31, 256, 1000}) {
    std::vector<BYTE> b(static_cast<size_t>(len));
    for (auto& x : b) x = static_cast<BYTE>(rng());
    // Large enough for the longest block, 2 * 1000 digits. No terminator is written, so the string
    // below is built with an explicit length.
    char hex[2001];
    BytesToHexChars(b.data(), hex, len, sizeof hex);
    hexes += std::string(hex, static_cast<size_t>(2 * len)) + " ";
    char crc[3];
    snprintf(crc, sizeof crc, "%02X", Crc8(b.data(), len));
    expected += std::string(crc) + "\n";
  }
  // One Python run handles all blocks: they are joined by spaces, split again in the script, and
  // answered with one line each. The order must match the expected text.
  auto r = platform::RunProcess({"/usr/bin/python3", "-c",
                                 "import sys,crcmod.predefined as p\nf=p.mkCrcFun('crc-8')\n"
                                 "for h in sys.argv[1].split(): print('%02X' % f(bytes.fromhex(h)))",
                                 hexes});
  ASSERT_TRUE(r.started) << r.error;
  // Fails as well when Python cannot import crcmod, so the test needs that module installed.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, expected);
}

// ---- Files ----

using CommonFiles = UtilFixture;

TEST_F(CommonFiles, ReadXmlFileListTable) {
  // The paths are built by joining string literals, so UTIL_TEST_DATA must expand to a literal.
  // Files that cannot be used are expected to give an empty list, not an error.
  struct Case {
    std::string path;
    std::vector<CString> names;
  } cases[] = {
      {UTIL_TEST_DATA "/files.xml", {L"a.bin", L"b.bin"}},
      {UTIL_TEST_DATA "/short_root.xml", {}},
      {UTIL_TEST_DATA "/malformed.xml", {}},
      {UTIL_TEST_DATA "/missing.xml", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadXmlFileList(c.path.c_str()), c.names) << c.path;
  EXPECT_TRUE(ReadXmlFileList(nullptr).empty());
  // A name in the ANSI code page (GBK), written by a Windows tool.
  std::ofstream(Native("gbk.xml"), std::ios::binary) << "<list><f filename=\"\xd6\xd0.bin\"/></list>";
  auto names = ReadXmlFileList(Native("gbk.xml").c_str());
  // Has to stop the test on a wrong count, because the next line reads the first element.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], L"\u4e2d.bin");
}

TEST_F(CommonFiles, AppendListSizeAndDump) {
  CString log = Win(L"LOG.txt");
  // One call for each overload. The joined result shows that the second call appends and that
  // neither adds a line break of its own.
  AppendTextToFile(log, CStringA("first "));
  AppendTextToFile(log, CString(L"second\r\n"));
  std::ifstream f(Native("LOG.txt"), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "first second\r\n");

  std::vector<CString> debug;
  // The sink writes into a local vector by reference, so the old sink must be back before that
  // vector goes out of scope.
  auto old = platform::SetDebugLogSink([&](const CString& t) { debug.push_back(t); });
  AppendTextToFile(Win(L"no\\such\\folder\\x.txt"), CStringA("x"));
  platform::SetDebugLogSink(old);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].Left(15), L"Can't open file");
  // On Linux, error 2 is ENOENT, expected here because the folder does not exist. It also shows
  // that errno survived until the message was built.
  EXPECT_EQ(debug[0].Right(9), L",error=2\n");

  mkdir(Native("img").c_str(), 0777);
  mkdir(Native("img/sub.bin").c_str(), 0777);  // a folder is never listed
  std::ofstream(Native("img/A.BIN")) << std::string(1234, 'a');
  std::ofstream(Native("img/b.bin")) << "b";
  std::ofstream(Native("img/c.txt")) << "c";
  // Both the folder and the pattern differ in case from the names on disk, so this also checks
  // that matching ignores case.
  EXPECT_EQ(ListFilesInFolder(Win(L"IMG"), L"*.bin"), (std::vector<CString>{L"A.BIN", L"b.bin"}));
  EXPECT_TRUE(ListFilesInFolder(Win(L"img"), L"*.none").empty());
  EXPECT_TRUE(ListFilesInFolder(Win(L"absent"), L"*").empty());
  EXPECT_EQ(GetFileSizeByName(Native("img/A.BIN").c_str()), 1234u);
  EXPECT_EQ(GetFileSizeByName(Native("img/none").c_str()), 0u);
  EXPECT_EQ(GetFileSizeByName(nullptr), 0u);

  std::string head;
  // Multiples of 13 from 0 to 247 give twenty different bytes, enough for one full row and one of
  // four.
  for (int i = 0; i < 20; ++i) head.push_back(static_cast<char>(i * 13));
  std::ofstream(Native("head.bin"), std::ios::binary) << head;
  testing::internal::CaptureStdout();
  DumpFileHead(Win(L"head.bin"));
  // The missing file adds the "error" line at the end of the expected output.
  DumpFileHead(Win(L"none.bin"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3\n"
            "D0 DD EA F7\n"
            "error\n");
}

TEST_F(CommonFiles, FileHeadHexWithCrc) {
  std::string bytes;
  // Longer than the 256 bytes that are read, so the test also shows that the surplus is ignored.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i));
  std::ofstream(Native("FileHead.bin"), std::ios::binary) << bytes;
  char buf[600];
  memset(buf, '#', sizeof buf);
  // The file is found by its default name, so this relies on no other path having been set with
  // SetFileHeadTestFile.
  ASSERT_TRUE(FileHeadHexWithCrc(buf, sizeof buf));
  EXPECT_EQ(strlen(buf), 514u);
  EXPECT_EQ(std::string(buf, 6), "000102");
  // Characters 506 to 511 are the bytes 253 to 255, the last ones before the checksum.
  EXPECT_EQ(std::string(buf + 506, 6), "FDFEFF");
  char crc[3];
  snprintf(crc, sizeof crc, "%02X", Crc8(reinterpret_cast<const BYTE*>(bytes.data()), 256));
  EXPECT_EQ(std::string(buf + 512), crc);
  EXPECT_FALSE(FileHeadHexWithCrc(buf, 514));  // too small: refused, nothing written
  unlink(Native("FileHead.bin").c_str());
  testing::internal::CaptureStdout();
  // Filled again so that the final check can show that a failed open writes nothing.
  memset(buf, '#', sizeof buf);
  EXPECT_FALSE(FileHeadHexWithCrc(buf, sizeof buf));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open error!\n");
  EXPECT_EQ(buf[0], '#');
}

TEST(CommonLog, DebugLogHeaderAndBound) {
  std::vector<std::string> lines;
  auto old = platform::SetDebugLogSink([&](const CString& t) { lines.push_back(platform::WideToUtf8(t.view())); });
  DebugLog("port %d: %s", 7, "open");
  std::string huge(40000, 'x');
  DebugLog("%s", huge.c_str());
  platform::SetDebugLogSink(old);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "===================================================> \r\nport 7: open");
  // The buffer of 32768 less its terminator. The header is part of that size, so fewer than 32767
  // of the x characters arrive.
  EXPECT_EQ(lines[1].size(), 32767u);
}

// ---- Ports and processes ----

using CommonPorts = UtilFixture;

TEST_F(CommonPorts, SerialCommPortsAndWaitForUsbSerialPort) {
  std::string a = NewPtyLink("a"), b = NewPtyLink("b");
  // Neither name contains "AT" or "RESERVED", which would take the port out of the
  // GetDeviceComPorts result.
  WritePorts(Port(10, a, "Orvex Modem Device (COM10)") + Port(14, b, "USB Serial Device (COM14)"));
  int list[4] = {0};
  int count = 0;
  ASSERT_TRUE(GetSerialCommPorts(list, 4, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[0], 10);
  EXPECT_EQ(list[1], 14);
  ASSERT_TRUE(GetDeviceComPorts(list, 4, count));
  EXPECT_EQ(count, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaitForUsbSerialPort("USB Serial", 5), 14);
  std::string printed = testing::internal::GetCapturedStdout();
  // The match is the second port, so both names are printed once and the search ends in the first
  // round.
  EXPECT_EQ(printed, "Orvex Modem Device (COM10)\nUSB Serial Device (COM14)\n");
  // No such device: 0 once the first whole second has passed (scaled clock).
  WritePorts("");
  platform::SetClockScale(10);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForUsbSerialPort("USB Serial", 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  // The scale applies to the whole process and would otherwise carry over into later tests.
  platform::SetClockScale(1);
  // An empty ComPorts.ini still counts as a port directory, so the call succeeds with no ports.
  // Only after the file is removed is failure expected.
  ASSERT_TRUE(GetSerialCommPorts(list, 4, count));
  EXPECT_EQ(count, 0);
  ASSERT_EQ(unlink(Native("ComPorts.ini").c_str()), 0);
  // Points discovery at folders that do not exist, so that devices on the test machine cannot turn
  // up in the result.
  platform::SetPortDiscoveryRoots(Native("no-sys"), Native("no-dev"));
  // A value the call would not produce here, used to show that a failure leaves count unchanged.
  count = 5;
  EXPECT_FALSE(GetSerialCommPorts(list, 4, count));  // the registry key is missing
  EXPECT_EQ(count, 5);
  platform::SetPortDiscoveryRoots("", "");
}

TEST_F(CommonPorts, WaitForUsbSerialPortSeesAPortThatAppearsLater) {
  std::string link = NewPtyLink("com7");
  // Remembers where the link pointed, so that it can be made again after it is removed. The zero
  // fill ends the text, since readlink does not.
  char target[256] = {0};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  ASSERT_EQ(unlink(link.c_str()), 0);
  WritePorts(Port(7, link, "Orvex Modem Device (COM7)"));
  // Creates the link while the main thread is already polling, as if a device were plugged in
  // late.
  std::thread plug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    symlink(target, link.c_str());
  });
  testing::internal::CaptureStdout();
  int port = WaitForUsbSerialPort("Modem Device", 10);
  std::string printed = testing::internal::GetCapturedStdout();
  // Must come before the end of the test: the thread uses target and link by reference.
  plug.join();
  EXPECT_EQ(port, 7);
  // A single line shows that the port was not listed before its link existed and that the search
  // stopped at the first match.
  EXPECT_EQ(printed, "Orvex Modem Device (COM7)\n");
}

// Signal 0 delivers nothing and only checks that the process can be signalled. A child that has
// ended but was not waited for still counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(CommonProcess, KillProcessByNameTouchesOnlyOurOwnChild) {
  // A process that is not our child (started by a shell that has already ended).
  auto r = platform::RunProcess({"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"});
  ASSERT_EQ(r.exitCode, 0);
  // The shell prints the number of its background sleep and ends, which gives that process another
  // parent. Its output is redirected so that it does not hold the captured pipe open.
  pid_t stranger = static_cast<pid_t>(atoi(r.output.c_str()));
  // Stops the test before a bad number reaches kill below, where 0 would mean the whole process
  // group.
  ASSERT_GT(stranger, 0);
  ASSERT_TRUE(Alive(stranger));
  // The name matches the running sleep, so only the parent check can make this false.
  EXPECT_FALSE(KillProcessByName(L"SLEEP.EXE"));
  EXPECT_TRUE(Alive(stranger));
  // Our own child is ended, whatever the case of the name.
  ASSERT_TRUE(platform::StartDetached({"sleep", "30"}));
  bool killed = false;
  // Right after the start the child may not yet run under its own name, so the search is repeated
  // up to 100 times with pauses of 10 ms, about one second.
  for (int i = 0; i < 100 && !killed; ++i) {
    killed = KillProcessByName(L"Sleep.exe");
    if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(killed);
  // The other process has the same name and must survive the successful kill as well.
  EXPECT_TRUE(Alive(stranger));
  // The stranger is ours to clean up: the test started it and knows its id.
  kill(stranger, SIGKILL);
  EXPECT_FALSE(KillProcessByName(L"notepad.exe"));
  EXPECT_FALSE(KillProcessByName(L""));
}

}  // namespace
