// The .frm firmware files of the CAN slots and the frame slot, and how a slot finds its file in
// the chosen folder by its terminal's serial number.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"

namespace wendle {

// D and V lines hold at most this many characters (the rest of a longer line is dropped).
constexpr size_t kFrmLineLimit = 64;

struct FrmFile {
  std::string dLine;               // the last line holding "D "
  std::string vLine;               // the last line holding "V " (and no "D ")
  std::vector<std::string> lines;  // the lines holding ":B" (and neither of the above), in order
};

// Classifies one line (without its line end) into the file: "D " first, then "V ", then ":B";
// any other line is ignored.
void AddFrmLine(FrmFile& file, const std::string& line);
// The lines of a text (LF or CR LF ends) classified in order.
FrmFile ParseFrm(const std::string& text);
// Reads the file into `file` (lines appended, D and V replaced when the file has them). False
// when it cannot be opened; `file` is then untouched.
bool ReadFrmFile(const CString& path, FrmFile& file);

// The full paths of the folder's files matching "*.frm*" (without regard to case, as the
// system's search does) whose path holds the serial number other than at its very start, in
// the order of their names. An empty serial number keeps nothing.
std::vector<CString> FindFrmFiles(const CString& serialNumber, const CString& folder);

}  // namespace wendle
