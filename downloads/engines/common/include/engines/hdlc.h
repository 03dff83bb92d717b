// The HDLC-style frame of the DMSS, streaming and DIAG protocols: flag 0x7E around the body,
// 0x7E and 0x7D inside escaped as 0x7D, byte XOR 0x20, and the CRC-16/X.25 of the unescaped
// body (reflected polynomial 0x8408, initial value and final XOR 0xFFFF) after it, low byte
// first.
#pragma once

#include "platform/wintypes.h"
#include "util/downloadutil.h"

namespace hdlc {

constexpr BYTE kFlag = 0x7E;
constexpr BYTE kEscape = 0x7D;

// The CRC of n bytes; n below 1 gives 0. With `escaped`, a 0x7D in the input stands with the
// byte after it for that byte XOR 0x20.
WORD Crc16(const BYTE* bytes, int n, bool escaped = false);
// A running CRC over several pieces: Begin, Update each piece, Finish.
constexpr WORD kCrcBegin = 0xFFFF;
WORD Crc16Update(WORD crc, const BYTE* bytes, int n);
inline WORD Crc16Finish(WORD crc) { return static_cast<WORD>(~crc); }

// Appends one byte, escaped when `escape` is set and it must be.
bool AppendByte(CDownloadUtil& util, PKT_BUFF& buffer, BYTE b, bool escape);
// Appends a whole frame, flag to flag, of the body `head` followed by `data`, keeping the packet
// buffer's spare byte; false (the buffer then holds part of it) when it does not fit.
bool AppendFrame(PKT_BUFF& buffer, const BYTE* head, int headLength, const BYTE* data, int n);
// Room a frame of this body needs in the worst case (every byte escaped) with the spare byte.
DWORD FrameCapacity(int bodyLength);
// Appends the unescaped body of the frame in `bytes` to `out`: from the second byte when the
// first is a flag, up to the next flag.
bool Unescape(CDownloadUtil& util, const BYTE* bytes, int n, PKT_BUFF& out);
// Removes the last two bytes of the buffer and returns them as a little-endian value.
WORD TakeCrc(PKT_BUFF& buffer);

}  // namespace hdlc
