// Helpers of the tim layer's tests: temporary folders, deterministic data and outside commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

// A temporary folder of its own, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/plinthor_tim_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }
  std::wstring Wide(const std::string& leaf) const { return platform::Utf8ToWide(*this / leaf); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command of the test (fixed text and our own paths); its exit status.
inline int Shell(const std::string& command) { return std::system(command.c_str()); }

inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A word list as the lines of a BLF block: "#1 = 0x...".
inline std::string BlockLines(const std::vector<std::wstring>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i)
    out += (i ? "\n#" : "#") + std::to_string(i + 1) + " = " + platform::WideToUtf8(words[i]);
  return out;
}

// The text with every "@FIELD@" replaced.
inline std::string Replaced(std::string text, const std::string& field, const std::string& value) {
  for (size_t at; (at = text.find(field)) != std::string::npos;) text.replace(at, field.size(), value);
  return text;
}

// Reproducible data: random bytes, text-like runs and repeated blocks, so that compression and
// difference both have something to find.
inline std::string MixedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  static const char* kWords[] = {"image ", "flash ", "0x4D4D4308 ", "TIMH ", "partition ", "\r\n", "block "};
  while (out.size() < size) {
    switch (rng() % 3) {
      case 0:
        for (int i = 0; i < 64; ++i) out.push_back(char(rng()));
        break;
      case 1:
        for (int i = 0; i < 16; ++i) out += kWords[rng() % 7];
        break;
      default:
        if (out.size() > 256) {
          size_t from = rng() % (out.size() - 128);
          out += out.substr(from, 128);
        } else {
          out.append(128, char(rng()));
        }
    }
  }
  out.resize(size);
  return out;
}

// The new image: the old with some bytes changed, a block inserted and a block removed.
inline std::string Edited(const std::string& old, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out = old;
  for (int i = 0; i < 40 && !out.empty(); ++i) out[rng() % out.size()] ^= char(1 + rng() % 255);
  if (out.size() > 1000) {
    out.insert(out.size() / 3, MixedData(300, seed + 1));
    out.erase(out.size() * 2 / 3, 200);
  }
  return out;
}
