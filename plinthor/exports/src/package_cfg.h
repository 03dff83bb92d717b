// The description file cfg.ini of a download package, as the package maker writes it.
#pragma once

#include <string>

#include "plinthor/builder/instance_params.h"
#include "plinthor/builder/package_builder.h"

namespace plinthor {

// cfg.ini is text of the suite's ANSI form with CR LF line ends, collected here and written in
// one go.
class PackageCfgText {
 public:
  // One line of a wide format ending in "\n".
  void Line(const wchar_t* format, ...);
  // Creates the file empty, so that a failure before Write leaves it so.
  static bool Create(const std::wstring& path);
  bool Write(const std::wstring& path) const;
  std::string Text;
};

// The lines of MakeDownloadPackage's cfg.ini for the record; false when a set's DDR vendor ID
// names no vendor (the builder's GetDDRVendorName).
bool MakePackageCfg(CPackageBuilder& b, const InstanceParams& r, PackageCfgText& cfg);

}  // namespace plinthor
