// CLodDownloader: the packets, their exchange over the download link, the event wait and the
// FCS.
#include <algorithm>
#include <array>

#include "engines/lod_downloader.h"
#include "engines/raw_link.h"

namespace {

// Frames have one layout in both directions: start byte, two length bytes with the high one first,
// marker, command or id, body, check. The length counts the unescaped bytes from the marker up to,
// but not including, the check.
constexpr BYTE kStart = 0xAD;
constexpr BYTE kMarker = 0xFF;
constexpr BYTE kEscape = 0x5C;
// A reply is taken as complete once no more bytes have come for this long.
constexpr int kQuietMs = 100;
// Waits look at the stop request at least this often.
constexpr int kSliceMs = 50;

// 0x11 and 0x13 are the link's flow-control bytes and must not appear raw in a frame. The escape
// byte needs the same treatment, or a receiver could not tell it from the start of an escaped
// pair.
bool MustEscape(BYTE b) { return b == 0x11 || b == 0x13 || b == kEscape; }

// One escaped byte of a frame at `i`; false for an invalid escape or the end of the bytes.
bool Unescape(const BYTE* bytes, int n, int& i, BYTE& out, bool& invalid) {
  invalid = false;
  if (i >= n) return false;
  BYTE b = bytes[i++];
  if (b != kEscape) {
    out = b;
    return true;
  }
  // An escape byte with nothing behind it leaves `invalid` false, because the second half of the
  // pair may still be on its way.
  if (i >= n) return false;
  BYTE e = bytes[i++];
  // Only the complements of the three escaped bytes are accepted: 0xFF - 0xEE = 0x11, 0xFF - 0xEC
  // = 0x13 and 0xFF - 0xA3 = 0x5C.
  if (e != 0xA3 && e != 0xEC && e != 0xEE) {
    invalid = true;
    return false;
  }
  out = static_cast<BYTE>(0xFF - e);
  return true;
}

// Mirrors the bits of a byte, so 0x06 becomes 0x60. Calc_Fcs needs this to take data lowest bit
// first through a table that works from the top bit.
BYTE Reverse(BYTE b) {
  BYTE r = 0;
  for (int k = 0; k < 8; ++k)
    if (b & (1 << k)) r |= static_cast<BYTE>(0x80 >> k);
  return r;
}

const std::array<DWORD, 256>& FcsTable() {
  static const std::array<DWORD, 256> table = [] {
    std::array<DWORD, 256> t{};
    for (DWORD i = 0; i < 256; ++i) {
      DWORD r = i << 16;
      // Each entry is the 24-bit remainder after shifting one byte through the register. For i = 1
      // the bit reaches 0x800000 after seven shifts and the eighth folds the polynomial in, so
      // t[1] is 0xBBA1B5.
      for (int k = 0; k < 8; ++k) r = (r & 0x800000) ? ((r << 1) ^ 0xBBA1B5) & 0xFFFFFF : (r << 1) & 0xFFFFFF;
      t[i] = r;
    }
    return t;
  }();
  return table;
}

}  // namespace

CLodDownloader::CLodDownloader() : m_pLink(MakeRawPortLink(2, 0x11, 0x13, 3072)) { m_Util.PKT_BUFF_INIT(m_TxBuff); }

CLodDownloader::~CLodDownloader() {
  // The link is closed before the buffers go; Free_Buffers still uses the link, so it must run
  // while m_pLink is alive.
  m_pLink->Close();
  Free_Buffers();
}

void CLodDownloader::Free_Buffers() {
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_pLink->Clear();
}

// Appends one byte, or two if it needs escaping: 0x11 goes out as 0x5C 0xEE. The start byte and
// the marker are not in the escaped set, so they stay as they are even with `escape` true.
bool CLodDownloader::Write_Pkt_Byte(PKT_BUFF& buffer, BYTE b, bool escape) {
  if (escape && MustEscape(b)) {
    BYTE two[2] = {kEscape, static_cast<BYTE>(0xFF - b)};
    return m_Util.PKT_BUFF_ADD_DATA(buffer, two, 2);
  }
  return m_Util.PKT_BUFF_ADD_DATA(buffer, &b, 1);
}

bool CLodDownloader::PKT_CMD_LOAD_BYTE(const BYTE* data, DWORD length, DWORD address, BYTE command, PKT_BUFF& buffer) {
  // The six are marker, command and four address bytes. A one-byte read of 0x01A24004 with command
  // 0x02 and data 0x03 has l = 7 and becomes AD 00 07 FF 02 04 40 A2 01 03 19, the last byte being
  // the XOR of everything from FF on.
  DWORD l = length + 6;
  // Room for the worst case, every byte behind the start byte escaped, and the spare byte: so
  // no content can make a packet fail to build.
  m_Util.PKT_BUFF_FREE(buffer);
  m_Util.PKT_BUFF_CALLOC(buffer, 2 * l + 12);
  auto fail = [this](int step) { return m_Run.Failf(L"PKT_CMD_LOAD_BYTE, Error:%d", step); };
  // The length field has 16 bits: 65529 data bytes give l = 65535, the largest value it can carry.
  if (length > 0xFFFF - 6) return fail(2);
  if (!Write_Pkt_Byte(buffer, kStart, true)) return fail(1);
  if (!Write_Pkt_Byte(buffer, static_cast<BYTE>(l >> 8), true)) return fail(2);
  if (!Write_Pkt_Byte(buffer, static_cast<BYTE>(l), true)) return fail(3);
  if (!Write_Pkt_Byte(buffer, kMarker, true)) return fail(4);
  if (!Write_Pkt_Byte(buffer, command, true)) return fail(5);
  // The check runs over the unescaped values, so it must be updated from the byte itself and not
  // from what Write_Pkt_Byte appended.
  BYTE check = static_cast<BYTE>(kMarker ^ command);
  for (int k = 0; k < 4; ++k) {
    BYTE a = static_cast<BYTE>(address >> (8 * k));
    if (!Write_Pkt_Byte(buffer, a, true)) return fail(6 + k);
    check ^= a;
  }
  for (DWORD i = 0; i < length; ++i) {
    if (!Write_Pkt_Byte(buffer, data[i], true)) return fail(10);
    check ^= data[i];
  }
  if (!Write_Pkt_Byte(buffer, check, true)) return fail(14);
  return true;
}

bool CLodDownloader::PKT_CMD_LOAD_DWORD(const DWORD* words, DWORD count, DWORD address, BYTE command, PKT_BUFF& buffer) {
  auto fail = [this](int step) { return m_Run.Failf(L"PKT_CMD_LOAD_DWORD, Error:%d", step); };
  // The count is limited before it is multiplied, so a huge value cannot wrap l and lead to a
  // buffer that is too small.
  if (count > kLodMaxPacketDwords) return fail(2);
  DWORD l = count * 4 + 6;
  m_Util.PKT_BUFF_FREE(buffer);
  m_Util.PKT_BUFF_CALLOC(buffer, 2 * l + 12);
  if (!Write_Pkt_Byte(buffer, kStart, true)) return fail(1);
  if (!Write_Pkt_Byte(buffer, static_cast<BYTE>(l >> 8), true)) return fail(2);
  if (!Write_Pkt_Byte(buffer, static_cast<BYTE>(l), true)) return fail(3);
  if (!Write_Pkt_Byte(buffer, kMarker, true)) return fail(4);
  if (!Write_Pkt_Byte(buffer, command, true)) return fail(5);
  BYTE check = static_cast<BYTE>(kMarker ^ command);
  for (int k = 0; k < 4; ++k) {
    BYTE a = static_cast<BYTE>(address >> (8 * k));
    if (!Write_Pkt_Byte(buffer, a, true)) return fail(6);
    check ^= a;
  }
  for (DWORD i = 0; i < count; ++i) {
    for (int k = 0; k < 4; ++k) {
      // Words travel least significant byte first: 0x12345678 is sent as 78 56 34 12.
      BYTE b = static_cast<BYTE>(words[i] >> (8 * k));
      if (!Write_Pkt_Byte(buffer, b, true)) return fail(10);
      check ^= b;
    }
  }
  if (!Write_Pkt_Byte(buffer, check, true)) return fail(14);
  return true;
}

bool CLodDownloader::WRITE_PKT(const PKT_BUFF& buffer) {
  return m_pLink->Write(buffer.ucp_Buff, static_cast<int>(buffer.Data_Length));
}

bool CLodDownloader::READ_PKT() {
  BYTE* held = nullptr;
  int n = 0;
  if (!m_pLink->Held(&held, &n))
    return m_Run.Fail(L"FAIL, READ_PKT, COM buff add byte error! " + m_pLink->Error());
  return true;
}

// Clears the old error and the held bytes before sending, so a late reply to an earlier request
// cannot pass as the answer to this one. Frames still wanted must be parsed before the next query.
bool CLodDownloader::Query_Pkt(const PKT_BUFF& buffer, int seconds) {
  m_strLastError.Empty();
  m_pLink->Clear();
  if (!WRITE_PKT(buffer)) return m_Run.Failf(L"FAIL, Query pkt, Write pkt, %s", m_pLink->Error().GetString());
  return Read_Rsp_Pkt(seconds);
}

// True means only that there is something to parse, not that it is the expected frame. If seven
// stray bytes arrive and nothing follows, it returns true some 100 ms later and the parser then
// reports the failure. Bytes already held on entry count as well.
bool CLodDownloader::Read_Rsp_Pkt(int seconds) {
  uint64_t start = CRunFrame::Now();
  uint64_t changed = start;
  int last = 0;
  while (!m_Run.StopRequested()) {
    READ_PKT();
    BYTE* held = nullptr;
    int n = 0;
    m_pLink->Held(&held, &n);
    // Complete: a whole frame has come, or the bytes have stopped coming.
    if (n > 0 && (Held_Has_Frame() || (n == last && CRunFrame::Now() - changed >= static_cast<uint64_t>(kQuietMs))))
      return true;
    if (n != last) {
      last = n;
      changed = CRunFrame::Now();
    }
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Fail(L"FAIL, Read rsp pkt, timeout, no data!");
    // Waiting for one byte more than is held lets new data end the wait early. The time is kept at
    // 1 ms or more, so the last fraction before the timeout does not become a zero wait.
    m_pLink->WaitHeld(n + 1, std::min(kSliceMs, std::max(1, CRunFrame::LeftMs(start, seconds))));
  }
  m_Run.Stopped();
  return false;
}

// Tries each start byte in turn and gives up on a candidate at its first mismatch, so noise or a
// broken frame does not hide a good one behind it. AD 00 06 FF 03 5C EE 07 12 09 F1 yields id
// 0x03, data 11 07 12 09 and end = 11. The outputs are written only on success.
bool CLodDownloader::Find_Frame(const BYTE* bytes, int n, int& begin, int& end, BYTE& id, std::vector<BYTE>* data) {
  for (int at = 0; at < n; ++at) {
    if (bytes[at] != kStart) continue;
    int i = at + 1;
    bool invalid = false;
    BYTE length[2];
    // The two length bytes lie within four bytes of the start byte.
    int reach = std::min(n, at + 5);
    if (!Unescape(bytes, reach, i, length[0], invalid) || !Unescape(bytes, reach, i, length[1], invalid)) continue;
    if (i >= n || bytes[i] != kMarker) continue;
    int l = length[0] * 256 + length[1];
    // Marker and id must both be there, since the id is taken from collected[1]; with l = 1 that
    // would be the check byte. l = 2 is a frame without data.
    if (l < 2) continue;
    // Marker, id, data and check.
    BYTE check = 0, b = 0;
    std::vector<BYTE> collected;
    collected.reserve(static_cast<size_t>(l) + 1);
    bool whole = true;
    // l + 1 because the length leaves out the check. A false start with a large length simply runs
    // out of bytes, and the search goes on at the next position.
    while (static_cast<int>(collected.size()) < l + 1) {
      if (!Unescape(bytes, n, i, b, invalid)) {
        whole = false;
        break;
      }
      collected.push_back(b);
    }
    if (!whole) continue;
    for (int k = 0; k < l; ++k) check ^= collected[static_cast<size_t>(k)];
    if (check != collected.back()) continue;
    begin = at;
    end = i;
    id = collected[1];
    if (data != nullptr) data->assign(collected.begin() + 2, collected.end() - 1);
    return true;
  }
  return false;
}

// Uses the same search as Parse_Read_Pkt but takes nothing off the link, so a frame seen here is
// still there to be parsed.
bool CLodDownloader::Held_Has_Frame() {
  BYTE* held = nullptr;
  int n = 0;
  m_pLink->Held(&held, &n);
  int begin = 0, end = 0;
  BYTE id = 0;
  return held != nullptr && Find_Frame(held, n, begin, end, id, nullptr);
}

bool CLodDownloader::Parse_Read_Pkt(BYTE& id, std::vector<BYTE>& data, int& count) {
  BYTE* held = nullptr;
  int n = 0;
  m_pLink->Held(&held, &n);
  int begin = 0, end = 0;
  if (held == nullptr || !Find_Frame(held, n, begin, end, id, &data))
    return m_Run.Fail(L"FAIL, Get data from read pkt, no flag!");
  count = static_cast<int>(data.size());
  // Whatever came before the frame goes with it.
  m_pLink->Drop(end);
  return true;
}

// Sends a read request and takes the first held frame with id 0x03 and exactly `count` data bytes.
// The callers index the result without a check of their own because of that size test. It waits
// once: when the held frames are used up without a match, it fails.
bool CLodDownloader::Query_Read(BYTE command, DWORD address, int count, std::vector<BYTE>& data, int seconds) {
  BYTE request = 0x03;
  if (!PKT_CMD_LOAD_BYTE(&request, 1, address, command, m_TxBuff)) return false;
  if (!Query_Pkt(m_TxBuff, seconds)) return false;
  BYTE id = 0;
  int got = 0;
  // Frames of another id or size are dropped; no frame left fails with the parser's text.
  while (Parse_Read_Pkt(id, data, got))
    if (id == 0x03 && got == count) return true;
  return false;
}

bool CLodDownloader::Read_DWORD(DWORD address, DWORD& word, int seconds) {
  std::vector<BYTE> d;
  if (!Query_Read(0x02, address, 4, d, seconds)) return false;
  word = static_cast<DWORD>(d[0]) | static_cast<DWORD>(d[1]) << 8 | static_cast<DWORD>(d[2]) << 16 | static_cast<DWORD>(d[3]) << 24;
  return true;
}

bool CLodDownloader::Read_REG(DWORD reg, BYTE& value, int seconds) {
  std::vector<BYTE> d;
  if (!Query_Read(0x04, reg, 1, d, seconds)) return false;
  value = d[0];
  return true;
}

// No reply is awaited here or in the other two writes: true means the link took the packet, not
// that the target acted on it.
bool CLodDownloader::Write_DWORD(DWORD address, DWORD word) {
  if (!PKT_CMD_LOAD_DWORD(&word, 1, address, 0x82, m_TxBuff)) return false;
  if (!WRITE_PKT(m_TxBuff)) return m_Run.Fail(L"Write_DWORD, WRITE_PKT, Fail!");
  return true;
}

bool CLodDownloader::Write_DWORD_BLOCK(DWORD address, const DWORD* words, DWORD count) {
  if (!PKT_CMD_LOAD_DWORD(words, count, address, 0x83, m_TxBuff)) return false;
  if (!WRITE_PKT(m_TxBuff)) return m_Run.Fail(L"Write_DWORD_BLOCK, WRITE_PKT, Fail!");
  return true;
}

bool CLodDownloader::Write_REG(DWORD reg, BYTE value) {
  if (!PKT_CMD_LOAD_BYTE(&value, 1, reg, 0x84, m_TxBuff)) return false;
  if (!WRITE_PKT(m_TxBuff)) return m_Run.Fail(L"Write_REG, WRITE_PKT, Fail!");
  return true;
}

// Looks for a frame with this id and word, dropping the others it meets. The link is not cleared
// first, so an event that came before the call still counts, unless a query has discarded it in
// between.
bool CLodDownloader::Wait_Dword(BYTE id, DWORD word, int seconds) {
  uint64_t start = CRunFrame::Now();
  while (!m_Run.StopRequested()) {
    READ_PKT();
    BYTE got = 0;
    std::vector<BYTE> data;
    int count = 0;
    // Parse_Read_Pkt leaves an error text whenever it runs dry, which happens on each idle pass of
    // this loop.
    CString before = m_strLastError;
    while (Parse_Read_Pkt(got, data, count)) {
      if (got == id && count == 4 &&
          (static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
           static_cast<DWORD>(data[3]) << 24) == word)
        return true;
    }
    m_strLastError = before;  // no frame left is not the wait's failure
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Fail(L"FAIL, Wait dword, timeout, no data!");
    BYTE* held = nullptr;
    int n = 0;
    m_pLink->Held(&held, &n);
    m_pLink->WaitHeld(n + 1, std::min(kSliceMs, std::max(1, CRunFrame::LeftMs(start, seconds))));
  }
  m_Run.Stopped();
  return false;
}

// The register starts at all ones, takes each byte with its bits mirrored, and is inverted at the
// end. The result has each of its three bytes mirrored while their order stays, so no data at all
// gives 0.
DWORD CLodDownloader::Calc_Fcs(const BYTE* data, DWORD length) {
  const auto& t = FcsTable();
  DWORD r = 0xFFFFFF;
  for (DWORD i = 0; i < length; ++i) r = ((r << 8) & 0xFFFFFF) ^ t[((r >> 16) ^ Reverse(data[i])) & 0xFF];
  DWORD c = r ^ 0xFFFFFF;
  return static_cast<DWORD>(Reverse(static_cast<BYTE>(c >> 16))) << 16 |
         static_cast<DWORD>(Reverse(static_cast<BYTE>(c >> 8))) << 8 | Reverse(static_cast<BYTE>(c));
}
