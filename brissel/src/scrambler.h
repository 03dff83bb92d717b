// The running-key scrambler behind Brissel's exports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brissel {

// The three constants of the scrambler: the key's start value, its multiplier and its addend.
struct ScrambleKey {
  uint16_t start = 0;
  uint16_t multiplier = 0;
  uint16_t addend = 0;
};

// Every byte becomes two letters: "A" + s / 26, then "A" + s % 26, s being the scrambled byte.
std::string Scramble(std::string_view plain, const ScrambleKey& key);
// The bytes back from a letter text; an odd last character is ignored. A character outside
// "A".."Z" counts as its byte value minus 65 (so "a" counts as 32); each pair is taken
// modulo 256.
std::string Unscramble(std::string_view letters, const ScrambleKey& key);

}  // namespace brissel
