// The HDLC-style frame and its CRC-16/X.25: see hdlc.h.
#include "engines/hdlc.h"

namespace hdlc {

namespace {

// The standard table of the PPP frame check sequence (reflected polynomial 0x8408).
struct Crc16Table {
  // Entry i is the remainder of the byte i after eight shifts, low bit first. For i = 1 the steps
  // run 8408, 4204, 2102, 1081, 8C48, 4624, 2312, 1189, so t[1] is 0x1189.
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

inline WORD Step(WORD crc, BYTE b) { return static_cast<WORD>((crc >> 8) ^ kCrcTable.t[(crc ^ b) & 0xFF]); }

}  // namespace

// Takes and gives back the unfinished register, so a body in pieces is chained from kCrcBegin and
// finished once at the end. With n = 0 the bytes are never touched, and a null pointer will do.
WORD Crc16Update(WORD crc, const BYTE* bytes, int n) {
  for (int i = 0; i < n; ++i) crc = Step(crc, bytes[i]);
  return crc;
}

WORD Crc16(const BYTE* bytes, int n, bool escaped) {
  if (n < 1) return 0;
  WORD crc = kCrcBegin;
  for (int i = 0; i < n; ++i) {
    BYTE b = bytes[i];
    // An escape pair counts as the one byte it stands for: 7D 5E enters the CRC as 7E. A kEscape
    // in last place has no partner and is counted as it is.
    if (escaped && b == kEscape && i + 1 < n) b = bytes[++i] ^ 0x20;
    crc = Step(crc, b);
  }
  return Crc16Finish(crc);
}

bool AppendByte(CDownloadUtil& util, PKT_BUFF& buffer, BYTE b, bool escape) {
  if (escape && (b == kFlag || b == kEscape)) {
    BYTE two[2] = {kEscape, static_cast<BYTE>(b ^ 0x20)};
    return util.PKT_BUFF_ADD_DATA(buffer, two, 2);
  }
  return util.PKT_BUFF_ADD_DATA(buffer, &b, 1);
}

namespace {

// Appends bytes escaped straight into the buffer, keeping its spare byte.
bool Put(PKT_BUFF& b, const BYTE* bytes, int n, bool escape) {
  for (int i = 0; i < n; ++i) {
    BYTE v = bytes[i];
    bool two = escape && (v == kFlag || v == kEscape);
    // Room for the whole pair is checked before its first byte goes in, so no pair is cut in half.
    // With Total_Size 10 and Data_Length 8 a plain byte fits, a pair does not.
    if (b.Data_Length + (two ? 2 : 1) >= b.Total_Size) return false;
    if (two) {
      b.ucp_Buff[b.Data_Length++] = kEscape;
      v ^= 0x20;
    }
    b.ucp_Buff[b.Data_Length++] = v;
  }
  return true;
}

}  // namespace

bool AppendFrame(PKT_BUFF& buffer, const BYTE* head, int headLength, const BYTE* data, int n) {
  if (buffer.ucp_Buff == nullptr || buffer.Total_Size < buffer.Data_Length) return false;
  WORD crc = Crc16Finish(Crc16Update(Crc16Update(kCrcBegin, head, headLength), data, n));
  const BYTE flag = kFlag;
  // Low byte first, the order TakeCrc reads: the body 06 has CRC 0x954E and goes out as 4E 95.
  const BYTE tail[2] = {static_cast<BYTE>(crc & 0xFF), static_cast<BYTE>(crc >> 8)};
  return Put(buffer, &flag, 1, false) && Put(buffer, head, headLength, true) && Put(buffer, data, n, true) &&
         Put(buffer, tail, 2, true) && Put(buffer, &flag, 1, false);
}

// Worst case: body and CRC all escaped, two flags and the spare byte; 300 body bytes need 2 * 302
// + 3 = 607.
DWORD FrameCapacity(int bodyLength) { return static_cast<DWORD>(2 * (bodyLength + 2) + 2 + 1); }

bool Unescape(CDownloadUtil& util, const BYTE* bytes, int n, PKT_BUFF& out) {
  // One opening flag is skipped and the next flag ends the frame, so bytes after it are ignored.
  int i = (n > 0 && bytes[0] == kFlag) ? 1 : 0;
  for (; i < n && bytes[i] != kFlag; ++i) {
    BYTE b = bytes[i];
    if (b == kEscape && i + 1 < n) b = bytes[++i] ^ 0x20;
    if (!util.PKT_BUFF_ADD_DATA(out, &b, 1)) return false;
  }
  return true;
}

WORD TakeCrc(PKT_BUFF& buffer) {
  if (buffer.ucp_Buff == nullptr || buffer.Data_Length < 2) return 0;
  DWORD n = buffer.Data_Length;
  WORD crc = static_cast<WORD>(buffer.ucp_Buff[n - 2] | (buffer.ucp_Buff[n - 1] << 8));
  buffer.ucp_Buff[n - 2] = 0;
  buffer.ucp_Buff[n - 1] = 0;
  buffer.Data_Length = n - 2;
  return crc;
}

}  // namespace hdlc
