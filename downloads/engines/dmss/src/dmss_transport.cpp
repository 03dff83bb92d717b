// CDmssDownloader: the frame operations (hdlc.h), the port operations over the download link,
// the reply readers and the exchanges.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/dmss_downloader.h"
#include "engines/hdlc.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/winformat.h"

namespace {

void Box(const CString& text) { AfxMessageBox(text, MB_OK); }

// A wait for bytes is cut into slices no longer than this, so that a stop request is seen.
constexpr int kWaitSliceMs = 50;

}  // namespace

// The texts of the readers, which name the port class of the comm type.
struct CDmssDownloader::ReaderTexts {
  const wchar_t* frameNothing;
  const wchar_t* frameWrong;
  const wchar_t* patternNothing;
  const wchar_t* patternWrong;
  const wchar_t* takeFrameError;    // format: taken, asked; null: a take is never short
  const wchar_t* takeDiscardError;  // null: a take is never short
  bool discardCountsAsTaken;        // a discarded piece counts for the frame reader's expiry text
};

namespace {

const wchar_t kNothing[] = L"FAIL, Rsp reply nothing!";
const wchar_t kWrong[] = L"FAIL, Rsp does not reply right data!";

}  // namespace

CDmssDownloader::CDmssDownloader() {
  m_Util.PKT_BUFF_INIT(m_TxBuff);
  m_Util.PKT_BUFF_INIT(m_RxBuff);
  m_Util.PKT_BUFF_INIT(m_HexData.data);
  m_Util.PKT_BUFF_INIT(m_MbnData.data);
  static const wchar_t* const kImageNames[4] = {L"DBL", L"FSBL", L"OSBL", L"AMSS"};
  for (int i = 0; i < 4; ++i) m_Images[i].name = kImageNames[i];
}

CDmssDownloader::~CDmssDownloader() {
  EXIT_LIB();
  Qmsl_Release();
  COM_PORT_CLOSE();
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_FREE(m_RxBuff);
  m_Util.PKT_BUFF_FREE(m_HexData.data);
  m_Util.PKT_BUFF_FREE(m_MbnData.data);
}

// ---- messages to the owner window

void CDmssDownloader::Send_Status_Text(const CString& text) { m_Run.Status(text); }

void CDmssDownloader::Send_Progress(double fraction) { m_Run.Progress(fraction); }

// ---- framing

WORD CDmssDownloader::Calc_Crc16(const BYTE* bytes, int n, bool escaped) { return hdlc::Crc16(bytes, n, escaped); }

bool CDmssDownloader::Add_Pkt_Byte(PKT_BUFF& buffer, BYTE b, bool escape) {
  return hdlc::AppendByte(m_Util, buffer, b, escape);
}

bool CDmssDownloader::Remove_Pkt_Escape(const BYTE* bytes, int n, PKT_BUFF& out) {
  return hdlc::Unescape(m_Util, bytes, n, out);
}

WORD CDmssDownloader::Take_Pkt_Crc(PKT_BUFF& buffer) { return hdlc::TakeCrc(buffer); }

// ---- the link

const CDmssDownloader::ReaderTexts& CDmssDownloader::Texts_Of(int commType) {
  static const ReaderTexts kSync{kNothing, kWrong, kNothing, kWrong,
                                 L"ERROR, READ_PKT_RSP_SYNC, PKT_BUFF_EXTRACT_DATA, Rep_Byte = %d, i = %d;", nullptr, false};
  static const ReaderTexts kThreaded{kNothing,
                                     kWrong,
                                     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp reply nothing!",
                                     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data!",
                                     L"FAIL, READ_PKT_RSP_OVERLAPPED, Read bytes error 1!",
                                     L"FAIL, READ_PKT_RSP_OVERLAPPED, Read bytes error 2!",
                                     true};
  return commType == 0 ? kSync : kThreaded;
}

CDownloadLink* CDmssDownloader::Link() {
  if (m_nLinkType != m_nCommType && !(m_pLink && m_pLink->IsOpen())) {
    m_pLink = MakeSerialLink(m_nCommType);
    m_nLinkType = m_nCommType;
    m_pTexts = &Texts_Of(m_nCommType);
  }
  return m_pLink.get();
}

void CDmssDownloader::Use_Link(std::unique_ptr<CDownloadLink> link, int commType) {
  m_nCommType = commType;
  m_nLinkType = commType;
  m_pTexts = &Texts_Of(commType);
  m_pLink = std::move(link);
}

void CDmssDownloader::Wait_Rx(int count, uint64_t start, int seconds) {
  int left = CRunFrame::LeftMs(start, seconds);
  if (left > 0) m_pLink->WaitHeld(count, std::min(left, kWaitSliceMs));
}

void CDmssDownloader::Wait_For_More(int ms) {
  CDownloadLink* link = Link();
  if (link == nullptr) {
    m_Run.Pause(static_cast<uint64_t>(ms));
    return;
  }
  BYTE* held = nullptr;
  int count = 0;
  link->Held(&held, &count);
  link->WaitHeld(count + 1, ms);
}

CDownloadLink* CDmssDownloader::Link_Or_Fail(const wchar_t* failure) {
  CDownloadLink* link = Link();
  if (link == nullptr) {
    Box(failure);
    m_Run.Fail(failure);
  }
  return link;
}

bool CDmssDownloader::COM_PORT_OPEN() {
  CDownloadLink* link = Link_Or_Fail(L"FAIL, Comm type error! [COM_PORT_OPEN]");
  return link && link->Open(m_nLinkPort, m_nLinkBaud);
}

void CDmssDownloader::COM_PORT_CLOSE() {
  if (m_pLink) m_pLink->Close();
}

CString CDmssDownloader::Get_Com_Port_Error() {
  CDownloadLink* link = Link();
  return link ? link->Error() : CString(L"FAIL, Comm type error!");
}

bool CDmssDownloader::WRITE_MULTI_BYTE(const BYTE* bytes, int n) {
  CDownloadLink* link = Link_Or_Fail(L"FAIL, Comm type error! [WRITE_MULTI_BYTE]");
  return link && link->Write(bytes, n);
}

bool CDmssDownloader::Write_Or_Fail(const BYTE* bytes, int n) {
  if (WRITE_MULTI_BYTE(bytes, n)) return true;
  // A port that cannot take the request fails the exchange with its write failure, not with
  // the time-out of a reply that could never come. Without a link WRITE_MULTI_BYTE has failed.
  if (Link() != nullptr) m_Run.Fail(Get_Com_Port_Error());
  return false;
}

bool CDmssDownloader::READ_BYTE(BYTE** bytes, int* count) {
  *bytes = nullptr;
  *count = 0;
  CDownloadLink* link = Link_Or_Fail(L"FAIL, Comm type error! [READ_BYTE]");
  return link && link->Held(bytes, count);
}

void CDmssDownloader::Clear_Com_Rx_Buffer() {
  if (CDownloadLink* link = Link()) link->Clear();
  else m_strLastError = L"ERROR, Clear_Com_Rx_Buffer, Comm type error!";
}

bool CDmssDownloader::DEL_BYTE(int n) {
  CDownloadLink* link = Link();
  if (link == nullptr) {
    Box(L"FAIL, DEL_BYTE, Comm type error!");
    return false;
  }
  link->Drop(n);
  return true;
}

// ---- reply readers

namespace {

// Makes sure `out` can take `need` bytes (plus its spare byte) and empties it.
void Prepare_Out(CDownloadUtil& util, PKT_BUFF& out, DWORD need) {
  if (out.ucp_Buff != nullptr && out.Total_Size < need + 8) util.PKT_BUFF_FREE(out);
  if (out.ucp_Buff == nullptr) util.PKT_BUFF_CALLOC(out, std::max<DWORD>(need + 8, 2048));
  else util.PKT_BUFF_DEL_ALL(out);
}

// Counts the matches of the pattern from `resume` on and moves `resume` behind the last one.
int Scan_Pattern(const BYTE* held, int count, const DmssPatternRecord& pattern, int& resume) {
  int matches = 0;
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

// Scan_Pattern for replies that answer frames in order: at most `limit` matches; a byte that
// cannot start a reply is skipped, and a whole frame other than the pattern stops the count for
// good (`refused`). A reply not yet complete waits for its bytes.
int Scan_In_Order(const BYTE* held, int count, const DmssPatternRecord& pattern, int limit, int& resume, bool& refused) {
  int matches = 0;
  int i = resume;
  while (matches < limit && i < count) {
    if (i + pattern.length <= count && std::memcmp(held + i, pattern.bytes, static_cast<size_t>(pattern.length)) == 0) {
      ++matches;
      i += pattern.length;
      resume = i;
      continue;
    }
    if (held[i] == hdlc::kFlag && i + 1 < count && held[i + 1] != hdlc::kFlag) {
      if (std::memchr(held + i + 1, hdlc::kFlag, static_cast<size_t>(count - i - 1)) == nullptr) break;
      refused = true;
      break;
    }
    if (held[i] == hdlc::kFlag && i + 1 == count) break;
    resume = ++i;
  }
  return matches;
}

}  // namespace

bool CDmssDownloader::READ_PKT_RSP(const DmssRspRecord& rsp, PKT_BUFF& out, int seconds) {
  CDownloadLink* link = Link_Or_Fail(L"FAIL, Comm type error! [READ_PKT_RSP]");
  if (link == nullptr) return false;
  const ReaderTexts& texts = *m_pTexts;
  uint64_t start = CRunFrame::Now();
  int lastTaken = -1;
  int good = 0;
  std::vector<BYTE> frame;
  for (;;) {
    if (m_Run.Stopped()) return false;
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Fail(lastTaken >= 0 ? texts.frameWrong : texts.frameNothing);
    BYTE* held = nullptr;
    int count = 0;
    link->Held(&held, &count);
    // A frame has at least the minimum length in front of its closing flag.
    if (count <= rsp.minLength || held == nullptr) {
      Wait_Rx(rsp.minLength + 1, start, seconds);
      continue;
    }
    const BYTE* flag = static_cast<const BYTE*>(std::memchr(held, hdlc::kFlag, static_cast<size_t>(count)));
    if (flag == nullptr) {
      Wait_Rx(count + 1, start, seconds);
      continue;
    }
    int before = static_cast<int>(flag - held);
    if (before < rsp.minLength) {
      // A leading flag, or noise: dropped with the flag.
      frame.assign(static_cast<size_t>(before) + 1, 0);
      int got = link->Take(frame.data(), before + 1);
      if (texts.discardCountsAsTaken) lastTaken = got;
      if (got != before + 1 && texts.takeDiscardError) {
        Box(texts.takeDiscardError);
        return m_Run.Fail(texts.takeDiscardError);
      }
      continue;
    }
    int asked = before + 1;
    frame.assign(static_cast<size_t>(asked) + 8, 0);
    int got = link->Take(frame.data(), asked);
    lastTaken = got;
    if (got != asked && texts.takeFrameError) {
      m_Run.Failf(texts.takeFrameError, got, asked);
      Box(m_strLastError);
      return false;
    }
    if (frame[0] != rsp.code) continue;
    Prepare_Out(m_Util, out, static_cast<DWORD>(asked));
    Remove_Pkt_Escape(frame.data(), asked, out);
    WORD crc = Take_Pkt_Crc(out);
    if (Calc_Crc16(out.ucp_Buff, static_cast<int>(out.Data_Length), false) != crc)
      return m_Run.Fail(L"FAIL, The checksum of rsp-data is wrong!");
    if (++good >= rsp.count) return true;
  }
}

bool CDmssDownloader::READ_PKT_RSP_V2(const DmssPatternRecord& pattern, int seconds) {
  return Read_Pattern(pattern, seconds, false);
}

bool CDmssDownloader::Read_Pattern(const DmssPatternRecord& pattern, int seconds, bool inOrder) {
  CDownloadLink* link = Link_Or_Fail(L"FAIL, Comm type error! [READ_PKT_RSP_V2]");
  if (link == nullptr) return false;
  const ReaderTexts& texts = *m_pTexts;
  uint64_t start = CRunFrame::Now();
  int resume = 0, matches = 0, lastHeld = 0;
  bool refused = false;  // in order: another reply came where the pattern was due
  for (;;) {
    if (m_Run.Stopped()) return false;
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Fail(lastHeld > 0 ? texts.patternWrong : texts.patternNothing);
    BYTE* held = nullptr;
    int count = 0;
    link->Held(&held, &count);
    lastHeld = count;
    // The bytes stay held; those after the last match are scanned as they come.
    if (count < pattern.length || held == nullptr || count <= resume) {
      Wait_Rx(std::max(pattern.length, resume + 1), start, seconds);
      continue;
    }
    if (!inOrder) {
      matches += Scan_Pattern(held, count, pattern, resume);
    } else if (!refused) {
      matches += Scan_In_Order(held, count, pattern, pattern.count - matches, resume, refused);
      if (matches == pattern.count) {
        link->Drop(resume);
        return true;
      }
    }
    if (matches == pattern.count) return true;
    Wait_Rx(count + 1, start, seconds);
  }
}

// ---- exchanges

bool CDmssDownloader::Send_Pkt_Wait_Rsp(PKT_BUFF& tx, const DmssRspRecord& rsp, PKT_BUFF& rx, int totalSeconds) {
  Clear_Com_Rx_Buffer();
  m_strLastError.Empty();
  uint64_t start = CRunFrame::Now();
  for (;;) {
    if (m_Run.Stopped()) return false;
    if (!Write_Or_Fail(tx.ucp_Buff, static_cast<int>(tx.Data_Length))) return false;
    if (CRunFrame::Elapsed(start, totalSeconds)) return false;
    if (READ_PKT_RSP(rsp, rx, 2)) return true;
    if (m_Run.StopRequested()) return false;
    if (CRunFrame::Elapsed(start, totalSeconds)) return false;
  }
}

bool CDmssDownloader::Send_Pkt_Wait_Pattern(const BYTE* request, int n, const DmssPatternRecord& pattern, int totalSeconds) {
  Clear_Com_Rx_Buffer();
  m_strLastError.Empty();
  uint64_t start = CRunFrame::Now();
  for (;;) {
    if (m_Run.Stopped()) return false;
    if (!Write_Or_Fail(request, n)) return false;
    if (READ_PKT_RSP_V2(pattern, 3)) return true;
    if (m_Run.StopRequested()) return false;
    if (CRunFrame::Elapsed(start, totalSeconds)) return false;
  }
}

// The reply is taken as whole once it has stopped growing: 50 ms without a new byte.
bool CDmssDownloader::Query_Rsp_Bytes(const BYTE* bytes, int n, BYTE** out, int* count, int seconds) {
  Clear_Com_Rx_Buffer();
  m_strLastError.Empty();
  *out = nullptr;
  *count = 0;
  if (!Write_Or_Fail(bytes, n)) return false;
  uint64_t start = CRunFrame::Now();
  int previous = 0;
  CDownloadLink* link = Link();
  for (;;) {
    if (link != nullptr) {
      if (previous == 0) {
        int left = CRunFrame::LeftMs(start, seconds);
        link->WaitHeld(1, std::max(1, std::min(left, kWaitSliceMs)));
      } else {
        link->WaitHeld(previous + 1, 50);
      }
    } else {
      m_Run.Pause(50);
    }
    if (m_Run.Stopped()) return false;
    READ_BYTE(out, count);
    if (*count != 0 && *count == previous) return true;
    previous = *count;
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Fail(L"FAIL, Query byte timeout");
  }
}

// ---- diagnostics

CString CDmssDownloader::Show_Hex_Bytes(const BYTE* bytes, int n) {
  CString text;
  for (int i = 0; i < n; ++i) {
    text.AppendFormat(L"%02X ", bytes[i]);
    if ((i + 1) % 16 == 0) text += L"\r\n";
  }
  Box(text);
  return text;
}

CString CDmssDownloader::Show_Dword_Value(DWORD value) {
  CString text(platform::FormatW(L"0x: %02X %02X %02X %02X", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                                 value & 0xFF));
  Box(text);
  return text;
}

CString CDmssDownloader::Get_Printable_Text(const BYTE* bytes, int n) {
  CString text;
  for (int i = 0; i < n; ++i)
    if (bytes[i] >= 32 && bytes[i] <= 125) text += static_cast<wchar_t>(bytes[i]);
  return text;
}
