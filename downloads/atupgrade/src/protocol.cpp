/*
 * Stateless helpers that word an upgrade's messages and read a device's answers and a firmware
 * header. IsLineAck and CheckModel judge text the caller has already received. ModelKey cuts the
 * data out of a header line and passes it to DecodeHexText; both take the same HexReading, so one
 * choice governs the whole path.
 */
#include "atupgrade/protocol.h"

#include "util/commonutil.h"

namespace atupgrade {

CString Wide(const std::string& text) {
  CString wide;
  AppendAnsiText(wide, text.c_str());
  return wide;
}

CString Numbered(const wchar_t* format, int number) {
  CString text;
  text.Format(format, number);
  return text;
}

CString TimeoutText(const wchar_t* what, int state) {
  CString text;
  text.Format(L"%s timeout (state %d)", what, state);
  return text;
}

// The first entry with a matching state wins; a state without an entry gets the `otherwise`
// wording.
CString TimeoutText(std::initializer_list<StateName> names, int state, const wchar_t* otherwise) {
  for (const StateName& name : names)
    if (name.state == state) return TimeoutText(name.what, state);
  return TimeoutText(otherwise, state);
}

bool IsLineAck(const std::string& text, long long number) {
  const std::string ack = std::to_string(number) + " OK";
  // A hit straight after a digit is the tail of a longer number, so the search goes on: for 1 in
  // "21 OK, 1 OK" the hit at index 1 is rejected and the later one accepted.
  for (size_t at = text.find(ack); at != std::string::npos; at = text.find(ack, at + 1))
    if (at == 0 || text[at - 1] < '0' || text[at - 1] > '9') return true;
  return false;
}

ModelVerdict CheckModel(const std::string& sub, const std::string& fileToken, const std::string& versionToken,
                        ModelList list) {
  // Must come first: a name with "RM27P" also contains "RM27", which the list below allows.
  if (Has(sub, "RM27P")) return ModelVerdict::RefusedSilently;
  const bool ble = list == ModelList::Ble;
  const bool allowed = Has(sub, fileToken.c_str()) || Has(sub, "HX421NRA") ||
                       (ble && (Has(sub, "HX426NRA") || Has(sub, "HX471NRA"))) || Has(sub, "RM27") || Has(sub, "TK653") ||
                       (Has(sub, "VNE-642") && Has(sub, "TK642")) || (Has(sub, "_KVO") && Has(sub, "TK61B")) ||
                       Has(sub, "TK418W") || Has(versionToken, fileToken.c_str());
  return allowed ? ModelVerdict::Allowed : ModelVerdict::Refused;
}

namespace {

// The value of a digit; letters up to `lastLetter` count from 10; -1 for any other character.
int DigitValue(char c, char lastLetter) {
  if (c >= '0' && c <= '9') return c - '0';
  // The limit is given as a capital, so 'F' is turned into 'f' here.
  if (c >= 'a' && c <= lastLetter - 'A' + 'a') return c - 'a' + 10;
  if (c >= 'A' && c <= lastLetter) return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// `pending` holds the first digit of a pair, or -1 between pairs. "4-1" shows the difference:
// PairsOnly skips the dash and gives 0x41, while the other reading takes it as 0 and gives 0x40,
// then the leftover 0x01.
std::string DecodeHexText(const std::string& text, HexReading reading) {
  const bool pairsOnly = reading == HexReading::PairsOnly;
  std::string out;
  int pending = -1;
  for (char c : text) {
    if (IsBlank(c)) {
      if (!pairsOnly && pending >= 0) {
        out.push_back(static_cast<char>(pending));
        pending = -1;
      }
      continue;
    }
    int value = DigitValue(c, pairsOnly ? 'F' : 'Z');
    if (value < 0) {
      if (pairsOnly) continue;
      value = 0;
    }
    if (pending < 0) {
      pending = value;
    } else {
      // Digits above 15 can push the sum past a byte; the cast keeps the low eight bits, so "ZZ"
      // (595) becomes 0x53.
      out.push_back(static_cast<char>(pending * 16 + value));
      pending = -1;
    }
  }
  if (!pairsOnly && pending >= 0) out.push_back(static_cast<char>(pending));
  return out;
}

std::string ModelKey(const std::string& firstLine, HexReading reading) {
  // Drops the record's type, length and address (8 characters) and its checksum (2). The size test
  // also keeps the unsigned subtraction from wrapping.
  const std::string data = firstLine.size() > 10 ? firstLine.substr(8, firstLine.size() - 10) : std::string();
  const std::string header = DecodeHexText(data, reading);
  const size_t mcu = header.find("Mcu");
  const size_t from = mcu == std::string::npos ? 2 : mcu + 3;
  // The key is shorter than three characters when the header ends early; the test keeps substr
  // from throwing.
  return from < header.size() ? header.substr(from, 3) : std::string();
}

}  // namespace atupgrade
