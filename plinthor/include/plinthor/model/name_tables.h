// The fixed vocabulary of the download library: block names with their package ids, image-id
// texts, platform, processor and DDR-maker names, and the tags of the reserved-data packages.
// Constant arrays, ready before any code of the library runs and never changed.
#pragma once

#include <cstddef>
#include <cstdint>

struct ExtendedTagEntry {
  const wchar_t* BlockName;
  const wchar_t* PackageId;
};

struct DdrVendorEntry {
  uint32_t VendorId;
  const wchar_t* VendorName;
};

struct PackageTagEntry {
  const wchar_t* BeginTag;
  const wchar_t* EndTag;
};

inline constexpr size_t kExtendedTagCount = 11;
inline constexpr size_t kPlatformNameCount = 20;
inline constexpr size_t kProcessorNameCount = 31;
inline constexpr size_t kDdrVendorCount = 34;
inline constexpr size_t kPackageTagCount = 23;

extern const ExtendedTagEntry ExtendedTagTable[kExtendedTagCount];
extern const wchar_t* const PlatformNameTable[kPlatformNameCount];
extern const wchar_t* const ProcessorNameTable[kProcessorNameCount];
extern const DdrVendorEntry DdrVendorTable[kDdrVendorCount];
extern const PackageTagEntry PackageTagTable[kPackageTagCount];

// Image-id and address texts of FBF and DKB preparation.
namespace FbfImageConstants {
inline constexpr const wchar_t* FbfSingle = L"0x46424644";   // FBFD
inline constexpr const wchar_t* FbfSplit = L"0x46424630";    // FBF0
inline constexpr const wchar_t* DkbImage = L"0x444b4249";    // DKBI
inline constexpr const wchar_t* ObmImage = L"0x4F424D49";    // OBMI
inline constexpr const wchar_t* WtmImage = L"0x57544D49";    // WTMI
inline constexpr const wchar_t* TzImage = L"0x545A4949";     // TZII
inline constexpr const wchar_t* AllOnes = L"0xFFFFFFFF";
inline constexpr const wchar_t* Zero = L"0X00000000";        // the capital X is part of it
inline constexpr size_t Count = 8;
}  // namespace FbfImageConstants

// The platform type of an unknown platform; it has no row.
inline constexpr uint32_t kUnknownPlatformType = 255;

// The name of a platform type, or nullptr outside 0 to 19.
const wchar_t* PlatformName(uint32_t platformType);
// The first DDR maker with the vendor id, or nullptr.
const DdrVendorEntry* FindDdrVendor(uint32_t vendorId);
