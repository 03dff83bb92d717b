// Byte builders for image store files and FBF images, written from the formats.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "plinthor/store/package_store.h"

inline void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct FixtureEntry {
  std::wstring name;
  uint32_t t[6];
};

// data, N, entries as given (order and all), D.
inline std::string BuildStoreFile(const std::string& data, const std::vector<FixtureEntry>& entries) {
  std::string b = data;
  Put32(b, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    std::u16string u = platform::WideToUtf16(e.name);
    Put32(b, static_cast<uint32_t>(2 * (u.size() + 1)));
    for (char16_t c : u) {
      b.push_back(static_cast<char>(c & 0xFF));
      b.push_back(static_cast<char>(c >> 8));
    }
    b.append(2, '\0');
    for (uint32_t v : e.t) Put32(b, v);
  }
  Put32(b, static_cast<uint32_t>(data.size()));
  return b;
}

// An FBF image: 4-byte tag, the 76-byte master header whose word at 60 is the offset of the
// first device header (from the master header's start), padding, then the 1804-byte device
// header with the words at 68, 72, 76 and the bytes at 229, 230, 231.
struct DeviceSettings {
  uint32_t eraseAll = 0, resetBbt = 0, flashFlag = 0;
  uint8_t platform = 0, bbcs = 0, crcs = 0;
};

inline std::string BuildFbfImage(const DeviceSettings& s, uint32_t deviceOffset = 96, size_t tail = 64) {
  std::string b = "FBF0";
  std::string master(76, '\0');
  Set32(master, 60, deviceOffset);
  b += master;
  b.resize(4 + deviceOffset, '\x5A');
  std::string device(1804, '\0');
  Set32(device, 68, s.eraseAll);
  Set32(device, 72, s.resetBbt);
  Set32(device, 76, s.flashFlag);
  device[229] = static_cast<char>(s.platform);
  device[230] = static_cast<char>(s.bbcs);
  device[231] = static_cast<char>(s.crcs);
  b += device;
  b.append(tail, '\x77');
  return b;
}

// A package's BinFile.bin with plain images laid one after the other.
inline std::string PackageFile(const std::vector<std::pair<std::wstring, std::string>>& images) {
  std::string data;
  std::vector<FixtureEntry> entries;
  for (const auto& [name, bytes] : images) {
    uint32_t start = static_cast<uint32_t>(data.size());
    data += bytes;
    entries.push_back({name, {start, 0, 0, 0, 0, static_cast<uint32_t>(data.size())}});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FixtureEntry& a, const FixtureEntry& b) { return Utf16NameLess()(a.name, b.name); });
  return BuildStoreFile(data, entries);
}
