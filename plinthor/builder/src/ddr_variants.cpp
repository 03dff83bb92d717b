#include "plinthor/builder/ddr_variants.h"

#include "platform/winformat.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/util/plinthor_exception.h"

CReservedPackageData* FindDdrFlashMcpMap(CTimDescriptor& descriptor) {
  for (CReservedPackageData* package : descriptor.GetReservedPackages())
    if (package && package->GetPackageName() == L"DDR_Flash_Mcp_Map") return package;
  return nullptr;
}

std::vector<DdrFlashMapPair> ReadDdrFlashMapPairs(const CReservedPackageData& map) {
  std::vector<std::wstring> words;
  for (const std::wstring* word : map.GetDataList()) words.push_back(word ? *word : std::wstring());
  std::vector<DdrFlashMapPair> pairs;
  // Word 0 counts the pairs; the pairs are read only as far as both of their words exist.
  for (size_t i = 1; i + 1 < words.size(); i += 2) pairs.push_back({words[i], words[i + 1]});
  return pairs;
}

std::wstring VendorTimKey(const std::wstring& variant, int32_t timIncluded) {
  return platform::FormatW(L"%s|%d", variant.c_str(), timIncluded);
}

bool CPackageBuilder::GetDDRVendorName(std::wstring& text) {
  if (text.empty()) return true;
  uint32_t value = TextToNumber(text);
  uint32_t vendor = (value >> 8) & 0xFF, size = value & 0xFF;
  const DdrVendorEntry* entry = FindDdrVendor(vendor);
  if (!entry) {
    PrintLog(L"DDR Vendor Id 0x%x don't exist.\n", vendor);
    return false;
  }
  if (FlashFamilyType != 1)
    text = platform::FormatW(L"DDR_%s_%dM", entry->VendorName, int(16 * size));
  else if (size == 1)
    text = platform::FormatW(L"DDR_%s_512M", entry->VendorName);
  else
    text = platform::FormatW(L"DDR_%s_%2.1fG", entry->VendorName, size * 0.5);
  return true;
}

bool CPackageBuilder::GetEMMCSizeName(std::wstring& text) {
  if (text.empty()) return true;
  uint64_t size = TextToQword(text);
  if (size % 0x80000 != 0) return false;
  uint64_t units = size / 0x20000000;  // whole 512 MiB
  if (units == 1)
    text = platform::FormatW(L"Emmc_%dMB", 512);
  else
    text = platform::FormatW(L"Emmc_%2.1fGB", double(units) * 0.5);
  return true;
}
