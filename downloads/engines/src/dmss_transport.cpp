// CDmssDownloader: the frame (flags, escapes, CRC-16/X.25), the dispatch to the two port kinds,
// the reply readers and the exchanges.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/winformat.h"

namespace {

// Talks to a device in byte frames over one of two serial port kinds, chosen by m_nCommType: 0 for
// the synchronous port, 1 for the threaded one. An exchange clears the receive buffer, writes a
// ready-made request, then polls READ_BYTE until a reader finds a framed reply with a good
// checksum, or a byte pattern, resending until the total time is up. Both port kinds have their
// own readers, because bytes are taken out of them differently. The loops watch m_nStop, and
// failures leave their words in m_strLastError.
constexpr BYTE kFlag = 0x7E;
constexpr BYTE kEscape = 0x7D;

// The standard table of the PPP frame check sequence (reflected polynomial 0x8408).
struct Crc16Table {
  // Entry i is the remainder of byte i after eight shifts to the right, so the checksum needs one
  // lookup per byte. For example, t[1] is 0x1189.
  WORD t[256];
  Crc16Table() {
    for (int i = 0; i < 256; ++i) {
      WORD c = static_cast<WORD>(i);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<WORD>((c >> 1) ^ 0x8408) : static_cast<WORD>(c >> 1);
      t[i] = c;
    }
  }
};
const Crc16Table kCrcTable;

void Box(const CString& text) { AfxMessageBox(text, MB_OK); }

}  // namespace

CDmssDownloader::CDmssDownloader() {
  m_Util.PKT_BUFF_INIT(m_TxBuff);
  m_Util.PKT_BUFF_INIT(m_RxBuff);
  m_Util.PKT_BUFF_INIT(m_HexData.data);
  m_Util.PKT_BUFF_INIT(m_MbnData.data);
  // The order is the index into m_Images: DBL is 0 and AMSS is 3.
  static const wchar_t* const kImageNames[4] = {L"DBL", L"FSBL", L"OSBL", L"AMSS"};
  for (int i = 0; i < 4; ++i) m_Images[i].name = kImageNames[i];
}

CDmssDownloader::~CDmssDownloader() {
  EXIT_LIB();
  Qmsl_Release();
  // Closes the port that m_nCommType names at this moment, before the packet buffers are freed.
  COM_PORT_CLOSE();
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_FREE(m_RxBuff);
  m_Util.PKT_BUFF_FREE(m_HexData.data);
  m_Util.PKT_BUFF_FREE(m_MbnData.data);
}

// Also replaces m_strLastError, so a stop seen here hides an earlier error text.
bool CDmssDownloader::Stopped() {
  if (m_nStop.load() > 0) {
    m_strLastError = L"Operation has been stopped!";
    return true;
  }
  return false;
}

bool CDmssDownloader::Elapsed(uint64_t startMs, int seconds) const {
  // The difference is taken as signed, so a clock that steps back gives a negative time that
  // counts as not elapsed, instead of a huge one. Zero seconds have elapsed at once.
  int64_t passed = static_cast<int64_t>(platform::NowMs() - startMs);
  return passed >= static_cast<int64_t>(seconds) * 1000;
}

// Returns false in every case, so that a caller can store the text and leave in one statement.
bool CDmssDownloader::Fail(const CString& text) {
  m_strLastError = text;
  return false;
}

bool CDmssDownloader::Failf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  m_strLastError = CString(platform::VFormatW(format, args));
  va_end(args);
  return false;
}

// ---- messages to the owner window

void CDmssDownloader::Send_Status_Text(const CString& text) {
  // The window gets a bare pointer into this local copy. It is good only until SendMessage
  // returns, so a receiver that needs the text later must copy it.
  CString copy = text;
  SendMessage(m_hOwner, WM_DL_STATUS_TEXT, reinterpret_cast<WPARAM>(copy.GetString()), m_nPortIndex);
}

void CDmssDownloader::Send_Progress(double fraction) {
  // The fraction travels as whole thousandths, cut and not rounded: 0.2567 is sent as 256.
  SendMessage(m_hOwner, WM_DL_PROGRESS, static_cast<WPARAM>(static_cast<int>(fraction * 1000)), m_nPortIndex);
}

// ---- framing

WORD CDmssDownloader::Calc_Crc16(const BYTE* bytes, int n, bool escaped) {
  // The start value 0xFFFF and the final complement belong to the CRC; the text "123456789" gives
  // 0x906E. An empty input gives 0 without entering the loop.
  if (n < 1) return 0;
  WORD crc = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    BYTE b = bytes[i];
    // The checksum covers the plain bytes, so with escaped set the pair 7D 5E counts as the single
    // byte 7E. A 7D at the very end has no partner and is counted as it stands.
    if (escaped && b == kEscape && i + 1 < n) b = bytes[++i] ^ 0x20;
    crc = static_cast<WORD>((crc >> 8) ^ kCrcTable.t[(crc ^ b) & 0xFF]);
  }
  return static_cast<WORD>(~crc);
}

bool CDmssDownloader::Add_Pkt_Byte(PKT_BUFF& buffer, BYTE b, bool escape) {
  // Inside a frame 7E becomes 7D 5E and 7D becomes 7D 5D, so a bare 7E can only be a frame's end
  // or start. Pass escape as false for the delimiting flags themselves.
  if (escape && (b == kFlag || b == kEscape)) {
    BYTE two[2] = {kEscape, static_cast<BYTE>(b ^ 0x20)};
    return m_Util.PKT_BUFF_ADD_DATA(buffer, two, 2);
  }
  return m_Util.PKT_BUFF_ADD_DATA(buffer, &b, 1);
}

bool CDmssDownloader::Remove_Pkt_Escape(const BYTE* bytes, int n, PKT_BUFF& out) {
  // Skips one leading flag; the next flag ends the frame, and what follows it is ignored. Bytes
  // are appended to out, so the caller empties it first.
  int i = (n > 0 && bytes[0] == kFlag) ? 1 : 0;
  for (; i < n && bytes[i] != kFlag; ++i) {
    BYTE b = bytes[i];
    if (b == kEscape && i + 1 < n) b = bytes[++i] ^ 0x20;
    if (!m_Util.PKT_BUFF_ADD_DATA(out, &b, 1)) return false;
  }
  return true;
}

WORD CDmssDownloader::Take_Pkt_Crc(PKT_BUFF& buffer) {
  if (buffer.ucp_Buff == nullptr || buffer.Data_Length < 2) return 0;
  DWORD n = buffer.Data_Length;
  // The checksum is sent low byte first: a tail of 6A D3 reads as 0xD36A. The two bytes are then
  // cut off, leaving just what the checksum covers. A buffer with fewer than two bytes is left as
  // it is and gives 0.
  WORD crc = static_cast<WORD>(buffer.ucp_Buff[n - 2] | (buffer.ucp_Buff[n - 1] << 8));
  buffer.ucp_Buff[n - 2] = 0;
  buffer.ucp_Buff[n - 1] = 0;
  buffer.Data_Length = n - 2;
  return crc;
}

// ---- port dispatch

bool CDmssDownloader::COM_PORT_OPEN() {
  switch (m_nCommType) {
    case 0: return m_SyncPort.Open(100);
    case 1: return m_ThrPort.Open();
    default:
      Box(L"FAIL, Comm type error! [COM_PORT_OPEN]");
      return Fail(L"FAIL, Comm type error! [COM_PORT_OPEN]");
  }
}

void CDmssDownloader::COM_PORT_CLOSE() {
  // Goes by the current m_nCommType, so the type must not change between opening and closing, or
  // the port that was opened stays open.
  switch (m_nCommType) {
    case 0: m_SyncPort.Close(); break;
    case 1: m_ThrPort.Close(); break;
    default: break;
  }
}

CString CDmssDownloader::Get_Com_Port_Error() {
  switch (m_nCommType) {
    case 0: return m_SyncPort.m_strError;
    case 1: return m_ThrPort.GetLastErrorText();
    default: return L"FAIL, Comm type error!";
  }
}

bool CDmssDownloader::WRITE_MULTI_BYTE(const BYTE* bytes, int n) {
  switch (m_nCommType) {
    case 0: return m_SyncPort.WriteBytes(bytes, static_cast<DWORD>(n));
    case 1: return m_ThrPort.WriteDirect(bytes, static_cast<DWORD>(n));
    default:
      Box(L"FAIL, Comm type error! [WRITE_MULTI_BYTE]");
      return Fail(L"FAIL, Comm type error! [WRITE_MULTI_BYTE]");
  }
}

bool CDmssDownloader::READ_BYTE(BYTE** bytes, int* count) {
  // Only shows what the port holds; the readers take bytes out in a separate step. They ignore the
  // result and test the pointer and count, since the threaded port reports true even with nothing
  // received.
  switch (m_nCommType) {
    case 0: {
      BYTE* p = nullptr;
      DWORD n = 0;
      bool ok = m_SyncPort.ReadRxBuffer(p, n);
      *bytes = p;
      *count = static_cast<int>(n);
      return ok;
    }
    case 1:
      *bytes = m_ThrPort.recvBuffer.data;
      *count = static_cast<int>(m_ThrPort.GetRxCount());
      return true;
    default:
      Box(L"FAIL, Comm type error! [READ_BYTE]");
      *bytes = nullptr;
      *count = 0;
      return Fail(L"FAIL, Comm type error! [READ_BYTE]");
  }
}

void CDmssDownloader::Clear_Com_Rx_Buffer() {
  switch (m_nCommType) {
    case 0: m_SyncPort.ClearRx(); break;
    case 1: m_ThrPort.ClearRxBuffer(); break;
    default: m_strLastError = L"ERROR, Clear_Com_Rx_Buffer, Comm type error!"; break;
  }
}

bool CDmssDownloader::DEL_BYTE(int n) {
  switch (m_nCommType) {
    case 0: m_SyncPort.DropRx(static_cast<DWORD>(n)); return true;
    case 1: m_ThrPort.DropRx(n); return true;
    default:
      Box(L"FAIL, DEL_BYTE, Comm type error!");
      return false;
  }
}

bool CDmssDownloader::READ_PKT_RSP(const DmssRspRecord& rsp, PKT_BUFF& out, int seconds) {
  switch (m_nCommType) {
    case 0: return READ_PKT_RSP_SYNC(rsp, out, seconds);
    case 1: return READ_PKT_RSP_OVERLAPPED(rsp, out, seconds);
    default:
      Box(L"FAIL, Comm type error! [READ_PKT_RSP]");
      return Fail(L"FAIL, Comm type error! [READ_PKT_RSP]");
  }
}

bool CDmssDownloader::READ_PKT_RSP_V2(const DmssPatternRecord& pattern, int seconds) {
  switch (m_nCommType) {
    case 0: return READ_PKT_RSP_SYNC_V2(pattern, seconds);
    case 1: return READ_PKT_RSP_OVERLAPPED_V2(pattern, seconds);
    default:
      Box(L"FAIL, Comm type error! [READ_PKT_RSP_V2]");
      return Fail(L"FAIL, Comm type error! [READ_PKT_RSP_V2]");
  }
}

// ---- reply readers

namespace {

// Makes sure `out` can take `need` bytes (plus its spare byte) and empties it.
void Prepare_Out(CDownloadUtil& util, PKT_BUFF& out, DWORD need) {
  // A buffer that is too small is freed and made anew, at least 2048 bytes long: a need of 100
  // gives 2048, a need of 3000 gives 3008. The next line relies on PKT_BUFF_FREE leaving ucp_Buff
  // null.
  if (out.ucp_Buff != nullptr && out.Total_Size < need + 8) util.PKT_BUFF_FREE(out);
  if (out.ucp_Buff == nullptr) util.PKT_BUFF_CALLOC(out, std::max<DWORD>(need + 8, 2048));
  else util.PKT_BUFF_DEL_ALL(out);
}

}  // namespace

bool CDmssDownloader::READ_PKT_RSP_SYNC(const DmssRspRecord& rsp, PKT_BUFF& out, int seconds) {
  uint64_t start = platform::NowMs();
  // Stays -1 until a whole frame is taken, and serves only to choose between the two timeout
  // texts.
  int lastTaken = -1;
  int good = 0;
  for (;;) {
    if (Stopped()) return false;
    if (Elapsed(start, seconds))
      return Fail(lastTaken >= 0 ? L"FAIL, Rsp does not reply right data!" : L"FAIL, Rsp reply nothing!");
    BYTE* held = nullptr;
    int count = 0;
    READ_BYTE(&held, &count);
    if (count == 0 || held == nullptr) {
      platform::SleepMs(1);
      continue;
    }
    // minLength counts the raw bytes before the closing flag, with the checksum and any escapes
    // included.
    if (count < rsp.minLength) {
      platform::SleepMs(20);
      continue;
    }
    const BYTE* flag = static_cast<const BYTE*>(std::memchr(held, kFlag, static_cast<size_t>(count)));
    if (flag == nullptr) continue;
    int before = static_cast<int>(flag - held);
    // Too few bytes before the flag means an opening flag or a scrap, dropped together with its
    // flag. With minLength 3 and 7E 02 6A D3 7E held, the first flag has 0 bytes before it and one
    // byte goes; the next round finds 3 bytes before the flag and takes 4.
    if (before < rsp.minLength) {
      m_SyncPort.DropRx(static_cast<DWORD>(before + 1));
      continue;
    }
    int asked = before + 1;
    std::vector<BYTE> frame(static_cast<size_t>(asked) + 8, 0);
    // The frame is copied before DropRx, because held points at the port's own bytes.
    std::memcpy(frame.data(), held, static_cast<size_t>(asked));
    m_SyncPort.DropRx(static_cast<DWORD>(asked));
    lastTaken = asked;
    // Frames with another code are discarded and the wait goes on. The code is compared as
    // received, before escapes are removed.
    if (frame[0] != rsp.code) continue;
    // Empties out for each matching frame, so after several replies it holds the last one alone.
    Prepare_Out(m_Util, out, static_cast<DWORD>(asked));
    Remove_Pkt_Escape(frame.data(), asked, out);
    WORD got = Take_Pkt_Crc(out);
    // A wrong checksum ends this read at once, without waiting for another frame;
    // Send_Pkt_Wait_Rsp then sends the request again if time is left.
    if (Calc_Crc16(out.ucp_Buff, static_cast<int>(out.Data_Length), false) != got)
      return Fail(L"FAIL, The checksum of rsp-data is wrong!");
    if (++good >= rsp.count) return true;
  }
}

bool CDmssDownloader::READ_PKT_RSP_OVERLAPPED(const DmssRspRecord& rsp, PKT_BUFF& out, int seconds) {
  uint64_t start = platform::NowMs();
  int lastRead = -1;
  int good = 0;
  std::vector<BYTE> frame;
  for (;;) {
    if (Stopped()) return false;
    if (Elapsed(start, seconds))
      return Fail(lastRead >= 0 ? L"FAIL, Rsp does not reply right data!" : L"FAIL, Rsp reply nothing!");
    BYTE* held = nullptr;
    int count = 0;
    READ_BYTE(&held, &count);
    // One byte more than minLength is needed, because the closing flag must be there as well.
    if (count <= rsp.minLength || held == nullptr) {
      platform::SleepMs(15);
      continue;
    }
    const BYTE* flag = static_cast<const BYTE*>(std::memchr(held, kFlag, static_cast<size_t>(count)));
    if (flag == nullptr) continue;
    int before = static_cast<int>(flag - held);
    if (before < rsp.minLength) {
      std::vector<BYTE> discard(static_cast<size_t>(before) + 1);
      int got = m_ThrPort.Read(discard.data(), before + 1);
      // Dropped scraps count here too, so a lone flag followed by silence is reported as wrong
      // data, not as no reply.
      lastRead = got;
      if (got != before + 1) {
        Box(L"FAIL, READ_PKT_RSP_OVERLAPPED, Read bytes error 2!");
        return Fail(L"FAIL, READ_PKT_RSP_OVERLAPPED, Read bytes error 2!");
      }
      continue;
    }
    int asked = before + 1;
    frame.assign(static_cast<size_t>(asked) + 8, 0);
    int got = m_ThrPort.Read(frame.data(), asked);
    lastRead = got;
    // The bytes were already counted as held, so a short read is treated as a port error and ends
    // the wait.
    if (got != asked) {
      Box(L"FAIL, READ_PKT_RSP_OVERLAPPED, Read bytes error 1!");
      return Fail(L"FAIL, READ_PKT_RSP_OVERLAPPED, Read bytes error 1!");
    }
    if (frame[0] != rsp.code) continue;
    Prepare_Out(m_Util, out, static_cast<DWORD>(asked));
    Remove_Pkt_Escape(frame.data(), asked, out);
    WORD crc = Take_Pkt_Crc(out);
    if (Calc_Crc16(out.ucp_Buff, static_cast<int>(out.Data_Length), false) != crc)
      return Fail(L"FAIL, The checksum of rsp-data is wrong!");
    if (++good >= rsp.count) return true;
  }
}

namespace {

// Counts the matches of the pattern from `resume` on and moves `resume` behind the last one.
int Scan_Pattern(const BYTE* held, int count, const DmssPatternRecord& pattern, int& resume) {
  int matches = 0;
  // Starts behind the last match, not at the last byte looked at, so a pattern split between two
  // reads is still found. For AA BB with AA BB AA held, there is one match and resume is 2; once
  // BB arrives, the next scan finds the second. The pattern must have at least one byte, as i
  // moves on by its length.
  int i = resume;
  while (i + pattern.length <= count) {
    if (held[i] == pattern.bytes[0] && std::memcmp(held + i, pattern.bytes, static_cast<size_t>(pattern.length)) == 0) {
      ++matches;
      i += pattern.length;
      resume = i;
    } else {
      ++i;
    }
  }
  return matches;
}

}  // namespace

bool CDmssDownloader::READ_PKT_RSP_SYNC_V2(const DmssPatternRecord& pattern, int seconds) {
  uint64_t start = platform::NowMs();
  // Nothing is removed from the port here, so resume stays a valid position while the held bytes
  // only grow.
  int resume = 0, matches = 0, lastHeld = 0;
  for (;;) {
    if (Stopped()) return false;
    if (Elapsed(start, seconds))
      return Fail(lastHeld > 0 ? L"FAIL, Rsp does not reply right data!" : L"FAIL, Rsp reply nothing!");
    BYTE* held = nullptr;
    int count = 0;
    READ_BYTE(&held, &count);
    lastHeld = count;
    if (count == 0 || held == nullptr) {
      platform::SleepMs(1);
      continue;
    }
    // Without bytes behind resume there is nothing new to scan.
    if (count < pattern.length || count <= resume) {
      platform::SleepMs(count < pattern.length ? 20 : 1);
      continue;
    }
    matches += Scan_Pattern(held, count, pattern, resume);
    if (matches == pattern.count) return true;
    platform::SleepMs(1);
  }
}

bool CDmssDownloader::READ_PKT_RSP_OVERLAPPED_V2(const DmssPatternRecord& pattern, int seconds) {
  uint64_t start = platform::NowMs();
  int resume = 0, matches = 0, lastHeld = 0;
  for (;;) {
    if (Stopped()) return false;
    if (Elapsed(start, seconds))
      return Fail(lastHeld > 0 ? L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data!"
                               : L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp reply nothing!");
    BYTE* held = nullptr;
    int count = 0;
    READ_BYTE(&held, &count);
    lastHeld = count;
    // Same conditions as in the synchronous reader, with one pause length for all of them.
    if (count < pattern.length || held == nullptr || count <= resume) {
      platform::SleepMs(15);
      continue;
    }
    matches += Scan_Pattern(held, count, pattern, resume);
    if (matches == pattern.count) return true;
    platform::SleepMs(1);
  }
}

// ---- exchanges

bool CDmssDownloader::Send_Pkt_Wait_Rsp(PKT_BUFF& tx, const DmssRspRecord& rsp, PKT_BUFF& rx, int totalSeconds) {
  // Cleared once, before the first send only, so a late reply to an earlier try can still satisfy
  // a later one.
  Clear_Com_Rx_Buffer();
  m_strLastError.Empty();
  uint64_t start = platform::NowMs();
  for (;;) {
    if (Stopped()) return false;
    WRITE_MULTI_BYTE(tx.ucp_Buff, static_cast<int>(tx.Data_Length));
    // With a total of 0 seconds the packet goes out once and the call returns false without
    // reading.
    if (Elapsed(start, totalSeconds)) return false;
    // Each try waits up to 2 seconds, so the total can be overrun: with 5 seconds and a silent
    // device, sends happen at about 0, 2 and 4 seconds and the call ends at about 6.
    if (READ_PKT_RSP(rsp, rx, 2)) return true;
    // Reads the flag directly, which keeps the reader's error text.
    if (m_nStop.load() > 0) return false;
    if (Elapsed(start, totalSeconds)) return false;
  }
}

bool CDmssDownloader::Send_Pkt_Wait_Pattern(const BYTE* request, int n, const DmssPatternRecord& pattern, int totalSeconds) {
  Clear_Com_Rx_Buffer();
  m_strLastError.Empty();
  uint64_t start = platform::NowMs();
  for (;;) {
    if (Stopped()) return false;
    WRITE_MULTI_BYTE(request, n);
    // The time is checked only after the wait, so even a total of 0 gives one full try. Each new
    // try scans from the start of the held bytes again.
    if (READ_PKT_RSP_V2(pattern, 3)) return true;
    if (m_nStop.load() > 0) return false;
    if (Elapsed(start, totalSeconds)) return false;
  }
}

bool CDmssDownloader::Query_Rsp_Bytes(const BYTE* bytes, int n, BYTE** out, int* count, int seconds) {
  Clear_Com_Rx_Buffer();
  m_strLastError.Empty();
  WRITE_MULTI_BYTE(bytes, n);
  uint64_t start = platform::NowMs();
  int previous = 0;
  *out = nullptr;
  *count = 0;
  for (;;) {
    platform::SleepMs(50);
    if (Stopped()) return false;
    READ_BYTE(out, count);
    // The reply has no known length, so it counts as complete when two looks 50 ms apart show the
    // same nonzero count. Counts of 12, 20 and 20 end at the third look. The bytes stay in the
    // port, and out points to where READ_BYTE found them.
    if (*count != 0 && *count == previous) return true;
    previous = *count;
    if (Elapsed(start, seconds)) return Fail(L"FAIL, Query byte timeout");
  }
}

// ---- diagnostics

CString CDmssDownloader::Show_Hex_Bytes(const BYTE* bytes, int n) {
  CString text;
  for (int i = 0; i < n; ++i) {
    text.AppendFormat(L"%02X ", bytes[i]);
    // Breaks the line after every sixteenth byte.
    if ((i + 1) % 16 == 0) text += L"\r\n";
  }
  Box(text);
  return text;
}

CString CDmssDownloader::Show_Dword_Value(DWORD value) {
  // Shows the highest byte first: 0x0002A000 becomes "0x: 00 02 A0 00".
  CString text(platform::FormatW(L"0x: %02X %02X %02X %02X", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                                 value & 0xFF));
  Box(text);
  return text;
}

CString CDmssDownloader::Get_Printable_Text(const BYTE* bytes, int n) {
  CString text;
  // Bytes outside 32 to 125 are left out without a placeholder, so the text can be shorter than n.
  // The tilde, 126, is the frame flag's value and is left out too.
  for (int i = 0; i < n; ++i)
    if (bytes[i] >= 32 && bytes[i] <= 125) text += static_cast<wchar_t>(bytes[i]);
  return text;
}
