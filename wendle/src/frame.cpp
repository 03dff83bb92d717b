/*
 * Builds frames that start with F5 and end with F6, and decodes the replies to them. Hex text
 * becomes bytes in FrameBytes. Field positions in a reply count unescaped bytes, so Unescape has
 * to run before SerialNumberOf or ReplyText.
 */
#include "wendle/frame.h"

#include <cctype>
#include <cstdio>

#include "util/commonutil.h"

namespace wendle {

const char* const kReadSnFrame = "F5 B3 10 04 38 F6";
const char* const kCheckStartFrame = "F5B3014902F6";
const char* const kLoadFirmwareFrame = "F5 B3 0C 49 F7 F6";
const char* const kReadVersionFrame = "F5 B3 10 01 3B F6";

std::string DataFrameText(const std::string& line) {
  std::string digits;
  digits.reserve(line.size());
  for (char c : line)
    if (c != ':') digits += c;
  std::string text = "F5";
  text.reserve(digits.size() * 2 + 4);
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Escaping goes by whole pairs, so the F5 that straddles two pairs in 0F5A stays, while
    // :B3F5AA becomes F5B3F475AAF6.
    const std::string pair = digits.substr(i, 2);
    if (pair == "F4" || pair == "F5" || pair == "F6")
      text += "F47" + pair.substr(1);
    else
      text += pair;
  }
  text += "F6";
  return text;
}

std::vector<uint8_t> FrameBytes(const std::string& hexText) {
  std::vector<uint8_t> bytes(hexText.size() / 2 + 1);
  int length = 0;
  // Text that is not hex or has an odd digit count gives an empty vector, not a partial frame.
  if (HexTextToBytes(hexText.c_str(), bytes.data(), bytes.size(), length) != 0) return {};
  bytes.resize(static_cast<size_t>(length));
  return bytes;
}

std::vector<uint8_t> Unescape(const uint8_t* bytes, size_t count) {
  std::vector<uint8_t> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // F4 75 becomes F5, as 0x75 + 0x80 = 0xF5; an F4 not followed by 74 to 76 is kept.
    if (bytes[i] == 0xF4 && i + 1 < count && bytes[i + 1] >= 0x74 && bytes[i + 1] <= 0x76) {
      out.push_back(static_cast<uint8_t>(bytes[i + 1] + 0x80));
      ++i;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

std::string ReplyText(const std::vector<uint8_t>& bytes, size_t count) {
  std::string text;
  char item[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(item, sizeof item, "%02X ", i < bytes.size() ? bytes[i] : 0);
    text += item;
  }
  return text;
}

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string SerialNumberOf(const std::vector<uint8_t>& reply) {
  auto at = [&](size_t i) -> uint32_t { return i < reply.size() ? reply[i] : 0; };
  // Low byte first: 00 01 00 00 gives 256. Missing bytes count as zero, and larger values are
  // capped at 2147483647.
  const uint32_t value = at(5) | at(6) << 8 | at(7) << 16 | at(8) << 24;
  return std::to_string(value >= 0x80000000u ? 2147483647u : value);
}

std::string VersionTextOf(const std::string& t) {
  // Positions count from 1 in text without blanks: F5B3100100120304 gives V 1.2.3e, where the 16th
  // digit, 4, picks the letter.
  auto digit = [&](size_t n) { return n <= t.size() ? std::string(1, t[n - 1]) : std::string("0"); };
  int letter = 0;
  if (t.size() >= 16 && std::isxdigit(static_cast<unsigned char>(t[15]))) letter = HexDigitValue(t[15]);
  std::string text = "V " + digit(11) + "." + digit(12) + "." + digit(14);
  text += static_cast<char>('a' + letter);
  return text;
}

}  // namespace wendle
