/*
 * Checks how CDigitalSignature sizes its lists, converts to and from the binary record, writes its
 * text form and copies itself. Tests that need real numbers take keys from Keys(), assert that it
 * is ready, and compare against the numbers it holds. Byte offsets are spelled out, so a change in
 * the record's layout shows up as a failure here. One test also covers the file permissions used
 * when a private key is written out.
 */
#include "plinthor/model/digital_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "openssl_keys.h"
#include "platform/utf.h"

namespace {

// The offset counts bytes from the start of the record; memcpy avoids reading through a pointer of
// another type.
uint32_t WordAt(const void* record, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(record) + offset, 4);
  return w;
}

std::wstring Written(CDigitalSignature& signature, bool withPrivateKey) {
  std::wostringstream out;
  signature.WriteDigitalSignatureData(out, withPrivateKey);
  return out.str();
}

}  // namespace

TEST(DigitalSignature, NewObjectHasA1024BitRsaKey) {
  CDigitalSignature signature;
  EXPECT_EQ(signature.GetKeySize(), 1024u);
  DigitalSignatureRecord record;
  signature.ToBinary(record);
  EXPECT_EQ(record.SignatureAlgorithmID, 3u);
  EXPECT_EQ(record.HashAlgorithmID, 20u);
  EXPECT_EQ(record.KeySize, 1024u);
  for (uint32_t w : record.Words) EXPECT_EQ(w, 0u);
  // Checked after ToBinary, so this covers both construction and conversion: neither may mark the
  // object as changed.
  EXPECT_FALSE(signature.IsChanged());
}

TEST(DigitalSignature, KeySizeSizesTheSignatureListsInUse) {
  CDigitalSignature rsa;
  rsa.SetKeySize(2048);
  // 2048 bits divided by 32 make 64 words.
  EXPECT_EQ(rsa.GetRsaSignatureList().size(), 64u);
  EXPECT_EQ(*rsa.GetRsaSignatureList().front(), L"0x00000000");
  EXPECT_TRUE(rsa.IsChanged());
  // Cleared so that the next call, with the same size, can show that it does not count as a
  // change.
  rsa.SetChanged(false);
  rsa.SetKeySize(2048);
  EXPECT_FALSE(rsa.IsChanged());

  CDigitalSignature small;
  small.SetKeySize(1024);
  std::vector<uint32_t> words(64, 7);
  // A 1024-bit key has room for 32 words; the 64 offered must be refused without storing some of
  // them, which the next line checks.
  EXPECT_FALSE(small.SetSignatureWords(words.data(), 64));
  EXPECT_EQ(*small.GetRsaSignatureList().front(), L"0x00000000");

  CDigitalSignature ecdsa;
  ecdsa.SetDsaKey(new CECCKey);
  ecdsa.GetDsaKey()->SetEncryptAlgorithmId(6);
  ecdsa.SetKeySize(521);
  // 16 words would hold only 512 bits, so each of the two numbers needs 17.
  EXPECT_EQ(ecdsa.GetEcdsaSignatureRList().size(), 17u);
  EXPECT_EQ(ecdsa.GetEcdsaSignatureSList().size(), 17u);
  EXPECT_TRUE(ecdsa.GetRsaSignatureList().empty());

  CDigitalSignature none;
  none.SetDsaKey(nullptr);
  none.SetKeySize(2048);
  EXPECT_EQ(none.GetKeySize(), 0u);
  // Without a key there is nothing to store, yet the call is expected to report success.
  EXPECT_TRUE(none.SetSignatureWords(words.data(), 64));
  EXPECT_EQ(none.GetRsaSignatureSignificantText(), L"");
}

TEST(DigitalSignature, RsaBlockFromOpensslKeyAndBack) {
  ASSERT_TRUE(Keys().Ready());
  CDigitalSignature signature;
  signature.SetDsaKey(Keys().MakeRsaKey());
  signature.SetKeySize(2048);
  std::vector<uint32_t> words(64);
  // Every word differs, so a shifted or reversed signature cannot pass.
  for (size_t i = 0; i < words.size(); ++i) words[i] = 0xC0DE0000u + uint32_t(i);
  ASSERT_TRUE(signature.SetSignatureWords(words.data(), 64));
  DigitalSignatureRecord record;
  signature.ToBinary(record);
  EXPECT_EQ(record.SignatureAlgorithmID, 3u);
  EXPECT_EQ(record.HashAlgorithmID, 32u);
  EXPECT_EQ(record.KeySize, 2048u);
  // Each RSA number has 256 bytes: exponent at 44, modulus at 300, signature at 556. The last
  // signature word is 63 words further, at 556 + 252 = 808.
  EXPECT_EQ(WordAt(&record, 44), Keys().rsaExponent);
  EXPECT_EQ(Bytes(&record, 300, 256), LittleEndian(Keys().rsaModulus, 256));
  EXPECT_EQ(WordAt(&record, 556), 0xC0DE0000u);
  EXPECT_EQ(WordAt(&record, 808), 0xC0DE003Fu);

  // Read back into a fresh object: it makes its own key.
  CDigitalSignature back;
  back.SetDsaKey(nullptr);
  EXPECT_FALSE(back.FromBinary(record));  // the new key's lists are empty
  CDigitalSignature filled;
  filled.SetDsaKey(Keys().MakeRsaKey());
  ASSERT_TRUE(filled.FromBinary(record));
  std::vector<uint32_t> out(64);
  ASSERT_TRUE(filled.GetSignatureWords(out.data(), 64));
  EXPECT_EQ(out, words);
}

TEST(DigitalSignature, EcdsaBlockFromOpensslKey) {
  ASSERT_TRUE(Keys().Ready());
  CDigitalSignature signature;
  signature.SetDsaKey(Keys().MakeEccKey());
  signature.SetKeySize(521);
  std::vector<uint32_t> rs(34);
  for (size_t i = 0; i < rs.size(); ++i) rs[i] = uint32_t(i + 1);
  // The count is for one number, while the array holds both in a row: words 0 to 16, then words 17
  // to 33.
  ASSERT_TRUE(signature.SetSignatureWords(rs.data(), 17));
  DigitalSignatureRecord record;
  signature.ToBinary(record);
  EXPECT_EQ(record.SignatureAlgorithmID, 6u);
  EXPECT_EQ(record.KeySize, 521u);
  // The four numbers follow one another in steps of 68 bytes, at 44, 112, 180 and 248, so the
  // second signature number starts with rs[17], which is 18. They end at 316, and the other 496
  // bytes must be zero.
  EXPECT_EQ(Bytes(&record, 44, 68), LittleEndian(Keys().eccX, 68));
  EXPECT_EQ(Bytes(&record, 112, 68), LittleEndian(Keys().eccY, 68));
  EXPECT_EQ(WordAt(&record, 180), 1u);
  EXPECT_EQ(WordAt(&record, 248), 18u);
  EXPECT_EQ(Bytes(&record, 316, 496), std::vector<uint8_t>(496, 0));

  // The copy brings its own key along, with lists already sized for the record to be read into.
  CDigitalSignature copy(signature);
  ASSERT_TRUE(copy.FromBinary(record));
  std::vector<uint32_t> out(34);
  ASSERT_TRUE(copy.GetSignatureWords(out.data(), 17));
  EXPECT_EQ(out, rs);
}

// BLF copies hold the private key only when the caller asks; a file that does is owner-only.
TEST(DigitalSignature, PrivateKeyIsWrittenOnlyWhenAskedAndOnlyToOwnerOnlyFiles) {
  ASSERT_TRUE(Keys().Ready());
  CDigitalSignature ecdsa;
  ecdsa.SetDsaKey(Keys().MakeEccKey());
  std::wstring publicOnly = Written(ecdsa, false);
  EXPECT_EQ(publicOnly.find(L"Private"), std::wstring::npos);
  EXPECT_EQ(publicOnly.find(L"ECDSA_Public_Key_CompY\n#1 = "), 0u);
  EXPECT_LT(publicOnly.find(L"End_ECDSA_Public_Key_CompY\n"), publicOnly.find(L"ECDSA_Public_Key_CompX\n"));
  EXPECT_NE(publicOnly.find(L"#17 = "), std::wstring::npos);
  // 27 is the length of the closing line with its newline, so nothing may follow it.
  EXPECT_EQ(publicOnly.substr(publicOnly.size() - 27), L"End_Digital_Signature_Data\n");
  std::wstring full = Written(ecdsa, true);
  EXPECT_EQ(full.find(L"ECDSA_Private_Key\n#1 = "), 0u);
  EXPECT_LT(full.find(L"End_ECDSA_Private_Key\n"), full.find(L"ECDSA_Public_Key_CompY\n"));

  CDigitalSignature rsa;
  rsa.SetDsaKey(Keys().MakeRsaKey());
  std::wstring rsaPublic = Written(rsa, false);
  EXPECT_EQ(rsaPublic.find(L"RSA_Public_Exponent\n#1 = 0x00010001\n"), 0u);
  EXPECT_NE(rsaPublic.find(L"RSA_System_Modulus\n"), std::wstring::npos);
  EXPECT_EQ(rsaPublic.find(L"RSA_Private_Key"), std::wstring::npos);
  std::wstring rsaFull = Written(rsa, true);
  EXPECT_GT(rsaFull.find(L"RSA_Private_Key\n#1 = "), rsaFull.find(L"End_RSA_System_Modulus\n"));

  // An empty list writes no block; a failed stream gets nothing.
  CDigitalSignature fresh;
  EXPECT_EQ(Written(fresh, true), L"End_Digital_Signature_Data\n");
  std::wostringstream failed;
  failed.setstate(std::ios::failbit);
  fresh.WriteDigitalSignatureData(failed, true);
  EXPECT_EQ(failed.str(), L"");

  std::string folder = Keys().folder;
  std::wstring path = platform::Utf8ToWide(folder) + L"\\Abs_keys.blf";
  {
    // An existing file with wider permissions is set up on purpose, to show that the call also
    // tightens and empties a file already there. The temporary stream closes at the end of this
    // statement, so the text is on disk before the next step.
    std::ofstream(folder + "/Abs_keys.blf") << "old";
    ::chmod((folder + "/Abs_keys.blf").c_str(), 0644);
    ASSERT_TRUE(CreateOwnerOnlyFile(path));
    // Opened for appending so that text left over from the old file would stay in front and fail
    // the check on the first line.
    std::wofstream out(folder + "/Abs_keys.blf", std::ios::app);
    rsa.WriteDigitalSignatureData(out, true);
  }
  struct stat st {};
  // The stream has gone out of scope by now, so its content is flushed before the file is
  // examined.
  ASSERT_EQ(::stat((folder + "/Abs_keys.blf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(folder + "/Abs_keys.blf");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("RSA_Public_Exponent\n", 0), 0u);
  EXPECT_NE(text.find("RSA_Private_Key\n"), std::string::npos);

  // A planted link is not followed.
  ::symlink((folder + "/elsewhere").c_str(), (folder + "/link.blf").c_str());
  EXPECT_FALSE(CreateOwnerOnlyFile(platform::Utf8ToWide(folder) + L"\\link.blf"));
  struct stat none {};
  // The target of the link was not there before, so a successful stat would mean that the call had
  // created it through the link.
  EXPECT_NE(::stat((folder + "/elsewhere").c_str(), &none), 0);
}

TEST(DigitalSignature, CopiesOwnTheirKeyAndLists) {
  ASSERT_TRUE(Keys().Ready());
  CDigitalSignature source;
  source.SetDsaKey(Keys().MakeRsaKey());
  source.SetKeySize(2048);
  CDigitalSignature copy(source);
  CDigitalSignature assigned;
  assigned = source;
  // Runs the same changes on the copy-constructed and the assigned object. The source is examined
  // afterwards: a shared key or list would show the cleared private key or the new first word
  // there.
  for (CDigitalSignature* other : {&copy, &assigned}) {
    ASSERT_NE(other->GetDsaKey(), source.GetDsaKey());
    other->GetDsaKey()->ClearPrivateKey();
    other->ClearRsaSignature();
    *other->GetRsaSignatureList().front() = L"0x12345678";
  }
  EXPECT_EQ(*source.GetRsaSignatureList().front(), L"0x00000000");
  EXPECT_NE(dynamic_cast<CRSAKey*>(source.GetDsaKey())->GetPrivateKeySignificantText(), L"");
  // Eleven characters are the ten of one word and the space after it.
  EXPECT_EQ(source.GetRsaSignatureText().substr(0, 11), L"0x00000000 ");
  EXPECT_TRUE(copy.IsChanged());
}

// A 4096-bit key needs 128 words for each number, but the block has 64. The excess must be dropped
// when writing, and when reading no word may come from beyond a number's own field.
TEST(DigitalSignature, OversizedKeyStaysInsideTheBlock) {
  CDigitalSignature signature;
  signature.SetKeySize(4096);
  EXPECT_EQ(signature.GetRsaSignatureList().size(), 128u);
  DigitalSignatureRecord record;
  signature.ToBinary(record);
  EXPECT_EQ(record.KeySize, 4096u);
  for (uint32_t w : record.Words) EXPECT_EQ(w, 0u);
  // A nonzero mark in every word shows which list entries were filled from the record.
  for (uint32_t& w : record.Words) w = 0xABCD;
  CDigitalSignature back;
  auto* key = dynamic_cast<CRSAKey*>(back.GetDsaKey());
  // The lists get 128 entries beforehand because FromBinary fills existing entries and fails on
  // empty lists.
  Fill(key->GetSystemModulusList(), std::vector<std::wstring>(128, L"0x0"));
  Fill(key->GetPublicExponentList(), std::vector<std::wstring>(128, L"0x0"));
  ASSERT_TRUE(back.FromBinary(record));
  EXPECT_EQ(*back.GetRsaSignatureList().front(), L"0x0000ABCD");
  // Entry 63 is the last one the record can supply; the final entry, number 127, lies past it and
  // must be zero.
  EXPECT_EQ(**std::next(back.GetRsaSignatureList().begin(), 63), L"0x0000ABCD");
  EXPECT_EQ(*back.GetRsaSignatureList().back(), L"0x00000000");
}
