/*
 * Finds the .frm files whose path holds a serial number, and reads such a file into a D line, a V
 * line and a list of data lines. ReadFrmFile loads the whole file, ParseFrm splits it, and
 * AddFrmLine sorts each line by the marks it holds.
 */
#include "wendle/frm_file.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace wendle {

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Limited(const std::string& line) { return line.substr(0, kFrmLineLimit); }

}  // namespace

void AddFrmLine(FrmFile& file, const std::string& line) {
  // The order of the tests decides lines with several marks: "V D both" is a D line, and ":B3 V "
  // is a V line, not data. A later D or V line replaces the earlier one.
  if (Has(line, "D "))
    file.dLine = Limited(line);
  else if (Has(line, "V "))
    file.vLine = Limited(line);
  else if (Has(line, ":B"))
    file.lines.push_back(line);
}

FrmFile ParseFrm(const std::string& text) {
  FrmFile file;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts; end + 1 then passes the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    AddFrmLine(file, line);
    at = end + 1;
  }
  return file;
}

bool ReadFrmFile(const CString& path, FrmFile& file) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const FrmFile read = ParseFrm(text);
  if (!read.dLine.empty()) file.dLine = read.dLine;
  if (!read.vLine.empty()) file.vLine = read.vLine;
  // Data lines are appended, so a FrmFile used again must have its lines emptied first or they
  // double.
  file.lines.insert(file.lines.end(), read.lines.begin(), read.lines.end());
  return true;
}

std::vector<CString> FindFrmFiles(const CString& serialNumber, const CString& folder) {
  std::vector<CString> found;
  if (serialNumber.IsEmpty()) return found;
  // A drive root already ends with its separator.
  const CString prefix = folder.Right(1) == L"\\" ? folder : folder + L"\\";
  std::vector<CString> names;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(platform::NativePath(folder), ec)) {
    const std::string name = entry.path().filename().string();
    if (fnmatch("*.frm*", name.c_str(), FNM_CASEFOLD) == 0) names.push_back(CString(name.c_str()));
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
  for (const CString& name : names) {
    const CString path = prefix + name;
    if (path.Find(serialNumber) > 0) found.push_back(path);
  }
  return found;
}

}  // namespace wendle
