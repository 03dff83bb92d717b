// Keys made by the openssl command-line tool, and their numbers as openssl prints them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plinthor/model/keys.h"
#include "platform/winformat.h"
#include "test_support.h"  // RunCommand

// Skips everything that is not a hex digit, so colons, spaces and line breaks may stay in the
// input. An odd number of digits gets a leading zero: ABC becomes 0A BC.
inline std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) digits.insert(0, "0");
  for (size_t i = 0; i < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The colon-separated hex block under a label of `openssl pkey -text` ("modulus:", "pub:").
inline std::vector<uint8_t> TextBlock(const std::string& text, const std::string& label) {
  std::istringstream in(text);
  std::string line, hex;
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside) {
      // The block's lines are indented, so the first empty or unindented line ends it. A label
      // that is not found gives an empty result.
      if (line.empty() || !std::isspace(static_cast<unsigned char>(line[0]))) break;
      hex += line;
    } else if (line.rfind(label, 0) == 0) {
      // The label must stand at the very start of the line; its own line adds no digits.
      inside = true;
    }
  }
  return HexBytes(hex);
}

// A big-endian number as the key lists hold it: "0x%08X" words, least significant first,
// padded with zero words to `words`.
inline std::vector<std::wstring> WordTexts(const std::vector<uint8_t>& bigEndian, size_t words) {
  std::vector<std::wstring> texts;
  for (size_t w = 0; w < words; ++w) {
    uint32_t value = 0;
    for (size_t b = 0; b < 4; ++b) {
      size_t fromEnd = w * 4 + b;
      // Counts bytes from the end of the number. For 01 00 01 the first word is 0x00010001 and
      // later words are zero. Bytes beyond `words` * 4 are left out, such as the 00 that OpenSSL
      // prints before a number whose top bit is set.
      if (fromEnd < bigEndian.size()) value |= uint32_t(bigEndian[bigEndian.size() - 1 - fromEnd]) << (8 * b);
    }
    texts.push_back(platform::FormatW(L"0x%08X", value));
  }
  return texts;
}

// Appends newly allocated strings that belong to the list from then on; entries already there
// stay.
inline void Fill(WordList& list, const std::vector<std::wstring>& texts) {
  for (const std::wstring& t : texts) list.push_back(new std::wstring(t));
}

// The little-endian bytes of a big-endian number, padded to `size`.
inline std::vector<uint8_t> LittleEndian(const std::vector<uint8_t>& bigEndian, size_t size) {
  std::vector<uint8_t> out(bigEndian.rbegin(), bigEndian.rend());
  // Zeros go to the end, the most significant side here. A number longer than `size` would lose
  // its highest bytes.
  out.resize(size, 0);
  return out;
}

// Runs the tool once in its constructor and keeps the numbers for the object's lifetime. A failed
// command leaves its field empty or zero, which Ready() reports.
struct OpensslKeys {
  std::string folder;
  std::vector<uint8_t> rsaModulus;   // big-endian, as `openssl rsa -modulus` prints it
  uint32_t rsaExponent = 0;
  std::vector<uint8_t> rsaPrivate;   // privateExponent
  std::vector<uint8_t> eccX, eccY;   // P-521 public point, big-endian, 66 bytes each
  std::vector<uint8_t> eccPrivate;

  OpensslKeys() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/plinthor_keys_XXXXXX";
    folder = mkdtemp(name);
    std::string rsa = folder + "/rsa.pem", ec = folder + "/ec.pem";
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + rsa + " 2>/dev/null");
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out " + ec + " 2>/dev/null");
    std::string modulus = RunCommand("openssl rsa -in " + rsa + " -noout -modulus 2>/dev/null");
    // The prefix is 8 characters long; without it the command failed and the modulus stays empty.
    if (modulus.rfind("Modulus=", 0) == 0) rsaModulus = HexBytes(modulus.substr(8));
    std::string rsaText = RunCommand("openssl pkey -in " + rsa + " -noout -text 2>/dev/null");
    std::smatch m;
    // The exponent is printed in decimal before its hex form, and the group takes the decimal
    // digits: 65537 for 0x10001.
    if (std::regex_search(rsaText, m, std::regex("publicExponent: (\\d+)"))) rsaExponent = std::stoul(m[1]);
    rsaPrivate = TextBlock(rsaText, "privateExponent:");
    std::string ecText = RunCommand("openssl pkey -in " + ec + " -noout -text 2>/dev/null");
    std::vector<uint8_t> pub = TextBlock(ecText, "pub:");
    // An uncompressed point is the byte 0x04, then X and Y with 66 bytes each: 1 + 66 + 66 = 133.
    if (pub.size() == 133 && pub[0] == 0x04) {
      eccX.assign(pub.begin() + 1, pub.begin() + 67);
      eccY.assign(pub.begin() + 67, pub.end());
    }
    eccPrivate = TextBlock(ecText, "priv:");
  }
  ~OpensslKeys() { std::filesystem::remove_all(folder); }

  // 256 bytes are the 2048 bits asked for. Tests check this before they build keys.
  bool Ready() const { return rsaModulus.size() == 256 && rsaExponent && eccX.size() == 66 && !eccPrivate.empty(); }

  // An RSA-2048 key as the BLF parser fills it.
  CRSAKey* MakeRsaKey() const {
    // The caller owns the returned key.
    auto* key = new CRSAKey;
    std::wstring tag = L"DSIG";
    key->SetKeyIdTag(tag);
    key->SetEncryptAlgorithmId(3);
    key->SetHashAlgorithmId(32);
    key->SetKeySize(2048);
    // WordTexts expects big-endian bytes, so the exponent is split highest byte first, then padded
    // to 64 words like the modulus.
    Fill(key->GetPublicExponentList(), WordTexts({uint8_t(rsaExponent >> 24), uint8_t(rsaExponent >> 16),
                                                  uint8_t(rsaExponent >> 8), uint8_t(rsaExponent)}, 64));
    Fill(key->GetSystemModulusList(), WordTexts(rsaModulus, 64));
    Fill(key->GetPrivateKeyList(), WordTexts(rsaPrivate, 64));
    return key;
  }

  // A P-521 key as the BLF parser fills it.
  CECCKey* MakeEccKey() const {
    auto* key = new CECCKey;
    std::wstring tag = L"JTAG";
    key->SetKeyIdTag(tag);
    key->SetEncryptAlgorithmId(6);
    key->SetHashAlgorithmId(64);
    key->SetKeySize(521);
    // 66 bytes fill 16 words and half of the seventeenth.
    Fill(key->GetPublicKeyCompXList(), WordTexts(eccX, 17));
    Fill(key->GetPublicKeyCompYList(), WordTexts(eccY, 17));
    Fill(key->GetPrivateKeyList(), WordTexts(eccPrivate, 17));
    return key;
  }
};

// Made on first use and shared by all tests in the program, as generating keys is slow. The folder
// is removed when the program exits.
inline const OpensslKeys& Keys() {
  static const OpensslKeys keys;
  return keys;
}

// Returns a copy; the caller must keep offset + size within the data.
inline std::vector<uint8_t> Bytes(const void* data, size_t offset, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data) + offset;
  return std::vector<uint8_t>(p, p + size);
}
