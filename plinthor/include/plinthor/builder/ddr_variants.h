// The DDR and flash variants of one download: the "DDR_Flash_Mcp_Map" reserved package pairs
// DDR id texts ("0x" and four hex digits: vendor in bits 8-15, size code in bits 0-7) with flash
// texts (a NAND id, or an eMMC size in GiB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plinthor/model/reserved_package_data.h"
#include "plinthor/model/tim_descriptor.h"

struct DdrFlashMapPair {
  std::wstring DdrId;
  std::wstring Flash;
  // The DDR id directly followed by the flash text: the name of the variant.
  std::wstring Variant() const { return DdrId + Flash; }
};

// The descriptor's first reserved package named "DDR_Flash_Mcp_Map", or null.
CReservedPackageData* FindDdrFlashMcpMap(CTimDescriptor& descriptor);
// The pairs (word 1, word 2), (word 3, word 4) ... of the map's data words; a last word without
// its partner is no pair.
std::vector<DdrFlashMapPair> ReadDdrFlashMapPairs(const CReservedPackageData& map);
class CVendorDDRInitialization;
struct VendorDdrVariant {
  std::wstring Text;  // the pair's variant text
  CVendorDDRInitialization* Package;  // the main descriptor's
};
// For every map pair, in map order, the vendor DDR package of the main descriptor with the
// pair's DDR id, if any. False, with a log line, when two packages have that DDR id.
bool CollectVendorDdrVariants(CTimDescriptor& main, const CReservedPackageData& map,
                              std::vector<VendorDdrVariant>& variants);
