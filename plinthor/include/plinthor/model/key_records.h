// The binary key records of a TIM header: the key entry (KeyRecord, 596 bytes, TIM versions
// 0x30400 and later; the 564- and 560-byte entries of older versions are derived from it) and the
// digital-signature block (DigitalSignatureRecord, 812 bytes). Every field is an unsigned 32-bit
// little-endian word; a component is a number stored as words, least significant word first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

static_assert(std::endian::native == std::endian::little, "records are laid out little-endian");

struct KeyRecord {
  uint32_t KeyID;               // 0: e.g. 0x4A544147 for JTAG
  uint32_t HashAlgorithmID;     // 4: hash length in bytes, 20, 32 or 64
  uint32_t KeySize;             // 8: bits
  uint32_t PublicKeySize;       // 12: bits
  uint32_t EncryptAlgorithmID;  // 16: 1, 3, 5, 6 or 0; bit 31 set when encrypted
  // 20: two areas of 64 words. RSA: exponent at word 0 (offset 20), modulus at word 64 (276).
  // ECDSA: X at word 0 (20), Y at word 17 (88). Encrypted ECDSA key: first R, first S, second R,
  // second S at words 0, 17, 34, 51 (20, 88, 156, 224).
  uint32_t Components[128];
  uint8_t KeyHash[64];          // 532: filled by the image builder
};
static_assert(sizeof(KeyRecord) == 596);

struct DigitalSignatureRecord {
  uint32_t SignatureAlgorithmID;  // 0: 1, 3, 5, 6 or 0, never bit 31
  uint32_t HashAlgorithmID;       // 4
  uint32_t KeySize;               // 8: bits (the image builder writes bytes for old RSA TIMs)
  uint32_t Reserved[8];           // 12
  // 44: RSA: exponent at word 0 (44), modulus at 64 (300), signature at 128 (556).
  // ECDSA: X at word 0 (44), Y at 17 (112), R at 34 (180), S at 51 (248), the rest zero.
  uint32_t Words[192];
};
static_assert(sizeof(DigitalSignatureRecord) == 812);

namespace key_layout {
inline constexpr size_t kRsaWords = 64;      // words of one RSA component area
inline constexpr size_t kEcdsaWords = 17;    // words of one ECDSA component (P-521)
inline constexpr size_t kRsaSecond = 64;     // word index of the second RSA area
inline constexpr size_t kEcdsaY = 17;
inline constexpr size_t kEcdsaSecondR = 34;
inline constexpr size_t kEcdsaSecondS = 51;
inline constexpr size_t kRsaSignature = 128;  // signature words in the signature block
inline constexpr size_t kEcdsaR = 34;
inline constexpr size_t kEcdsaS = 51;
}  // namespace key_layout

// Algorithm numbers 5 and 6 are ECDSA; bit 31 (encrypted) is ignored.
inline bool IsEcdsaAlgorithm(uint32_t algorithmId) {
  uint32_t a = algorithmId & 0x7FFFFFFFu;
  return a == 5 || a == 6;
}

// The key entry that a TIM of the version holds: 560 bytes below 0x30300, 564 up to 0x303FF,
// the whole 596-byte record from 0x30400 on.
std::vector<uint8_t> KeyEntryForTimVersion(const KeyRecord& record, uint32_t timVersion);
