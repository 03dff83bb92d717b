// CDmssDownloader: the DMSS and streaming download requests, the probes and the window senders.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/dmss_downloader.h"
#include "engines/hdlc.h"
#include "platform/clock.h"
#include "platform/winformat.h"

namespace {

// Turns the steps of a download into request frames, sends them and judges the replies, for the
// DMSS commands and for the streaming ones. The builders put one frame into m_TxBuff and free what
// it held, so a frame must be sent before the next is built. The window senders cut a DmssWindow
// into frames and move its data and address along; hex writes may leave ACKs owed in
// m_nWriteAcksOwed, while stream writes settle theirs before returning. A streaming request that
// waits for a packet expects the code one above its own, such as 0x18 for 0x17.
const BYTE kDiagSwitch[] = {0x3A, 0xA1, 0x6E, 0x7E};
// Ready-made frame: flag, the one-byte command 0x06, its two CRC bytes, flag. It is sent as it
// stands, without Build_Simple_Pkt.
const BYTE kNop[] = {0x7E, 0x06, 0x4E, 0x95, 0x7E};
const BYTE kAck[] = {0x7E, 0x02, 0x6A, 0xD3, 0x7E};
const BYTE kHwInfo[] = {0x7E, 0x07, 0xC7, 0x84, 0x7E};
const BYTE kUnknownCommand[] = {0x13, 0x0C, 0xD2, 0x7A, 0x7E};
// Exactly 32 characters before the closing NUL, which is the length that the hello request copies.
const char kHostMagic[] = "QCOM fast download protocol host";

// The caller must keep n within the record's byte array, since the copy is not bounded here. A
// count above 1 asks for that many occurrences, as Collect_Write_Acks does for a run of ACKs.
DmssPatternRecord Pattern(const BYTE* bytes, int n, int count = 1, int seconds = 3) {
  DmssPatternRecord p;
  std::memcpy(p.bytes, bytes, static_cast<size_t>(n));
  p.length = n;
  p.count = count;
  p.seconds = seconds;
  return p;
}

DmssRspRecord Rsp(BYTE code, int minLength, int count = 1) {
  DmssRspRecord r;
  r.code = code;
  r.minLength = minLength;
  r.count = count;
  return r;
}

}  // namespace

// ---- builders

void CDmssDownloader::Build_Simple_Pkt(const BYTE* body, int n, int capacity) {
  // The result of AppendFrame is not looked at, so the capacity must cover the worst case. A
  // one-byte body passes 8: body and two CRC bytes, each doubled by escaping, make 6, and two
  // flags make 8.
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_CALLOC(m_TxBuff, static_cast<DWORD>(capacity));
  hdlc::AppendFrame(m_TxBuff, body, n, nullptr, 0);
}

// Takes the next frame off the front of the window. The header holds 0x0F, then address and length
// with the high byte first: 256 bytes for 0x00801000 give 0F 00 80 10 00 01 00. maxPerFrame must
// fit the 16-bit length field.
bool CDmssDownloader::Build_Write32_Pkt(DmssWindow& window, int maxPerFrame) {
  WORD n = static_cast<WORD>(std::min<DWORD>(window.data.Data_Length, static_cast<DWORD>(maxPerFrame)));
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_CALLOC(m_TxBuff, hdlc::FrameCapacity(7 + n));
  DWORD a = window.address;
  BYTE head[7] = {0x0F, static_cast<BYTE>(a >> 24), static_cast<BYTE>(a >> 16), static_cast<BYTE>(a >> 8),
                  static_cast<BYTE>(a), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n)};
  if (!hdlc::AppendFrame(m_TxBuff, head, 7, window.data.ucp_Buff, n)) {
    m_Util.PKT_BUFF_FREE(m_TxBuff);
    return m_Run.Fail(L"FAIL, The length of dmss write 32bit pkt data is bigger than buff size!");
  }
  // The window moves on only after the frame is built, so a failed build leaves data and address
  // as they were. Both must move by the same n, or the next frame would write its bytes to the
  // wrong place.
  m_Util.PKT_BUFF_DEL_DATA(window.data, n);
  window.address += n;
  return true;
}

// Works like Build_Write32_Pkt, but the address goes low byte first and no length is sent:
// 0x00012000 gives 07 00 20 01 00, and the data runs to the end of the frame.
bool CDmssDownloader::Build_Stream_Write_Pkt(DmssWindow& window, int maxPerFrame) {
  WORD n = static_cast<WORD>(std::min<DWORD>(window.data.Data_Length, static_cast<DWORD>(maxPerFrame)));
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_CALLOC(m_TxBuff, hdlc::FrameCapacity(5 + n));
  DWORD a = window.address;
  BYTE head[5] = {0x07, static_cast<BYTE>(a), static_cast<BYTE>(a >> 8), static_cast<BYTE>(a >> 16),
                  static_cast<BYTE>(a >> 24)};
  if (!hdlc::AppendFrame(m_TxBuff, head, 5, window.data.ucp_Buff, n)) {
    m_Util.PKT_BUFF_FREE(m_TxBuff);
    return m_Run.Fail(L"FAIL, The length of stream write pkt data is bigger than buff size!");
  }
  m_Util.PKT_BUFF_DEL_DATA(window.data, n);
  window.address += n;
  return true;
}

// Puts the whole table into one frame, since there is no window here to carry a remainder over.
bool CDmssDownloader::Build_Partition_Pkt(const BYTE* bytes, int n) {
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_CALLOC(m_TxBuff, hdlc::FrameCapacity(2 + n));
  BYTE head[2] = {0x19, 0x00};
  if (!hdlc::AppendFrame(m_TxBuff, head, 2, bytes, n)) {
    m_Util.PKT_BUFF_FREE(m_TxBuff);
    return m_Run.Fail(L"FAIL, The length of partition pkt data is bigger than buff size!");
  }
  return true;
}

// ---- probes and the switch into download mode

bool CDmssDownloader::Hold_Contains(const char* text, BYTE* held, int count) const {
  // The position of a match is needed for the call only; callers just want to know whether the
  // text occurs anywhere in the reply.
  int index = 0;
  if (held == nullptr || count <= 0) return false;
  return const_cast<CDownloadUtil&>(m_Util).Find_Byte_Pattern(held, count, reinterpret_cast<const BYTE*>(text),
                                                              static_cast<int>(std::strlen(text)), index);
}

// The module confirms by sending the same four bytes back, so the request also serves as the
// pattern to wait for.
bool CDmssDownloader::Switch_To_DL_Mode(int seconds) {
  Send_Status_Text(L"Switch to dl mode usb......");
  if (!Send_Pkt_Wait_Pattern(kDiagSwitch, 4, Pattern(kDiagSwitch, 4), seconds))
    return m_Run.FailStep(L"Switch_To_DL_Mode");
  return true;
}

// Sends plain text instead of a frame: a baud rate of 115200 gives AT+QDL=115200 and a line end.
// The result of the query is ignored, and the bytes held afterwards decide.
bool CDmssDownloader::Switch_To_DL_Mode_Uart(int seconds) {
  Send_Status_Text(L"Switch to dl mode uart......");
  std::string command = platform::FormatA("AT+QDL=%d\r\n", m_nBaud);
  BYTE* held = nullptr;
  int count = 0;
  Query_Rsp_Bytes(reinterpret_cast<const BYTE*>(command.data()), static_cast<int>(command.size()), &held, &count, seconds);
  // Tested before the byte count, so that a stop by the user is not reported as a silent module.
  if (m_Run.StopRequested()) return m_Run.Fail(L"Operation has been stopped!");
  if (count == 0) return m_Run.Fail(L"FAIL, Switch to dl mode uart no data!");
  if (!Hold_Contains("OK", held, count)) return m_Run.Fail(L"FAIL, Switch to dl mode uart no right data!");
  return true;
}

// Finds out what answers on the port from its reply to a version request. Up to four tries of one
// second are made, and the first one that brings bytes ends the loop.
bool CDmssDownloader::Ping_DLoad_Port(int& portKind, int& dlType) {
  Send_Status_Text(L"Ping dload port......");
  const BYTE version[] = {0x0C};
  BYTE* held = nullptr;
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    Build_Simple_Pkt(version, 1, 8);
    Query_Rsp_Bytes(m_TxBuff.ucp_Buff, static_cast<int>(m_TxBuff.Data_Length), &held, &count, 1);
    if (m_Run.StopRequested()) return m_Run.Fail(L"Operation has been stopped!");
    if (count > 0) break;
  }
  // Silence is a result here, not a failure: the port kind becomes 2 and dlType keeps the caller's
  // value.
  if (count == 0) {
    portKind = 2;
    return true;
  }
  int index = 0;
  // This reply names 0x0C, the command just sent, so something that speaks the protocol is there.
  // It does not tell the download type, and dlType stays unchanged.
  if (m_Util.Find_Byte_Pattern(held, count, kUnknownCommand, static_cast<int>(sizeof kUnknownCommand), index)) {
    portKind = 1;
    return true;
  }
  if (Hold_Contains("OSBL", held, count)) {
    portKind = 1;
    dlType = 2;
    return true;
  }
  if (Hold_Contains("PBL", held, count)) {
    portKind = 1;
    dlType = 1;
    return true;
  }
  return m_Run.Fail(L"FAIL, Ping dload port has no right data!");
}

// A single try of two seconds, in which any reply counts as success. When neither name is found in
// it, dlType keeps the caller's value, so the caller must set it beforehand.
bool CDmssDownloader::Ping_Downloader(int& dlType) {
  const BYTE version[] = {0x0C};
  Build_Simple_Pkt(version, 1, 8);
  BYTE* held = nullptr;
  int count = 0;
  Query_Rsp_Bytes(m_TxBuff.ucp_Buff, static_cast<int>(m_TxBuff.Data_Length), &held, &count, 2);
  if (m_Run.StopRequested()) return m_Run.Fail(L"Operation has been stopped! [Ping_Downloader]");
  if (count == 0) {
    // The general timeout text is used only when the query left no error of its own.
    if (m_strLastError.IsEmpty()) m_strLastError = L"FAIL, Query byte timeout";
    return m_Run.FailStep(L"Ping_Downloader");
  }
  if (Hold_Contains("OSBL", held, count)) dlType = 2;
  else if (Hold_Contains("PBL", held, count)) dlType = 1;
  return true;
}

// Asks for the largest write size, with two attempts. A short, damaged or unexpected reply uses up
// one attempt, and maxWrite is set only once a reply has passed every check.
bool CDmssDownloader::READ_DMSS_HW_INFO(int& maxWrite) {
  Send_Status_Text(L"Read dmss hw info......");
  for (int attempt = 0; attempt < 2; ++attempt) {
    BYTE* held = nullptr;
    int count = 0;
    Query_Rsp_Bytes(kHwInfo, sizeof kHwInfo, &held, &count, 2);
    if (m_Run.StopRequested()) return m_Run.Fail(L"Operation has been stopped! [READ_DMSS_HW_INFO]");
    // The expected body of 8 bytes and its CRC already make 10 before any flag, so 10 bytes or
    // fewer cannot be a whole frame.
    if (count <= 10 || held == nullptr) continue;
    // Copied before m_RxBuff is freed or emptied, so the unescaping below reads from memory that
    // this method owns.
    std::vector<BYTE> copy(held, held + count);
    if (m_RxBuff.ucp_Buff == nullptr || m_RxBuff.Total_Size < static_cast<DWORD>(count) + 8) {
      m_Util.PKT_BUFF_FREE(m_RxBuff);
      m_Util.PKT_BUFF_CALLOC(m_RxBuff, std::max<DWORD>(static_cast<DWORD>(count) + 8, 2048));
    } else {
      m_Util.PKT_BUFF_DEL_ALL(m_RxBuff);
    }
    Remove_Pkt_Escape(copy.data(), count, m_RxBuff);
    // Two CRC bytes and at least one byte of body are needed before the CRC can be taken off.
    if (m_RxBuff.Data_Length < 3) continue;
    // This shortens m_RxBuff by the CRC, so the checksum and the length test that follow see the
    // body alone.
    WORD got = Take_Pkt_Crc(m_RxBuff);
    if (Calc_Crc16(m_RxBuff.ucp_Buff, static_cast<int>(m_RxBuff.Data_Length), false) != got) continue;
    if (m_RxBuff.Data_Length != 8 || m_RxBuff.ucp_Buff[0] != 0x08) continue;
    // The size comes high byte first: 0x01 and 0x00 give 256.
    maxWrite = (m_RxBuff.ucp_Buff[3] << 8) | m_RxBuff.ucp_Buff[4];
    return true;
  }
  return m_Run.Fail(L"FAIL, Read dmss hw info, no right data! [READ_DMSS_HW_INFO]");
}

bool CDmssDownloader::Send_Dmss_Cmd_No_OP(int seconds) {
  if (!Send_Pkt_Wait_Pattern(kNop, sizeof kNop, Pattern(kAck, sizeof kAck), seconds))
    return m_Run.FailStep(L"Send_Dmss_Cmd_No_OP");
  return true;
}

// Starts the code loaded at segment:offset, both sent high byte first. Send_Hex_File passes the
// two halves of the run address, so 0x00801000 becomes 05 00 80 10 00.
bool CDmssDownloader::Send_Dmss_Cmd_Go(WORD segment, WORD offset) {
  BYTE body[5] = {0x05, static_cast<BYTE>(segment >> 8), static_cast<BYTE>(segment), static_cast<BYTE>(offset >> 8),
                  static_cast<BYTE>(offset)};
  Build_Simple_Pkt(body, 5, 18);
  if (!Send_Pkt_Wait_Pattern(m_TxBuff.ucp_Buff, static_cast<int>(m_TxBuff.Data_Length), Pattern(kAck, sizeof kAck), 4))
    return m_Run.FailStep(L"Send_Dmss_Cmd_Go");
  return true;
}

// ---- window senders

// A failed write is tried again after a while (the port may be busy) while the budget lasts.
bool CDmssDownloader::Write_Tx_Frame(int& budget, const wchar_t* step) {
  while (!WRITE_MULTI_BYTE(m_TxBuff.ucp_Buff, static_cast<int>(m_TxBuff.Data_Length))) {
    m_Run.Pause(500);
    // The budget belongs to the caller and spans its whole window. Starting at 2, it allows one
    // repeat: the first failure leaves 1 and the loop writes again, the second leaves 0 and ends
    // the send.
    if (--budget <= 0) {
      m_strLastError = Get_Com_Port_Error();
      return m_Run.FailStep(step);
    }
  }
  return true;
}

// The frames of a window go out while the ACKs of the previous window may still be on their way
// (the module answers each frame as it takes it): those are collected after this window's frames
// are written, so the line carries the next frames instead of idling for each window's round
// trip. At most two windows are owed, so a module that stopped answering is found one window
// later. The window with the end flag waits for every ACK still owed.
bool CDmssDownloader::Send_Hex_Pkt_Data(DmssWindow& window, int maxPerFrame) {
  if (window.data.ucp_Buff == nullptr || window.data.Data_Length == 0)
    return m_Run.Fail(L"FAIL, Hex buff is empty! [Send_Hex_Pkt_Data]");
  // Bytes still held before any frame is owed are no answer to what follows; once ACKs are
  // owed, they are those ACKs.
  const int owedBefore = m_nWriteAcksOwed;
  if (owedBefore == 0) Clear_Com_Rx_Buffer();
  int budget = 2;
  DWORD max = static_cast<DWORD>(maxPerFrame);
  // Without the end or flush flag, a tail shorter than a frame stays in the window and is joined
  // by the next data. maxPerFrame must be above zero, or this condition would stay true.
  while (window.data.Data_Length >= max || (window.data.Data_Length > 0 && (window.end || window.flush))) {
    if (m_Run.Stopped()) return m_Run.FailStep(L"Send_Hex_Pkt_Data");
    if (!Build_Write32_Pkt(window, maxPerFrame)) return m_Run.FailStep(L"Send_Hex_Pkt_Data");
    if (!Write_Tx_Frame(budget, L"Send_Hex_Pkt_Data")) return false;
    // Counted only after the write succeeded, because a frame that never left gets no ACK.
    ++m_nWriteAcksOwed;
    // A module of the small write size takes its frames no faster than this.
    if (m_bSmallWrite) m_Run.Pause(50);
    BYTE* held = nullptr;
    int count = 0;
    READ_BYTE(&held, &count);
  }
  // An emptied window has done what flush asked for, and the next record may set a new address.
  if (window.data.Data_Length == 0) window.flush = false;
  // With 15 ACKs owed on entry and 15 frames sent now, 15 are collected and 15 stay owed; with the
  // end flag all 30 are collected.
  return Collect_Write_Acks(window.end ? m_nWriteAcksOwed : owedBefore);
}

// Waits for count ACK frames and lowers the debt only when all have come. The first window of a
// file owes nothing on entry and returns at once, unless it carries the end flag.
bool CDmssDownloader::Collect_Write_Acks(int count) {
  if (count <= 0) return true;
  if (!Read_Pattern(Pattern(kAck, sizeof kAck, count, 3), 3, true)) return m_Run.FailStep(L"Send_Hex_Pkt_Data");
  m_nWriteAcksOwed -= count;
  return true;
}

// Sends the full frames of a window and waits for their replies before returning, so nothing is
// owed between calls. That is why the receive buffer can be cleared on each entry.
bool CDmssDownloader::Send_Mbn_Pkt_Data(DmssWindow& window, int maxPerFrame) {
  if (window.data.ucp_Buff == nullptr || window.data.Data_Length == 0)
    return m_Run.Fail(L"FAIL, Pkt data addr buff is empty! [Send_Mbn_Pkt_Data]");
  Clear_Com_Rx_Buffer();
  int budget = 2;
  int frames = 0;
  DWORD max = static_cast<DWORD>(maxPerFrame);
  while (window.data.Data_Length >= max || (window.data.Data_Length > 0 && window.end)) {
    if (m_Run.Stopped()) return m_Run.FailStep(L"Send_Mbn_Pkt_Data");
    if (!Build_Stream_Write_Pkt(window, maxPerFrame)) return m_Run.FailStep(L"Send_Mbn_Pkt_Data");
    if (!Write_Tx_Frame(budget, L"Send_Mbn_Pkt_Data")) return false;
    BYTE* held = nullptr;
    int count = 0;
    // The pace that a module of the small write size, and one on a UART port, keep up with.
    if (m_bSmallWrite) {
      m_Run.Pause(50);
      READ_BYTE(&held, &count);
      m_Run.Pause(50);
    }
    if (m_nPortKind == 2) {
      m_Run.Pause(20);
      READ_BYTE(&held, &count);
      m_Run.Pause(20);
    }
    READ_BYTE(&held, &count);
    ++frames;
  }
  // The window held less than one frame and more data is to come. Waiting for replies here would
  // fail, as nothing was sent.
  if (frames == 0) return true;
  if (!READ_PKT_RSP(Rsp(0x08, 7, frames), m_RxBuff, 5)) return m_Run.FailStep(L"Send_Mbn_Pkt_Data");
  return true;
}

// ---- streaming commands

bool CDmssDownloader::Send_Stream_Cmd_Hello(int seconds, int parameterSet, DWORD& blockSize) {
  BYTE body[36];
  int n = 0;
  body[n++] = 0x01;
  std::memcpy(body + n, kHostMagic, 32);
  n += 32;
  if (parameterSet == 2) {
    body[n++] = 2; body[n++] = 2; body[n++] = 1;
  } else if (parameterSet == 3) {
    body[n++] = 3; body[n++] = 3; body[n++] = 9;
  }
  Build_Simple_Pkt(body, n, 50);
  // Get_Streaming_Info reads m_RxBuff, so it may run only after the wait has put the hello reply
  // there.
  if (!Send_Pkt_Wait_Rsp(m_TxBuff, Rsp(0x02, 52), m_RxBuff, seconds) || !Get_Streaming_Info(blockSize))
    return m_Run.FailStep(L"Send_Stream_Cmd_Hello");
  return true;
}

bool CDmssDownloader::Get_Streaming_Info(DWORD& blockSize) {
  Send_Status_Text(L"Get streaming info......");
  const BYTE* r = m_RxBuff.ucp_Buff;
  int n = static_cast<int>(m_RxBuff.Data_Length);
  // The fixed part of the reply ends with the id length at offset 43, so 44 bytes must be present
  // before any field is read.
  if (r == nullptr || n < 44) return m_Run.Fail(L"FAIL, Rsp does not reply right data!");
  // Low byte first: 00 04 00 00 gives 1024. The value is handed out even if the base address is
  // refused further down.
  blockSize = DWORD(r[35]) | (DWORD(r[36]) << 8) | (DWORD(r[37]) << 16) | (DWORD(r[38]) << 24);
  DWORD base = DWORD(r[39]) | (DWORD(r[40]) << 8) | (DWORD(r[41]) << 16) | (DWORD(r[42]) << 24);
  // The length named by the module is limited to the bytes that arrived: if it says 20 but the
  // reply has 54 bytes, 54 - 44 = 10 are taken.
  int idLength = std::min({static_cast<int>(r[43]), 127, n - 44});
  std::string text(reinterpret_cast<const char*>(r + 1), 32);
  text += ' ';
  text.append(reinterpret_cast<const char*>(r + 44), static_cast<size_t>(idLength));
  text = text.c_str();  // stops at a NUL inside the flash id
  Send_Status_Text(CString(CStringA(text.c_str())));
  // Send_Mbn_File starts its window at address 0, which fits the only base accepted here.
  if (base != 0) return m_Run.Failf(L"FAIL, Base address 0x%08X is wrong!", base);
  return true;
}

bool CDmssDownloader::Send_Stream_Cmd_Security_Mode(BYTE mode) {
  BYTE body[2] = {0x17, mode};
  Build_Simple_Pkt(body, 2, 10);
  if (!Send_Pkt_Wait_Rsp(m_TxBuff, Rsp(0x18, 3), m_RxBuff, 4)) return m_Run.FailStep(L"Send_Stream_Cmd_Security_Mode");
  return true;
}

bool CDmssDownloader::Send_Stream_Cmd_Partition_Table(const BYTE* bytes, int n) {
  if (!Build_Partition_Pkt(bytes, n) || !Send_Pkt_Wait_Rsp(m_TxBuff, Rsp(0x1A, 4), m_RxBuff, 4))
    return m_Run.FailStep(L"Send_Stream_Cmd_Partition_Table");
  return true;
}

bool CDmssDownloader::Send_Stream_Cmd_Open_Multi_Image(BYTE type) {
  BYTE body[2] = {0x1B, type};
  Build_Simple_Pkt(body, 2, 12);
  if (!Send_Pkt_Wait_Rsp(m_TxBuff, Rsp(0x1C, 4), m_RxBuff, 4))
    return m_Run.FailStep(L"Send_Stream_Cmd_Open_Multi_Image");
  return true;
}

// Ends the image opened by Send_Stream_Cmd_Open_Multi_Image, after its last write has been
// answered.
bool CDmssDownloader::Send_Stream_Cmd_Close(int seconds) {
  BYTE body[1] = {0x15};
  Build_Simple_Pkt(body, 1, 10);
  if (!Send_Pkt_Wait_Rsp(m_TxBuff, Rsp(0x16, 3), m_RxBuff, seconds)) return m_Run.FailStep(L"Send_Stream_Cmd_Close");
  return true;
}

bool CDmssDownloader::Send_Stream_Cmd_Reset() {
  BYTE body[1] = {0x0B};
  Build_Simple_Pkt(body, 1, 10);
  if (!Send_Pkt_Wait_Rsp(m_TxBuff, Rsp(0x0C, 3), m_RxBuff, 4)) return m_Run.FailStep(L"Send_Stream_Cmd_Reset");
  return true;
}

// The reply is optional: bytes or silence both count as success, and only a stop makes this fail.
bool CDmssDownloader::Send_Write_DLoad_Flag(BYTE flag, int seconds) {
  BYTE body[2] = {0x60, flag};
  Build_Simple_Pkt(body, 2, 10);
  BYTE* held = nullptr;
  int count = 0;
  Query_Rsp_Bytes(m_TxBuff.ucp_Buff, static_cast<int>(m_TxBuff.Data_Length), &held, &count, seconds);
  if (m_Run.StopRequested()) return m_Run.Fail(L"Operation has been stopped! [Send_Write_DLoad_Flag]");
  // A query without an answer may leave an error text, which must not show up later as the cause
  // of another failure.
  m_strLastError.Empty();
  return true;
}

// The comparison is exact, so the name must be in capitals, as Check_Fw_Folder stores it. An
// unknown name fails and leaves type untouched.
bool CDmssDownloader::Get_Mbn_Open_Multi_Image_Type(const CString& slotName, BYTE& type) {
  if (slotName == L"DBL") type = 0x0F;
  else if (slotName == L"FSBL") type = 0x11;
  else if (slotName == L"OSBL") type = 0x10;
  else if (slotName == L"AMSS") type = 0x05;
  else return m_Run.Failf(L"FAIL, Get %s.mbn open multi image type failed!", slotName.GetString());
  return true;
}
