// The driver package beside the program: its Drv folder (or Drv\Win10 on systems of version
// 10.0), the ADB folder and the INF files of the Drv folder with the hardware IDs each serves on
// this processor architecture.
#pragma once

#include <vector>

#include "platform/cstring.h"

struct InfEntry {
  CStringA folder;    // the Drv folder the INF was found in (ends in a backslash); empty when unused
  CStringA fileName;  // as the listing gives it
  std::vector<CStringA> hardwareIds;  // lower-case, in the order found, duplicates kept
};

class DriverPackage {
 public:
  // The number of entries the package starts with; a Drv folder with more INF files gets
  // more entries rather than leaving drivers out.
  static constexpr int kEntries = 10;

  // Works out the folders and makes the empty entries.
  DriverPackage();

  CStringA m_exeFolder;  // without a trailing separator
  CStringA m_drvFolder;  // ends in a backslash
  CStringA m_adbFolder;  // ends in a backslash
  std::vector<InfEntry> m_entries;
};

// Fills entries from the first empty one, one per "*.inf" file of the folder, in listing order,
// each read by ParseInf. True when at least one INF file was found.
bool ScanInfFolder(DriverPackage& package, const CStringA& folder);
// Appends the hardware IDs the INF serves here; true when it was read through [Manufacturer].
bool ParseInf(InfEntry& entry);

// The C library's lower-casing of narrow text.
CStringA LowerText(const CStringA& text);
