// What the road benchmarks print: each figure over N runs as min / median / max, and the check
// that a paced figure stays within what the line can carry.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sim {

// The runs of one figure.
class Figure {
 public:
  void Add(double value) { values_.push_back(value); }
  bool empty() const { return values_.empty(); }
  double min() const { return *std::min_element(values_.begin(), values_.end()); }
  double max() const { return *std::max_element(values_.begin(), values_.end()); }
  double median() const {
    std::vector<double> v = values_;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  // "a / b / c" with the given printf format for each value.
  std::string Text(const char* format = "%.1f") const {
    if (values_.empty()) return "-";
    std::string out;
    for (double v : {min(), median(), max()}) {
      char b[32];
      std::snprintf(b, sizeof b, format, v);
      out += (out.empty() ? "" : " / ") + std::string(b);
    }
    return out;
  }

 private:
  std::vector<double> values_;
};

// The number of runs a benchmark makes: its argument when given, else 3.
inline int Runs(int argc, char** argv, int index) {
  const int n = argc > index ? std::atoi(argv[index]) : 3;
  return n > 0 ? n : 3;
}

// A paced payload rate (% of the line rate) above the line or above the framing ceiling (% of
// the line that the payload can be, given the bytes the framing adds) measures something else
// than the line: a fault of the benchmark or of the simulated line.
inline bool PacedFigureHolds(double percentOfLine, double ceilingPercent) {
  return percentOfLine <= 100.0 && percentOfLine <= ceilingPercent + 0.05;
}

// The paced runs of one road: the payload rate as a share of the line rate and the framing
// ceiling (payload / bytes on the line), with the runs that failed or broke the check above.
struct PacedFigures {
  Figure percent, ceiling;
  int failures = 0;
  // One run: `payload` bytes in `seconds`, `wire` bytes on a line of `lineRate` bytes a second.
  void Add(bool ok, double payload, double seconds, double wire, double lineRate) {
    const double p = 100.0 * payload / seconds / lineRate;
    const double most = wire > 0 ? 100.0 * payload / wire : 0;
    if (!ok || !PacedFigureHolds(p, most)) ++failures;
    percent.Add(p);
    ceiling.Add(most);
  }
};

}  // namespace sim
