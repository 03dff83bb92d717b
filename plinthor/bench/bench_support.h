// What the benchmark programs share: a wall clock and generated image files.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A file of `bytes` pseudo-random bytes (a linear congruential sequence from `seed`).
inline void WriteImage(const std::string& path, size_t bytes, uint32_t seed) {
  std::vector<char> chunk(1 << 20);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  uint32_t x = seed;
  while (bytes > 0) {
    for (size_t k = 0; k < chunk.size(); k += 4) {
      x = x * 1664525u + 1013904223u;
      std::memcpy(&chunk[k], &x, 4);
    }
    size_t n = std::min(bytes, chunk.size());
    std::fwrite(chunk.data(), 1, n, f);
    bytes -= n;
  }
  std::fclose(f);
}
