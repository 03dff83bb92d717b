#include "scrambler.h"

namespace brissel {
namespace {

// The running key advances from the scrambled byte in both directions, so that both see the
// same key sequence: key := (addend - (key + s) * multiplier) mod 65536.
uint16_t Advance(uint16_t running, uint8_t s, const ScrambleKey& key) {
  const uint32_t product = (uint32_t{running} + s) * key.multiplier;
  return static_cast<uint16_t>(uint32_t{key.addend} - product);
}

uint8_t HighByte(uint16_t running) { return static_cast<uint8_t>(running >> 8); }

}  // namespace

std::string Scramble(std::string_view plain, const ScrambleKey& key) {
  std::string letters;
  letters.reserve(plain.size() * 2);
  uint16_t running = key.start;
  for (const char c : plain) {
    const uint8_t s = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ HighByte(running));
    running = Advance(running, s, key);
    letters.push_back(static_cast<char>('A' + s / 26));
    letters.push_back(static_cast<char>('A' + s % 26));
  }
  return letters;
}

std::string Unscramble(std::string_view letters, const ScrambleKey& key) {
  const size_t n = letters.size() / 2;
  std::string plain;
  plain.reserve(n);
  uint16_t running = key.start;
  for (size_t i = 0; i < n; ++i) {
    const int high = static_cast<uint8_t>(letters[2 * i]) - 'A';
    const int low = static_cast<uint8_t>(letters[2 * i + 1]) - 'A';
    // Unsigned arithmetic keeps the modulo 256 well defined for digits below "A".
    const uint8_t s = static_cast<uint8_t>(static_cast<unsigned>(26 * high + low));
    plain.push_back(static_cast<char>(s ^ HighByte(running)));
    running = Advance(running, s, key);
  }
  return plain;
}

}  // namespace brissel
