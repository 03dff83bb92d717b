// The binary frames of the frame slot's device: F5, a payload that starts with B3, a checksum
// (the bitwise NOT of the payload's 8-bit sum) and F6. Between start and end every F4, F5 or F6
// travels as F4 74, F4 75 or F4 76.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wendle {

// The fixed frames as hex text, checksums included.
extern const char* const kReadSnFrame;       // "F5 B3 10 04 38 F6"
extern const char* const kCheckStartFrame;   // "F5B3014902F6"
extern const char* const kLoadFirmwareFrame; // "F5 B3 0C 49 F7 F6"
extern const char* const kReadVersionFrame;  // "F5 B3 10 01 3B F6"

// The frame text of one ":B" line of a firmware file: "F5", the line without its ':'
// characters two at a time with the pairs "F4", "F5" and "F6" escaped ("F474", ...), "F6".
// The line's last pair is its checksum; it is not computed here.
std::string DataFrameText(const std::string& line);
// Hex text (blanks, CR and LF skipped) to bytes; empty when the text holds a character that is
// not a hex digit or an odd number of digits.
std::vector<uint8_t> FrameBytes(const std::string& hexText);
// A reply as the device's bytes: F4 7x pairs taken back to Fx, so byte positions count the
// device's own bytes.
std::vector<uint8_t> Unescape(const uint8_t* bytes, size_t count);
// "%02X " per byte of the first `count` bytes (missing bytes read as 00).
std::string ReplyText(const std::vector<uint8_t>& bytes, size_t count);
std::string WithoutBlanks(const std::string& text);
// The serial number of a serial-number reply: bytes 5 to 8 as a little-endian number, values
// from 0x80000000 up as 2147483647, in decimal.
std::string SerialNumberOf(const std::vector<uint8_t>& reply);
// "V t11.t12.t14<letter of t16>" of a version reply's text without blanks (hex digits t1..t16).
std::string VersionTextOf(const std::string& replyNoBlanks);

}  // namespace wendle
