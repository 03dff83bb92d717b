#include "plinthor/builder/ddr_variants.h"

CReservedPackageData* FindDdrFlashMcpMap(CTimDescriptor& descriptor) {
  for (CReservedPackageData* package : descriptor.GetReservedPackages())
    if (package && package->GetPackageName() == L"DDR_Flash_Mcp_Map") return package;
  return nullptr;
}

std::vector<DdrFlashMapPair> ReadDdrFlashMapPairs(const CReservedPackageData& map) {
  std::vector<std::wstring> words;
  for (const std::wstring* word : map.GetDataList()) words.push_back(word ? CTimLib::TrimBlanks(*word) : std::wstring());
  std::vector<DdrFlashMapPair> pairs;
  // Word 0 counts the pairs; the pairs are read only as far as both of their words exist.
  for (size_t i = 1; i + 1 < words.size(); i += 2) pairs.push_back({words[i], words[i + 1]});
  return pairs;
}

