/*
 * Implements CDownloadUtil, whose methods work on buffers and values passed by the caller rather
 * than on fields of the object. A PKT_BUFF is a byte queue: it is initialised, allocated, filled
 * at the end, emptied from the front by moving the rest down, and freed. Packet calls made in the
 * wrong state raise a message box and leave the buffer alone. The port methods read the platform's
 * port directory. The token and line methods all rest on SplitTokens, and Get_Value_By_Key first
 * gets its line from Get_Line_By_Key.
 */
#include "util/downloadutil.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace downloads {
namespace {
// Atomic, so one thread can replace the query while another loads it in Get_Host_Name.
std::atomic<HostNameQuery> g_host_query{&gethostname};
}  // namespace
// Returns the previous query so that a caller can put it back later; null selects gethostname.
HostNameQuery SetHostNameQuery(HostNameQuery query) { return g_host_query.exchange(query ? query : &gethostname); }
}  // namespace downloads

namespace {

// Does nothing when p already points somewhere, so the pointer must be set to null before first
// use. The memory is zeroed. A failed allocation leaves p null, which is the caller's only sign of
// it.
template <typename T>
void CallocTyped(T*& p, int count) {
  if (p != nullptr || count <= 0) return;
  p = static_cast<T*>(calloc(static_cast<size_t>(count), sizeof(T)));
}

// Partner of CallocTyped: the memory comes from calloc and must go back through free. Clearing the
// pointer makes a second call harmless and a new allocation possible.
template <typename T>
void FreeTyped(T*& p) {
  if (p != nullptr) free(p);
  p = nullptr;
}

void Misuse(const CString& text) { AfxMessageBox(text); }

// Exchange sort of the first n elements, ascending.
void SortAscending(int* list, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (list[j] < list[i]) std::swap(list[i], list[j]);
}

// The decimal number at the start of a text (after "COM"), 0 if none.
int LeadingNumber(const wchar_t* p) {
  long v = 0;
  while (*p >= L'0' && *p <= L'9') {
    v = v * 10 + (*p++ - L'0');
    if (v > INT_MAX / 10) break;
  }
  return static_cast<int>(v);
}

// A tab is not in the set and stays inside its token.
const wchar_t kTokenSeparators[] = L" ,;\r\n";

// Neighbouring separators count as one, so "a,,b" gives two tokens and never an empty one. With
// null separators a non-empty text comes back as a single token.
std::vector<std::wstring> SplitTokens(const wchar_t* text, const wchar_t* separators) {
  std::vector<std::wstring> out;
  if (!text) return out;
  std::wstring s(text), seps(separators ? separators : L"");
  size_t i = 0;
  while (i < s.size()) {
    size_t b = s.find_first_not_of(seps, i);
    if (b == std::wstring::npos) break;
    size_t e = s.find_first_of(seps, b);
    if (e == std::wstring::npos) e = s.size();
    out.push_back(s.substr(b, e - b));
    i = e;
  }
  return out;
}

}  // namespace

// Here and in the wrappers below, count is in elements, not bytes.
void CDownloadUtil::MEM_CALLOC_BYTE(BYTE*& p, int count) { CallocTyped(p, count); }
void CDownloadUtil::MEM_FREE_BYTE(BYTE*& p) { FreeTyped(p); }
void CDownloadUtil::MEM_CALLOC_CHAR(char*& p, int count) { CallocTyped(p, count); }
void CDownloadUtil::MEM_FREE_CHAR(char*& p) { FreeTyped(p); }
void CDownloadUtil::MEM_CALLOC_WCHAR(wchar_t*& p, int count) { CallocTyped(p, count); }
void CDownloadUtil::MEM_FREE_WCHAR(wchar_t*& p) { FreeTyped(p); }
void CDownloadUtil::MEM_CALLOC_DWORD(DWORD*& p, int count) { CallocTyped(p, count); }
void CDownloadUtil::MEM_FREE_DWORD(DWORD*& p) { FreeTyped(p); }
void CDownloadUtil::MEM_CALLOC_QWORD(QWORD*& p, int count) { CallocTyped(p, count); }
void CDownloadUtil::MEM_FREE_QWORD(QWORD*& p) { FreeTyped(p); }

// Only resets the fields and frees nothing. Use it on a new structure, because on one that still
// owns memory the block would be lost.
void CDownloadUtil::PKT_BUFF_INIT(PKT_BUFF& b) {
  b.ucp_Buff = nullptr;
  b.Total_Size = 0;
  b.Data_Length = 0;
}

void CDownloadUtil::PKT_BUFF_CALLOC(PKT_BUFF& b, DWORD size) {
  if (b.ucp_Buff != nullptr) {
    Misuse(L"ERROR, PKT_BUFF_CALLOC, ucp_Buff != NULL");
    return;
  }
  // A size of 0 or a failed allocation leaves a null buffer with Total_Size 0, so callers have to
  // check ucp_Buff.
  b.ucp_Buff = size ? static_cast<BYTE*>(calloc(size, 1)) : nullptr;
  b.Total_Size = b.ucp_Buff ? size : 0;
  b.Data_Length = 0;
}

void CDownloadUtil::PKT_BUFF_FREE(PKT_BUFF& b) {
  if (b.ucp_Buff != nullptr) free(b.ucp_Buff);
  PKT_BUFF_INIT(b);
}

bool CDownloadUtil::PKT_BUFF_ADD_DATA(PKT_BUFF& b, const BYTE* data, DWORD n) {
  if (b.ucp_Buff == nullptr) {
    Misuse(L"ERROR, PKT_BUFF_ADD_DATA, ucp_Buff = NULL");
    return false;
  }
  // The first test keeps the unsigned subtraction from wrapping. The added data must be smaller
  // than the free space: with 10 in total and 6 used, 3 bytes are accepted and 4 are refused. A
  // refused call adds nothing.
  if (b.Total_Size < b.Data_Length || n >= b.Total_Size - b.Data_Length) {
    CString text;
    text.Format(L"ERROR, PKT_BUFF_ADD_DATA, Total_Size = %d, Data_Length = %d, Add_Quan = %d;",
                static_cast<int>(b.Total_Size), static_cast<int>(b.Data_Length), static_cast<int>(n));
    Misuse(text);
    return false;
  }
  if (n > 0) {
    // Refused without a message and before the length changes. Null data is accepted when n is 0.
    if (!data) return false;
    memcpy(b.ucp_Buff + b.Data_Length, data, n);
  }
  b.Data_Length += n;
  return true;
}

void CDownloadUtil::PKT_BUFF_DEL_ALL(PKT_BUFF& b) {
  if (b.ucp_Buff == nullptr) {
    Misuse(L"ERROR, PKT_BUFF_DEL_ALL, ucp_Buff = NULL");
    return;
  }
  // Keeps the memory for reuse; PKT_BUFF_FREE is the call that gives it back.
  b.Data_Length = 0;
  memset(b.ucp_Buff, 0, b.Total_Size);
}

void CDownloadUtil::PKT_BUFF_DEL_DATA(PKT_BUFF& b, DWORD n) {
  if (b.ucp_Buff == nullptr) {
    Misuse(L"ERROR, PKT_BUFF_DEL_DATA, ucp_Buff = NULL");
    return;
  }
  // Asking for more than is held is refused as a whole here, whereas PKT_BUFF_EXTRACT_DATA takes
  // what there is.
  if (n > b.Data_Length) {
    CString text;
    text.Format(L"ERROR, PKT_BUFF_DEL_DATA, Data_Length = %d, Del_Quan = %d;", static_cast<int>(b.Data_Length),
                static_cast<int>(n));
    Misuse(text);
    return;
  }
  if (n == b.Data_Length) {
    b.Data_Length = 0;
    memset(b.ucp_Buff, 0, b.Total_Size);
    return;
  }
  b.Data_Length -= n;
  // memmove, because the ranges overlap: dropping 2 of 10 bytes moves 8 bytes down by 2. The bytes
  // behind the new length keep old values, so only Data_Length bytes may be read.
  memmove(b.ucp_Buff, b.ucp_Buff + n, b.Data_Length);
}

DWORD CDownloadUtil::PKT_BUFF_EXTRACT_DATA(PKT_BUFF& b, BYTE* dest, DWORD n) {
  if (b.ucp_Buff == nullptr) {
    Misuse(L"ERROR, PKT_BUFF_EXTRACT_DATA, ucp_Buff = NULL");
    return 0;
  }
  // Clamped to what is held: asking for 10 with 4 stored returns 4 and empties the buffer. With a
  // null dest the bytes are still removed, just not copied.
  DWORD k = std::min(n, b.Data_Length);
  if (k > 0 && dest) memcpy(dest, b.ucp_Buff, k);
  b.Data_Length -= k;
  if (b.Data_Length > 0) memmove(b.ucp_Buff, b.ucp_Buff + k, b.Data_Length);
  else memset(b.ucp_Buff, 0, b.Total_Size);
  return k;
}

bool CDownloadUtil::Check_Com_Port_Exist(int port) { return port > 0 && platform::ComPortExists(port); }

bool CDownloadUtil::Get_Com_Port_List(int* list, int capacity, int& count) {
  auto ports = platform::ListComPorts();
  // The directory stands in for the registry key: it is missing when there is neither a
  // ComPorts.ini nor a discovered device.
  if (ports.empty() && !platform::IsFile(platform::PathJoin(platform::ProgramFolder(), L"ComPorts.ini"))) return false;
  // At most 256 ports are kept, cut before the sort, so the listing order decides which ones stay.
  if (ports.size() > 256) ports.resize(256);
  int n = static_cast<int>(ports.size());
  for (int i = 0; i < n && i < capacity && list; ++i) list[i] = ports[static_cast<size_t>(i)].number;
  count = n;
  // Sorts only the entries really stored, and a negative capacity counts as 0. With a small list
  // these are the first ports listed, not the lowest numbers.
  if (list) SortAscending(list, std::min(n, std::max(capacity, 0)));
  return true;
}

bool CDownloadUtil::Wait_Com_Port_Exist(int port, int seconds) {
  const uint64_t start = platform::NowMs() / 1000;
  for (;;) {
    // Looked up before the time is tested, so even a limit of 0 seconds makes one attempt.
    if (Check_Com_Port_Exist(port)) return true;
    // Whole seconds are compared, so the wait can end early: started at 10.9 with a limit of 1, it
    // may stop from 11.0 on.
    if (static_cast<int64_t>(platform::NowMs() / 1000 - start) >= seconds) return false;
    platform::SleepMs(500);
  }
}

bool CDownloadUtil::Get_Device_Com_Port_List(int* list, int capacity, int& count) {
  int found = 0, stored = 0;
  for (const auto& p : platform::ListComPorts()) {
    const CString& name = p.friendlyName;
    // Ports whose friendly name contains "AT" or "RESERVED" in capitals are left out, even if the
    // letters are part of a longer word.
    if (name.Find(L"AT") >= 0 || name.Find(L"RESERVED") >= 0) continue;
    int open = name.Find(L'(');
    CString rest = open >= 0 ? name.Mid(open + 1) : name;
    rest.TrimRight(L')');
    if (rest.IsEmpty()) continue;
    // From "USB Serial Device (COM14)" the steps above leave "COM14", and skipping three
    // characters leaves "14". A name without a bracket is used whole, so "COM7" gives 7.
    int number = LeadingNumber(rest.Mid(3).GetString());
    if (list && stored < capacity) list[stored++] = number;
    ++found;
  }
  // Counts every accepted port, including those for which the list had no room.
  count = found;
  if (list) SortAscending(list, stored);
  return true;
}

// Reads at most n digits and stops at the first other character, so "1Fz" gives 0x1F and a text
// without digits gives 0.
DWORD CDownloadUtil::Hex_Str_To_Dword(const char* text, int n) {
  if (!text) return 0;
  unsigned long long v = 0;
  for (int i = 0; i < n && text[i]; ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * 16 + static_cast<unsigned>(d);
    // Too large a number sticks at the maximum instead of wrapping: "100000000" gives 0xFFFFFFFF.
    // Testing after each digit also keeps the 64-bit value from overflowing.
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<DWORD>(v);
}

// An overlong text is cut, terminated and reported with false. The length leaves out the
// terminator, so "abc" gives 3.
bool CDownloadUtil::Ansi_To_Wide(const char* text, wchar_t* wide, int& length, int capacity) {
  length = 0;
  if (!wide || capacity <= 0) return false;
  std::wstring w = platform::OutsideTextToWide(text ? text : "");
  bool fits = w.size() < static_cast<size_t>(capacity);
  size_t n = fits ? w.size() : static_cast<size_t>(capacity - 1);
  std::copy(w.begin(), w.begin() + static_cast<long>(n), wide);
  wide[n] = 0;
  length = static_cast<int>(n);
  return fits;
}

// Differs from Ansi_To_Wide twice: the length includes the terminator, so "abc" gives 4, and an
// overlong text is not cut but leaves an empty string and an unchanged length.
bool CDownloadUtil::Wide_To_Ansi(const wchar_t* text, char* ansi, int& length, int capacity) {
  if (!ansi || capacity <= 0) return false;
  std::string s = platform::WideToUtf8(text ? text : L"");
  if (s.size() + 1 > static_cast<size_t>(capacity)) {
    ansi[0] = 0;
    return false;
  }
  memcpy(ansi, s.c_str(), s.size() + 1);
  length = static_cast<int>(s.size() + 1);
  return true;
}

bool CDownloadUtil::Find_Byte_Pattern(const BYTE* data, int dataLength, const BYTE* pattern, int patternLength,
                                      int& index) {
  if (!data || !pattern || patternLength <= 0 || dataLength < patternLength) return false;
  // The bound keeps each comparison inside the data. The first match wins, and index is left alone
  // when there is none.
  for (int i = 0; i + patternLength <= dataLength; ++i) {
    if (memcmp(data + i, pattern, static_cast<size_t>(patternLength)) == 0) {
      index = i;
      return true;
    }
  }
  return false;
}

bool CDownloadUtil::Get_Host_Name(CString& name) {
  char buf[60] = {0};
  auto query = downloads::g_host_query.load();
  if (query(buf, sizeof(buf)) != 0 || buf[0] == 0) {
    name = L"No Name";
    return false;
  }
  // gethostname need not terminate a name that was cut, so the last byte is forced to zero.
  buf[sizeof(buf) - 1] = 0;
  name = CString(buf);
  return true;
}

bool CDownloadUtil::Get_Int_Tokens(const wchar_t* text, int* values, int capacity, int& count) {
  auto tokens = SplitTokens(text, kTokenSeparators);
  count = 0;
  for (const auto& t : tokens) {
    // Too many tokens give false, but the values stored so far stay and count tells how many:
    // "1,2,3" with capacity 2 stores 1 and 2. A text without tokens succeeds with count 0.
    if (!values || count >= capacity) return false;
    errno = 0;
    // A token that does not start with a number becomes 0, and "12x" becomes 12.
    long v = wcstol(t.c_str(), nullptr, 10);
    // On 64-bit Linux a long is wider than an int, so the value is clamped instead of losing its
    // upper bits.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    values[count++] = static_cast<int>(v);
  }
  return true;
}

bool CDownloadUtil::Get_Double_Tokens(const wchar_t* text, double* values, int capacity, int& count) {
  auto tokens = SplitTokens(text, kTokenSeparators);
  count = 0;
  for (const auto& t : tokens) {
    if (!values || count >= capacity) return false;
    // wcstod uses the decimal sign of the current locale.
    values[count++] = wcstod(t.c_str(), nullptr);
  }
  return true;
}

bool CDownloadUtil::GetTokenBySeparators(const wchar_t* text, const wchar_t* separators, int index, CString& token) {
  auto tokens = SplitTokens(text, separators);
  // Indexes start at 0, and token keeps its old value when the index is out of range.
  if (index < 0 || static_cast<size_t>(index) >= tokens.size()) return false;
  token = CString(tokens[static_cast<size_t>(index)]);
  return true;
}

bool CDownloadUtil::Get_Token(const wchar_t* text, int index, CString& token) {
  return GetTokenBySeparators(text, kTokenSeparators, index, token);
}

bool CDownloadUtil::Get_Line_By_Key(const wchar_t* text, const wchar_t* key, int offset, CString& line) {
  if (!text || !key) return false;
  // Splitting drops blank lines, so offset counts only lines with text: in "A\r\n\r\n12" the line
  // at offset 1 from "A" is "12".
  auto lines = SplitTokens(text, L"\r\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(key) == std::wstring::npos) continue;
    // Offset may be negative to reach an earlier line. Only the first line with the key counts; if
    // its target is out of range, the search does not go on to later ones.
    long target = static_cast<long>(i) + offset;
    if (target < 0 || static_cast<size_t>(target) >= lines.size()) return false;
    line = CString(lines[static_cast<size_t>(target)]);
    return true;
  }
  return false;
}

bool CDownloadUtil::Get_Value_By_Key(const wchar_t* text, const wchar_t* key, int offset, double& value) {
  CString line;
  if (!Get_Line_By_Key(text, key, offset, line)) return false;
  int at = line.Find(key);
  // Skips the key so that digits in it are not taken for the value. With another offset the line
  // may not contain the key and is then scanned from its start.
  if (at >= 0) line = line.Mid(at + static_cast<int>(wcslen(key)));
  // Done after the key search, which stays case-sensitive, and before the scan, so that an
  // exponent as in "1e3" is recognised.
  line.MakeUpper();
  const wchar_t* set = L"0123456789+-.E";
  int b = line.FindOneOf(set);
  if (b < 0) return false;
  // For the line "rssi: -71 dBm" and key "rssi:" the run is "-71", and the value is -71.
  CString run = line.Mid(b).SpanIncluding(set);
  value = wcstod(run.GetString(), nullptr);
  return true;
}
