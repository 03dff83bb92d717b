// Reliable-data files: built files are read back by an independent reader (data/rnd_reader.py,
// written from the layout; its Adler-32 is Python's zlib) and by the parser; crafted files show
// what the parser refuses.
#include "plinthor/builder/rnd_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/utf.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kReaderPath = std::string(PLINTHOR_BUILDER_DATA) + "/rnd_reader.py";

std::vector<std::string> RunReader(const std::string& args) {
  std::string out = RunPython(ReadBytes(kReaderPath), args);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of "key=" in a reader line.
std::string Field(const std::string& line, const std::string& key) {
  // The leading space keeps a key from matching the end of a longer one. Skipping key.size() + 2
  // passes the space and the equals sign; for the last field find returns npos and substr runs to
  // the end of the line.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "<none>";
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

std::string Sha256Of(const std::string& nativePath) {
  std::string out;
  if (FILE* p = popen(("sha256sum '" + nativePath + "'").c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
  }
  // sha256sum prints 64 hex digits before the file name; a failed command leaves an empty string,
  // for which substr(0, 64) is valid.
  return out.substr(0, 64);
}

uint32_t Word(const std::string& bytes, size_t at) {
  return plinthor::Le32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

std::string Bytes(size_t n, uint8_t first = 0) {
  std::string s(n, '\0');
  // i * 7 alone would repeat after 256 bytes; i / 251 shifts the pattern every 251 bytes, so a
  // misplaced block is likely to show. Byte 251 from first 0 is 1757 + 1 = 1758, cut to 222.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i * 7 + i / 251);
  return s;
}

// Little-endian, as Word reads it. s must already reach at + 4, since the string is not grown; the
// changed copy is returned, which lets calls nest.
std::string PutWord(std::string s, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
  return s;
}

RndSourceItem Item(uint32_t type, std::vector<std::wstring> paths) {
  RndSourceItem item;
  item.Type = type;
  item.Paths = std::move(paths);
  return item;
}

// Every file and folder below a folder, relative.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder)) out.insert(fs::relative(e.path(), folder).string());
  return out;
}

// A crafted entry; a length word of 0 is made from the content, padded with 0xFF to 4 bytes.
struct Crafted {
  uint32_t Type;
  std::string Name;
  std::string Content;
  uint32_t LengthWord = 0;
};

// Gives each test its own program folder, collects the texts of message boxes in boxes and keeps
// the records of the last parse. W makes the wide path that the program's functions take, N the
// native one for direct file access.
class RndTest : public ::testing::Test {
 protected:
  std::wstring W(const std::string& leaf) const { return root.Win(platform::Utf8ToWide(leaf)); }
  std::string N(const std::string& leaf) const { return root.Native(leaf); }
  std::string File(const std::string& leaf, const std::string& bytes) {
    fs::create_directories(fs::path(N(leaf)).parent_path());
    WriteBytes(N(leaf), bytes);
    return N(leaf);
  }
  // items is a copy because BuildReliableDataFile writes the resolved paths back into its list.
  bool Build(std::vector<RndSourceItem> items, const std::string& rnd = "out.rnd") {
    return BuildReliableDataFile(items, W(rnd).c_str());
  }
  bool Parse(const std::string& rnd = "out.rnd", const std::string& folder = "unpacked") {
    records.clear();
    return ParseReliableDataFile(W(rnd).c_str(), W(folder).c_str(), records);
  }
  // The whole file: header, entries, end mark, fill when it fits, and the checksum set by the
  // outside reader.
  std::string Craft(const std::vector<Crafted>& entries, const std::string& leaf = "crafted.rnd",
                    bool endMark = true) {
    std::string s = PutWord(PutWord(std::string(20, '\0'), 0, kRndMagic), 8, kRndFixedWord);
    for (const Crafted& e : entries) {
      // Content is filled to a multiple of 4 with 0 to 3 bytes of 0xFF. The length word holds the
      // filled length in its low 24 bits and the fill count in its top byte: gbk has 3 bytes, so 1
      // is added and the word is 0x01000004.
      std::string area = e.Content + std::string((4 - e.Content.size() % 4) % 4, '\xFF');
      uint32_t word = e.LengthWord ? e.LengthWord
                                   : uint32_t(area.size()) | uint32_t(area.size() - e.Content.size()) << 24;
      std::string header(136, '\0');
      header = PutWord(PutWord(header, 0, e.Type), 4, word);
      // The name starts 8 bytes into the 136-byte header, after type and length, and is cut at 116
      // bytes, so zeros are left behind it to end it.
      std::copy(e.Name.begin(), e.Name.begin() + std::min<size_t>(e.Name.size(), 116), header.begin() + 8);
      s += header + area;
    }
    // The checksum stops before the end mark, so the mark's offset is taken here and passed to the
    // reader once the file is complete.
    size_t end = s.size();
    if (endMark) s = PutWord(s + std::string(4, '\0'), end, kRndEndMark);
    if (s.size() < kRndImageSize) s += std::string(kRndImageSize - s.size(), '\xFF');
    File(leaf, s);
    RunReader("--set-checksum " + N(leaf) + " " + std::to_string(end));
    return N(leaf);
  }

  TempProgramFolder root;
  ConsoleForced console;
  BoxRecorder boxes;
  std::vector<RndExtractedEntry> records;
};

}  // namespace

// ---- Known answers ----

TEST_F(RndTest, AnEmptyItemListGivesTheFilledImageAndTheKnownChecksum) {
  ASSERT_TRUE(Build({}));
  std::string rnd = ReadBytes(N("out.rnd"));
  ASSERT_EQ(rnd.size(), 0x20000u);
  EXPECT_EQ(Word(rnd, 0), 0xCAFECAFEu);
  // The sum runs from offset 8 up to the end mark at 20. Adler-32 over those 12 bytes, 0x19, 0x10
  // and ten zeros, gives a low half of 1 + 25 + 16 = 42 (0x2A) and a high half of 26 + 42 * 11 =
  // 488 (0x1E8).
  EXPECT_EQ(Word(rnd, 4), 0x01E8002Au);
  EXPECT_EQ(Word(rnd, 8), 4121u);
  EXPECT_EQ(Word(rnd, 20), 0xDADADADAu);
  EXPECT_EQ(rnd.find_first_not_of('\xFF', 24), std::string::npos);
  std::vector<std::string> lines = RunReader(N("out.rnd"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "stored"), "0x01E8002A");
  EXPECT_EQ(Field(lines[0], "computed"), "0x01E8002A");
  EXPECT_EQ(Field(lines[0], "end"), "0x14");
  EXPECT_EQ(Field(lines[0], "fill"), "ok");
}

TEST_F(RndTest, A256ByteIdentityFileIsStoredWithATerminatingZeroAndComesBackAs257Bytes) {
  std::string id(256, '\0');
  for (int i = 0; i < 256; ++i) id[i] = static_cast<char>(i);
  ASSERT_TRUE(Build({Item(RND_TYPE_FILE, {platform::Utf8ToWide(File("id.bin", id))})}));
  std::string rnd = ReadBytes(N("out.rnd"));
  EXPECT_EQ(Word(rnd, 4), 0xA7338712u);
  EXPECT_EQ(Word(rnd, 20), RND_TYPE_FILE);
  // 256 bytes and the added zero make 257; 3 fill bytes bring that to 260, 0x104. The content
  // starts at 20 + 136 = 156, so the end mark lies at 416, 0x1A0.
  EXPECT_EQ(Word(rnd, 24), 0x03000104u);
  EXPECT_EQ(std::string(rnd.data() + 28), "IMEI.bin");
  EXPECT_EQ(rnd.substr(156, 260), id + std::string("\0\xFF\xFF\xFF", 4));
  EXPECT_EQ(Word(rnd, 0x1A0), 0xDADADADAu);
  std::vector<std::string> lines = RunReader(N("out.rnd"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Field(lines[0], "computed"), "0xA7338712");
  EXPECT_EQ(Field(lines[0], "end"), "0x1A0");
  EXPECT_EQ(Field(lines[1], "pad"), "3");

  ASSERT_TRUE(Parse());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Type, RND_TYPE_FILE);
  EXPECT_STREQ(records[0].Name, "IMEI.bin");
  EXPECT_EQ(records[0].Size, 257u);
  EXPECT_EQ(ReadBytes(N("unpacked/IMEI.bin")), id + std::string(1, '\0'));
}

// Numbering runs over the whole list, not per item: the first file is IMEI.bin and both later ones
// are IMEI2.bin, although c.bin opens a new item.
TEST_F(RndTest, IdentityFilesAreNamedImeiThenImei2AcrossItems) {
  std::wstring a = platform::Utf8ToWide(File("a.bin", "AAAA"));
  std::wstring b = platform::Utf8ToWide(File("b.bin", "BBBBB"));
  std::wstring c = platform::Utf8ToWide(File("c.bin", "CC"));
  ASSERT_TRUE(Build({Item(RND_TYPE_FILE, {a, b}), Item(RND_TYPE_FILE, {c})}));
  std::vector<std::string> lines = RunReader(N("out.rnd"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Field(lines[0], "stored"), Field(lines[0], "computed"));
  EXPECT_EQ(Field(lines[1], "name"), "IMEI.bin");
  EXPECT_EQ(Field(lines[2], "name"), "IMEI2.bin");
  EXPECT_EQ(Field(lines[3], "name"), "IMEI2.bin");
  // Five bytes need 3 of fill to reach 8. The hash equals that of b.bin itself, so no zero was
  // added to this file.
  EXPECT_EQ(Field(lines[2], "length") + "/" + Field(lines[2], "pad"), "8/3");
  EXPECT_EQ(Field(lines[2], "sha256"), Sha256Of(N("b.bin")));
}

// The five MEP sizes: body, 0xFF to a 16-byte boundary, the 21-byte tail, pad; the parser gives
// the source back from the size in its first word.
TEST_F(RndTest, TheMepLayoutsRoundTrip) {
  // Worked for 162: the body is 162 - 21 = 141, 3 bytes of 0xFF take it to 144, the tail makes 165
  // and 3 fill bytes 168, 0xA8. A multiple of 16 plus 21 leaves a remainder of 1 when divided by
  // 4, so the final fill is 3 for each size.
  struct Case {
    uint32_t size, alignBytes, lengthWord;
  } cases[] = {{162, 3, 0x030000A8}, {166, 15, 0x030000B8}, {258, 3, 0x03000108},
               {2036, 1, 0x030007F8}, {2040, 13, 0x03000808}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string mep = PutWord(Bytes(c.size, 0x31), 0, c.size);
    ASSERT_TRUE(Build({Item(RND_TYPE_MEP, {platform::Utf8ToWide(File("mep.bin", mep))})}));
    std::string rnd = ReadBytes(N("out.rnd"));
    EXPECT_EQ(Word(rnd, 20), RND_TYPE_MEP);
    EXPECT_EQ(Word(rnd, 24), c.lengthWord);
    EXPECT_EQ(std::string(rnd.data() + 28), "mep.bin");
    uint32_t body = c.size - 21;
    EXPECT_EQ(rnd.substr(156, c.lengthWord & 0xFFFFFF),
              mep.substr(0, body) + std::string(c.alignBytes, '\xFF') + mep.substr(body) + "\xFF\xFF\xFF");
    std::vector<std::string> lines = RunReader(N("out.rnd"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Field(lines[0], "stored"), Field(lines[0], "computed"));

    ASSERT_TRUE(Parse());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Size, c.size);
    EXPECT_EQ(ReadBytes(N("unpacked/mep.bin")), mep);
  }
}

// ---- Build refusals: nothing is left at the output path ----

TEST_F(RndTest, RefusedBuildsLeaveNoFileAndKeepAnEarlierOne) {
  std::wstring mep = platform::Utf8ToWide(File("mep1000.bin", PutWord(Bytes(1000), 0, 1000)));
  std::wstring big = platform::Utf8ToWide(File("big.bin", Bytes(0x20001)));
  std::wstring id = platform::Utf8ToWide(File("id.bin", "1234"));
  std::wstring longName = platform::Utf8ToWide(File(std::string(116, 'n'), "x"));
  // 0x1000000 is the first length that 24 bits cannot hold. The row uses web data, since another
  // type of this size would already fail on the 128 KiB limit.
  std::wstring huge = platform::Utf8ToWide(File("huge.bin", std::string(0x1000000, 'h')));
  struct Case {
    const char* what;
    std::vector<RndSourceItem> items;
    const wchar_t* thrown;   // the exception's text begins so; null: no exception, false
    const wchar_t* box;      // a message box shown, or null
    const char* console;     // a console line, or null
  } cases[] = {
      {"a MEP file of 1000 bytes", {Item(RND_TYPE_MEP, {mep})}, L"File ", L"Invalid input MEP file size for RD bin", nullptr},
      {"identity files over 128 KiB", {Item(RND_TYPE_FILE, {big})},
       L"Images length amount:0x20001 bytes exceeds 0x20000 bytes limit!", nullptr, nullptr},
      {"a file over 128 KiB without web data", {Item(0xCAFE0020, {big})}, nullptr, nullptr,
       "RND file length is larger than 128k.\n"},
      {"a missing listed file after a good one", {Item(RND_TYPE_FILE, {id, W("missing.bin")})}, nullptr, nullptr,
       "don't exist."},
      {"a name longer than the name field", {Item(0xCAFE0020, {longName})}, L"File ", nullptr, nullptr},
      {"content beyond the 24-bit length", {Item(RND_TYPE_WEBDATA, {huge})}, L"File ", nullptr, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Planted again before each row: a refused build must leave the earlier file's bytes as they
    // were and no .part file beside it.
    File("out.rnd", "an earlier RND");
    boxes.texts.clear();
    testing::internal::CaptureStdout();
    // Checked just when nothing was thrown; starting from true, it can turn false by Build's own
    // answer alone.
    bool result = true;
    std::wstring thrown;
    try {
      result = Build(c.items);
    } catch (const CPlinthorexception& e) {
      thrown = e.GetText();
    }
    std::string out = testing::internal::GetCapturedStdout();
    if (c.thrown) {
      EXPECT_EQ(thrown.rfind(c.thrown, 0), 0u) << platform::WideToUtf8(thrown);
    } else {
      EXPECT_TRUE(thrown.empty()) << platform::WideToUtf8(thrown);
      EXPECT_FALSE(result);
    }
    if (c.box) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0].rfind(c.box, 0), 0u);
    }
    if (c.console) {
      EXPECT_NE(out.find(c.console), std::string::npos) << out;
    }
    EXPECT_EQ(ReadBytes(N("out.rnd")), "an earlier RND");
    EXPECT_FALSE(fs::exists(N("out.rnd.part")));
  }
}

// ---- Web data ----

TEST_F(RndTest, WebDataKeepsTheFolderNameOtherTypesDoNot) {
  File("web/index.htm", "<html></html>");
  File("web/img/a.png", Bytes(77));
  // The same folder is built under two types. Web data keeps web in front of each name and leaves
  // the file unfilled even below 128 KiB; the other type stores names relative to the folder and
  // fills the image.
  struct Case {
    uint32_t type;
    std::set<std::string> names;
    std::string fill;
  } cases[] = {{RND_TYPE_WEBDATA, {"web\\index.htm", "web\\img\\a.png"}, "none"},
               {0xCAFE0020, {"index.htm", "img\\a.png"}, "ok"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(Build({Item(c.type, {W("web")})}));
    std::vector<std::string> lines = RunReader(N("out.rnd"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Field(lines[0], "stored"), Field(lines[0], "computed"));
    EXPECT_EQ(Field(lines[0], "fill"), c.fill);
    std::set<std::string> names{Field(lines[1], "name"), Field(lines[2], "name")};
    EXPECT_EQ(names, c.names);
    ASSERT_TRUE(Parse("out.rnd", "unpacked" + std::to_string(c.type)));
    std::string prefix = N("unpacked" + std::to_string(c.type)) + (c.type == RND_TYPE_WEBDATA ? "/web" : "");
    EXPECT_EQ(ReadBytes(prefix + "/img/a.png"), Bytes(77));
    EXPECT_EQ(ReadBytes(prefix + "/index.htm"), "<html></html>");
  }
}

TEST_F(RndTest, WebDataOver128KiBIsStoredWholeUnfilledAndParsedBack) {
  std::string big = Bytes(0x30003, 9);
  File("site/big.bin", big);
  File("site/small.txt", "s");
  ASSERT_TRUE(Build({Item(RND_TYPE_WEBDATA, {W("site")})}));
  std::string rnd = ReadBytes(N("out.rnd"));
  // 0x30003 bytes take 1 fill byte and the single byte of small.txt takes 3. The rest is the
  // 20-byte header, two 136-byte entry headers and the 4-byte end mark; no 0xFF follows the mark.
  EXPECT_EQ(rnd.size(), 20u + (136 + 0x30004) + (136 + 4) + 4);
  std::vector<std::string> lines = RunReader(N("out.rnd"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Field(lines[0], "stored"), Field(lines[0], "computed"));
  EXPECT_EQ(Field(lines[0], "fill"), "none");
  EXPECT_EQ(Field(lines[1], "name"), "site\\big.bin");
  EXPECT_EQ(Field(lines[1], "sha256"), Sha256Of(N("site/big.bin")));

  ASSERT_TRUE(Parse());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Size, 0x30003u);
  EXPECT_EQ(ReadBytes(N("unpacked/site/big.bin")), big);
  EXPECT_EQ(ReadBytes(N("unpacked/site/small.txt")), "s");
}

// Names are UTF-8 in the file; stored bytes that are not UTF-8 are read in the ANSI code page.
TEST_F(RndTest, EntryNamesFollowTheAnsiRuleBothWays) {
  File("web/\xE6\x95\xB0\xE6\x8D\xAE.txt", "data");
  ASSERT_TRUE(Build({Item(RND_TYPE_WEBDATA, {W("web")})}));
  EXPECT_EQ(std::string(ReadBytes(N("out.rnd")).data() + 28), "web\\\xE6\x95\xB0\xE6\x8D\xAE.txt");
  ASSERT_TRUE(Parse());
  EXPECT_EQ(ReadBytes(N("unpacked/web/\xE6\x95\xB0\xE6\x8D\xAE.txt")), "data");

  Craft({{RND_TYPE_WEBDATA, "\xCA\xFD\xBE\xDD.txt", "gbk"}});  // the same name in code page 936
  ASSERT_TRUE(Parse("crafted.rnd", "gbk"));
  ASSERT_EQ(records.size(), 1u);
  // The record keeps the stored bytes, while the file on disk gets the converted name.
  EXPECT_STREQ(records[0].Name, "\xCA\xFD\xBE\xDD.txt");
  EXPECT_EQ(ReadBytes(N("gbk/\xE6\x95\xB0\xE6\x8D\xAE.txt")), "gbk");
}

TEST_F(RndTest, RelativePathsAreTakenFromTheProgramFolderAndWrittenBack) {
  File("rel.bin", "rel!");
  std::vector<RndSourceItem> items{Item(0xCAFE0020, {L"rel.bin"})};
  ASSERT_TRUE(BuildReliableDataFile(items, L"relative.rnd"));
  // The list passed in now holds the full path, joined to the program folder with a slash.
  EXPECT_EQ(items[0].Paths[0], root.path() + L"/rel.bin");
  EXPECT_EQ(ReadBytes(N("relative.rnd")).size(), 0x20000u);
}

// ---- Parsing ----

TEST_F(RndTest, ErasedSpaceAfterTheHeaderYieldsNoEntries) {
  // An erased image has no end mark: the first entry type reads as 0xFFFFFFFF, and parsing ends
  // with true and no entries. The checksum is that of an empty list, since nothing after the
  // 20-byte header counts.
  std::string rnd = PutWord(PutWord(PutWord(std::string(20, '\0'), 0, kRndMagic), 4, 0x01E8002A), 8, kRndFixedWord);
  File("erased.rnd", rnd + std::string(kRndImageSize - 20, '\xFF'));
  ASSERT_TRUE(Parse("erased.rnd"));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(Tree(N("unpacked")).empty());
  EXPECT_TRUE(boxes.texts.empty());
}

// Entry names that leave the output folder, sizes that do not fit, a damaged header or
// checksum: refused before anything is written, in or outside the folder.
TEST_F(RndTest, HostileFilesAreRefusedAndNothingIsWritten) {
  std::string mep168 = PutWord(Bytes(168), 0, 1000);
  struct Case {
    const char* what;
    std::vector<Crafted> entries;
    uint32_t magic = kRndMagic;
    int checksumDelta = 0;
    // The last row cuts at 20 + 140 + 60 = 220 bytes: the file header, one whole entry of 136 + 4,
    // and 60 bytes of the second entry's header.
    size_t cutTo = 0;  // the file is cut to this length
  } cases[] = {
      {"a parent folder name", {{RND_TYPE_FILE, "..\\evil.bin", "evil"}}},
      {"a parent folder two levels up", {{RND_TYPE_WEBDATA, "..\\..\\evil.bin", "evil"}}},
      {"a parent folder inside the name", {{RND_TYPE_WEBDATA, "a\\..\\..\\evil.bin", "evil"}}},
      {"slashes", {{RND_TYPE_WEBDATA, "a/../../evil.bin", "evil"}}},
      {"a rooted name", {{RND_TYPE_WEBDATA, "\\evil.bin", "evil"}}},
      {"a root path", {{RND_TYPE_WEBDATA, "/tmp/evil.bin", "evil"}}},
      {"a drive", {{RND_TYPE_WEBDATA, "C:\\evil.bin", "evil"}}},
      {"an empty name", {{RND_TYPE_WEBDATA, "", "evil"}}},
      {"a good entry before a bad name", {{RND_TYPE_FILE, "IMEI.bin", "good"}, {RND_TYPE_FILE, "..\\evil.bin", "evil"}}},
      {"a pad count above the length", {{RND_TYPE_FILE, "IMEI.bin", "abcd", 0x05000004}}},
      {"a length past the end of the file", {{RND_TYPE_WEBDATA, "w.bin", "abcd", 0x00100000}}},
      {"a MEP size above the content", {{RND_TYPE_MEP, "mep.bin", mep168}}},
      {"a MEP size below its tail", {{RND_TYPE_MEP, "mep.bin", PutWord(Bytes(168), 0, 20)}}},
      {"a damaged checksum", {{RND_TYPE_FILE, "IMEI.bin", "good"}}, kRndMagic, 1},
      {"another magic", {{RND_TYPE_FILE, "IMEI.bin", "good"}}, 0xCAFECAFF},
      {"an entry header cut off", {{RND_TYPE_FILE, "IMEI.bin", "good"}, {RND_TYPE_FILE, "x", "y"}}, kRndMagic, 0,
       20 + 140 + 60},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(N("sandbox"));
    // out\a really exists, so a name such as a\..\..\evil.bin would resolve to a place outside out
    // if it were followed.
    fs::create_directories(N("sandbox/out/a"));
    std::string path = Craft(c.entries, "sandbox/x.rnd");
    std::string bytes = ReadBytes(path);
    // The damage is done after Craft has set the checksum. The magic lies before the summed part,
    // so this row has a matching checksum and a wrong magic alone.
    if (c.magic != kRndMagic) bytes = PutWord(bytes, 0, c.magic);
    if (c.checksumDelta) bytes = PutWord(bytes, 4, Word(bytes, 4) + c.checksumDelta);
    if (c.cutTo) bytes.resize(c.cutTo);
    WriteBytes(path, bytes);
    // Taken with x.rnd in place, so an equal tree after the parse means nothing was added, not
    // even the good entry that precedes a bad name.
    std::set<std::string> before = Tree(N("sandbox"));
    boxes.texts.clear();
    EXPECT_FALSE(Parse("sandbox\\x.rnd", "sandbox\\out"));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(Tree(N("sandbox")), before);
    // One level up from out is still inside sandbox and seen by Tree; two levels up is the program
    // folder, so it is looked at separately.
    EXPECT_FALSE(fs::exists(N("evil.bin")));
    EXPECT_FALSE(fs::exists("/tmp/evil.bin"));
    EXPECT_EQ(boxes.texts.size(), 1u);
    if (!boxes.texts.empty()) {
      EXPECT_NE(boxes.texts[0].find(L"is damaged"), std::wstring::npos) << platform::WideToUtf8(boxes.texts[0]);
    }
  }
}

// A file that cannot be created ends the parse with false; the entries before it stay.
TEST_F(RndTest, AnEntryThatCannotBeWrittenFailsTheParse) {
  Craft({{RND_TYPE_FILE, "IMEI.bin", "first"}, {RND_TYPE_FILE, "IMEI2.bin", "second"}});
  // A folder under the second entry's name makes creating that file fail. The first entry is
  // already written and recorded; the failed one gets no record.
  fs::create_directories(N("unpacked/IMEI2.bin"));
  EXPECT_FALSE(Parse("crafted.rnd"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ReadBytes(N("unpacked/IMEI.bin")), "first");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], L"Create File: \"" + W("unpacked") + L"\\IMEI2.bin\"Failed!");
}

TEST_F(RndTest, MissingAndOversizedFilesAreRefusedWithTheirMessages) {
  // Four bytes over the limit, with an identity entry at offset 20, as web data may be larger. The
  // first word is no magic, yet the box speaks of the size, so the size is checked first.
  std::string big = PutWord(std::string(0x20004, '\xFF'), 20, RND_TYPE_FILE);
  File("big.rnd", big);
  struct Case {
    const char* file;
    const wchar_t* box;
  } cases[] = {{"nothing.rnd", L"Open Reliable Data File Failed!"},
               {"big.rnd", L"Images length amount:0x20004 bytes exceeds 0x20000 bytes limit!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    boxes.texts.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Parse(c.file));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], c.box);
    EXPECT_NE(out.find("InitRndParser failed."), std::string::npos);
  }
}
