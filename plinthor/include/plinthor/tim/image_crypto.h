// Digests and signatures of TIM images: an image's digest for its TIM entry, a key's digest for
// its key record, PKCS#1 v1.5 RSA (RFC 8017) and ECDSA signatures of a TIM, and the ENCK key of
// a DTIM. The primitives are OpenSSL's.
//
// Digest names: "SHA-160" (SHA-1, 20 bytes), "SHA-256" (32), "SHA-512" (64). Key components and
// signatures are arrays of 32-bit words, least significant word first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plinthor/model/digital_signature.h"
#include "plinthor/model/image_description.h"
#include "plinthor/model/key_records.h"
#include "plinthor/model/keys.h"

// "SHA-160" for 20, "SHA-256" for 32, "SHA-512" for 64, empty otherwise.
std::wstring HashNameFromSize(uint32_t length);

// The digest of the data into `out` (room for 64 bytes). "SHA-512" and "SHA-256" select those;
// every other non-empty name SHA-1. False for zero length, an empty name or a library failure.
bool HashBuffer(const uint8_t* data, size_t length, const std::wstring& name, uint8_t* out);

// The first Image_Size_To_Hash bytes of the file (0xFF beyond its end) digested with the image's
// Hash_Algorithm_ID into its Hash. A size of 0 succeeds without a digest.
bool CalcHash(FILE* file, CImageDescription& image);

// The word that precedes a key's components in its digest from TIM version 0x30400 on.
uint32_t KeyHashPrefix(uint32_t algorithm, size_t words, uint32_t hashLength);
// The bytes digested for a key record's key hash (TIM version `timVersion`). Below 0x30300 the
// record's algorithm is first replaced by `signatureAlgorithm` when that is not negative (the
// TIM's digital-signature key). False when the input is empty or the key does not fit its
// record.
bool KeyHashInput(KeyRecord& record, uint32_t timVersion, int64_t signatureAlgorithm, std::vector<uint8_t>& input);
// Fills the record's 64-byte key hash.
bool GenerateKeyHash(KeyRecord& record, uint32_t timVersion, int64_t signatureAlgorithm);

// EMSA-PKCS1-v1_5 with the raw RSA private operation: `keyBytes` = key bits / 8; `d` and `n`
// are keyBytes / 4 words; the signature (keyBytes / 4 words) into `out`, *outLength = keyBytes.
// SHA-160, SHA-256 and SHA-512 carry their DigestInfo; other names fail.
bool Pkcs1v15Sign(uint32_t* out, uint32_t* outLength, const uint8_t* data, size_t length, const std::wstring& name,
                  const uint32_t* d, const uint32_t* n, uint32_t keyBytes);

// ECDSA over P-256 (algorithm 5, "ECDSA_256") or P-521 (algorithm 6, "ECDSA_521") with a fresh
// nonce from OpenSSL's generator. `words` = (curve bits + 31) / 32: d, r and s have that many.
bool EcdsaSign(uint32_t algorithm, const uint32_t* d, size_t words, const uint8_t* data, size_t length,
               const std::wstring& name, uint32_t* r, uint32_t* s);

// The signing steps on the descriptor's digital signature. `signature` is the image builder's
// 256-byte buffer (64 words): cleared, then the RSA signature least significant word first. The
// signature words are also stored in `ds`.
bool RsaSignWithDsKey(CDigitalSignature& ds, const uint8_t* data, size_t length, const std::wstring& name,
                      uint32_t* signature);
// r and s, each (key bits + 31) / 32 words, into `ds`; `signature` receives r then s.
bool CalcEcdsaSign(CDigitalSignature& ds, const uint8_t* data, size_t length, const std::wstring& name,
                   uint32_t* signature);

// Algorithm 1 keeps the signature most significant word first: the key bits / 32 words of the
// buffer reversed. Other algorithms leave it.
void ReverseSignatureWords(uint32_t* signature, uint32_t algorithm, uint32_t keyBits);
void ReverseRecordSignatureWords(DigitalSignatureRecord& record);

// The ENCK key of a DTIM: the source key's public components signed with `ds`'s key. False
// without a signature key and when a signing fails.
bool EncryptPublicKeyModulusWithDS(CDigitalSignature& ds, CKey& source, CEncryptKey& encrypted);
