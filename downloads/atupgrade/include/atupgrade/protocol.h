// The rules of the terminal's AT upgrade replies that the pages and the upgrade programs share:
// the text tests, the line acknowledgement, the model check and the hex text of an .srec header.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/cstring.h"

namespace atupgrade {

// A case-sensitive substring test, as every reply is matched.
inline bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
// ANSI text to wide, and one number into a wide format.
CString Wide(const std::string& text);
CString Numbered(const wchar_t* format, int number);

// The verdict of the state watch: "<what> timeout (state n)"; with a table of the program's
// state names, `what` is the name of `state` there (`otherwise` for a state not in it).
struct StateName {
  int state;
  const wchar_t* what;
};
CString TimeoutText(const wchar_t* what, int state);
CString TimeoutText(std::initializer_list<StateName> names, int state, const wchar_t* otherwise);

// Whether the text acknowledges line `number`: "<number> OK" with the number a whole token (no
// digit before it), so "11 OK" does not acknowledge line 1.
bool IsLineAck(const std::string& text, long long number);

// The model check of a firmware file against the terminal: its sub-edition, the file token (the
// file name up to its first '_') and the version token the program takes from the terminal's
// version text.
enum class ModelVerdict { Allowed, RefusedSilently, Refused };
// The MCU list, and the BLE list that knows two models more.
enum class ModelList { Mcu, Ble };
ModelVerdict CheckModel(const std::string& subEdition, const std::string& fileToken, const std::string& versionToken,
                        ModelList list);

// Hexadecimal text to characters, by one of two readings:
// PairsOnly (the pages): every pair of hexadecimal digits is one character, first digit high;
//   blanks, tabs, CR, LF and any other character between digits are skipped; a last single digit
//   gives nothing.
// BlankEndsPair (the upgrade programs): two characters at a time, letters past F counting 16 to
//   35 and other characters 0; a blank, tab, CR or LF also ends a pair, and a last single digit
//   gives a character of its value.
enum class HexReading { PairsOnly, BlankEndsPair };
std::string DecodeHexText(const std::string& text, HexReading reading);

// The model key of an .srec file's first line: the 3 characters after the first "Mcu" of its
// decoded S0 data (the line without its first 8 and last 2 characters), from position 2 without
// one; fewer where the header ends, none for a line of 10 characters or fewer.
std::string ModelKey(const std::string& firstLine, HexReading reading);

}  // namespace atupgrade
