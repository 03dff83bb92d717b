// The reports in one delivery of the terminal's port.
//
// The terminal frames each report as "\r\n<text>\r\n", so two reports are parted by an empty
// line; a report's own lines (a revision and its "SubEdition:" line, an "+MCUBIN:Updated Line"
// with its "OK") follow each other without one. A bare final result ("OK" or "ERROR") after an
// empty line closes the information before it and stays with that report.
#pragma once

#include <string>
#include <vector>

namespace atupgrade {

// The reports of `delivery` in order, each without its outer line ends; its inner lines keep
// "\r\n" between them. A delivery of nothing but line ends holds no report.
std::vector<std::string> SplitReports(const std::string& delivery);

}  // namespace atupgrade
