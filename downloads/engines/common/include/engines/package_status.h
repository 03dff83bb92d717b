// The vendor download driver's status record, as its callback passes it and the BB page reads it,
// and the display names of its states. The callback posts a copy made with `new` as the lParam
// of WM_DL_PACKAGE_STATUS; the page deletes it once handled.
#pragma once

#include <cstdint>

#include <string_view>

#include "platform/cstring.h"
#include "platform/utf.h"

#pragma pack(push, 1)
struct PackageStatusInfo {
  int32_t nReserved0;
  int32_t nReserved1;
  int32_t nPercent;          // progress in percent
  char16_t szText[1024];     // the report's status or log text, NUL-terminated
  uint8_t reserved2060[520];
  uint8_t reserved2580[72];
  uint8_t reserved2652[264];
  int32_t nState;            // index into PackageStateNames
  int32_t nReserved2920;
  uint8_t reserved2924[8];
  int32_t nReserved2932;
};
#pragma pack(pop)
static_assert(sizeof(PackageStatusInfo) == 2936, "the driver's record is 2936 bytes");

struct PackageStateName {
  const wchar_t* name;
  int id;
};

// Indexed by the state value (0 to 17).
inline constexpr PackageStateName PackageStateNames[] = {
    {L"Idle", 1},
    {L"Image Initialization", 2},
    {L"BootRom Initialization ", 3},
    {L"BootLoader Preparation", 4},
    {L"Connection Establishing", 5},
    {L"Downloading Data", 6},
    {L"Abort Process", 7},
    {L"", 8},
    {L"Passed Successfully", 9},
    {L"USB Remove", 10},
    {L"Downloading:Debug Log", 11},
    {L"Burning Flash", 12},
    {L"Uploading Data", 13},
    {L"Waiting for UE Upload data", 14},
    {L"Erasing All Flash", 15},
    {L"", 16},
    {L"Fuse Info", 17},
    {L"Fuse Info Error", 254},
};
inline constexpr int kPackageStateCount = static_cast<int>(sizeof(PackageStateNames) / sizeof(PackageStateNames[0]));

// The record's text (bounded by its 1024 units whether or not it is terminated).
inline CString PackageStatusText(const PackageStatusInfo& info) {
  const char16_t* text = info.szText;
  return CString(platform::Utf16ToWide(std::u16string_view(text, platform::Utf16Length(text, 1024))));
}
