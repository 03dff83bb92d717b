#include "atupgrade/reports.h"

namespace atupgrade {

namespace {

bool IsFinalResult(const std::string& report) { return report == "OK" || report == "ERROR"; }

}  // namespace

std::vector<std::string> SplitReports(const std::string& delivery) {
  std::vector<std::string> reports;
  std::string current;  // the report being gathered
  std::string line;
  int breaks = 0;       // line ends since the last text: CR LF, a lone CR or a lone LF count one each
  auto endReport = [&] {
    if (current.empty()) return;
    if (IsFinalResult(current) && !reports.empty())
      reports.back() += "\r\n\r\n" + current;
    else
      reports.push_back(current);
    current.clear();
  };
  auto endLine = [&] {
    if (line.empty()) return;
    if (breaks >= 2) endReport();
    if (!current.empty()) current += "\r\n";
    current += line;
    line.clear();
    breaks = 0;
  };
  for (size_t i = 0; i < delivery.size(); ++i) {
    const char c = delivery[i];
    if (c == '\r' || c == '\n') {
      endLine();
      if (c == '\r' && i + 1 < delivery.size() && delivery[i + 1] == '\n') ++i;
      ++breaks;
    } else {
      line.push_back(c);
    }
  }
  endLine();
  endReport();
  return reports;
}

}  // namespace atupgrade
