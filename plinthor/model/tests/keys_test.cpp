/*
 * Checks that a key survives the trip from its word lists into the fixed key record, on to the
 * shorter entries of older TIM versions, and back into a second key. Expected numbers come from
 * one OpenSSL key set shared through Keys(), so layout is compared with an independent source at
 * byte offsets. ToKeyRecord writes header and components; FromKeyRecord of the RSA and ECC classes
 * needs lists that already have enough words, which is why the tests fill them first. The
 * remaining tests cover id and algorithm conversions, encrypted keys, text output, deep copies and
 * keys too large for the record.
 */
#include "plinthor/model/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "openssl_keys.h"

namespace {

// Copies the four bytes rather than casting the pointer, so offsets need no alignment. The word is
// read in host order, so the expected constants hold on a little-endian machine.
uint32_t WordAt(const void* record, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(record) + offset, 4);
  return w;
}

// The range is half open: `to` itself is not tested, so 24..276 ends just before the modulus. An
// empty range counts as zero.
bool AllZero(const void* record, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (static_cast<const uint8_t*>(record)[i]) return false;
  return true;
}

}  // namespace

TEST(Keys, RsaKeyFromOpensslStandsWhereTheKeyRecordPutsIt) {
  // Stops here when key generation failed; otherwise empty numbers would be compared with a record
  // and give misleading failures.
  ASSERT_TRUE(Keys().Ready()) << "openssl did not make the test keys";
  std::unique_ptr<CRSAKey> key(Keys().MakeRsaKey());
  KeyRecord record;
  key->ToKeyRecord(record);
  EXPECT_EQ(WordAt(&record, 0), 0x44534947u);  // DSIG
  // 32 is the hash number given by MakeRsaKey; the next two words are the key size and the public
  // key size, both in bits.
  EXPECT_EQ(WordAt(&record, 4), 32u);
  EXPECT_EQ(WordAt(&record, 8), 2048u);
  EXPECT_EQ(WordAt(&record, 12), 2048u);
  EXPECT_EQ(WordAt(&record, 16), 3u);
  // The modulus fills 276..531 as a little-endian number equal to `openssl rsa -modulus`.
  EXPECT_EQ(Bytes(&record, 276, 256), LittleEndian(Keys().rsaModulus, 256));
  // The exponent area has 64 words, 20 + 64 * 4 = 276. The exponent fits in its first word, so
  // bytes 24..275 must be zero.
  EXPECT_EQ(WordAt(&record, 20), Keys().rsaExponent);
  EXPECT_TRUE(AllZero(&record, 24, 276));
  EXPECT_TRUE(AllZero(&record, 532, 596));  // the key hash is the image builder's

  CRSAKey back;
  ASSERT_TRUE(back.FromKeyRecord(record) == false);  // a new key's lists are empty
  // Reading replaces the texts of existing list entries, so each list needs 2048 / 32 = 64 entries
  // first. The zeros are only placeholders.
  Fill(back.GetSystemModulusList(), std::vector<std::wstring>(64, L"0x00000000"));
  Fill(back.GetPublicExponentList(), std::vector<std::wstring>(64, L"0x00000000"));
  ASSERT_TRUE(back.FromKeyRecord(record));
  EXPECT_EQ(back.GetKeyIdTag(), L"DSIG");
  EXPECT_EQ(back.GetHashAlgorithm(), L"SHA-256");
  EXPECT_EQ(back.GetSystemModulusText(), key->GetSystemModulusText());
  EXPECT_EQ(back.GetPublicExponentText(), key->GetPublicExponentText());
}

TEST(Keys, P521KeyFromOpensslStandsWhereTheKeyRecordPutsIt) {
  ASSERT_TRUE(Keys().Ready());
  std::unique_ptr<CECCKey> key(Keys().MakeEccKey());
  KeyRecord record;
  key->ToKeyRecord(record);
  // The four characters JTAG, first character in the highest byte.
  EXPECT_EQ(WordAt(&record, 0), 0x4A544147u);
  EXPECT_EQ(WordAt(&record, 4), 64u);
  // The size is in bits: 521 bits need 17 words, since 16 words hold only 512.
  EXPECT_EQ(WordAt(&record, 8), 521u);
  EXPECT_EQ(WordAt(&record, 16), 6u);
  // X in 17 words at 20..87, Y at 88..155, as `openssl pkey -text` prints the point.
  EXPECT_EQ(Bytes(&record, 20, 68), LittleEndian(Keys().eccX, 68));
  EXPECT_EQ(Bytes(&record, 88, 68), LittleEndian(Keys().eccY, 68));
  EXPECT_TRUE(AllZero(&record, 156, 596));

  CECCKey back;
  // As with the RSA key, the lists get their 17 entries before the record is read.
  Fill(back.GetPublicKeyCompXList(), std::vector<std::wstring>(17, L"0x00000000"));
  Fill(back.GetPublicKeyCompYList(), std::vector<std::wstring>(17, L"0x00000000"));
  ASSERT_TRUE(back.FromKeyRecord(record));
  EXPECT_EQ(back.GetEncryptAlgorithm(), L"ECDSA_521");
  EXPECT_EQ(back.GetPublicKeyCompXText(), key->GetPublicKeyCompXText());
  EXPECT_EQ(back.GetPublicKeyCompYText(), key->GetPublicKeyCompYText());
}

TEST(Keys, OlderKeyEntriesKeepTheComponents) {
  ASSERT_TRUE(Keys().Ready());
  std::unique_ptr<CRSAKey> rsa(Keys().MakeRsaKey());
  KeyRecord record;
  rsa->ToKeyRecord(record);
  // ToKeyRecord leaves the hash zero, so a marker is put there to show where each entry version
  // places it.
  std::memset(record.KeyHash, 0xA5, sizeof record.KeyHash);
  std::vector<uint8_t> e596 = KeyEntryForTimVersion(record, 0x30400);
  EXPECT_EQ(e596, Bytes(&record, 0, 596));

  // This entry keeps the header and component offsets but carries 32 bytes of hash: 532 + 32 =
  // 564.
  std::vector<uint8_t> e564 = KeyEntryForTimVersion(record, 0x30301);
  ASSERT_EQ(e564.size(), 564u);
  EXPECT_EQ(Bytes(e564.data(), 0, 20), Bytes(&record, 0, 20));
  EXPECT_EQ(Bytes(e564.data(), 276, 256), LittleEndian(Keys().rsaModulus, 256));
  EXPECT_EQ(Bytes(e564.data(), 532, 32), std::vector<uint8_t>(32, 0xA5));

  // Here the components start at 16 instead of 20, so modulus and hash also move four bytes
  // forward: 16 + 256 = 272 and 272 + 256 = 528.
  std::vector<uint8_t> e560 = KeyEntryForTimVersion(record, 0x30201);
  ASSERT_EQ(e560.size(), 560u);
  EXPECT_EQ(WordAt(e560.data(), 0), 0x44534947u);
  EXPECT_EQ(WordAt(e560.data(), 8), 256u);   // bytes, not bits
  EXPECT_EQ(WordAt(e560.data(), 12), 256u);
  EXPECT_EQ(WordAt(e560.data(), 16), Keys().rsaExponent);
  EXPECT_EQ(Bytes(e560.data(), 272, 256), LittleEndian(Keys().rsaModulus, 256));
  EXPECT_EQ(Bytes(e560.data(), 528, 32), std::vector<uint8_t>(32, 0xA5));

  // A 521-bit coordinate takes 66 bytes: its top byte is kept, not cut at 521 / 8 = 65.
  CECCKey ecc;
  ecc.SetEncryptAlgorithmId(6);
  ecc.SetKeySize(521);
  std::vector<std::wstring> x(17, L"0x11111111");
  // Word 16 holds the top 9 bits of a 521-bit number: 16 * 32 = 512, and 512 + 9 = 521.
  x[16] = L"0x000001FF";
  Fill(ecc.GetPublicKeyCompXList(), x);
  Fill(ecc.GetPublicKeyCompYList(), x);
  ecc.ToKeyRecord(record);
  std::vector<uint8_t> ecc564 = KeyEntryForTimVersion(record, 0x30300);
  // Byte 64 is the low byte of word 16 and byte 65 the next one, so 0x1FF appears as 0xFF, 0x01. A
  // size rounded down to 65 bytes would lose the 0x01.
  EXPECT_EQ(ecc564[20 + 64], 0xFF);
  EXPECT_EQ(ecc564[20 + 65], 0x01);
  EXPECT_EQ(ecc564[88 + 65], 0x01);
}

TEST(Keys, NewRsaKeyWritesItsHeaderOnly) {
  CRSAKey key;
  EXPECT_EQ(key.GetKeySize(), 1024u);
  EXPECT_EQ(key.GetPublicKeySize(), 1024u);
  KeyRecord record;
  // Filling the record with a marker proves that ToKeyRecord clears the component area itself,
  // even when the key's lists are empty.
  std::memset(&record, 0xEE, sizeof record);
  key.ToKeyRecord(record);
  EXPECT_EQ(record.KeySize, 1024u);
  EXPECT_EQ(record.EncryptAlgorithmID, 3u);
  EXPECT_EQ(record.HashAlgorithmID, 20u);
  EXPECT_TRUE(AllZero(&record, 20, 596));
  record.KeyID = 0x4A544147;
  CRSAKey back;
  // A 1024-bit key needs 1024 / 32 = 32 words. The call fails on the empty lists, yet the header
  // has been taken over by then, as the JTAG tag below shows.
  EXPECT_FALSE(back.FromKeyRecord(record));  // lists shorter than 32 words
  EXPECT_EQ(back.GetKeyIdTag(), L"JTAG");
  EXPECT_EQ(back.GetKeySize(), 1024u);
}

TEST(Keys, KeyIdsAndAlgorithmNumbers) {
  struct {
    std::wstring tagIn, tag, id;
  } tags[] = {{L"dsig", L"DSIG", L"0x44534947"}, {L"AB", L"AB", L"0x00004142"}, {L"jtagx", L"JTAG", L"0x4A544147"}};
  // Tags are raised to upper case and cut to four characters. A shorter tag is right-aligned in
  // the id: AB gives 0x00004142.
  for (auto& c : tags) {
    CRSAKey key;
    std::wstring text = c.tagIn;
    key.SetKeyIdTag(text);
    EXPECT_EQ(key.GetKeyIdTag(), c.tag) << c.tagIn;
    EXPECT_EQ(key.GetKeyId(), c.id) << c.tagIn;
    EXPECT_TRUE(key.IsChanged());
  }
  struct {
    std::wstring id, tag;
  } ids[] = {{L"0x4A544147", L"JTAG"}, {L"0x454E434B", L"ENCK"}, {L"0x4a544147", L"JTAG"}, {L"0x41420000", L"AB"}};
  // The id text is stored as given, even in lower case, while the tag is decoded from its bytes.
  // Zero bytes are dropped, so 0x41420000 also reads as AB although the tag AB would produce
  // 0x00004142.
  for (auto& c : ids) {
    CECCKey key;
    key.SetKeyId(c.id);
    EXPECT_EQ(key.GetKeyIdTag(), c.tag) << c.id;
    EXPECT_EQ(key.GetKeyId(), c.id);
  }
  struct {
    uint32_t number;
    const wchar_t* name;
    uint32_t back;
    bool encrypted;
  } algorithms[] = {{1, L"PKCS1_v1_5_Fenwold", 1, false}, {3, L"PKCS1_v1_5_Ippcp", 3, false},
                    {5, L"ECDSA_256", 5, false},          {6, L"ECDSA_521", 6, false},
                    {2, L"Belmora_DS", 0, false},         {0x80000003, L"PKCS1_v1_5_Ippcp", 3, true}};
  // The top bit marks an encrypted key and is not part of the number: 0x80000003 gives algorithm 3
  // with the mark set. Number 2 has a name but does not convert back, so it returns 0.
  for (auto& c : algorithms) {
    CRSAKey key;
    key.SetEncryptAlgorithmId(c.number);
    EXPECT_EQ(key.GetEncryptAlgorithm(), c.name);
    EXPECT_EQ(key.GetEncryptAlgorithmId(), c.back);
    EXPECT_EQ(key.IsEncrypted(), c.encrypted);
  }
  CRSAKey encrypted;
  encrypted.SetEncryptAlgorithmId(0x80000003);
  KeyRecord record;
  // Writing the record joins the mark and the number again.
  EXPECT_EQ(encrypted.ToKeyRecord(record).EncryptAlgorithmID, 0x80000003u);

  struct {
    uint32_t number, size;
    const wchar_t* name;
  } hashes[] = {{1, 20, L"SHA-160"}, {160, 20, L"SHA-160"}, {2, 32, L"SHA-256"}, {256, 32, L"SHA-256"},
                {64, 64, L"SHA-512"}, {512, 64, L"SHA-512"}, {7, 20, L"SHA-160"}};
  // Both numbers in each pair select the same hash, and an unknown number such as 7 falls back to
  // SHA-160. Sizes are in bytes.
  for (auto& c : hashes) {
    CECCKey key;
    key.SetHashAlgorithmId(c.number);
    EXPECT_EQ(key.GetHashAlgorithm(), c.name) << c.number;
    EXPECT_EQ(key.GetHashSize(), c.size);
  }
}

TEST(Keys, EncryptKeySizesItsListsAndWritesWordsOnlyWhenEncrypted) {
  CEncryptKey rsa;
  rsa.SetEncryptAlgorithmId(0x80000003);
  rsa.SetKeySize(2048);
  // 2048 / 32 = 64 words for each RSA component; the ECDSA lists stay empty under an RSA
  // algorithm.
  EXPECT_EQ(rsa.GetRsaFirstComponentList().size(), 64u);
  EXPECT_EQ(rsa.GetRsaSecondComponentList().size(), 64u);
  EXPECT_TRUE(rsa.GetEcdsaFirstComponentRList().empty());
  std::vector<uint32_t> words(64);
  // Rising values make a shifted or swapped word visible: the last one is 0x100 + 63 = 0x13F.
  for (size_t i = 0; i < words.size(); ++i) words[i] = 0x100 + uint32_t(i);
  ASSERT_TRUE(rsa.SetFirstComponentWords(words.data(), 64));
  ASSERT_TRUE(rsa.SetSecondComponentWords(words.data(), 64));
  KeyRecord record;
  rsa.ToKeyRecord(record);
  EXPECT_EQ(record.EncryptAlgorithmID, 0x80000003u);
  EXPECT_EQ(record.Components[0], 0x100u);
  EXPECT_EQ(record.Components[64 + 63], 0x13Fu);
  // The lists still hold their words, but without the encrypted mark the record gets a zero
  // component area and a plain algorithm number.
  rsa.SetEncrypted(false);
  rsa.ToKeyRecord(record);
  EXPECT_EQ(record.EncryptAlgorithmID, 3u);
  EXPECT_TRUE(AllZero(&record, 20, 596));

  CEncryptKey ecc;
  ecc.SetEncryptAlgorithmId(6);
  ecc.SetEncrypted(true);
  ecc.SetKeySize(521);
  ASSERT_EQ(ecc.GetEcdsaSecondComponentSList().size(), 17u);
  std::vector<uint32_t> pair(34);
  for (size_t i = 0; i < pair.size(); ++i) pair[i] = uint32_t(i + 1);
  // For ECDSA the count is that of one half: 17 means 34 words are taken, R first and S directly
  // after it.
  ASSERT_TRUE(ecc.SetFirstComponentWords(pair.data(), 17));
  ASSERT_TRUE(ecc.SetSecondComponentWords(pair.data(), 17));
  ecc.ToKeyRecord(record);
  // Four areas of 17 words, 68 bytes each, follow the header: 20, 88, 156 and 224. S starts with
  // pair[17], which is 18.
  EXPECT_EQ(WordAt(&record, 20), 1u);    // first R
  EXPECT_EQ(WordAt(&record, 88), 18u);   // first S
  EXPECT_EQ(WordAt(&record, 156), 1u);   // second R
  EXPECT_EQ(WordAt(&record, 224), 18u);  // second S
  EXPECT_EQ(WordAt(&record, 224 + 64), 34u);

  CEncryptKey back;
  // No lists are filled beforehand: unlike the RSA and ECC keys above, this class sizes its lists
  // from the record. The id is zero because the source key never got one.
  ASSERT_TRUE(back.FromKeyRecord(record));
  EXPECT_EQ(back.GetKeyId(), L"0x00000000");
  EXPECT_EQ(back.GetEcdsaSecondComponentSText(), ecc.GetEcdsaSecondComponentSText());
  std::vector<uint32_t> out(34);
  // The output buffer must hold twice the count, 34 words, for R and S.
  ASSERT_TRUE(back.GetSecondComponentWords(out.data(), 17));
  EXPECT_EQ(out, pair);
}

TEST(Keys, TextFormsAndCopies) {
  WordList list;
  Fill(list, {L"0x00000001", L"0x00000000"});
  // Lists run from the least significant word up, so the zero words dropped from the end are the
  // leading zeros of the number.
  EXPECT_EQ(CKey::SignificantWordListText(list), L"0x00000001\n");
  EXPECT_EQ(CKey::WordListText(list), L"0x00000001 0x00000000 \n");
  // Fill appends, so the list has to be emptied before each new set of words.
  CTimLib::ClearWordList(list);
  Fill(list, {L"0x1", L"0x2", L"0x3", L"0x4", L"0x5", L"0x0", L"0x00000000"});
  // Four words go on a line. A full line ends without a space, the last partial one keeps a space
  // before its newline.
  EXPECT_EQ(CKey::WordListText(list), L"0x1 0x2 0x3 0x4\n0x5 0x0 0x00000000 \n");
  // Only the eight-digit zero is dropped; the short text 0x0 stays, because the text is compared
  // and not its value.
  EXPECT_EQ(CKey::SignificantWordListText(list), L"0x1 0x2 0x3 0x4\n0x5 0x0\n");
  CTimLib::ClearWordList(list);
  Fill(list, {L"0x00000000", L"0x00000000"});
  EXPECT_EQ(CKey::SignificantWordListText(list), L"");
  CTimLib::ClearWordList(list);

  ASSERT_TRUE(Keys().Ready());
  std::unique_ptr<CRSAKey> source(Keys().MakeRsaKey());
  // Cloned through the base class, the copy must still be a CRSAKey. Clearing its lists then shows
  // that it shares no strings with the source.
  std::unique_ptr<CKey> copy(source->Clone());
  auto* rsaCopy = dynamic_cast<CRSAKey*>(copy.get());
  ASSERT_NE(rsaCopy, nullptr);
  rsaCopy->ClearSystemModulus();
  rsaCopy->ClearPrivateKey();
  // A second key built from the same numbers serves as the reference for the untouched source.
  std::unique_ptr<CRSAKey> fresh(Keys().MakeRsaKey());
  EXPECT_EQ(source->GetSystemModulusText(), fresh->GetSystemModulusText());
  EXPECT_NE(source->GetPrivateKeySignificantText(), L"");
  EXPECT_EQ(rsaCopy->GetPrivateKeySignificantText(), L"");
  CRSAKey assigned;
  assigned = *source;
  EXPECT_EQ(assigned.GetPrivateKeyText(), source->GetPrivateKeyText());
}

// A key larger than its record area (RSA-4096 here) never writes or reads past the area: its
// lists are longer than the area's words, so the area stays zero.
TEST(Keys, OversizedKeysStayInsideTheirRecords) {
  CRSAKey big;
  big.SetKeySize(4096);
  // 4096 / 32 = 128 words against 64 in each record area. All bits are set, so even one word
  // copied by mistake would show.
  Fill(big.GetSystemModulusList(), std::vector<std::wstring>(128, L"0xFFFFFFFF"));
  Fill(big.GetPublicExponentList(), std::vector<std::wstring>(128, L"0xFFFFFFFF"));
  KeyRecord record;
  big.ToKeyRecord(record);
  EXPECT_EQ(record.KeySize, 4096u);
  EXPECT_TRUE(AllZero(&record, 20, 596));
  // Word 127 is the last one of the modulus area, 64 + 63, so it belongs to entry 63 of the
  // modulus list.
  record.Components[127] = 0x1234;
  CRSAKey back;
  // The short form 0x0 differs from the eight-digit text that reading writes, so an entry that was
  // not read can be recognised.
  Fill(back.GetSystemModulusList(), std::vector<std::wstring>(128, L"0x0"));
  Fill(back.GetPublicExponentList(), std::vector<std::wstring>(128, L"0x0"));
  ASSERT_TRUE(back.FromKeyRecord(record));
  EXPECT_EQ(*back.GetSystemModulusList().back(), L"0x0");  // words past the area are not read
  EXPECT_EQ(**std::next(back.GetSystemModulusList().begin(), 63), L"0x00001234");

  CEncryptKey enck;
  // ECDSA with a size of 1024 bits gives lists of 32 words.
  enck.SetEncryptAlgorithmId(0x80000006);
  enck.SetKeySize(1024);
  enck.ToKeyRecord(record);
  EXPECT_TRUE(AllZero(&record, 20, 596));  // 32-word lists do not fit 17-word areas
}
