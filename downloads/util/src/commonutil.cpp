/*
 * Small free helpers for download tools: finding serial ports, ending a child process, simple file
 * work, text conversion, parsing of replies, hexadecimal and checksums. Port lists come from a
 * temporary CDownloadUtil, while paths, folders and encodings go through the platform layer.
 * Converted text bound for a caller's buffer passes through CopyNarrow or CopyWide, which cut it
 * to size, terminate it and report the cut. The hex functions that append a checksum share Crc8.
 * The only state kept between calls is the test file path, which its setter and getter reach under
 * one mutex.
 */
#include "util/commonutil.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/services.h"
#include "platform/utf.h"
#include "util/downloadutil.h"

namespace {

// Held for both the write and the copy out, so a reader on another thread cannot see a
// half-assigned path.
std::mutex g_test_file_mutex;
// Empty means that no file was chosen, and FileHeadTestFile then falls back to its default.
CString g_test_file;

// The cast to unsigned char matters: toupper on a negative char, such as a byte of a UTF-8
// sequence, is undefined.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Copies a narrow text into a buffer of `capacity` bytes; false when it had to be cut.
bool CopyNarrow(const std::string& s, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return false;
  // Strictly less, because one byte is kept for the terminator: 7 bytes fit a capacity of 8, while
  // 8 bytes do not.
  bool fits = s.size() < capacity;
  // Worked case: nine bytes of three-byte characters with capacity 8 start at n = 7. s[7] is a
  // continuation byte, so the loop steps back to 6 and two whole characters remain.
  size_t n = fits ? s.size() : capacity - 1;
  // Never cut inside a UTF-8 sequence.
  if (!fits)
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return fits;
}

// The capacity counts wchar_t elements, not bytes. On Linux one element holds a whole code point,
// so the cut needs no step back as in CopyNarrow.
bool CopyWide(const std::wstring& s, wchar_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return false;
  bool fits = s.size() < capacity;
  size_t n = fits ? s.size() : capacity - 1;
  std::copy(s.begin(), s.begin() + static_cast<long>(n), buffer);
  buffer[n] = 0;
  return fits;
}

// Upper-case digits give 0 here, unlike in HexDigitValue, so the two are not interchangeable.
int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Crc8 indexes this with a BYTE, so all 256 entries must be present. Changing one changes every
// checksum whose calculation passes through it.
const BYTE kCrc8Table[256] = {
    0x00, 0x07, 0x0E, 0x09, 0x1C, 0x1B, 0x12, 0x15, 0x38, 0x3F, 0x36, 0x31, 0x24, 0x23, 0x2A, 0x2D,
    0x70, 0x77, 0x7E, 0x79, 0x6C, 0x6B, 0x62, 0x65, 0x48, 0x4F, 0x46, 0x41, 0x54, 0x53, 0x5A, 0x5D,
    0xE0, 0xE7, 0xEE, 0xE9, 0xFC, 0xFB, 0xF2, 0xF5, 0xD8, 0xDF, 0xD6, 0xD1, 0xC4, 0xC3, 0xCA, 0xCD,
    0x90, 0x97, 0x9E, 0x99, 0x8C, 0x8B, 0x82, 0x85, 0xA8, 0xAF, 0xA6, 0xA1, 0xB4, 0xB3, 0xBA, 0xBD,
    0xC7, 0xC0, 0xC9, 0xCE, 0xDB, 0xDC, 0xD5, 0xD2, 0xFF, 0xF8, 0xF1, 0xF6, 0xE3, 0xE4, 0xED, 0xEA,
    0xB7, 0xB0, 0xB9, 0xBE, 0xAB, 0xAC, 0xA5, 0xA2, 0x8F, 0x88, 0x81, 0x86, 0x93, 0x94, 0x9D, 0x9A,
    0x27, 0x20, 0x29, 0x2E, 0x3B, 0x3C, 0x35, 0x32, 0x1F, 0x18, 0x11, 0x16, 0x03, 0x04, 0x0D, 0x0A,
    0x57, 0x50, 0x59, 0x5E, 0x4B, 0x4C, 0x45, 0x42, 0x6F, 0x68, 0x61, 0x66, 0x73, 0x74, 0x7D, 0x7A,
    0x89, 0x8E, 0x87, 0x80, 0x95, 0x92, 0x9B, 0x9C, 0xB1, 0xB6, 0xBF, 0xB8, 0xAD, 0xAA, 0xA3, 0xA4,
    0xF9, 0xFE, 0xF7, 0xF0, 0xE5, 0xE2, 0xEB, 0xEC, 0xC1, 0xC6, 0xCF, 0xC8, 0xDD, 0xDA, 0xD3, 0xD4,
    0x69, 0x6E, 0x67, 0x60, 0x75, 0x72, 0x7B, 0x7C, 0x51, 0x56, 0x5F, 0x58, 0x4D, 0x4A, 0x43, 0x44,
    0x19, 0x1E, 0x17, 0x10, 0x05, 0x02, 0x0B, 0x0C, 0x21, 0x26, 0x2F, 0x28, 0x3D, 0x3A, 0x33, 0x34,
    0x4E, 0x49, 0x40, 0x47, 0x52, 0x55, 0x5C, 0x5B, 0x76, 0x71, 0x78, 0x7F, 0x6A, 0x6D, 0x64, 0x63,
    0x3E, 0x39, 0x30, 0x37, 0x22, 0x25, 0x2C, 0x2B, 0x06, 0x01, 0x08, 0x0F, 0x1A, 0x1D, 0x14, 0x13,
    0xAE, 0xA9, 0xA0, 0xA7, 0xB2, 0xB5, 0xBC, 0xBB, 0x96, 0x91, 0x98, 0x9F, 0x8A, 0x8D, 0x84, 0x83,
    0xDE, 0xD9, 0xD0, 0xD7, 0xC2, 0xC5, 0xCC, 0xCB, 0xE6, 0xE1, 0xE8, 0xEF, 0xFA, 0xFD, 0xF4, 0xF3,
};

}  // namespace

// ---- Ports and processes ----

bool GetSerialCommPorts(int* list, int capacity, int& count) {
  // On success count is the number of ports found, which may exceed capacity; read no more than
  // the smaller of the two. On false neither list nor count has been touched.
  CDownloadUtil util;
  return util.Get_Com_Port_List(list, capacity, count);
}

// Builds its list from the friendly names rather than the port numbers, and leaves some names out.
// It returns true even when nothing is found, so callers have to look at count.
bool GetDeviceComPorts(int* list, int capacity, int& count) {
  CDownloadUtil util;
  return util.Get_Device_Com_Port_List(list, capacity, count);
}

// Polls the port list until a friendly name contains namePart, then returns the number in that
// name, or 0 when time runs out. Every name looked at is printed, again in each round.
int WaitForUsbSerialPort(const char* namePart, int seconds) {
  CString part(namePart ? namePart : "");
  // The names below are cut to 511 characters, so a longer search text could never match.
  if (part.GetLength() > 511) part.Truncate(511);
  const uint64_t start = platform::NowMs() / 1000;
  for (;;) {
    // Whole seconds are compared with "greater than": started in second 100 with a limit of 5, it
    // gives up in second 106. A limit of 0 therefore still allows rounds until the second changes.
    if (static_cast<int64_t>(platform::NowMs() / 1000 - start) > seconds) return 0;
    // Declared outside the inner loop so that the matching name survives the break and its number
    // can be read afterwards.
    CString last;
    bool found = false;
    for (const auto& p : platform::ListComPorts()) {
      last = p.friendlyName.Left(511);
      printf("%s\n", platform::WideToUtf8(last.view()).c_str());
      if (last.Find(part) >= 0) {
        found = true;
        break;
      }
    }
    if (found) {
      std::string narrow = platform::WideToUtf8(last.view()).substr(0, 255);
      // For "USB Serial Device (COM14)" the text four characters on is "14)", and atoi stops at
      // the bracket to give 14. A matching name without "(COM" gives no result, and the polling
      // goes on.
      size_t at = narrow.find("(COM");
      if (at != std::string::npos) return atoi(narrow.c_str() + at + 4);
    }
    // The next round starts at once; the port directory is read afresh each time.
  }
}

// Walks /proc for the first direct child whose program or command name matches, ignoring case and
// an .EXE ending, and sends it SIGKILL. At most one process is signalled per call. True means the
// signal was sent; the child is not waited for here.
bool KillProcessByName(const CString& exeName) {
  std::string wanted = Upper(platform::WideToUtf8(exeName.view()));
  // An empty name has to stop here: an unreadable exe link leaves name empty further down, and the
  // two would compare equal.
  if (wanted.empty()) return false;
  std::string wantedBare = wanted;
  // "SLEEP.EXE" also becomes "SLEEP", the usual form of a Linux program name. The size test keeps
  // a bare ".EXE" from shrinking to an empty name.
  if (wantedBare.size() > 4 && wantedBare.compare(wantedBare.size() - 4, 4, ".EXE") == 0)
    wantedBare.resize(wantedBare.size() - 4);
  const pid_t self = getpid();
  DIR* d = opendir("/proc");
  if (!d) return false;
  pid_t victim = 0;
  while (dirent* e = readdir(d)) {
    // Process folders in /proc are named by their number; other entries are skipped.
    if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string base = std::string("/proc/") + e->d_name;
    // Only our own children: the parent id is the fourth field of stat, after "(comm)".
    std::ifstream stat(base + "/stat");
    std::string line;
    // A process may end between the folder read and this one; its missing stat file just means
    // going on to the next.
    if (!std::getline(stat, line)) continue;
    // Searched from the right, because the command name inside the brackets may itself contain
    // brackets and spaces.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // A rest of " S 1234 ..." gives state S and parent 1234. Zombies are left out because they
    // have already ended, yet a signal to one would still count as success.
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != self || state == 'Z') continue;
    std::string name;
    char exe[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the zero written below.
    ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n > 0) {
      exe[n] = 0;
      const char* slash = strrchr(exe, '/');
      name = slash ? slash + 1 : exe;
    }
    std::ifstream commFile(base + "/comm");
    // Linux keeps at most 15 characters in comm, so longer names match only through the exe link.
    // For a script it is the reverse, since its exe link names the interpreter.
    std::string comm;
    std::getline(commFile, comm);
    std::string un = Upper(name), uc = Upper(comm);
    if (un == wanted || un == wantedBare || uc == wanted || uc == wantedBare) {
      victim = static_cast<pid_t>(atoi(e->d_name));
      break;
    }
  }
  closedir(d);
  // Without this test a search with no match would call kill with process id 0, which signals the
  // caller's whole process group.
  if (victim <= 0) return false;
  return kill(victim, SIGKILL) == 0;
}

// ---- Files ----

void AppendTextToFile(const CString& path, const CStringA& text) {
  // Append mode creates a missing file and puts each write at the end, so earlier text is kept.
  FILE* f = platform::OpenFile(path, "a+");
  if (!f) {
    // Saved first, because the conversion and formatting below may change errno.
    const int err = errno;
    CStringA msg;
    msg.Format("Can't open file %s,error=%u\n", platform::WideToUtf8(path.view()).c_str(), static_cast<unsigned>(err));
    OutputDebugStringA(msg);
    return;
  }
  fwrite(text.GetString(), 1, static_cast<size_t>(text.GetLength()), f);
  fclose(f);
}

void AppendTextToFile(const CString& path, const CString& text) { AppendTextToFile(path, CStringA(text)); }

// Gives bare names without the folder part; the caller has to join them with the folder before
// opening one.
std::vector<CString> ListFilesInFolder(const CString& folder, const CString& pattern) {
  std::vector<CString> out;
  for (const auto& item : platform::ListFolder(folder, pattern))
    if (!item.folder) out.push_back(item.name);
  return out;
}

// Collects the filename attribute from the direct children of the root, whatever their tag. A
// missing or malformed file gives the same empty list as a file without names.
std::vector<CString> ReadXmlFileList(const char* path) {
  std::vector<CString> out;
  if (!path) return out;
  TiXmlDocument doc;
  if (!doc.LoadFile(platform::NativePathA(path).c_str())) return out;
  const TiXmlElement* root = doc.FirstChildElement();
  // A root tag of one or two characters is taken as no list: "list" passes, "ab" does not.
  if (!root || !root->Value() || strlen(root->Value()) <= 2) return out;
  for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const char* v = child->Attribute("filename");
    if (!v) continue;
    CString name(platform::OutsideTextToWide(v));
    name.Trim(L" \t");
    // A name made only of spaces and tabs is empty after the trim and is dropped.
    if (!name.IsEmpty()) out.push_back(name);
  }
  return out;
}

// A result of 0 can mean an empty file, a null path or a file that could not be opened.
DWORD GetFileSizeByName(const char* path) {
  if (!path) return 0;
  FILE* f = fopen(platform::NativePathA(path).c_str(), "rb");
  if (!f) return 0;
  struct stat st;
  // Only the low 32 bits are returned: a file of 4 GiB plus 5 bytes reports 5.
  DWORD size = fstat(fileno(f), &st) == 0 ? static_cast<DWORD>(static_cast<unsigned long long>(st.st_size) & 0xFFFFFFFFu) : 0;
  fclose(f);
  return size;
}

void DumpFileHead(const CString& path) {
  FILE* f = platform::OpenFile(path, "rb");
  if (!f) {
    printf("error\n");
    return;
  }
  BYTE buf[256] = {0};
  size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  for (size_t i = 0; i < n; ++i) {
    printf("%02X", buf[i]);
    // A line ends after 16 bytes or after the last byte, so 20 bytes print as rows of 16 and 4. An
    // empty file prints nothing.
    printf((i % 16 == 15 || i + 1 == n) ? "\n" : " ");
  }
  fflush(stdout);
}

// Setting an empty path brings the default file back.
void SetFileHeadTestFile(const CString& path) {
  std::lock_guard<std::mutex> lock(g_test_file_mutex);
  g_test_file = path;
}

CString FileHeadTestFile() {
  std::lock_guard<std::mutex> lock(g_test_file_mutex);
  if (!g_test_file.IsEmpty()) return g_test_file;
  return platform::PathJoin(platform::ProgramFolder(), L"FileHead.bin");
}

bool FileHeadHexWithCrc(char* buffer, size_t capacity) {
  // 256 bytes take 512 hex digits, the checksum 2 more and the terminator 1, which makes 515. Each
  // way of failing returns before the buffer is written.
  if (!buffer || capacity < 515) return false;
  FILE* f = platform::OpenFile(FileHeadTestFile(), "rb");
  if (!f) {
    printf("open error!\n");
    fflush(stdout);
    return false;
  }
  BYTE buf[256] = {0};
  size_t n = fread(buf, 1, sizeof(buf), f);
  (void)n;  // a shorter file gives zero bytes after its end
  fclose(f);
  // Each call also writes a terminator, which the next pair overwrites; the one after the
  // checksum, at index 514, stays.
  for (int i = 0; i < 256; ++i) snprintf(buffer + 2 * i, 3, "%02X", buf[i]);
  // Covers all 256 bytes, so for a short file the zero padding counts in the checksum too.
  snprintf(buffer + 512, 3, "%02X", Crc8(buf, 256));
  return true;
}

void DebugLog(const char* format, ...) {
  static const char kHeader[] = "===================================================> \r\n";
  char buf[32768];
  size_t head = strlen(kHeader);
  // Copies the terminator as well, so a null format still sends a complete string: the header
  // alone.
  memcpy(buf, kHeader, head + 1);
  if (format) {
    va_list ap;
    va_start(ap, format);
    // The header counts towards the limit; header and message together are cut at 32767
    // characters.
    vsnprintf(buf + head, sizeof(buf) - head, format, ap);
    va_end(ap);
  }
  OutputDebugStringA(buf);
}

// ---- Text conversions ----

bool ToNarrow(const wchar_t* text, char* buffer, size_t capacity) {
  // Null counts as an empty text. False still leaves a terminated, shortened text in a buffer that
  // has room for one.
  return CopyNarrow(platform::WideToUtf8(text ? text : L""), buffer, capacity);
}

bool ToWide(const char* text, wchar_t* buffer, size_t capacity) {
  return CopyWide(platform::OutsideTextToWide(text ? text : ""), buffer, capacity);
}

bool CStringToAnsiBuffer(const CString& text, char* buffer, size_t capacity) {
  return ToNarrow(text.GetString(), buffer, capacity);
}

CStringA CStringToCStringA(const CString& text) { return CStringA(platform::WideToUtf8(text.view())); }

CString CStringAToCString(const CStringA& text) { return CString(platform::OutsideTextToWide(text.view())); }

// The fixed buffer cuts the result at 2047 bytes, and the cut is not reported. CStringToCStringA
// has no such buffer.
std::string CStringToStdString(const CString& text) {
  char buf[2048] = {0};
  CopyNarrow(platform::WideToUtf8(text.view()), buf, sizeof(buf));
  return buf;
}

void AppendAnsiText(CString& text, const char* ansi) {
  if (ansi) text += CString(platform::OutsideTextToWide(ansi));
}

// ---- Reply parsing ----

CString ExtractBetween(const CString& text, const CString& key, const CString& terminator, const CString& endMarker) {
  CString k = key;
  // The terminator is added only when it is not there yet, so the keys "ver" and "ver:" both
  // search for "ver:".
  if (!terminator.IsEmpty() && k.Right(terminator.GetLength()) != terminator) k += terminator;
  int at = k.IsEmpty() ? -1 : text.Find(k);
  if (at < 0) return CString();
  int start = at + k.GetLength();
  // The search begins after the key, so earlier markers do not count. In "id:7,ver:1.2.3,sn:9" the
  // key "ver:" is at 5, the value starts at 9 and the comma is at 14, which gives "1.2.3".
  int end = endMarker.IsEmpty() ? -1 : text.Find(endMarker, start);
  // Without an end marker, or when it is not found, the value runs to the end of the text.
  return end < 0 ? text.Mid(start) : text.Mid(start, end - start);
}

// Copies the rest of the line after the first match, with spaces removed: "sn: 12 34" and key
// "sn:" give "1234". The match is case-sensitive. False means either no key, with the destination
// unchanged, or a value that was cut to fit.
bool GetValueAfterKey(const char* text, const char* key, char* destination, size_t capacity) {
  if (!text || !key || !*key) return false;
  const char* at = strstr(text, key);
  if (!at) return false;
  if (!destination || capacity == 0) return false;
  std::string value;
  for (const char* p = at + strlen(key); *p && *p != '\r' && *p != '\n'; ++p)
    if (*p != ' ') value.push_back(*p);
  return CopyNarrow(value, destination, capacity);
}

// Without the character the result is empty, not the whole text, so a bare file name gives "".
std::string AfterLastChar(const std::string& text, char ch) {
  size_t at = text.rfind(ch);
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// Keeps the character itself, so this part followed by AfterLastChar gives the full text again
// when the character is present.
std::string UpToLastChar(const std::string& text, char ch) {
  size_t at = text.rfind(ch);
  return at == std::string::npos ? std::string() : text.substr(0, at + 1);
}

// Looks for an R with an A three places later and returns what stands before it: in "ABCR01A05"
// these are at 3 and 6, giving "ABC". The search starts at 1, so a found prefix has at least one
// character.
CString PrefixBeforeRevision(const CString& text) {
  for (int i = 1; i + 3 < text.GetLength(); ++i)
    if (text[i] == L'R' && text[i + 3] == L'A') return text.Left(i);
  return CString();
}

// Must follow the same rule as PrefixBeforeRevision; the two differ only in string type.
std::string PrefixBeforeRevisionStd(const std::string& text) {
  for (size_t i = 1; i + 3 < text.size(); ++i)
    if (text[i] == 'R' && text[i + 3] == 'A') return text.substr(0, i);
  return std::string();
}

// ---- Hexadecimal ----

int HexTextToBytes(const char* text, BYTE* buffer, size_t capacity, int& length) {
  // Results: 0 for success, -1 for a missing or too small buffer, -2 for a character that is not
  // hex, -3 for an odd number of digits. The length is cleared first, so it is 0 after every
  // failure.
  length = 0;
  if (!buffer || capacity == 0) return -1;
  if (!text || !*text) {
    buffer[0] = 0;
    return 0;
  }
  std::string digits;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    // Spaces and line breaks are dropped even between the two digits of a byte, so "0 a" reads as
    // 0A. A tab is not dropped and gives -2.
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return -2;
    digits.push_back(c);
  }
  if (digits.size() % 2) return -3;
  size_t bytes = digits.size() / 2;
  // One byte more than the data is needed for the zero at the end: "0102" wants a capacity of 3.
  // Data is stored only after this last check, so a refused text leaves the buffer as it was.
  if (bytes + 1 > capacity) return -1;
  for (size_t i = 0; i < bytes; ++i)
    buffer[i] = static_cast<BYTE>(HexDigitValue(digits[2 * i]) * 16 + HexDigitValue(digits[2 * i + 1]));
  buffer[bytes] = 0;
  length = static_cast<int>(bytes);
  return 0;
}

// Returns the position of the terminator, so a caller can go on writing from there. Output that
// does not fit is left out in whole bytes.
char* HexDump(const BYTE* bytes, int count, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return buffer;
  buffer[0] = 0;
  char* p = buffer;
  // Each byte needs three characters and room must remain for the terminator: with capacity 7 two
  // bytes fit, since 3 + 3 is below 7 and 6 + 3 is not.
  for (int i = 0; bytes && i < count && static_cast<size_t>(p - buffer) + 3 < capacity; ++i) {
    snprintf(p, 4, "%02X ", bytes[i]);
    p += 3;
  }
  return p;
}

// Writes no terminator and returns the number of bytes converted, not characters, so the caller
// must use twice the result as the length.
int BytesToHexChars(const BYTE* bytes, char* buffer, int count, size_t capacity) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!bytes || !buffer || count <= 0) return 0;
  count = std::min(count, 32767);
  count = static_cast<int>(std::min<size_t>(static_cast<size_t>(count), capacity / 2));
  for (int i = 0; i < count; ++i) {
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return count;
}

int HexStringToBytes(const std::string& text, BYTE* buffer, size_t capacity) {
  if (!buffer) return 0;
  size_t pairs = std::min(text.size() / 2, capacity);
  for (size_t i = 0; i < pairs; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    unsigned v = 0;
    // A pair that does not start as a number gives 0, while "1z" gives 1 because reading stops at
    // the z. An odd last character belongs to no pair and is ignored.
    if (sscanf(pair, "%x", &v) != 1) v = 0;
    buffer[i] = static_cast<BYTE>(v);
  }
  return static_cast<int>(pairs);
}

int HexPairsToBytesLower(const char* text, BYTE* buffer, size_t capacity) {
  if (!text || !buffer) return 0;
  size_t n = 0;
  // p[0] is tested before p[1], so an odd last digit ends the loop without reading past the
  // terminator.
  for (const char* p = text; p[0] && p[1] && n < capacity; p += 2)
    buffer[n++] = static_cast<BYTE>(LowerHexValue(p[0]) * 16 + LowerHexValue(p[1]));
  return static_cast<int>(n);
}

// Normally returns the index of the last byte written, not a count: "0102" with n = 8 gives 1.
// When digits remain after n bytes it returns n, and a bad argument gives -1.
int HexToBytesBounded(const char* text, BYTE* buffer, int n) {
  if (!text || !buffer || n < 1) return -1;
  int last = 0;
  for (int k = 0; text[k]; ++k) {
    int index = k / 2;
    if (index >= n) return n;
    // Shifts in one digit at a time on top of what the buffer holds. Two digits push the old value
    // out, but a lone last digit does not, so the caller should pass a zeroed buffer: "abc" then
    // gives AB 0C.
    buffer[index] = static_cast<BYTE>((buffer[index] << 4) + HexDigitValue(text[k]));
    last = index;
  }
  return last;
}

// Any other character gives 0, the same as the digit '0'. Callers that must tell them apart check
// first, as HexTextToBytes does with isxdigit.
int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return 0;
}

// ---- Checksums ----

BYTE Checksum8(const BYTE* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; bytes && i < count; ++i) sum += bytes[i];
  // The inverted low byte of the sum: "abc" adds up to 0x126, its low byte is 0x26, and the result
  // is 0xD9.
  return static_cast<BYTE>(0xFF - (sum & 0xFF));
}

// Starts from 0 and the first table entry is 0, so zero bytes at the front do not change the
// result. Empty or null input gives 0.
BYTE Crc8(const BYTE* bytes, int count) {
  BYTE crc = 0;
  for (int i = 0; bytes && i < count; ++i) crc = kCrc8Table[crc ^ bytes[i]];
  return crc;
}

bool ReturnTrue() { return true; }

// The text form of a block of any length: "abc" becomes "616263" followed by its checksum "5F". An
// empty block still yields the two checksum digits.
std::string BlockHexWithCrc(const BYTE* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * count + 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  const BYTE crc = Crc8(bytes, static_cast<int>(count));
  out.push_back(kDigits[crc >> 4]);
  out.push_back(kDigits[crc & 15]);
  return out;
}

// Blank lines are kept, so positions match the file, but a line break at the very end adds no
// empty line.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Steps over the line break. For a last line without one, this lands past the end and stops
    // the loop.
    at = end + 1;
  }
  return lines;
}
