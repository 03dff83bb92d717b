/*
 * Hashes images and keys and makes RSA and ECDSA signatures with OpenSSL, working on numbers held
 * as arrays of 32-bit words, least significant word first. The image, key and signing paths get
 * their digests through HashBuffer, which refuses an empty name or empty data. WordsToBn and
 * BnToWords carry numbers into OpenSSL and back, while AppendWords builds the byte strings that
 * are hashed or signed. RsaSignWithDsKey and CalcEcdsaSign take the private key from a
 * CDigitalSignature, sign, wipe their copy of the private number and store the result in the same
 * object. EncryptPublicKeyModulusWithDS builds on the RSA path to sign the components of another
 * key.
 */
#include "plinthor/tim/image_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "plinthor/util/plinthor_exception.h"

namespace {

// Only an empty name gives null. A name other than the two tested here selects SHA-1, and that is
// how "SHA-160" from HashNameFromSize is resolved.
const EVP_MD* DigestOf(const std::wstring& name) {
  if (name.empty()) return nullptr;
  if (name == L"SHA-512") return EVP_sha512();
  if (name == L"SHA-256") return EVP_sha256();
  return EVP_sha1();
}

// DigestInfo prefixes of RFC 8017, section 9.2, note 1.
const uint8_t kSha1Info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const uint8_t kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kSha512Info[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// BN_clear_free wipes the number before releasing it, which matters because private exponents are
// held in this pointer type.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Spells the words out as little-endian bytes, so the result doesn't depend on the host's byte
// order. The pointer is null if OpenSSL can't allocate, and callers test for that.
Bn WordsToBn(const uint32_t* words, size_t count) {
  std::vector<uint8_t> le(count * 4);
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) le[i * 4 + b] = uint8_t(words[i] >> (8 * b));
  Bn bn(BN_lebin2bn(le.data(), int(le.size()), nullptr));
  // The byte copy may hold a private number, so it is wiped before the vector frees its memory.
  OPENSSL_cleanse(le.data(), le.size());
  return bn;
}

// Fills exactly count words, with zeros above the number's top. A number that needs more than
// count * 4 bytes makes it return false with words untouched.
bool BnToWords(const BIGNUM* bn, uint32_t* words, size_t count) {
  std::vector<uint8_t> le(count * 4);
  if (BN_bn2lebinpad(bn, le.data(), int(le.size())) < 0) return false;
  for (size_t i = 0; i < count; ++i)
    words[i] = uint32_t(le[i * 4]) | uint32_t(le[i * 4 + 1]) << 8 | uint32_t(le[i * 4 + 2]) << 16 |
               uint32_t(le[i * 4 + 3]) << 24;
  return true;
}

// Appends to out without clearing it, so calls can be chained. The word 0x11223344 becomes the
// bytes 44 33 22 11, or 11 22 33 44 with swapBytes.
void AppendWords(std::vector<uint8_t>& out, const uint32_t* words, size_t count, bool swapBytes) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t w = swapBytes ? __builtin_bswap32(words[i]) : words[i];
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
  }
}

bool IsRsa(uint32_t algorithm) { return algorithm == 1 || algorithm == 3; }

}  // namespace

// An unlisted length gives an empty name, which DigestOf turns into null and HashBuffer into a
// failure, so a bad length in a record stops the hash instead of falling back to SHA-1.
std::wstring HashNameFromSize(uint32_t length) {
  switch (length) {
    case 20: return L"SHA-160";
    case 32: return L"SHA-256";
    case 64: return L"SHA-512";
    default: return L"";
  }
}

// The caller's out must have room for the whole digest, up to 64 bytes for SHA-512. Bytes past a
// shorter digest are left as they were.
bool HashBuffer(const uint8_t* data, size_t length, const std::wstring& name, uint8_t* out) {
  const EVP_MD* md = DigestOf(name);
  if (!md || length == 0 || !data) return false;
  unsigned size = 0;
  return EVP_Digest(data, length, out, &size, md, nullptr) == 1;
}

bool CalcHash(FILE* file, CImageDescription& image) {
  uint32_t size = image.GetImageSizeToHashValue();
  // An image with nothing to hash counts as success, and its Hash field keeps its earlier content.
  if (size == 0) return true;
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(size, 0xFF);
  } catch (const std::bad_alloc&) {
    PrintStdout(L"malloc memory failed in CalcHash.\n");
    return false;
  }
  if (!file || std::fseek(file, 0, SEEK_SET) != 0) return false;
  size_t got = std::fread(buffer.data(), 1, size, file);
  (void)got;  // a short file leaves 0xFF at the end
  // Tells a read error, which fails, from an early end of file, which is accepted and hashed with
  // the filler.
  if (std::ferror(file)) return false;
  return HashBuffer(buffer.data(), size, image.GetHashAlgorithmId(), image.Hash);
}

// Picks the tag by key family, component size in words and digest length. For example, a 521-bit
// ECDSA key has 17 words and gives 0xB311 with a 32-byte hash, while an RSA key of 64 words gives
// 0xA210. Sizes other than 17 and 64 share the smaller key's tag.
uint32_t KeyHashPrefix(uint32_t algorithm, size_t words, uint32_t hashLength) {
  bool sha256 = hashLength == 32;
  if (algorithm == 5 || algorithm == 6) {
    if (words == 17) return sha256 ? 0xB311 : 0xB301;
    return sha256 ? 0xB111 : 0xB101;
  }
  if (words == 64) return sha256 ? 0xA210 : 0xA200;
  return sha256 ? 0xA110 : 0xA100;
}

// Builds the bytes that the key hash covers. Their layout depends on the TIM version, so a change
// of order, prefix or byte swap changes the hash of existing keys.
bool KeyHashInput(KeyRecord& record, uint32_t timVersion, int64_t signatureAlgorithm, std::vector<uint8_t>& input) {
  // For versions below 0x30300 a non-negative signatureAlgorithm replaces the record's own value.
  // The change stays in the caller's record, and a negative argument leaves the record alone.
  if (timVersion < 0x30300 && signatureAlgorithm >= 0) record.EncryptAlgorithmID = uint32_t(signatureAlgorithm);
  uint32_t algorithm = record.EncryptAlgorithmID;
  bool ecdsa = algorithm == 5 || algorithm == 6;
  // ECDSA sizes round up because 521 bits don't fill whole words: (521 + 31) / 32 = 17, where
  // plain division would give 16 and lose the top bits.
  size_t n = ecdsa ? (size_t(record.KeySize) + 31) / 32 : record.KeySize / 32;
  // A component larger than its area of the record has no digest.
  if (ecdsa ? n > key_layout::kEcdsaWords : n > key_layout::kRsaWords) return false;
  input.clear();
  bool prefixed = timVersion >= 0x30400;
  // The tag goes in first as a whole little-endian word, so 0xA210 contributes the bytes 10 A2 00
  // 00.
  if (prefixed) {
    uint32_t prefix = KeyHashPrefix(algorithm, n, record.HashAlgorithmID);
    AppendWords(input, &prefix, 1, false);
  }
  const uint32_t* first = record.Components;
  // From version 0x30400 the modulus comes before the first component and nothing is swapped.
  // Older versions use the opposite order and swap the bytes of each word for algorithm 1 only.
  if (IsRsa(algorithm)) {
    const uint32_t* modulus = record.Components + key_layout::kRsaSecond;
    if (prefixed) {
      AppendWords(input, modulus, n, false);
      AppendWords(input, first, n, false);
    } else {
      AppendWords(input, first, n, algorithm == 1);
      AppendWords(input, modulus, n, algorithm == 1);
    }
  } else if (ecdsa) {
    AppendWords(input, first, n, false);
    AppendWords(input, record.Components + key_layout::kEcdsaY, n, false);
  }
  // Nothing to hash, as with a zero key size and no prefix, is reported as failure.
  return !input.empty();
}

bool GenerateKeyHash(KeyRecord& record, uint32_t timVersion, int64_t signatureAlgorithm) {
  std::vector<uint8_t> input;
  if (!KeyHashInput(record, timVersion, signatureAlgorithm, input)) return false;
  // Clearing the whole field first leaves zeros after a digest shorter than KeyHash, and no stale
  // bytes if hashing fails.
  std::memset(record.KeyHash, 0, sizeof record.KeyHash);
  return HashBuffer(input.data(), input.size(), HashNameFromSize(record.HashAlgorithmID), record.KeyHash);
}

// Makes a PKCS #1 v1.5 signature by building the padded block and raising it to d modulo n. Both d
// and n must hold keyBytes / 4 words, and out must have room for as many. The result is least
// significant word first, and outLength is set in bytes, only on success.
bool Pkcs1v15Sign(uint32_t* out, uint32_t* outLength, const uint8_t* data, size_t length, const std::wstring& name,
                  const uint32_t* d, const uint32_t* n, uint32_t keyBytes) {
  const uint8_t* info = nullptr;
  size_t infoLength = 0;
  if (name == L"SHA-256") {
    info = kSha256Info;
    infoLength = sizeof kSha256Info;
  } else if (name == L"SHA-160") {
    info = kSha1Info;
    infoLength = sizeof kSha1Info;
  } else if (name == L"SHA-512") {
    info = kSha512Info;
    infoLength = sizeof kSha512Info;
  } else {
    return false;  // a signature over no digest would cover nothing
  }
  uint8_t digest[64];
  if (!HashBuffer(data, length, name, digest)) return false;
  // The last byte of each prefix is the length of the digest that follows it, so the prefix table
  // also supplies this size.
  size_t digestLength = info[infoLength - 1];
  if (keyBytes % 4 != 0 || keyBytes > 512 || keyBytes == 0) return false;
  // The 3 counts the fixed bytes 00, 01 and the 00 after the padding. A 256-byte key with SHA-256
  // gets 256 - 32 - 19 - 3 = 202 bytes of 0xFF. The sum is signed so that a key too small for the
  // digest shows up as negative rather than wrapping.
  int64_t padding = int64_t(keyBytes) - int64_t(digestLength) - int64_t(infoLength) - 3;
  if (padding < 0) {
    PrintStdout(L"paddingsize is smaller than 0\n");
    return false;
  }
  std::vector<uint8_t> em;
  em.reserve(keyBytes);
  em.push_back(0x00);
  em.push_back(0x01);
  em.insert(em.end(), size_t(padding), 0xFF);
  em.push_back(0x00);
  em.insert(em.end(), info, info + infoLength);
  em.insert(em.end(), digest, digest + digestLength);

  size_t words = keyBytes / 4;
  Bn message(BN_bin2bn(em.data(), int(em.size()), nullptr));
  Bn modulus = WordsToBn(n, words);
  Bn exponent = WordsToBn(d, words);
  Bn result(BN_new());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  if (!message || !modulus || !exponent || !result || !ctx || BN_is_zero(modulus.get())) return false;
  // Must be set before BN_mod_exp, which reads the flag to choose an exponentiation whose timing
  // doesn't follow the bits of the private exponent.
  BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(result.get(), message.get(), exponent.get(), modulus.get(), ctx.get()) != 1) return false;
  if (!BnToWords(result.get(), out, words)) return false;
  *outLength = keyBytes;
  return true;
}

namespace {

// One curve under both identifiers OpenSSL wants in MakeEcKey: the nid for the point arithmetic
// and the name for the key parameters.
struct EcdsaCurve {
  int nid;
  const char* name;
};

bool CurveFor(uint32_t algorithm, EcdsaCurve& curve) {
  if (algorithm == 5) curve = {NID_X9_62_prime256v1, "prime256v1"};
  else if (algorithm == 6) curve = {NID_secp521r1, "secp521r1"};
  else return false;
  return true;
}

// An EVP key for the private number d on the curve, with its public point.
EVP_PKEY* MakeEcKey(const EcdsaCurve& curve, const BIGNUM* d) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(curve.nid), EC_GROUP_free);
  if (!group) return nullptr;
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
  // The public point is computed as d times the curve's generator, so callers need to supply only
  // the private number.
  if (!point || EC_POINT_mul(group.get(), point.get(), d, nullptr, nullptr, nullptr) != 1) return nullptr;
  // An uncompressed point is one byte plus two coordinates, at most 1 + 2 * 66 = 133 bytes for the
  // 521-bit curve.
  uint8_t pub[200];
  size_t pubLength = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
  if (pubLength == 0) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.name, 0) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, pubLength))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return nullptr;
  return key;
}

}  // namespace

// Hashes data and signs the digest, writing words words each to r and s. The count must cover the
// curve's numbers, 8 for algorithm 5 and 17 for algorithm 6, since BnToWords fails on a value that
// doesn't fit.
bool EcdsaSign(uint32_t algorithm, const uint32_t* d, size_t words, const uint8_t* data, size_t length,
               const std::wstring& name, uint32_t* r, uint32_t* s) {
  EcdsaCurve curve;
  if (!CurveFor(algorithm, curve)) return false;
  uint8_t digest[64];
  const EVP_MD* md = DigestOf(name);
  if (!md || !HashBuffer(data, length, name, digest)) return false;
  Bn priv = WordsToBn(d, words);
  if (!priv || BN_is_zero(priv.get())) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(MakeEcKey(curve, priv.get()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  size_t sigLength = 0;
  // The call with a null buffer asks only for the largest possible signature size.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &sigLength, digest, size_t(EVP_MD_get_size(md))) != 1)
    return false;
  std::vector<uint8_t> der(sigLength);
  // This call lowers sigLength to the bytes really written, and that length, not the size of der,
  // bounds the parse below. OpenSSL returns a DER structure, which is unpacked to get r and s as
  // plain numbers.
  if (EVP_PKEY_sign(ctx.get(), der.data(), &sigLength, digest, size_t(EVP_MD_get_size(md))) != 1) return false;
  const uint8_t* p = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, long(sigLength)),
                                                            ECDSA_SIG_free);
  if (!sig) return false;
  return BnToWords(ECDSA_SIG_get0_r(sig.get()), r, words) && BnToWords(ECDSA_SIG_get0_s(sig.get()), s, words);
}

// The signature buffer must hold 64 words. It is zeroed first and again if signing fails, so no
// partial result remains. On success the words are also stored in ds, replacing what it held.
bool RsaSignWithDsKey(CDigitalSignature& ds, const uint8_t* data, size_t length, const std::wstring& name,
                      uint32_t* signature) {
  std::fill(signature, signature + 64, 0u);
  CKey* key = ds.GetDsaKey();
  if (!key) return false;
  uint32_t bits = key->GetKeySize();
  uint32_t keyBytes = bits / 8;
  // 256 bytes is the most that the 64-word arrays can take.
  if (keyBytes == 0 || keyBytes > 256 || keyBytes % 4 != 0) return false;
  uint32_t d[64] = {}, n[64] = {};
  bool ok = key->GetPrivateKeyWords(d, 64) && key->GetModulusWords(n, 64);
  uint32_t outLength = 0;
  ok = ok && Pkcs1v15Sign(signature, &outLength, data, length, name, d, n, keyBytes);
  OPENSSL_cleanse(d, sizeof d);
  if (!ok) {
    std::fill(signature, signature + 64, 0u);
    return false;
  }
  return ds.SetSignatureWords(signature, outLength / 4);
}

// Uses the same 64-word buffer as the RSA path, with s placed directly after r: for 8 words, r is
// in words 0 to 7 and s in 8 to 15. SetSignatureWords receives the length of one component, not of
// the pair.
bool CalcEcdsaSign(CDigitalSignature& ds, const uint8_t* data, size_t length, const std::wstring& name,
                   uint32_t* signature) {
  std::fill(signature, signature + 64, 0u);
  CKey* key = ds.GetDsaKey();
  if (!key) return false;
  size_t words = CKey::WordsFor(key->GetKeySize());
  if (words == 0 || words > key_layout::kEcdsaWords) return false;
  uint32_t d[key_layout::kEcdsaWords] = {};
  bool ok = key->GetPrivateKeyWords(d, key_layout::kEcdsaWords) &&
            EcdsaSign(key->GetEncryptAlgorithmId(), d, words, data, length, name, signature, signature + words);
  OPENSSL_cleanse(d, sizeof d);
  if (!ok) {
    std::fill(signature, signature + 64, 0u);
    return false;
  }
  return ds.SetSignatureWords(signature, words);
}

// Changes the order of the words for algorithm 1 only, leaving the bytes inside each word alone.
// The cap of 64 keeps the reversal inside the signature buffer, and a second call restores the
// first order.
void ReverseSignatureWords(uint32_t* signature, uint32_t algorithm, uint32_t keyBits) {
  if (algorithm != 1) return;
  size_t n = std::min<size_t>(keyBits / 32, 64);
  std::reverse(signature, signature + n);
}

void ReverseRecordSignatureWords(DigitalSignatureRecord& record) {
  if (record.SignatureAlgorithmID != 1) return;
  size_t n = std::min<size_t>(record.KeySize / 32, 64);
  uint32_t* words = record.Words + key_layout::kRsaSignature;
  std::reverse(words, words + n);
}

namespace {

void ReportEnck(bool ok) {
  if (ok)
    PrintStdout(L"\nThe public key modulus is encrypted with the digital signature successfully.\n\n");
  else
    PrintLog(L"\nError: Encrypting the public key modulus with the digital signature failed.\n\n");
}

}  // namespace

// Sets up encrypted with the algorithm, hash and size of the signing key, not of source, because
// what it stores are signatures made by that key. The signed data comes from source through a
// temporary record.
bool EncryptPublicKeyModulusWithDS(CDigitalSignature& ds, CKey& source, CEncryptKey& encrypted) {
  CKey* key = ds.GetDsaKey();
  if (!key) return false;
  KeyRecord record{};
  source.ToKeyRecord(record);
  std::wstring tag = L"ENCK";
  encrypted.SetKeyIdTag(tag);
  encrypted.SetHashAlgorithm(key->GetHashAlgorithm());
  encrypted.SetEncryptAlgorithmId(key->GetEncryptAlgorithmId());
  encrypted.SetKeySize(key->GetKeySize());
  encrypted.SetPublicKeySize(key->GetKeySize());
  uint32_t algorithm = key->GetEncryptAlgorithmId();
  if (IsEcdsaAlgorithm(algorithm)) return true;  // an ECDSA signature key adds no components

  // Here n measures the component being signed and comes from source, while words below measures
  // the signature and comes from the signing key. The two differ when the keys have different
  // sizes.
  size_t n = std::min<size_t>((size_t(source.GetKeySize()) + 31) / 32, key_layout::kRsaWords);
  std::wstring name = key->GetHashAlgorithm();
  size_t words = key->GetKeySize() / 32;
  uint32_t signature[64];
  // Signs one component into the shared signature array, which the next call overwrites, so each
  // result must be stored before signing again. The call also replaces the signature words held in
  // ds.
  auto sign = [&](const uint32_t* component, bool bigEndian) {
    std::vector<uint8_t> bytes;
    if (bigEndian) {
      // Most significant word first, each word's bytes reversed: the number's big-endian bytes.
      std::vector<uint32_t> reversed(component, component + n);
      // For the two words {0x00010001, 0} this path yields the bytes 00 00 00 00 00 01 00 01.
      std::reverse(reversed.begin(), reversed.end());
      AppendWords(bytes, reversed.data(), n, true);
    } else {
      AppendWords(bytes, component, n, false);
    }
    bool ok = RsaSignWithDsKey(ds, bytes.data(), bytes.size(), name, signature);
    ReportEnck(ok);
    return ok;
  };
  const uint32_t* exponent = record.Components;
  const uint32_t* modulus = record.Components + key_layout::kRsaSecond;
  encrypted.SetEncrypted(true);
  if (algorithm == 1) {
    // The one signature of this algorithm covers the component at the record's start, as TIMs
    // made for its devices have always carried it; it is kept most significant word first.
    if (!sign(exponent, true)) return false;
    // RsaSignWithDsKey returns the least significant word first, so the order is turned round
    // before storing.
    std::reverse(signature, signature + words);
    return encrypted.SetFirstComponentWords(signature, words);
  }
  // Other algorithms sign both components as little-endian bytes, each signature going to the slot
  // of the component it covers. The modulus is signed first, so ds is left holding the signature
  // of the exponent.
  if (!sign(modulus, false) || !encrypted.SetSecondComponentWords(signature, words)) return false;
  if (!sign(exponent, false) || !encrypted.SetFirstComponentWords(signature, words)) return false;
  return true;
}
