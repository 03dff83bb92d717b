/*
 * Checks digests, key-hash input layout, RSA and ECDSA signing and the storing of signatures
 * against fixed answers, sha256sum and openssl. Large numbers are held as 32-bit words, least
 * significant first, while openssl reads and prints big-endian bytes, so Words converts its key
 * numbers on the way in and BigEndian the signatures on the way out. Two sets of keys are in use:
 * Files() makes its own on first call and shares them between tests, and Keys() comes from the
 * support header and may be absent, which skips the tests that need it. RSA signatures are
 * compared byte for byte or verified; ECDSA ones can only be verified, after a Python helper has
 * wrapped r and s in DER.
 */
#include "plinthor/tim/image_crypto.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "openssl_keys.h"
#include "tim_test_support.h"

namespace {

// Writes lower-case digits, high nibble first, because the results are compared as text with the
// output of openssl and sha256sum.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Command output ends in a newline, which would otherwise make the comparison with "Verified OK"
// fail.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A big-endian number as `count` words, least significant first.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bigEndian, size_t count) {
  // Short input leaves the high words zero, and bytes beyond `count` words are dropped. The drop
  // matters for a modulus with its top bit set, which openssl prints with a leading 00: of 129
  // bytes for 1024 bits, the last index is 128, 128 / 4 is 32, and the loop stops before it.
  std::vector<uint32_t> w(count, 0);
  for (size_t i = 0; i < bigEndian.size() && i / 4 < count; ++i)
    w[i / 4] |= uint32_t(bigEndian[bigEndian.size() - 1 - i]) << (8 * (i % 4));
  return w;
}

// Words least significant first as a big-endian byte string.
std::string BigEndian(const uint32_t* w, size_t count) {
  std::string s;
  // Testing before the decrement lets an unsigned index run down to 0 without wrapping. The words
  // {1, 2} come out as 00 00 00 02 00 00 00 01.
  for (size_t i = count; i-- > 0;)
    for (int b = 3; b >= 0; --b) s.push_back(char(w[i] >> (8 * b)));
  return s;
}

// Keys made by openssl for the signature tests, with their numbers.
struct KeyFiles {
  ScratchFolder dir;
  // Keyed by key size in bits and holding big-endian bytes, ready for Words. Tests read these with
  // at(), which throws for a size the constructor did not generate.
  std::map<int, std::vector<uint8_t>> rsaN, rsaD;
  std::map<int, std::vector<uint8_t>> ecPriv;
  std::string Rsa(int bits) const { return dir / ("rsa" + std::to_string(bits) + ".pem"); }
  std::string RsaPub(int bits) const { return dir / ("rsa" + std::to_string(bits) + ".pub"); }
  std::string Ec(int bits) const { return dir / ("ec" + std::to_string(bits) + ".pem"); }
  std::string EcPub(int bits) const { return dir / ("ec" + std::to_string(bits) + ".pub"); }
  // For each key the private PEM has to be written first, because both the public key and the text
  // dump are derived from it by later commands.
  KeyFiles() {
    for (int bits : {1024, 2048}) {
      RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " +
                 Rsa(bits) + " 2>/dev/null");
      RunCommand("openssl pkey -in " + Rsa(bits) + " -pubout -out " + RsaPub(bits) + " 2>/dev/null");
      // The text dump is where the raw numbers come from: the signing functions under test take n
      // and d as words, not as a PEM file.
      std::string text = RunCommand("openssl pkey -in " + Rsa(bits) + " -noout -text 2>/dev/null");
      rsaN[bits] = TextBlock(text, "modulus:");
      rsaD[bits] = TextBlock(text, "privateExponent:");
    }
    for (auto [bits, curve] : {std::pair{256, "P-256"}, std::pair{521, "P-521"}}) {
      RunCommand(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") + curve + " -out " +
                 Ec(bits) + " 2>/dev/null");
      RunCommand("openssl pkey -in " + Ec(bits) + " -pubout -out " + EcPub(bits) + " 2>/dev/null");
      ecPriv[bits] = TextBlock(RunCommand("openssl pkey -in " + Ec(bits) + " -noout -text 2>/dev/null"), "priv:");
    }
  }
};

const KeyFiles& Files() {
  // A function-local static runs the key generation once, on the first call, so a run that selects
  // no test using these keys does not pay for it.
  static const KeyFiles files;
  return files;
}

const char* kOpensslName(const std::wstring& name) {
  // Anything other than the two names tested maps to sha512, so a caller must pass one of the
  // three names the tests use; a misspelt name would compare against the wrong digest.
  return name == L"SHA-160" ? "sha1" : name == L"SHA-256" ? "sha256" : "sha512";
}

// r and s (big-endian) as the DER signature openssl verifies, by a small Python helper.
const char* kDerPy = R"PY(
import sys
def integer(v):
    b = v.to_bytes((v.bit_length() + 8) // 8, 'big')
    return b'\x02' + length(len(b)) + b
def length(n):
    return bytes([n]) if n < 128 else bytes([0x81, n])
r, s = int(sys.argv[1], 16), int(sys.argv[2], 16)
body = integer(r) + integer(s)
open(sys.argv[3], 'wb').write(b'\x30' + length(len(body)) + body)
)PY";

TEST(HashBuffer, KnownAnswersAndRefusals) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  struct Case {
    std::wstring name;
    size_t length;
    const char* hex;
  } cases[] = {
      {L"SHA-160", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {L"SHA-256", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {L"SHA-512", 64,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {L"SHA-384", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},  // any other name: SHA-1
  };
  for (const Case& c : cases) {
    uint8_t out[64] = {};
    // The buffer is sized for the longest digest, 64 bytes, and the comparison covers just the
    // c.length bytes the algorithm produces.
    ASSERT_TRUE(HashBuffer(abc, 3, c.name, out));
    EXPECT_EQ(Hex(out, c.length), c.hex);
  }
  uint8_t out[64];
  // Empty data and an empty name are refusals, unlike an unrecognised name, which falls back to
  // SHA-1 as the SHA-384 row shows. A caller therefore cannot rely on a false result to catch a
  // misspelt name.
  EXPECT_FALSE(HashBuffer(abc, 0, L"SHA-256", out));
  EXPECT_FALSE(HashBuffer(abc, 3, L"", out));
  EXPECT_EQ(HashNameFromSize(20), L"SHA-160");
  EXPECT_EQ(HashNameFromSize(32), L"SHA-256");
  EXPECT_EQ(HashNameFromSize(64), L"SHA-512");
  EXPECT_EQ(HashNameFromSize(48), L"");
}

// The first Image_Size_To_Hash bytes, 0xFF beyond the file's end, as sha256sum sees them.
TEST(CalcHash, DigestsTheSizeToHashPaddedWithFF) {
  ScratchFolder dir;
  std::string data = MixedData(100, 1);
  WriteBytes(dir / "img", data);
  // The file has 100 bytes, and the sizes fall below, on and above that length. For 128 the
  // expected input is the file followed by 128 - 100 = 28 bytes of 0xFF.
  struct Case {
    uint32_t size;
    std::string hashed;
  } cases[] = {{64, data.substr(0, 64)}, {100, data}, {128, data + std::string(28, '\xFF')}};
  for (const Case& c : cases) {
    WriteBytes(dir / "hashed", c.hashed);
    // sha256sum prints the digest and then the file name; the first 64 characters are the 32 bytes
    // in hex.
    std::string expect = RunCommand("sha256sum " + dir / "hashed").substr(0, 64);
    CImageDescription image;
    image.SetHashAlgorithmId(L"SHA-256");
    image.SetImageSizeToHashValue(c.size);
    // Each size gets a newly opened handle and a new image, so neither the read position nor an
    // earlier digest carries over from the previous case.
    FILE* f = std::fopen((dir / "img").c_str(), "rb");
    ASSERT_TRUE(CalcHash(f, image));
    std::fclose(f);
    EXPECT_EQ(Hex(image.Hash, 32), expect) << c.size;
  }
  CImageDescription none;
  // A size of zero succeeds without needing a file, hence the null handle, and leaves Hash as it
  // was: the 0xAB fill is still there afterwards.
  none.SetImageSizeToHashValue(0);
  std::memset(none.Hash, 0xAB, 64);
  EXPECT_TRUE(CalcHash(nullptr, none));
  EXPECT_EQ(none.Hash[0], 0xAB);
}

// Key hash inputs: the prefix word from 0x30400, the components in the version's order.
TEST(KeyHash, InputsByVersionAndAlgorithm) {
  KeyRecord record{};
  // Gives each word a distinct value that also changes when its bytes are swapped, so wrong order
  // shows up as well as a wrong word. Word 1 is 0x01070001, and swapped it is 0x01000701.
  for (uint32_t i = 0; i < 128; ++i) record.Components[i] = 0x01000000u * (i & 0xFF) + 0x10000u * 7 + i;
  struct Case {
    const char* name;
    uint32_t algorithm, bits, hashLength, version;
    // The size is two components of whole words plus 4 bytes where there is a prefix: 2 * 64 * 4 +
    // 4 = 516 for RSA 2048, and 2 * 17 * 4 + 4 = 140 for P-521.
    size_t size;
    int64_t prefix;  // -1: none
    // RSA components start at words 0 and 64, ECDSA ones at 0 and 17, and these starts do not move
    // with the key size: a 256-bit curve fills 8 words but still has its second component at 17.
    // From 0x30400 the RSA run at 64 goes first; in the 0x30300 rows it goes second.
    std::vector<std::pair<size_t, size_t>> runs;  // (first component word, words), in order
    // Set for algorithm 1 at 0x30300. The same algorithm at 0x30500 is hashed unswapped, so the
    // swap depends on version and algorithm together.
    bool swapped;
  } cases[] = {
      {"Rsa2048Sha256V30400", 3, 2048, 32, 0x30400, 516, 0xA210, {{64, 64}, {0, 64}}, false},
      {"Rsa2048Sha160V30500", 3, 2048, 20, 0x30500, 516, 0xA200, {{64, 64}, {0, 64}}, false},
      {"Rsa1024Sha160V30500", 3, 1024, 20, 0x30500, 260, 0xA100, {{64, 32}, {0, 32}}, false},
      {"Rsa1024Sha256V30500", 1, 1024, 32, 0x30500, 260, 0xA110, {{64, 32}, {0, 32}}, false},
      {"Rsa1024Sha160V30300", 3, 1024, 20, 0x30300, 256, -1, {{0, 32}, {64, 32}}, false},
      {"Fenwold1024V30300Swapped", 1, 1024, 20, 0x30300, 256, -1, {{0, 32}, {64, 32}}, true},
      {"Ecdsa521Sha256V30400", 6, 521, 32, 0x30400, 140, 0xB311, {{0, 17}, {17, 17}}, false},
      {"Ecdsa521Sha512V30500", 6, 521, 64, 0x30500, 140, 0xB301, {{0, 17}, {17, 17}}, false},
      {"Ecdsa256Sha256V30400", 5, 256, 32, 0x30400, 68, 0xB111, {{0, 8}, {17, 8}}, false},
      {"Ecdsa256Sha160V30300", 5, 256, 20, 0x30300, 64, -1, {{0, 8}, {17, 8}}, false},
  };
  ScratchFolder dir;
  for (const Case& c : cases) {
    record.EncryptAlgorithmID = c.algorithm;
    record.KeySize = c.bits;
    record.HashAlgorithmID = c.hashLength;
    std::string expect;
    // Appends a word least significant byte first, the byte order in which the key hash input
    // holds the prefix and the unswapped components.
    auto put = [&](uint32_t w) {
      for (int b = 0; b < 4; ++b) expect.push_back(char(w >> (8 * b)));
    };
    if (c.prefix >= 0) put(uint32_t(c.prefix));
    for (auto [first, count] : c.runs)
      for (size_t i = 0; i < count; ++i) put(c.swapped ? __builtin_bswap32(record.Components[first + i]) : record.Components[first + i]);
    // Checks the table row itself before the code under test, so an error in `runs` is reported as
    // a size mismatch here.
    ASSERT_EQ(expect.size(), c.size) << c.name;
    std::vector<uint8_t> input;
    ASSERT_TRUE(KeyHashInput(record, c.version, -1, input)) << c.name;
    EXPECT_TRUE(Bytes(input) == expect) << c.name;

    ASSERT_TRUE(GenerateKeyHash(record, c.version, -1)) << c.name;
    WriteBytes(dir / "input", expect);
    // With -r openssl prints the digest before the file name, so cutting to two characters per
    // byte leaves just the hex.
    std::string digest = RunCommand(std::string("openssl dgst -") + kOpensslName(HashNameFromSize(c.hashLength)) +
                                    " -r " + dir / "input");
    EXPECT_EQ(Hex(record.KeyHash, c.hashLength), digest.substr(0, c.hashLength * 2)) << c.name;
    // The rest of the 64-byte field must be zero. The record is reused across cases, and a 64-byte
    // digest is followed by a 32-byte one, so bytes left over from the longer digest would be
    // caught here.
    EXPECT_EQ(Hex(record.KeyHash + c.hashLength, 64 - c.hashLength), std::string((64 - c.hashLength) * 2, '0'));
  }
  // Below 0x30300 the signature key's algorithm decides; a hash length of 48 has no digest.
  record.EncryptAlgorithmID = 3;
  record.KeySize = 1024;
  record.HashAlgorithmID = 20;
  std::vector<uint8_t> input;
  // Passing 1 as the last argument changes the record as well as the output: it goes in with
  // algorithm 3 and comes back with algorithm 1. Callers that need the old value must keep it
  // themselves.
  ASSERT_TRUE(KeyHashInput(record, 0x30200, 1, input));
  EXPECT_EQ(record.EncryptAlgorithmID, 1u);
  EXPECT_EQ(input[0], uint8_t(record.Components[0] >> 24));
  record.HashAlgorithmID = 48;
  EXPECT_FALSE(GenerateKeyHash(record, 0x30400, -1));
  record.KeySize = 4096;  // larger than the record's component area
  EXPECT_FALSE(KeyHashInput(record, 0x30400, -1, input));
}

// `bits` selects a key from Files(), so it must be 1024 or 2048, and `hash` must be a name that
// kOpensslName translates.
struct RsaCase {
  int bits;
  std::wstring hash;
};

class Pkcs1 : public testing::TestWithParam<RsaCase> {};

// Byte for byte the signature of `openssl dgst -sign`, least significant word first.
TEST_P(Pkcs1, EqualsOpensslsSignature) {
  const KeyFiles& keys = Files();
  const RsaCase& c = GetParam();
  ScratchFolder dir;
  std::string data = MixedData(3001, 5);
  WriteBytes(dir / "data", data);
  size_t words = size_t(c.bits) / 32;
  std::vector<uint32_t> n = Words(keys.rsaN.at(c.bits), words), d = Words(keys.rsaD.at(c.bits), words);
  std::vector<uint32_t> sig(words);
  uint32_t length = 0;
  // The last argument is the key length in bytes, while the vectors are sized in words: for 2048
  // bits that is 256 bytes and 64 words.
  ASSERT_TRUE(Pkcs1v15Sign(sig.data(), &length, reinterpret_cast<const uint8_t*>(data.data()), data.size(), c.hash,
                           d.data(), n.data(), uint32_t(c.bits / 8)));
  EXPECT_EQ(length, uint32_t(c.bits / 8));
  std::string expect = RunCommand(std::string("openssl dgst -") + kOpensslName(c.hash) + " -sign " +
                                  keys.Rsa(c.bits) + " " + dir / "data");
  // PKCS#1 v1.5 signing has no random part, so the same key and data give the same signature and a
  // full comparison is possible. The ECDSA tests cannot do this.
  EXPECT_TRUE(BigEndian(sig.data(), words) == expect);
}

INSTANTIATE_TEST_SUITE_P(Keys, Pkcs1,
                         testing::Values(RsaCase{1024, L"SHA-160"}, RsaCase{1024, L"SHA-256"},
                                         RsaCase{1024, L"SHA-512"}, RsaCase{2048, L"SHA-160"},
                                         RsaCase{2048, L"SHA-256"}, RsaCase{2048, L"SHA-512"}),
                         [](const auto& info) {
                           std::string h = platform::WideToUtf8(info.param.hash);
                           // Test names may not contain a dash, so SHA-256 becomes SHA256 and the
                           // name reads Rsa1024SHA256. A hash name without a dash would make erase
                           // throw, since find would return npos.
                           h.erase(h.find('-'), 1);
                           return "Rsa" + std::to_string(info.param.bits) + h;
                         });

// The encoded message inside a 1024-bit SHA-256 signature: 74 bytes of 0xFF padding.
TEST(Pkcs1Encoding, PaddingLengthAndTooShortKeys) {
  ConsoleForced console;
  const KeyFiles& keys = Files();
  ScratchFolder dir;
  const uint8_t data[] = {1, 2, 3};
  std::vector<uint32_t> n = Words(keys.rsaN.at(1024), 32), d = Words(keys.rsaD.at(1024), 32), sig(32);
  uint32_t length = 0;
  ASSERT_TRUE(Pkcs1v15Sign(sig.data(), &length, data, 3, L"SHA-256", d.data(), n.data(), 128));
  WriteBytes(dir / "sig", BigEndian(sig.data(), 32));
  // Applying the public key with no padding mode gives back the whole encoded block, padding
  // included, instead of just the digest part.
  std::string em = RunCommand("openssl pkeyutl -verifyrecover -pkeyopt rsa_padding_mode:none -pubin -inkey " +
                              keys.RsaPub(1024) + " -in " + dir / "sig");
  ASSERT_EQ(em.size(), 128u);
  EXPECT_EQ(em.substr(0, 2), std::string("\x00\x01", 2));
  // The block has 128 bytes. Two leading bytes, one zero separator, the 19-byte SHA-256 DigestInfo
  // prefix and the 32-byte digest take 54, which leaves 74 for padding and puts the separator at
  // index 2 + 74 = 76.
  EXPECT_EQ(em.substr(2, 74), std::string(74, '\xFF'));
  EXPECT_EQ(em[76], '\0');

  // 512 bits cannot hold a SHA-512 DigestInfo.
  testing::internal::CaptureStdout();
  // The buffers still hold the 1024-bit key; the length argument alone says 64 bytes. SHA-512
  // needs 3 + 19 + 64 = 86, so the padding length would be 64 - 86 = -22 and the call must fail
  // with the message checked below.
  EXPECT_FALSE(Pkcs1v15Sign(sig.data(), &length, data, 3, L"SHA-512", d.data(), n.data(), 64));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "paddingsize is smaller than 0\n");
  EXPECT_FALSE(Pkcs1v15Sign(sig.data(), &length, data, 3, L"", d.data(), n.data(), 128));
}

// The algorithm number and the curve size go together: 5 with 256 bits and 6 with 521. `bits` also
// selects the key from Files().
struct EcCase {
  uint32_t algorithm;
  int bits;
  std::wstring hash;
};

class Ecdsa : public testing::TestWithParam<EcCase> {};

// openssl verifies the signature once a Python helper has DER-encoded r and s; every signature
// takes a fresh nonce.
TEST_P(Ecdsa, VerifiedByOpensslWithAFreshNonce) {
  const KeyFiles& keys = Files();
  const EcCase& c = GetParam();
  ScratchFolder dir;
  std::string data = MixedData(777, 6);
  WriteBytes(dir / "data", data);
  // Rounds up to whole words: 521 bits need (521 + 31) / 32 = 17 words, 256 bits need 8.
  size_t words = (size_t(c.bits) + 31) / 32;
  std::vector<uint32_t> d = Words(keys.ecPriv.at(c.bits), words);
  std::vector<uint32_t> r(words), s(words), r2(words), s2(words);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  ASSERT_TRUE(EcdsaSign(c.algorithm, d.data(), words, bytes, data.size(), c.hash, r.data(), s.data()));
  ASSERT_TRUE(EcdsaSign(c.algorithm, d.data(), words, bytes, data.size(), c.hash, r2.data(), s2.data()));
  // r depends on the curve and the nonce but not on the data, so equal values would mean a
  // repeated nonce. Two signatures over different data with one nonce reveal the private key.
  EXPECT_NE(r, r2);
  auto hex = [&](const std::vector<uint32_t>& w) {
    std::string be = BigEndian(w.data(), w.size());
    return Hex(reinterpret_cast<const uint8_t*>(be.data()), be.size());
  };
  for (auto* pair : {&r, &r2}) {
    // The loop variable is a pointer, and comparing addresses picks the s that belongs to this r.
    // Mixing the two signatures would make verification fail.
    const auto& sv = pair == &r ? s : s2;
    // DER integers are signed, so the helper adds a zero byte when the top bit is set: a full
    // 256-bit r takes (256 + 8) // 8 = 33 bytes. For P-521 the two integers can pass 127 bytes
    // together, which is why it also writes the long length form starting with 0x81. Leading zeros
    // in the hex text vanish when Python parses it.
    RunPython(kDerPy, hex(*pair) + " " + hex(sv) + " " + dir / "sig.der");
    EXPECT_EQ(Trim(RunCommand(std::string("openssl dgst -") + kOpensslName(c.hash) + " -verify " + keys.EcPub(c.bits) +
                              " -signature " + dir / "sig.der" + " " + dir / "data")),
              "Verified OK");
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, Ecdsa,
                         testing::Values(EcCase{5, 256, L"SHA-256"}, EcCase{5, 256, L"SHA-160"},
                                         EcCase{6, 521, L"SHA-256"}, EcCase{6, 521, L"SHA-512"}),
                         [](const auto& info) {
                           std::string h = platform::WideToUtf8(info.param.hash);
                           h.erase(h.find('-'), 1);
                           return "P" + std::to_string(info.param.bits) + h;
                         });

TEST(EcdsaRefusals, UnknownAlgorithmNameOrZeroKey) {
  // The private key 1 is the smallest valid one, so the first two refusals can be put down to the
  // algorithm and the name alone. A private key must lie between 1 and the curve order minus 1, so
  // zero has to be refused.
  uint32_t d[8] = {1}, zero[8] = {}, r[8], s[8];
  const uint8_t data[] = {1};
  EXPECT_FALSE(EcdsaSign(3, d, 8, data, 1, L"SHA-256", r, s));
  EXPECT_FALSE(EcdsaSign(5, d, 8, data, 1, L"", r, s));
  EXPECT_FALSE(EcdsaSign(5, zero, 8, data, 1, L"SHA-256", r, s));
}

// The signing steps on the descriptor's signature: the model's keys, the builder's buffer.
TEST(SignWithDsKey, RsaAndEcdsaReachTheBufferAndTheSignature) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  ScratchFolder dir;
  std::string data = MixedData(512, 9);
  WriteBytes(dir / "data", data);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // 64 words hold a 2048-bit RSA signature exactly. The ECDSA part further down reuses the buffer
  // with the RSA words still in it.
  uint32_t buffer[64];

  CDigitalSignature rsa;
  rsa.SetDsaKey(Keys().MakeRsaKey());
  rsa.SetKeySize(2048);
  // One call has two results, the caller's buffer and the signature kept in the descriptor;
  // openssl checks the first and the comparison after it ties the second to it.
  ASSERT_TRUE(RsaSignWithDsKey(rsa, bytes, data.size(), L"SHA-256", buffer));
  WriteBytes(dir / "sig", BigEndian(buffer, 64));
  WriteBytes(dir / "rsa.pem", RunCommand("openssl pkey -in " + Keys().folder + "/rsa.pem -pubout 2>/dev/null"));
  EXPECT_EQ(Trim(RunCommand("openssl dgst -sha256 -verify " + dir / "rsa.pem" + " -signature " + dir / "sig" + " " +
                            dir / "data")),
            "Verified OK");
  uint32_t stored[64] = {};
  ASSERT_TRUE(rsa.GetSignatureWords(stored, 64));
  EXPECT_EQ(std::memcmp(stored, buffer, sizeof stored), 0);
  // Algorithm 1 keeps the most significant word first; algorithm 3 as it is.
  uint32_t copy[64];
  std::memcpy(copy, buffer, sizeof copy);
  // The bit count fixes how many words are reversed: 2048 / 32 = 64, so with algorithm 1 word 0
  // and word 63 change places.
  ReverseSignatureWords(copy, 3, 2048);
  EXPECT_EQ(std::memcmp(copy, buffer, sizeof copy), 0);
  ReverseSignatureWords(copy, 1, 2048);
  EXPECT_EQ(copy[0], buffer[63]);
  EXPECT_EQ(copy[63], buffer[0]);
  DigitalSignatureRecord record{};
  record.SignatureAlgorithmID = 1;
  record.KeySize = 1024;
  // The signature begins at word 128 of the record. A 1024-bit key covers 32 words, so 31 moves to
  // word 128 and 0 to word 159, while word 160 lies outside the signature and keeps its 32.
  for (int i = 0; i < 64; ++i) record.Words[128 + i] = uint32_t(i);
  ReverseRecordSignatureWords(record);
  EXPECT_EQ(record.Words[128], 31u);
  EXPECT_EQ(record.Words[128 + 31], 0u);
  EXPECT_EQ(record.Words[128 + 32], 32u);

  CDigitalSignature ecc;
  ecc.SetDsaKey(Keys().MakeEccKey());
  ecc.SetKeySize(521);
  ASSERT_TRUE(CalcEcdsaSign(ecc, bytes, data.size(), L"SHA-512", buffer));
  uint32_t rs[34] = {};
  // For ECDSA the count is per component: 17 asks for 34 words, r in the first 17 and s in the
  // next 17. The array must have room for both.
  ASSERT_TRUE(ecc.GetSignatureWords(rs, 17));
  EXPECT_EQ(std::memcmp(rs, buffer, sizeof rs), 0);
  // The buffer held a full RSA signature before this call, so zeros from word 34 on show that the
  // ECDSA signing clears what it does not use.
  for (int i = 34; i < 64; ++i) EXPECT_EQ(buffer[i], 0u);
  auto hex = [](const uint32_t* w) {
    std::string be = BigEndian(w, 17);
    return Hex(reinterpret_cast<const uint8_t*>(be.data()), be.size());
  };
  RunPython(kDerPy, hex(rs) + " " + hex(rs + 17) + " " + dir / "ecsig");
  WriteBytes(dir / "ec.pem", RunCommand("openssl pkey -in " + Keys().folder + "/ec.pem -pubout 2>/dev/null"));
  EXPECT_EQ(Trim(RunCommand("openssl dgst -sha512 -verify " + dir / "ec.pem" + " -signature " + dir / "ecsig" + " " +
                            dir / "data")),
            "Verified OK");

  CDigitalSignature none;
  // A descriptor with a null key is an ordinary failure: the call returns false and must not
  // dereference the key.
  none.SetDsaKey(nullptr);
  EXPECT_FALSE(RsaSignWithDsKey(none, bytes, data.size(), L"SHA-256", buffer));
}

// The ENCK key: the source key's components signed with the signature key, checked by openssl;
// a signing that fails fails the key.
TEST(EncryptPublicKey, ComponentsSignedWithTheSignatureKey) {
  ConsoleForced console;
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  const KeyFiles& keys = Files();
  ScratchFolder dir;
  WriteBytes(dir / "ds.pem", RunCommand("openssl pkey -in " + Keys().folder + "/rsa.pem -pubout 2>/dev/null"));
  // The key being wrapped has 1024 bits and the one signing it 2048, so each component fills 32
  // words while each signature fills 64.
  CRSAKey source;
  source.SetKeySize(1024);
  Fill(source.GetSystemModulusList(), WordTexts(keys.rsaN.at(1024), 32));
  Fill(source.GetPublicExponentList(), WordTexts({0x01, 0x00, 0x01}, 32));
  KeyRecord record{};
  // The record supplies the expected messages: after this the exponent starts at word 0 and the
  // modulus at word 64.
  source.ToKeyRecord(record);
  // With algorithm 3 the signed message is the component's words written least significant byte
  // first, not the big-endian form openssl uses for the signature.
  auto le = [](const uint32_t* w, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      for (int b = 0; b < 4; ++b) s.push_back(char(w[i] >> (8 * b)));
    return s;
  };
  // Expects 64 signature words, least significant first. A signature stored the other way round
  // must be reversed before it is passed in.
  auto verifies = [&](const std::string& signed_, const std::vector<uint32_t>& sigWords) {
    WriteBytes(dir / "msg", signed_);
    WriteBytes(dir / "sig", BigEndian(sigWords.data(), 64));
    return Trim(RunCommand("openssl dgst -sha256 -verify " + dir / "ds.pem" + " -signature " + dir / "sig" + " " +
                           dir / "msg")) == "Verified OK";
  };

  for (uint32_t algorithm : {3u, 1u}) {
    CDigitalSignature ds;
    ds.SetDsaKey(Keys().MakeRsaKey());
    // Set on the key the descriptor already holds, so both rounds sign with the same RSA key and
    // differ just in the layout the algorithm number selects.
    ds.GetDsaKey()->SetEncryptAlgorithmId(algorithm);
    ds.SetKeySize(2048);
    CEncryptKey enck;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(EncryptPublicKeyModulusWithDS(ds, source, enck)) << algorithm;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(enck.GetKeyIdTag(), L"ENCK");
    EXPECT_TRUE(enck.IsEncrypted());
    std::vector<uint32_t> first(64), second(64);
    ASSERT_TRUE(enck.GetFirstComponentWords(first.data(), 64));
    if (algorithm == 3) {
      // The order is crossed over from what one might expect: the second component carries the
      // signature of the modulus, the first that of the exponent.
      ASSERT_TRUE(enck.GetSecondComponentWords(second.data(), 64));
      EXPECT_TRUE(verifies(le(record.Components + 64, 32), second)) << "modulus";
      EXPECT_TRUE(verifies(le(record.Components, 32), first)) << "exponent";
    } else {
      // One signature over the first component's big-endian bytes, most significant word first.
      std::reverse(first.begin(), first.end());
      EXPECT_TRUE(verifies(BigEndian(record.Components, 32), first));
    }
  }

  CDigitalSignature broken;
  broken.SetDsaKey(Keys().MakeRsaKey());
  broken.SetKeySize(2048);
  broken.GetDsaKey()->SetHashAlgorithm(L"SHA-999");  // no digest: the signing fails
  CEncryptKey enck;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(EncryptPublicKeyModulusWithDS(broken, source, enck));
  // The failure has to be reported on the console as well as by the result, so the captured text
  // is searched for the error prefix without fixing the rest of the message.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: "), std::string::npos);
  CDigitalSignature nokey;
  nokey.SetDsaKey(nullptr);
  EXPECT_FALSE(EncryptPublicKeyModulusWithDS(nokey, source, enck));
}

}  // namespace
