/*
 * Runs CDownloadUtil through its packet buffer, typed allocations, parsing, text conversion, host
 * name and COM port methods. The packet buffer tests push one PKT_BUFF held by the fixture through
 * allocate, append, delete and extract, and compare the misuse messages gathered in boxes_. The
 * plain DownloadUtil tests mostly feed tables of inputs to one method. The port tests write a port
 * directory whose entries point at links, then query it. The host name query, discovery roots and
 * clock scale are process-wide, so the tests that change them reset them as their last step.
 */
#include "util/downloadutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/portdir.h"
#include "util_fixture.h"

namespace {

// TearDown also runs after a failed ASSERT, so the block is released however a test ends. One test
// frees b_ itself, so PKT_BUFF_FREE has to accept a block that is already gone.
class PacketBufferTest : public UtilFixture {
 protected:
  void TearDown() override {
    util_.PKT_BUFF_FREE(b_);
    UtilFixture::TearDown();
  }
  // strlen leaves out the terminating NUL, so Data_Length grows by the visible characters only.
  bool Add(const char* text) { return util_.PKT_BUFF_ADD_DATA(b_, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text))); }
  // The length comes from Data_Length, not from a terminator, so stale bytes behind the held data
  // do not show here; ZeroFrom looks for those.
  std::string Held() const { return std::string(reinterpret_cast<const char*>(b_.ucp_Buff), b_.Data_Length); }
  // Scans up to Total_Size rather than Data_Length, so it also sees bytes that were held once and
  // not cleared.
  bool ZeroFrom(DWORD from) const {
    for (DWORD i = from; i < b_.Total_Size; ++i)
      if (b_.ucp_Buff[i]) return false;
    return true;
  }
  CDownloadUtil util_;
  PKT_BUFF b_;
};

// An append fits only while Data_Length + Add_Quan stays below Total_Size: 0 + 6144 is refused, 0
// + 6143 fits, then 6143 + 1 is refused again. The byte kept back stays zero and ends the held
// data like a C string.
TEST_F(PacketBufferTest, BlockHoldsOneByteLessThanItsSize) {
  util_.PKT_BUFF_INIT(b_);
  util_.PKT_BUFF_CALLOC(b_, 6144);
  ASSERT_NE(b_.ucp_Buff, nullptr);
  EXPECT_EQ(b_.Total_Size, 6144u);
  EXPECT_TRUE(ZeroFrom(0));
  std::vector<BYTE> data(6144, 'x');
  // Exactly the free room is refused with the message and nothing changes.
  EXPECT_FALSE(util_.PKT_BUFF_ADD_DATA(b_, data.data(), 6144));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "ERROR, PKT_BUFF_ADD_DATA, Total_Size = 6144, Data_Length = 0, Add_Quan = 6144;");
  EXPECT_EQ(b_.Data_Length, 0u);
  EXPECT_TRUE(util_.PKT_BUFF_ADD_DATA(b_, data.data(), 6143));
  EXPECT_EQ(b_.Data_Length, 6143u);
  EXPECT_EQ(b_.ucp_Buff[6143], 0);  // the last byte is never written
  EXPECT_FALSE(util_.PKT_BUFF_ADD_DATA(b_, data.data(), 1));
  EXPECT_EQ(boxes_.back(), "ERROR, PKT_BUFF_ADD_DATA, Total_Size = 6144, Data_Length = 6143, Add_Quan = 1;");
  EXPECT_TRUE(util_.PKT_BUFF_ADD_DATA(b_, data.data(), 0));  // 0 bytes fit while one byte of room is left
}

TEST_F(PacketBufferTest, AppendsReadAsTextAndZeroByteAppend) {
  util_.PKT_BUFF_INIT(b_);
  util_.PKT_BUFF_CALLOC(b_, 16);
  EXPECT_TRUE(Add("OK"));
  // A null source is accepted when the count is 0; the length stays 2 and the next append
  // continues right behind "OK".
  EXPECT_TRUE(util_.PKT_BUFF_ADD_DATA(b_, nullptr, 0));
  EXPECT_EQ(b_.Data_Length, 2u);
  EXPECT_TRUE(Add("\r\n+X"));
  // Reading the block as a C string works because it starts zeroed and only 6 of its 16 bytes are
  // used.
  EXPECT_STREQ(reinterpret_cast<const char*>(b_.ucp_Buff), "OK\r\n+X");
  EXPECT_TRUE(boxes_.empty());
}

// Both operations take bytes from the front and move the rest to index 0, so removing 3 of
// "abcdefgh" leaves "defgh". They differ on too large a count: delete refuses 9 of 8 with a
// message and changes nothing, while extract cuts 100 down to the 8 held and stays silent.
TEST_F(PacketBufferTest, DeleteAndExtractTable) {
  struct Case {
    const char* name;
    int op;  // 0 delete, 1 extract
    DWORD n;
    std::string held;      // what is held afterwards
    DWORD extracted;       // bytes returned by extract
    bool message;          // a misuse message is shown
    bool zeroedAll;        // the whole block is zero
  } cases[] = {
      {"delete front", 0, 3, "defgh", 0, false, false},
      {"delete all exactly", 0, 8, "", 0, false, true},
      {"delete one too many", 0, 9, "abcdefgh", 0, true, false},
      {"extract front", 1, 3, "defgh", 3, false, false},
      {"extract all", 1, 8, "", 8, false, true},
      {"extract more than held", 1, 100, "", 8, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PKT_BUFF_CALLOC refuses a block that exists, so each case frees the last one first and
    // starts from 32 zero bytes.
    util_.PKT_BUFF_FREE(b_);
    util_.PKT_BUFF_CALLOC(b_, 32);
    // Messages pile up over the cases; without this the one from the refused delete would count
    // against the extract cases.
    boxes_.clear();
    ASSERT_TRUE(Add("abcdefgh"));
    BYTE out[128] = {0};
    if (c.op == 0) util_.PKT_BUFF_DEL_DATA(b_, c.n);
    else EXPECT_EQ(util_.PKT_BUFF_EXTRACT_DATA(b_, out, c.n), c.extracted);
    EXPECT_EQ(Held(), c.held);
    EXPECT_EQ(!boxes_.empty(), c.message);
    if (c.message) {
      EXPECT_EQ(boxes_[0], "ERROR, PKT_BUFF_DEL_DATA, Data_Length = 8, Del_Quan = 9;");
    }
    if (c.zeroedAll) {
      EXPECT_TRUE(ZeroFrom(0));
    }
    if (c.op == 1) {
      // The extracted bytes keep their order from the front: a count of 3 yields "abc".
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.extracted), std::string("abcdefgh").substr(0, c.extracted));
    }
  }
}

// Each call that needs a block reports its own message when there is none. The list is compared
// once at the end, in call order, so the calls that succeed must add nothing to it.
TEST_F(PacketBufferTest, MisuseOfAMissingOrAllocatedBlock) {
  util_.PKT_BUFF_INIT(b_);
  BYTE byte = 1, out[4];
  EXPECT_FALSE(util_.PKT_BUFF_ADD_DATA(b_, &byte, 1));
  util_.PKT_BUFF_DEL_ALL(b_);
  util_.PKT_BUFF_DEL_DATA(b_, 1);
  EXPECT_EQ(util_.PKT_BUFF_EXTRACT_DATA(b_, out, 1), 0u);
  util_.PKT_BUFF_CALLOC(b_, 8);
  // Kept to show that the refused second allocation does not swap the block.
  BYTE* first = b_.ucp_Buff;
  ASSERT_TRUE(Add("ab"));
  util_.PKT_BUFF_CALLOC(b_, 64);  // refused: the old block and counts stay
  EXPECT_EQ(b_.ucp_Buff, first);
  EXPECT_EQ(b_.Total_Size, 8u);
  EXPECT_EQ(b_.Data_Length, 2u);
  // With a block present this empties the data and clears the bytes but does not give up the
  // block, unlike PKT_BUFF_FREE below.
  util_.PKT_BUFF_DEL_ALL(b_);
  EXPECT_EQ(b_.Data_Length, 0u);
  EXPECT_TRUE(ZeroFrom(0));
  std::vector<std::string> expected = {
      "ERROR, PKT_BUFF_ADD_DATA, ucp_Buff = NULL", "ERROR, PKT_BUFF_DEL_ALL, ucp_Buff = NULL",
      "ERROR, PKT_BUFF_DEL_DATA, ucp_Buff = NULL", "ERROR, PKT_BUFF_EXTRACT_DATA, ucp_Buff = NULL",
      "ERROR, PKT_BUFF_CALLOC, ucp_Buff != NULL"};
  EXPECT_EQ(boxes_, expected);
  util_.PKT_BUFF_FREE(b_);
  EXPECT_EQ(b_.ucp_Buff, nullptr);
  EXPECT_EQ(b_.Total_Size, 0u);
}

// The allocators change the caller's pointer and act only when it is null, so it must be set to
// null before the first call. Freeing sets it back to null, which is what lets a second free pass.
TEST(DownloadUtil, TypedAllocationsAreZeroedAndKeepExistingBlocks) {
  CDownloadUtil u;
  DWORD* words = nullptr;
  u.MEM_CALLOC_DWORD(words, 16);
  ASSERT_NE(words, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], 0u);
  DWORD* same = words;
  u.MEM_CALLOC_DWORD(words, 1000);  // not null: unchanged
  EXPECT_EQ(words, same);
  u.MEM_FREE_DWORD(words);
  EXPECT_EQ(words, nullptr);
  u.MEM_FREE_DWORD(words);  // freeing null is harmless
  wchar_t* w = nullptr;
  u.MEM_CALLOC_WCHAR(w, 4);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[3], 0);
  u.MEM_FREE_WCHAR(w);
  QWORD* q = nullptr;
  u.MEM_CALLOC_QWORD(q, 2);
  ASSERT_NE(q, nullptr);
  u.MEM_FREE_QWORD(q);
  BYTE* none = nullptr;
  // A count of 0 leaves the pointer null, so callers see the same result as for no block.
  u.MEM_CALLOC_BYTE(none, 0);
  EXPECT_EQ(none, nullptr);
}

// Parsing stops at the first character that is not a hex digit or after n characters: "12G4" gives
// 0x12, and 4 characters of "12345678" give 0x1234. Neither a "0x" prefix nor a leading blank is
// skipped, so both give 0. Nine digits exceed 32 bits and yield 0xFFFFFFFF instead of wrapping to
// 0x23456789.
TEST(DownloadUtil, HexStrToDwordTable) {
  CDownloadUtil u;
  struct Case {
    const char* text;
    int n;
    DWORD value;
  } cases[] = {
      {"0000ABCD", 8, 0xABCD}, {"12G4", 4, 0x12},     {"abcdef01", 8, 0xABCDEF01}, {"FFFFFFFFF", 9, 0xFFFFFFFF},
      {"123456789", 9, 0xFFFFFFFF}, {"12345678", 4, 0x1234}, {"", 4, 0},     {"0x12", 4, 0}, {" 12", 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(u.Hex_Str_To_Dword(c.text, c.n), c.value) << c.text;
  EXPECT_EQ(u.Hex_Str_To_Dword(nullptr, 4), 0u);
}

// The first match wins: {1, 2} occurs at 0 and 3 and reports 0. {2, 4, 9} matches up to the end of
// the data and must fail there without reading a seventh byte.
TEST(DownloadUtil, FindBytePatternTable) {
  CDownloadUtil u;
  const BYTE data[] = {1, 2, 3, 1, 2, 4};
  struct Case {
    std::vector<BYTE> pattern;
    bool found;
    int index;
  } cases[] = {{{1, 2}, true, 0}, {{1, 2, 4}, true, 3}, {{2, 4, 9}, false, -1}, {{4}, true, 5}, {{1, 2, 3, 1, 2, 4, 5}, false, -1}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(u.Find_Byte_Pattern(data, 6, c.pattern.data(), static_cast<int>(c.pattern.size()), index), c.found);
    EXPECT_EQ(index, c.index);
  }
  int index = -1;
  // An empty pattern counts as not found rather than matching at 0.
  EXPECT_FALSE(u.Find_Byte_Pattern(data, 6, data, 0, index));
}

// Commas, semicolons, blanks and line ends all separate, and a run of them counts once, so "a,
// b;;c" holds exactly a, b and c. Index 3 and index -1 both fail.
TEST(DownloadUtil, TokensTable) {
  CDownloadUtil u;
  struct Case {
    const wchar_t* text;
    int index;
    bool ok;
    const wchar_t* token;
  } cases[] = {{L"a, b;;c", 2, true, L"c"}, {L"a, b;;c", 3, false, L""}, {L"  ,;\r\n", 0, false, L""},
               {L"x\r\ny", 1, true, L"y"},  {L"a, b;;c", -1, false, L""}};
  for (const auto& c : cases) {
    CString t;
    EXPECT_EQ(u.Get_Token(c.text, c.index, t), c.ok) << c.index;
    EXPECT_EQ(t, c.token);
  }
  CString t;
  // Here the caller's separators are used: splitting at "=" gives k, v and w, so index 1 is v.
  EXPECT_TRUE(u.GetTokenBySeparators(L"k=v=w", L"=", 1, t));
  EXPECT_EQ(t, L"v");
}

TEST(DownloadUtil, NumberTokensAreBoundedByTheCapacity) {
  CDownloadUtil u;
  int values[3] = {-1, -1, -1};
  int count = -1;
  // Three tokens exactly fill the capacity and still succeed; the blank and semicolon at the end
  // add no fourth. The -1 start values show that the 0 for "x7" was really written.
  EXPECT_TRUE(u.Get_Int_Tokens(L"12, -3;x7 ;", values, 3, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[0], 12);
  EXPECT_EQ(values[1], -3);
  EXPECT_EQ(values[2], 0);  // no leading digits
  int small[2] = {0, 0};
  // Four numbers for two slots: the call fails, yet the first two are stored and count is the
  // number stored, not the number present.
  EXPECT_FALSE(u.Get_Int_Tokens(L"1 2 3 4", small, 2, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(small[1], 2);
  double d[4];
  // Exponents are read, so "-2e3" is -2000. "abc" still takes a slot, with the value 0.
  EXPECT_TRUE(u.Get_Double_Tokens(L"1.5;-2e3,abc", d, 4, count));
  ASSERT_EQ(count, 3);
  EXPECT_DOUBLE_EQ(d[0], 1.5);
  EXPECT_DOUBLE_EQ(d[1], -2000);
  EXPECT_DOUBLE_EQ(d[2], 0);
  EXPECT_FALSE(u.Get_Double_Tokens(L"1 2", d, 1, count));
  EXPECT_EQ(count, 1);
}

// The offset counts from the line with the key and skips empty lines, so -1 from "Temp:" is "head"
// despite the blank line between them. Offsets 3 and -2 leave the text and fail. Keys are
// case-sensitive, and both CR LF and a bare LF end a line.
TEST(DownloadUtil, LineAndValueByKeyTable) {
  CDownloadUtil u;
  const wchar_t* text = L"head\r\n\r\nTemp: -1.5e2 C\r\nVolt=3.30V\nlast 7";
  struct Case {
    const wchar_t* key;
    int offset;
    bool ok;
    const wchar_t* line;
  } lines[] = {{L"Temp:", 0, true, L"Temp: -1.5e2 C"}, {L"Temp:", -1, true, L"head"},  {L"Temp:", 1, true, L"Volt=3.30V"},
               {L"Temp:", 3, false, L""},             {L"Temp:", -2, false, L""},     {L"temp:", 0, false, L""},
               {L"last", 0, true, L"last 7"}};
  for (const auto& c : lines) {
    CString line;
    EXPECT_EQ(u.Get_Line_By_Key(text, c.key, c.offset, line), c.ok) << c.offset;
    EXPECT_EQ(line, c.line);
  }
  struct ValueCase {
    const wchar_t* key;
    int offset;
    bool ok;
    // Offset 2 from "Temp:" lands on "last 7", which lacks the key, and still gives 7. "head" has
    // no number, so it fails.
    double value;
  } values[] = {{L"Temp:", 0, true, -150}, {L"Volt=", 0, true, 3.30}, {L"head", 0, false, 0}, {L"Temp:", 2, true, 7}};
  for (const auto& c : values) {
    double v = 0;
    EXPECT_EQ(u.Get_Value_By_Key(text, c.key, c.offset, v), c.ok) << platform::WideToUtf8(c.key);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

// The two directions count differently. Ansi_To_Wide reports characters without the NUL: the three
// bytes after "AT" are one UTF-8 character, so the length is 3. Wide_To_Ansi reports bytes with
// the NUL: 2 + 3 + 1 = 6, which just fills the buffer.
TEST(DownloadUtil, ConversionsIntoBoundedBuffers) {
  CDownloadUtil u;
  wchar_t wide[8];
  int length = -1;
  EXPECT_TRUE(u.Ansi_To_Wide("AT\xe4\xb8\xad", wide, length, 8));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(CString(wide), L"AT\u4e2d");
  EXPECT_FALSE(u.Ansi_To_Wide("0123456789", wide, length, 8));  // cut to fit, terminated
  EXPECT_EQ(length, 7);
  EXPECT_EQ(CString(wide), L"0123456");
  char narrow[6];
  EXPECT_TRUE(u.Wide_To_Ansi(L"AT\u4e2d", narrow, length, 6));
  EXPECT_EQ(length, 6);  // with the NUL
  EXPECT_STREQ(narrow, "AT\xe4\xb8\xad");
  length = -1;
  // Too long a text is not cut in this direction: the buffer becomes an empty string.
  EXPECT_FALSE(u.Wide_To_Ansi(L"too long", narrow, length, 6));
  EXPECT_EQ(length, -1);  // not written
  EXPECT_STREQ(narrow, "");
}

// Two replacement queries, one reporting failure and one reporting success with an empty name;
// both must end in "No Name".
int FailingHostQuery(char*, size_t) { return -1; }
int EmptyHostQuery(char* name, size_t) {
  name[0] = 0;
  return 0;
}

TEST(DownloadUtil, HostName) {
  CDownloadUtil u;
  CString name;
  char real[256] = {0};
  gethostname(real, sizeof(real) - 1);
  EXPECT_EQ(u.Get_Host_Name(name), real[0] != 0);
  // The name is cut to 59 characters, so a longer real name is compared by its start only.
  EXPECT_EQ(name, CString(real).Left(59));
  downloads::SetHostNameQuery(&FailingHostQuery);
  EXPECT_FALSE(u.Get_Host_Name(name));
  EXPECT_EQ(name, L"No Name");
  downloads::SetHostNameQuery(&EmptyHostQuery);
  EXPECT_FALSE(u.Get_Host_Name(name));
  EXPECT_EQ(name, L"No Name");
  downloads::SetHostNameQuery(nullptr);
}

// ---- COM ports through the port directory ----

using ComPortListTest = UtilFixture;

// The entries are written as 7, 3, 12 and must come back in numeric order.
TEST_F(ComPortListTest, ListsSortedAndBoundedByCapacity) {
  std::string a = NewPtyLink("a"), b = NewPtyLink("b"), c = NewPtyLink("c");
  WritePorts(Port(7, a, "Orvex Modem Device (COM7)") + Port(3, b, "Belmora Serial Port (COM3)") +
             Port(12, c, "USB Serial Device (COM12)"));
  CDownloadUtil u;
  int list[8] = {0};
  int count = 0;
  ASSERT_TRUE(u.Get_Com_Port_List(list, 8, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{3, 7, 12}));
  EXPECT_TRUE(u.Check_Com_Port_Exist(12));
  EXPECT_FALSE(u.Check_Com_Port_Exist(1));
  // The third element lies behind the stated capacity of 2 and guards against writes past it. As
  // count can exceed the capacity, a caller must limit its loop to the smaller of the two.
  int two[3] = {0, 0, -99};
  ASSERT_TRUE(u.Get_Com_Port_List(two, 2, count));
  EXPECT_EQ(count, 3);  // more than the capacity: the caller sees the overflow
  EXPECT_EQ(two[2], -99);
  // A directory without a live port is an empty list; without ComPorts.ini and without any
  // discovered device it reads as a missing serial-port key (count not written).
  WritePorts("");
  ASSERT_TRUE(u.Get_Com_Port_List(list, 8, count));
  EXPECT_EQ(count, 0);
  ASSERT_EQ(unlink(Native("ComPorts.ini").c_str()), 0);
  // Points discovery at folders meant to be absent, so serial devices of the machine running the
  // test cannot turn up in the list.
  platform::SetPortDiscoveryRoots(Native("no-sys"), Native("no-dev"));
  count = 77;
  EXPECT_FALSE(u.Get_Com_Port_List(list, 8, count));
  EXPECT_EQ(count, 77);
  platform::SetPortDiscoveryRoots("", "");
}

// All four ports have links, but only the "Serial Port" and "Modem Device" entries are listed; "AT
// Port" and "RESERVED" are left out. The count again covers all matches, even when the array holds
// one.
TEST_F(ComPortListTest, DevicePortsFromFriendlyNames) {
  std::string a = NewPtyLink("a"), b = NewPtyLink("b"), c = NewPtyLink("c"), d = NewPtyLink("d");
  WritePorts(Port(9, a, "Orvex Serial Port (COM9)") + Port(4, b, "Orvex AT Port (COM4)") +
             Port(5, c, "RESERVED (COM5)") + Port(21, d, "Tarnwick Modem Device (COM21)"));
  CDownloadUtil u;
  int list[4] = {0};
  int count = 0;
  ASSERT_TRUE(u.Get_Device_Com_Port_List(list, 4, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[0], 9);
  EXPECT_EQ(list[1], 21);
  int one[2] = {0, -5};
  ASSERT_TRUE(u.Get_Device_Com_Port_List(one, 1, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(one[0], 9);
  EXPECT_EQ(one[1], -5);  // never written past the capacity
}

TEST_F(ComPortListTest, WaitsForAPortThatAppearsAndSeesItVanish) {
  // At scale 10 a wait of 25 seconds lasts about 2.5 real seconds, and one of 3 about 0.3.
  platform::SetClockScale(10);
  std::string link = NewPtyLink("com7");
  std::string target;
  {
    char buf[256];
    // readlink adds no terminator, so the target is built from the returned length. It is read
    // before the link is removed, as the same target is linked again later.
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    ASSERT_GT(n, 0);
    target.assign(buf, static_cast<size_t>(n));
  }
  ASSERT_EQ(unlink(link.c_str()), 0);
  WritePorts(Port(7, link, "Orvex Modem Device (COM7)"));
  CDownloadUtil u;
  // The port is still listed in the directory; without its link it does not count as existing.
  EXPECT_FALSE(u.Check_Com_Port_Exist(7));
  // The port appears while the wait below is already running. The lambda holds link and target by
  // reference, so the thread must be joined before they go out of scope.
  std::thread plug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    symlink(target.c_str(), link.c_str());
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(u.Wait_Com_Port_Exist(7, 25));
  plug.join();
  // Two seconds is below the 2.5 second limit, so this fails if the wait runs to its end instead
  // of returning when the port shows up.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ASSERT_EQ(unlink(link.c_str()), 0);
  EXPECT_FALSE(u.Check_Com_Port_Exist(7));
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(u.Wait_Com_Port_Exist(7, 3));  // 3 scaled seconds
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound catches a wait that gives up early; the upper one catches a wait that ignores
  // the scale and takes 3 real seconds.
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 1500);
  platform::SetClockScale(1);
}

}  // namespace
