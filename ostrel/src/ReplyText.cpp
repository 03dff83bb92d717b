// What the upgrade machines read from a file or a reply, apart from the dialog: the model
// checks, the numbers in a reply and a .gbl block as hex text with its CRC-8.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <regex>

#include "ostrel/OstrelDlg.h"
#include "platform/paths.h"
#include "StepText.h"
#include "util/commonutil.h"

using namespace ostrel;

namespace ostrel {

ModelVerdict McuModelCheck(const std::string& sub, const std::string& fileToken, const std::string& versionToken) {
  if (sub.empty()) return ModelVerdict::Refused;  // no SubEdition read in this run
  return atupgrade::CheckModel(sub, fileToken, versionToken, atupgrade::ModelList::Mcu);
}

ModelVerdict BleModelCheck(const std::string& sub, const std::string& fileToken, const std::string& versionToken) {
  if (sub.empty()) return ModelVerdict::Refused;
  return atupgrade::CheckModel(sub, fileToken, versionToken, atupgrade::ModelList::Ble);
}

int DigitsAsNumber(const std::string& text) {
  long long n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') n = std::min<long long>(n * 10 + (c - '0'), INT_MAX);
  return static_cast<int>(n);
}

int TransmittedPercent(const std::string& text) {
  static const std::regex number("[0-9]+");
  const std::string head = text.substr(0, 2047);
  long long values[2] = {};
  int found = 0;
  for (auto it = std::sregex_iterator(head.begin(), head.end(), number); it != std::sregex_iterator() && found < 2;
       ++it) {
    const std::string digits = it->str();
    long long v = 0;
    for (char c : digits) v = std::min<long long>(v * 10 + (c - '0'), 1LL << 40);
    values[found++] = v;
  }
  if (found < 2 || values[1] == 0) return -1;  // no amount and total to divide
  const long long percent = values[0] * 100 / values[1];
  return static_cast<int>(std::clamp<long long>(percent, 0, 100));
}

}  // namespace ostrel

std::string COstrelDlg::ReadBlockHexWithCrc(const std::string& path, long long offset, long long fileSize) {
  FILE* f = platform::OpenFile(CString(Wide(path)), "rb");
  if (!f) return std::string();
  const long long left = fileSize - offset;
  const size_t length = static_cast<size_t>(std::clamp<long long>(left, 0, 256));
  BYTE block[256] = {};
  size_t got = 0;
  if (length > 0 && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) got = std::fread(block, 1, length, f);
  std::fclose(f);
  return BlockHexWithCrc(block, got);
}
