/*
 * Sends text or hexadecimal commands over a serial port and gathers incoming bytes into lines for
 * a callback. InitPort fills the port's record and installs static callbacks, with pUser leading
 * back to this object; the port is opened separately afterwards. On received data, Receive empties
 * the port's ring, adds to one shared line buffer and delivers it at the place the receive rule
 * picks. Bytes after that place stay in the buffer and begin the next delivery. SendText cuts long
 * commands into pieces and queues them in order, waiting when the port refuses one.
 */
#include "serial/comport_class.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

CComportClass g_ComportClass;

namespace {

constexpr int kChunk = 768;
constexpr uint64_t kRetryLimitMs = 30000;
constexpr uint64_t kRetryPauseMs = 2000;

bool is_hex(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Expects a character that is_hex has accepted; anything else gives a meaningless number. 'b'
// gives 1 + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters outside ASCII can never be hexadecimal digits: they become a character that the
// conversion refuses, never one whose low byte happens to be a digit.
std::string to_hex_input(const CString& text, int from, int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count));
  for (int i = from; i < from + count; ++i) {
    wchar_t c = text[i];
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace

CComportClass::CComportClass() = default;

CComportClass::~CComportClass() {
  if (m_port.IsOpen()) m_port.Close();
}

void CComportClass::InitPort(int port, int baud) {
  // The record is cleared below: never under running port threads.
  if (m_port.IsOpen()) m_port.Close();
  m_nLineLength = 0;
  std::memset(m_szLine, 0, sizeof m_szLine);
  // Clear also wipes the callbacks and pUser, so it has to come before the assignments below.
  ComPortInfo& info = m_port.m_info;
  info.Clear();
  info.nPort = port;
  info.nBaud = baud;
  info.nDataBits = 8;
  info.nFlowType = 0;
  info.pfnText = nullptr;
  info.pfnReceive = &CComportClass::OnReceive;
  info.pfnSend = &CComportClass::OnSend;
  info.pfnModem = nullptr;
  info.pfnError = nullptr;
  info.pUser = this;
  m_port.m_hOwnerWnd = m_hOwnerWnd;
  m_port.m_pInfo = &info;
}

void CComportClass::ClosePort() { m_port.Close(); }

void CComportClass::OnSend(ComPortInfo*, int, const BYTE*) {}

void CComportClass::OnReceive(ComPortInfo* info) { static_cast<CComportClass*>(info->pUser)->Receive(); }

void CComportClass::AppendLine(const BYTE* bytes, int count) {
  // Bytes beyond the line's capacity are dropped. The result is 0 or less when the line is full or
  // the held-back tail is empty, and then nothing changes.
  int n = std::min(count, kComLineSize - m_nLineLength);
  if (n <= 0) return;
  std::memcpy(m_szLine + m_nLineLength, bytes, static_cast<size_t>(n));
  m_nLineLength += n;
  m_szLine[m_nLineLength] = 0;
}

void CComportClass::Deliver() {
  m_szLine[m_nLineLength] = 0;
  // The text is valid only during the call, since the buffer is wiped right after. The length goes
  // by pointer, but whatever the callback writes there is replaced by 0.
  if (m_pfnLineCallback) m_pfnLineCallback(&m_nLineLength, m_szLine);
  std::memset(m_szLine, 0, sizeof m_szLine);
  m_nLineLength = 0;
}

void CComportClass::Receive() {
  BYTE scratch[kComLineSize + 1];
  // Reads until the ring is empty, because one notification may stand for more than one buffer of
  // data.
  for (;;) {
    std::memset(scratch, 0, sizeof scratch);
    int k = m_port.Read(scratch, kComLineSize);
    if (k <= 0) return;
    if (m_receiveRule == ComReceiveRule::UpToLastCr) {
      int lastCr = -1;
      for (int i = k - 1; i >= 0; --i) {
        if (scratch[i] == 0x0D) {
          lastCr = i;
          break;
        }
      }
      if (lastCr < 0) {
        AppendLine(scratch, k);
        continue;
      }
      // For "AB\rCD" the last CR is at index 2: three bytes are delivered as "AB\r". "CD" is
      // appended after Deliver, which would otherwise wipe it, and waits for the next CR.
      AppendLine(scratch, lastCr + 1);
      Deliver();
      AppendLine(scratch + lastCr + 1, k - lastCr - 1);
    } else {
      int lastText = -1;
      for (int i = k - 1; i >= 0; --i) {
        if (scratch[i] != 0x0D) {
          lastText = i;
          break;
        }
      }
      if (lastText < 0) {  // only CR bytes: all held back
        AppendLine(scratch, k);
        continue;
      }
      // This rule delivers up to the last byte that is not CR. "AB\r" delivers "AB" and holds the
      // CR back, so it leads the next delivery.
      AppendLine(scratch, lastText + 1);
      Deliver();
      AppendLine(scratch + lastText + 1, k - lastText - 1);
    }
  }
}

bool CComportClass::WriteWithRetry(const BYTE* bytes, int count) {
  const uint64_t start = platform::NowMs();
  for (;;) {
    int r = m_port.Write(bytes, count);
    // Only -1 is worth another try. Any other result ends the wait, and success then depends on
    // the port still being open.
    if (r != -1) return m_port.IsOpen();
    // The limit is tested before the pause, so with 2 s pauses the caller can be blocked for
    // slightly more than 30 s.
    if (platform::NowMs() - start > kRetryLimitMs) return false;
    platform::SleepMs(kRetryPauseMs);
  }
}

bool CComportClass::SendText(const CString& text, int hexFlag, int lineEnd) {
  if (!m_port.IsOpen()) return false;
  const int length = text.GetLength();
  int pos = 0;
  int remaining = length;
  // The loops below leave at most 768 characters, so the rest, a terminating zero and the CR LF
  // pair all fit.
  BYTE last[1536 + 2];
  int lastCount = 0;
  if (hexFlag != 1) {
    BYTE piece[kChunk];
    // A text of 2000 characters goes out as 768 + 768 here, and the remaining 464 go into last,
    // where the line end can join them.
    while (remaining > kChunk) {
      for (int i = 0; i < kChunk; ++i) piece[i] = static_cast<BYTE>(text[pos + i] & 0xFF);
      // A piece that cannot be queued ends the command: what follows would not make sense to
      // the device without it.
      if (!WriteWithRetry(piece, kChunk)) return false;
      pos += kChunk;
      remaining -= kChunk;
    }
    for (int i = 0; i < remaining; ++i) last[i] = static_cast<BYTE>(text[pos + i] & 0xFF);
    lastCount = remaining;
  } else {
    BYTE piece[kChunk + 1];
    while (remaining > kChunk) {
      std::string digits;
      int scanned = 0;
      while (pos + scanned < length) {
        // A piece ends only on an even digit count, so the two digits of a byte are never split
        // between pieces. The scan may therefore run past 768 characters.
        if (scanned >= kChunk && digits.size() % 2 == 0) break;
        wchar_t c = text[pos + scanned];
        ++scanned;
        if (is_hex(c)) digits.push_back(static_cast<char>(c));
      }
      int count = 0;
      if (HexTextToBytes(digits.c_str(), piece, &count) != 0) return false;
      if (!WriteWithRetry(piece, count)) return false;
      pos += scanned;
      remaining -= scanned;
    }
    const std::string rest = to_hex_input(text, pos, remaining);
    if (HexTextToBytes(rest.c_str(), last, &lastCount) != 0) return false;
  }
  if (lineEnd == 1) {
    last[lastCount++] = 0x0D;
    last[lastCount++] = 0x0A;
  }
  return WriteWithRetry(last, lastCount);
}

// Needs room for 3 * count + 1 characters and returns the end of the text, not its start, so calls
// can be chained. The bytes 0A FF become "0A FF ", with a trailing space.
char* CComportClass::BytesToHexText(const BYTE* bytes, int count, char* out) {
  char* p = out;
  *p = 0;
  for (int i = 0; i < count; ++i) {
    std::snprintf(p, 4, "%02X ", bytes[i]);
    p += 3;
  }
  return p;
}

// Returns 0 on success, -2 for a foreign character and -3 for an odd number of digits; count stays
// 0 on failure. Spaces and line ends are skipped even inside a pair, so "3 F" gives 3 * 16 + 15 =
// 63. The output needs one byte more than the count for the closing zero.
int CComportClass::HexTextToBytes(const char* text, BYTE* out, int* count) {
  *count = 0;
  if (!text || !*text) {
    out[0] = 0;
    return 0;
  }
  std::string digits;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (!is_hex(static_cast<unsigned char>(c))) return -2;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return -3;
  const int n = static_cast<int>(digits.size() / 2);
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<BYTE>(hex_value(digits[2 * static_cast<size_t>(i)]) * 16 +
                               hex_value(digits[2 * static_cast<size_t>(i) + 1]));
  out[n] = 0;
  *count = n;
  return 0;
}
