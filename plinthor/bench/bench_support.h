// What the benchmark programs share: a wall clock, generated image files, and pairs of runs
// of the code and its anchor.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// "--pairs N" taken out of the arguments (the rest move up); 3 when not given.
inline int TakePairs(int& argc, char** argv) {
  int pairs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") != 0 || i + 1 >= argc) continue;
    pairs = std::max(1, std::atoi(argv[i + 1]));
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    break;
  }
  return pairs;
}

// The load average, as `uptime` prints it.
inline std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f", load[0], load[1], load[2]);
  return text;
}

// The times of the code and of its anchor, one pair per run.
struct Pairs {
  std::vector<double> Ours, Anchor;
  bool Ok = true;
};

// Runs `pairs` pairs of the code and its anchor, the order alternating (the code first in the
// first pair), so that neither always finds the caches or the disk as the other left them. Each
// returns the seconds of the part it measures, or a negative number when it failed.
inline Pairs RunPairs(int pairs, const std::function<double()>& ours, const std::function<double()>& anchor) {
  Pairs p;
  for (int i = 0; i < pairs && p.Ok; ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = ours();
      b = anchor();
    } else {
      b = anchor();
      a = ours();
    }
    if (a < 0 || b < 0) p.Ok = false;
    p.Ours.push_back(a);
    p.Anchor.push_back(b);
  }
  return p;
}

// "min / median / max" of the values.
inline std::string Spread(std::vector<double> v, const char* format = "%.3f") {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  std::string out;
  for (double x : {v.front(), median, v.back()}) {
    char one[32];
    std::snprintf(one, sizeof one, format, x);
    out += out.empty() ? one : std::string(" / ") + one;
  }
  return out;
}

// One line per measure: the code's and the anchor's seconds and the ratio of each pair, each as
// min / median / max over the pairs.
inline void PrintPairs(const char* what, const char* ours, const char* anchor, const Pairs& p, FILE* out = stdout) {
  std::vector<double> ratios;
  for (size_t i = 0; i < p.Ours.size(); ++i) ratios.push_back(p.Anchor[i] > 0 ? p.Ours[i] / p.Anchor[i] : 0);
  std::fprintf(out, "%s, %zu pairs (min / median / max)%s\n", what, ratios.size(), p.Ok ? "" : "  FAILED");
  std::fprintf(out, "  %-24s %s s\n", ours, Spread(p.Ours).c_str());
  std::fprintf(out, "  %-24s %s s\n", anchor, Spread(p.Anchor).c_str());
  std::fprintf(out, "  %-24s %s\n", "ratio", Spread(ratios, "%.2f").c_str());
  std::fflush(out);
}
