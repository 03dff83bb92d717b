// Keys, digital-signature data and DTIM keys: keys made by openssl written into BLF files and
// read back into the key lists and the signature record; the failures of the key readers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blf_parse_support.h"
#include "openssl_keys.h"

namespace {

// Builds BLF text from key numbers, lets CBlfParser read it, and compares the parsed word lists
// and the record bytes with those same numbers. Keys3 generates the openssl keys once for the
// tests that need real ones, and these check Ready first; the other tests use short made-up words.
// Block and TrustedBlf turn the numbers into file text, and ParsedBlf parses that text and keeps
// the result, the console log and the text of a thrown failure. The row tables fix what the parser
// does with odd or broken input, so changing an expected value there means changing what the
// parser accepts.
struct EcKey {
  std::vector<uint8_t> x, y, priv;
};

// An EC key of the curve made by openssl, its numbers as `openssl pkey -text` prints them.
EcKey MakeEcKey(const std::string& folder, const std::string& curve, size_t coordinateBytes) {
  // The file is named after the curve, so two curves can share one folder without overwriting each
  // other.
  std::string pem = folder + "/" + curve + ".pem";
  RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + curve + " -out " + pem + " 2>/dev/null");
  std::string text = RunCommand("openssl pkey -in " + pem + " -noout -text 2>/dev/null");
  std::vector<uint8_t> pub = TextBlock(text, "pub:");
  EcKey key;
  // An uncompressed EC point is the byte 0x04 followed by X and Y of equal length: 1 + 2 * 32 = 65
  // bytes for P-256, 1 + 2 * 66 = 133 for P-521. If openssl failed or printed another form, x and
  // y stay empty and Material::Ready turns false.
  if (pub.size() == 1 + 2 * coordinateBytes && pub[0] == 0x04) {
    key.x.assign(pub.begin() + 1, pub.begin() + 1 + coordinateBytes);
    key.y.assign(pub.begin() + 1 + coordinateBytes, pub.end());
  }
  key.priv = TextBlock(text, "priv:");
  return key;
}

// Member order matters: rsa is constructed before the constructor body runs, and the body puts the
// EC key files into rsa.folder.
struct Material {
  OpensslKeys rsa;  // RSA-2048 (and a P-521 key of its own)
  EcKey p256, p521;
  Material() {
    p256 = MakeEcKey(rsa.folder, "P-256", 32);
    p521 = MakeEcKey(rsa.folder, "P-521", 66);
  }
  // Checking x is enough for y, because MakeEcKey fills both or neither. The private numbers are
  // not checked here.
  bool Ready() const { return rsa.Ready() && p256.x.size() == 32 && p521.x.size() == 66; }
};

// The function-local static is built on the first call and shared by the tests afterwards, so
// openssl generates the keys once per run. It is const because later tests compare against the
// same numbers.
const Material& Keys3() {
  static const Material m;
  return m;
}

// Writes a word list the way the BLF holds it: the name, the words numbered from #1, then End_ and
// the name. An empty list still gives the name and end lines.
std::string Block(const std::string& name, const std::vector<std::wstring>& words) {
  std::string text = name + "\n";
  for (size_t i = 0; i < words.size(); ++i) text += "#" + std::to_string(i + 1) + " = " + platform::WideToUtf8(words[i]) + "\n";
  return text + "End_" + name + "\n";
}

// Most significant byte first, the order openssl prints numbers in: 65537 becomes 00 01 00 01.
// This lets the exponent go through WordTexts and LittleEndian like the longer numbers.
std::vector<uint8_t> Exponent(uint32_t e) {
  return {uint8_t(e >> 24), uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e)};
}

// A WordList holds pointers, so comparing it directly would compare addresses; the copy makes
// EXPECT_EQ compare the texts.
std::vector<std::wstring> Texts(const WordList& list) {
  std::vector<std::wstring> out;
  for (const std::wstring* w : list) out.push_back(*w);
  return out;
}

// Copies the key pointers, not the keys, so that the tests can index them. The pointers refer to
// keys held through the parser, which has to stay alive while they are used.
std::vector<CKey*> KeyList(CBlfParser& p) {
  auto& keys = p.GetTimDescriptor().GetKeys();
  return {keys.begin(), keys.end()};
}

// An extended reserved data section with one image map: the BLF then has a DTIM.
const std::string kImageMaps =
    "[Extended_Reserved_Data]\nImage_Maps\nNUM_MAPS = 1\n1_Image_Map_Info\n1_Image_ID = 0x54494D48\n"
    "1_Image_Type = 0x1\n1_Flash_Address_Lo = 0x0\n1_Flash_Address_Hi = 0x0\n1_Partition = 0x0\n"
    "1_Enable = 0x1\n1_End_Image_Map_Info\nEnd_Image_Maps\nEnd_Extended_Reserved_Data\n";

// A trusted BLF of the TIM version with the given key sections.
std::string TrustedBlf(const std::string& version, const std::string& sections, const std::string& processor = "Zelk1822") {
  // Number_of_Keys stays 3 whatever the sections hold; several tests pass fewer key blocks, or
  // none, and still expect the parse to succeed.
  return MinimalBlf("Version = " + version + "\nTrusted = 1\nNumber_of_Images = 0\nNumber_of_Keys = 3\n" + sections, processor);
}

}  // namespace

// The same modulus and exponent go into key block 1 and into the signature section, so one parse
// checks both readers against the same openssl numbers.
TEST(BlfKeys, OpensslKeysLandInTheKeyListsAndTheSignatureRecord) {
  const Material& k = Keys3();
  ASSERT_TRUE(k.Ready());
  // 64 words of 32 bits are the 2048 bits of the RSA key. The exponent is written with 64 words
  // too, so its block is as long as the modulus block.
  const auto modulus = WordTexts(k.rsa.rsaModulus, 64), exponent = WordTexts(Exponent(k.rsa.rsaExponent), 64);
  const auto privateKey = WordTexts(k.rsa.rsaPrivate, 64);
  // The ECDSA blocks have their algorithm line directly after the begin line, since that is where
  // the reader picks the key class. The RSA block can have it last, because a first key without an
  // ECDSA algorithm in that place becomes a CRSAKey.
  std::string keys = "[Keys_Data]\n"
                     "Begin_KEY_1\n1_KEY_Key_ID = JTAG\n1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 2048\n"
                     "1_KEY_Public_Key_Size_in_bytes = 2048\n1_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Ippcp\n" +
                     Block("RSA_Public_Exponent", exponent) + Block("RSA_System_Modulus", modulus) + "End_KEY_1\n" +
                     "Begin_KEY_2\n2_KEY_Encrypt_Algorithm_ID = ECDSA_256\n2_KEY_Key_ID = PATC\n"
                     "2_KEY_Hash_Algorithm_ID = SHA-256\n2_KEY_Key_Size_in_bits = 256\n2_KEY_Public_Key_Size_in_bytes = 256\n" +
                     Block("ECDSA_Public_Key_CompX", WordTexts(k.p256.x, 8)) +
                     Block("ECDSA_Public_Key_CompY", WordTexts(k.p256.y, 8)) + "End_KEY_2\n" +
                     "Begin_KEY_3\n3_KEY_Encrypt_Algorithm_ID = ECDSA_521\n3_KEY_Key_ID = TCAK\n"
                     "3_KEY_Hash_Algorithm_ID = SHA-512\n3_KEY_Key_Size_in_bits = 521\n3_KEY_Public_Key_Size_in_bytes = 521\n" +
                     Block("ECDSA_Public_Key_CompX", WordTexts(k.p521.x, 17)) +
                     Block("ECDSA_Public_Key_CompY", WordTexts(k.p521.y, 17)) + "End_KEY_3\nEnd_Keys_Data\n";
  std::string signature = "[Digital_Signature_Data]\nDSA_Algorithm = PKCS1_v1_5_Ippcp\nHash_Algorithm_ID = SHA-256\n"
                          "Key_Size_in_bits = 2048\n" +
                          Block("RSA_Public_Exponent", exponent) + Block("RSA_System_Modulus", modulus) +
                          Block("RSA_Private_Key", privateKey) + "End_Digital_Signature_Data\n";
  ParsedBlf p(TrustedBlf("0x00030500", signature + keys));
  ASSERT_TRUE(p.result) << p.log << platform::WideToUtf8(p.thrown);

  auto list = KeyList(p.parser);
  ASSERT_EQ(list.size(), 3u);
  // The casts check the class the reader created; the algorithm id alone would not show it, as an
  // RSA object can carry an ECDSA id.
  auto* rsa = dynamic_cast<CRSAKey*>(list[0]);
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(Texts(rsa->GetSystemModulusList()), modulus);
  EXPECT_EQ(Texts(rsa->GetPublicExponentList()), exponent);
  EXPECT_EQ(rsa->GetKeySize(), 2048u);
  EXPECT_EQ(rsa->GetKeyIdTag(), L"JTAG");
  KeyRecord record;
  rsa->ToKeyRecord(record);
  // In an RSA key record the exponent takes words 0 to 63 and the modulus starts at word 64.
  EXPECT_EQ(Bytes(record.Components + 64, 0, 256), LittleEndian(k.rsa.rsaModulus, 256));
  EXPECT_EQ(record.Components[0], k.rsa.rsaExponent);

  // The expectations for one EC key. 521 bits need 17 words, or 68 bytes, so the 66-byte
  // coordinate of P-521 is padded by two zero bytes; P-256 fills its 8 words exactly.
  struct Ec {
    CKey* key;
    const EcKey& from;
    size_t words;
    uint32_t bits, algorithm;
  };
  for (const Ec& e : {Ec{list[1], k.p256, 8, 256, 5}, Ec{list[2], k.p521, 17, 521, 6}}) {
    auto* ecc = dynamic_cast<CECCKey*>(e.key);
    ASSERT_NE(ecc, nullptr) << e.bits;
    EXPECT_EQ(Texts(ecc->GetPublicKeyCompXList()), WordTexts(e.from.x, e.words));
    EXPECT_EQ(Texts(ecc->GetPublicKeyCompYList()), WordTexts(e.from.y, e.words));
    EXPECT_EQ(ecc->GetKeySize(), e.bits);
    EXPECT_EQ(ecc->GetEncryptAlgorithmId(), e.algorithm);
    // The record is reused from the RSA key and from the previous pass, so only the bytes
    // belonging to this key's words are compared.
    ecc->ToKeyRecord(record);
    EXPECT_EQ(Bytes(record.Components, 0, e.words * 4), LittleEndian(e.from.x, e.words * 4)) << e.bits;
    // Y starts at word 17 for both curves. A P-256 key fills 8 words of X and still leaves the
    // place of a P-521 coordinate before Y.
    EXPECT_EQ(Bytes(record.Components + 17, 0, e.words * 4), LittleEndian(e.from.y, e.words * 4)) << e.bits;
  }

  // The signing key and the record's public components, as openssl gives them.
  CTimDescriptor& d = p.parser.GetTimDescriptor();
  auto* dsa = dynamic_cast<CRSAKey*>(d.GetDigitalSignature().GetDsaKey());
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(Texts(dsa->GetPrivateKeyList()), privateKey);
  const DigitalSignatureRecord& r = d.GetSignatureRecord();
  EXPECT_EQ(r.SignatureAlgorithmID, 3u);
  // The expected hash ids equal the digest lengths in bytes: 32 for SHA-256 here, 64 for SHA-512
  // and 20 for SHA-160 in other tests.
  EXPECT_EQ(r.HashAlgorithmID, 32u);
  EXPECT_EQ(r.KeySize, 2048u);
  // The words of the record start at byte 44 and each RSA number has 256 bytes: the exponent at
  // 44, the modulus at 44 + 256 = 300, the private key's place at 300 + 256 = 556.
  EXPECT_EQ(Bytes(&r, 44, 256), LittleEndian(Exponent(k.rsa.rsaExponent), 256));
  EXPECT_EQ(Bytes(&r, 300, 256), LittleEndian(k.rsa.rsaModulus, 256));
  EXPECT_EQ(Bytes(&r, 556, 256), std::vector<uint8_t>(256, 0));  // no private word in the record
  // Nothing has been signed, yet the signature list already has its full length: 2048 / 32 = 64
  // words.
  EXPECT_EQ(d.GetDigitalSignature().GetRsaSignatureList().size(), 64u);
  EXPECT_EQ(d.GetTimHeader().NumKeys, 3u);
}

// Runs one signature section per curve and checks the key object and the record separately: the
// private words must reach the key object, while the record is checked for X and Y.
TEST(BlfKeys, EcdsaSigningKeysFillXAndY) {
  const Material& k = Keys3();
  ASSERT_TRUE(k.Ready());
  struct Row {
    const char* algorithm;
    const EcKey& key;
    size_t words;
    uint32_t bits;
  };
  for (const Row& row : {Row{"ECDSA_256", k.p256, 8, 256}, Row{"ECDSA_521", k.p521, 17, 521}}) {
    std::string signature = std::string("[Digital_Signature_Data]\nDSA_Algorithm = ") + row.algorithm +
                            "\nHash_Algorithm_ID = SHA-512\nKey_Size_in_bits = " + std::to_string(row.bits) + "\n" +
                            Block("ECDSA_Public_Key_CompX", WordTexts(row.key.x, row.words)) +
                            Block("ECDSA_Public_Key_CompY", WordTexts(row.key.y, row.words)) +
                            Block("ECDSA_Private_Key", WordTexts(row.key.priv, row.words)) + "End_Digital_Signature_Data\n";
    // 0x30300 is the lowest version that takes an ECDSA signing key; the next test uses 0x302FF,
    // the value just below it.
    ParsedBlf p(TrustedBlf("0x00030300", signature));
    ASSERT_TRUE(p.result) << p.log << platform::WideToUtf8(p.thrown);
    CTimDescriptor& d = p.parser.GetTimDescriptor();
    auto* ecc = dynamic_cast<CECCKey*>(d.GetDigitalSignature().GetDsaKey());
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(Texts(ecc->GetPrivateKeyList()), WordTexts(row.key.priv, row.words));
    const DigitalSignatureRecord& r = d.GetSignatureRecord();
    EXPECT_EQ(r.SignatureAlgorithmID, row.bits == 256 ? 5u : 6u);
    EXPECT_EQ(r.HashAlgorithmID, 64u);
    EXPECT_EQ(r.KeySize, row.bits);
    EXPECT_EQ(Bytes(&r, 44, row.words * 4), LittleEndian(row.key.x, row.words * 4)) << row.algorithm;
    // X has 17 words, or 68 bytes, reserved for either curve, so Y is at 44 + 68 = 112 even when
    // P-256 fills only 32 bytes of X.
    EXPECT_EQ(Bytes(&r, 112, row.words * 4), LittleEndian(row.key.y, row.words * 4)) << row.algorithm;
    // The R list is sized by the curve, 8 or 17 words, before there is a signature.
    EXPECT_EQ(d.GetDigitalSignature().GetEcdsaSignatureRList().size(), row.words);
  }
}

TEST(BlfKeys, EcdsaSigningKeyOfAnOlderTimVersionIsRefused) {
  const Material& k = Keys3();
  ASSERT_TRUE(k.Ready());
  // Versions before 0x30300 name the size Modulus_Size_in_bytes, so the section is written in the
  // older form and the version remains the reason for the refusal.
  std::string signature = "[Digital_Signature_Data]\nDSA_Algorithm = ECDSA_256\nHash_Algorithm_ID = SHA-256\n"
                          "Modulus_Size_in_bytes = 256\n" +
                          Block("ECDSA_Public_Key_CompX", WordTexts(k.p256.x, 8)) + "End_Digital_Signature_Data\n";
  ParsedBlf p(TrustedBlf("0x000302FF", signature));
  // The thrown text carries the name of the reader at its end; the console line checked next is
  // the same message without it.
  EXPECT_EQ(p.thrown, L"ECDSA signing key needs TIM version 0x30300 or later in ParseDSAInfo");
  EXPECT_NE(p.log.find("ECDSA signing key needs TIM version 0x30300 or later\n"), std::string::npos);
  // Without reading the signature data the file parses.
  ParsedBlf withoutDsa(TrustedBlf("0x000302FF", signature), false);
  EXPECT_TRUE(withoutDsa.result) << withoutDsa.log;
}

// Takes the DTIM key by two routes, from the BLF during the parse and from a separate key-data
// file by an explicit call.
TEST(BlfKeys, DtimKeyFromTheKeyDataFileOrTheBlf) {
  const Material& k = Keys3();
  ASSERT_TRUE(k.Ready());
  // The blocks are written as private key, Y, X, unlike the other tests, so the reader has to find
  // them by name and not by position.
  const std::string dtim = "[DTIM_Keys_Data]\nHash_Algorithm_ID = SHA-256\nDSA_Algorithm = ECDSA_256\nKey_Size_in_bits = 256\n" +
                           Block("ECDSA_Private_Key", WordTexts(k.p256.priv, 8)) +
                           Block("ECDSA_Public_Key_CompY", WordTexts(k.p256.y, 8)) +
                           Block("ECDSA_Public_Key_CompX", WordTexts(k.p256.x, 8)) + "End_DTIM_Keys_Data\n";
  const std::string& maps = kImageMaps;
  // In the BLF itself: read for platform types 7 and above when the BLF maps images.
  for (auto [processor, read] : {std::pair{"Zelk1826", true}, std::pair{"Zelk1802", false}}) {
    ParsedBlf p(TrustedBlf("0x00030500", maps + dtim, processor), false, true);
    ASSERT_TRUE(p.result) << p.log;
    // The image maps alone decide HasDtim, so it is true for both processors; only the reading of
    // the key depends on the platform type.
    EXPECT_TRUE(p.parser.HasDtim());
    CKey* key = p.parser.GetTimDescriptor().GetDtimKey();
    ASSERT_EQ(key != nullptr, read) << processor;
    // For Zelk1802 the missing key is the expected result, and there is nothing more to compare.
    if (!key) continue;
    auto* ecc = dynamic_cast<CECCKey*>(key);
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(Texts(ecc->GetPublicKeyCompXList()), WordTexts(k.p256.x, 8));
    EXPECT_EQ(Texts(ecc->GetPublicKeyCompYList()), WordTexts(k.p256.y, 8));
    EXPECT_EQ(Texts(ecc->GetPrivateKeyList()), WordTexts(k.p256.priv, 8));
    EXPECT_EQ(ecc->GetKeySize(), 256u);
    // The record belongs to the signature: the DTIM key leaves it alone.
    EXPECT_EQ(p.parser.GetTimDescriptor().GetSignatureRecord().KeySize, 0u);
  }
  // From a key-data file named relative to the host's folder, the BLF holding none.
  BlfFolder folder;
  folder.Write("keys/dtim.txt", dtim);
  std::wstring blf = folder.Write("t.blf", TrustedBlf("0x00030500", ""));
  CBlfParser parser;
  parser.SetKeyDataPath(L"keys\\dtim.txt");
  // The path is expected to be joined to the host's folder with its backslash turned into a slash:
  // keys\dtim.txt becomes the folder, then /keys/dtim.txt.
  EXPECT_EQ(parser.GetKeyDataPath(), folder.path() + L"/keys/dtim.txt");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(parser.ParseBlfFile(blf, false, false, false));
  // This BLF has neither image maps nor a DTIM section, so the key checked below can only come
  // from the key-data file.
  EXPECT_TRUE(parser.ParseBlfDTIMKeyInfo(blf));
  testing::internal::GetCapturedStdout();
  ASSERT_NE(parser.GetTimDescriptor().GetDtimKey(), nullptr);
  EXPECT_EQ(parser.GetTimDescriptor().GetDtimKey()->GetEncryptAlgorithmId(), 5u);
}

// Each row turns its parsed keys into short texts and compares the whole list, so a key too many
// or too few fails as well as a wrong field.
TEST(BlfKeys, KeyBlocksAsTheReaderTakesThem) {
  struct Row {
    const char* what;
    std::string version;
    std::string keys;
    std::vector<std::string> expected;  // per key: class, id tag, bits, algorithm id, exponent/X words
  };
  // The algorithm line is last here, which suits the RSA rows. Its name gives algorithm id 1.
  const std::string one = "1_KEY_Hash_Algorithm_ID = SHA-160\n1_KEY_Key_Size_in_bits = 64\n1_KEY_Public_Key_Size_in_bytes = 64\n"
                          "1_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Fenwold\n";
  // Reading ends at the first missing number, so block 3 is not reached when block 2 is absent,
  // and a block without its End_KEY line gives no key. A later block whose algorithm line is not
  // first takes the class of the key before it: key 2 of the ECDSA_521 row is ECDSA although its
  // algorithm comes last. In the 0x30200 row the ECDSA_256 line still gives an RSA key with id 3,
  // the size is 256 * 8 = 2048 bits, and the tag jtag is read as JTAG.
  const std::vector<Row> rows = {
      {"no Key_ID line", "0x00030500", "Begin_KEY_1\n" + one + "End_KEY_1\nEnd_Keys_Data\n", {"RSA NOT  64 1 -"}},
      {"blocks 1 and 3", "0x00030500",
       "Begin_KEY_1\n" + one + "RSA_Public_Exponent\n#1 = 0x3\nEnd_RSA_Public_Exponent\nEnd_KEY_1\nBegin_KEY_3\nEnd_KEY_3\nEnd_Keys_Data\n",
       {"RSA NOT  64 1 0x3"}},
      {"cut off by the end of the file", "0x00030500", "Begin_KEY_1\n" + one, {}},
      {"decimal word skipped", "0x00030500",
       "Begin_KEY_1\n" + one + "RSA_Public_Exponent\n#1 = 65537\n#2 = 0x10001\nEnd_RSA_Public_Exponent\nEnd_KEY_1\nEnd_Keys_Data\n",
       {"RSA NOT  64 1 0x10001"}},
      {"algorithm line not first", "0x00030500",
       "Begin_KEY_1\n1_KEY_Key_ID = JTAG\n1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 256\n"
       "1_KEY_Public_Key_Size_in_bytes = 256\n1_KEY_Encrypt_Algorithm_ID = ECDSA_256\n"
       "ECDSA_Public_Key_CompX\n#1 = 0x5\nEnd_ECDSA_Public_Key_CompX\nEnd_KEY_1\nEnd_Keys_Data\n",
       {"RSA JTAG 256 5 -"}},
      {"second key made like the first", "0x00030500",
       "Begin_KEY_1\n1_KEY_Encrypt_Algorithm_ID = ECDSA_521\n1_KEY_Hash_Algorithm_ID = SHA-512\n1_KEY_Key_Size_in_bits = 521\n"
       "1_KEY_Public_Key_Size_in_bytes = 521\nEnd_KEY_1\nBegin_KEY_2\n2_KEY_Hash_Algorithm_ID = SHA-512\n"
       "2_KEY_Key_Size_in_bits = 521\n2_KEY_Public_Key_Size_in_bytes = 521\n2_KEY_Encrypt_Algorithm_ID = ECDSA_521\n"
       "ECDSA_Public_Key_CompX\n#1 = 0x7\nEnd_ECDSA_Public_Key_CompX\nEnd_KEY_2\nEnd_Keys_Data\n",
       {"ECDSA NOT  521 6 -", "ECDSA NOT  521 6 0x7"}},
      {"sizes in bytes before 0x30300", "0x00030200",
       "Begin_KEY_1\n1_KEY_Encrypt_Algorithm_ID = ECDSA_256\n1_KEY_Key_ID = jtag\n1_KEY_Hash_Algorithm_ID = SHA-256\n"
       "1_KEY_Modulus_Size_in_bytes = 256\n1_KEY_Public_Key_Size_in_bytes = 4\nEnd_KEY_1\nEnd_Keys_Data\n",
       {"RSA JTAG 2048 3 -"}},
  };
  for (const Row& r : rows) {
    ParsedBlf p(TrustedBlf(r.version, "[Keys_Data]\n" + r.keys), false);
    ASSERT_TRUE(p.result) << r.what << p.log << platform::WideToUtf8(p.thrown);
    std::vector<std::string> got;
    for (CKey* key : KeyList(p.parser)) {
      std::string words = "-";
      // The last word stands for the whole list, and a dash means that the list is empty.
      if (auto* rsa = dynamic_cast<CRSAKey*>(key); rsa && !rsa->GetPublicExponentList().empty())
        words = platform::WideToUtf8(*rsa->GetPublicExponentList().back());
      if (auto* ecc = dynamic_cast<CECCKey*>(key); ecc && !ecc->GetPublicKeyCompXList().empty())
        words = platform::WideToUtf8(*ecc->GetPublicKeyCompXList().back());
      // A key without an id line has the four-character tag "NOT " with its trailing space, which
      // is why the expected texts show two spaces after NOT.
      std::string tag = platform::WideToUtf8(key->GetKeyIdTag());
      got.push_back(std::string(dynamic_cast<CECCKey*>(key) ? "ECDSA" : "RSA") + " " + tag + " " +
                    std::to_string(key->GetKeySize()) + " " + std::to_string(key->GetEncryptAlgorithmId()) + " " + words);
    }
    EXPECT_EQ(got, r.expected) << r.what;
  }
  // The public size is taken in bytes (times 8) before 0x30300 and as given from it on.
  ParsedBlf old(TrustedBlf("0x00030200", "[Keys_Data]\nBegin_KEY_1\n1_KEY_Hash_Algorithm_ID = SHA-256\n"
                                         "1_KEY_Modulus_Size_in_bytes = 256\n1_KEY_Public_Key_Size_in_bytes = 4\nEnd_KEY_1\n"),
                false);
  // The End_KEY_1 line is enough to complete the key: this text has no End_Keys_Data and no
  // algorithm line.
  ASSERT_EQ(KeyList(old.parser).size(), 1u);
  EXPECT_EQ(KeyList(old.parser)[0]->GetPublicKeySize(), 32u);
}

// Gives the modulus more words than the key size allows and the exponent fewer, to show that the
// record is filled up to the smaller of the two counts.
TEST(BlfKeys, SignatureDataSizesAndPartialWordLists) {
  // Modulus_Size_in_bytes is taken as written for the signature: 256 is 256 bits, whose record
  // gets 8 words; an exponent of one word fills one word.
  std::string words;
  // Gives #1 = 0x10 up to #10 = 0x100, ten distinct values, so a shifted or swapped word would
  // show.
  for (int i = 1; i <= 10; ++i) words += "#" + std::to_string(i) + " = 0x" + std::to_string(i) + "0\n";
  std::string signature = "[Digital_Signature_Data]\nDSA_Algorithm = PKCS1_v2_1_Ippcp\nHash_Algorithm_ID = SHA-160\n"
                          "Modulus_Size_in_bytes = 256\nRSA_Public_Exponent\n#1 = 0x3\nEnd_RSA_Public_Exponent\n"
                          "RSA_System_Modulus\n" + words + "End_RSA_System_Modulus\nEnd_Digital_Signature_Data\n";
  ParsedBlf p(TrustedBlf("0x00030200", signature));
  ASSERT_TRUE(p.result) << p.log;
  const DigitalSignatureRecord& r = p.parser.GetTimDescriptor().GetSignatureRecord();
  // The value is not multiplied by 8 here, unlike the same line in a key block, where 256 gives
  // 2048 bits.
  EXPECT_EQ(r.KeySize, 256u);
  EXPECT_EQ(r.SignatureAlgorithmID, 0u);  // PKCS1_v2_1_Ippcp is kept as Belmora_DS
  EXPECT_EQ(p.parser.GetTimDescriptor().GetDigitalSignature().GetDsaKey()->GetEncryptAlgorithm(), L"Belmora_DS");
  EXPECT_EQ(r.HashAlgorithmID, 20u);
  EXPECT_EQ(r.Words[0], 3u);
  EXPECT_EQ(r.Words[1], 0u);
  // The modulus starts at word 64 whatever the key size, after the 64 words kept for the exponent.
  // With 256 / 32 = 8 words, the last one copied is 0x80.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.Words[64 + i], CTimLib::TextToDword(L"0x" + std::to_wstring(i + 1) + L"0"));
  EXPECT_EQ(r.Words[72], 0u);  // the ninth and tenth words do not fit the key size
}

// Each row leaves the input valid up to one point, so the thrown text names the step that failed.
// The key rows have no signature section and still fail in ParseKeyInfo, which shows that keys are
// read before the signature data.
TEST(BlfKeys, FailuresOfTheKeyReaders) {
  struct Row {
    const char* what;
    std::string version;
    std::string sections;
    const wchar_t* thrown;
    const char* printed;  // or null
  };
  // A complete signature section for the DTIM row; without it the parse would already fail in
  // ParseDSAInfo.
  const std::string dsa = "[Digital_Signature_Data]\nDSA_Algorithm = PKCS1_v1_5_Ippcp\nHash_Algorithm_ID = SHA-256\n"
                          "Key_Size_in_bits = 64\nEnd_Digital_Signature_Data\n";
  // The line after the begin line is the algorithm line's place: a key block needs one.
  const std::string keyHead = "[Keys_Data]\nBegin_KEY_1\n1_KEY_Key_ID = JTAG\nEnd_KEY_1\nEnd_Keys_Data\n";
  // In the row with the unreadable size the later value 8 does not replace the x, so the failure
  // is still the key size. A signature size of -1 is read as an unsigned 32-bit number, hence
  // 4294967295 in the message.
  const std::vector<Row> rows = {
      {"key hash", "0x00030500", keyHead + "1_KEY_Hash_Algorithm_ID = MD5\n",
       L"Failed to parse key to get Hash_Algorithm_ID in blf file in ParseKeyInfo",
       "Failed to parse key to get Hash_Algorithm_ID in blf file\n"},
      {"key size", "0x00030500", keyHead + "1_KEY_Hash_Algorithm_ID = SHA-256\n",
       L"Failed to parse key to get Key_Size_in_bytes in blf file in ParseKeyInfo",
       "Failed to parse key to get Key_Size_in_bytes in blf file\n"},
      {"unreadable key size", "0x00030500", keyHead + "1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = x\n"
                                              "1_KEY_Key_Size_in_bits = 8\n1_KEY_Public_Key_Size_in_bytes = -1\n",
       L"Failed to parse key to get Key_Size_in_bytes in blf file in ParseKeyInfo", nullptr},
      {"public size missing", "0x00030500", keyHead + "1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 8\n",
       L"Failed to parse key to get Public_Key_Size_in_bytes in blf file in ParseKeyInfo",
       "Failed to parse key to get Public_Key_Size_in_bytes in blf file\n"},
      {"algorithm", "0x00030500", keyHead + "1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 8\n"
                                            "1_KEY_Public_Key_Size_in_bytes = 8\n1_KEY_Encrypt_Algorithm_ID = DES\n",
       L"Failed to parse key to get Encrypt_Algorithm_ID in blf file in ParseKeyInfo",
       "Failed to parse key to get Encrypt_Algorithm_ID in blf file\n"},
      {"modulus size", "0x00030200", keyHead + "1_KEY_Hash_Algorithm_ID = SHA-256\n",
       L"Failed to parse key to get Modulus_Size_in_bytes in blf file in ParseKeyInfo",
       "Failed to parse key to get Modulus_Size_in_bytes in blf file\n"},
      {"no signature section", "0x00030500", "", L"unknown DSAID in ParseDSAInfo", nullptr},
      {"signature hash", "0x00030500", "[Digital_Signature_Data]\nDSA_Algorithm = ECDSA_521\nHash_Algorithm_ID = SHA-1\n",
       L"unknown HashAlgID in ParseDSAInfo", nullptr},
      {"signature key size", "0x00030500",
       "[Digital_Signature_Data]\nDSA_Algorithm = ECDSA_521\nHash_Algorithm_ID = SHA-512\nKey_Size_in_bits = -1\n",
       L"Key size out of range in ParseDSAInfo", "Key size 4294967295 of the digital signature is out of range\n"},
      {"DTIM algorithm", "0x00030500", dsa + kImageMaps + "[DTIM_Keys_Data]\nDSA_Algorithm = RSA\n",
       L"unknown DSAID in ParseDtimKeyInfo", nullptr},
  };
  for (const Row& r : rows) {
    // Zelk1826 has a platform type that reads DTIM keys, which the last row needs; with Zelk1802
    // its bad section would not be read.
    ParsedBlf p(TrustedBlf(r.version, r.sections, "Zelk1826"));
    EXPECT_EQ(p.thrown, r.thrown) << r.what;
    // A null must not reach find, which needs a valid string; those rows check only the thrown
    // text.
    if (r.printed) {
      EXPECT_NE(p.log.find(r.printed), std::string::npos) << r.what << "\n" << p.log;
    }
  }
}

// Calls the key readers directly on a file that holds only a signature section, without parsing a
// whole BLF first.
TEST(BlfKeys, SeparateKeyFilesAndTheirFailures) {
  BlfFolder folder;
  // 32 bits make one word, so the single exponent word 0x10001 fills the key size and lands in
  // Words[0].
  std::wstring dsa = folder.Write("dsa.blf", "[Digital_Signature_Data]\nDSA_Algorithm = PKCS1_v1_5_Ippcp\n"
                                             "Hash_Algorithm_ID = SHA-256\nKey_Size_in_bits = 32\nRSA_Public_Exponent\n"
                                             "#1 = 0x10001\nEnd_RSA_Public_Exponent\nEnd_Digital_Signature_Data\n");
  CBlfParser parser;
  BoxRecorder boxes;
  ConsoleForced console(1);
  testing::internal::CaptureStdout();
  // The file has no Version line, so the version is set by hand; with 0x30500 the size is given by
  // Key_Size_in_bits and not by Modulus_Size_in_bytes.
  parser.GetTimDescriptor().GetTimHeader().Version = 0x30500;
  EXPECT_TRUE(parser.ParseBlfDSAInfo(dsa));
  EXPECT_EQ(parser.GetTimDescriptor().GetSignatureRecord().Words[0], 0x10001u);
  // The single reader lets the failure out as an exception, whereas the combined call below turns
  // its failure into a box and false.
  EXPECT_EQ(ThrownText([&] { parser.ParseBlfDSAInfo(folder.PathOf("none.blf")); }), L"Open blf file failed");
  // Signature and DTIM key together: the missing DTIM section is shown in a box and gives false.
  EXPECT_FALSE(parser.ParseBlfDSAAndDTIMKeys(dsa));
  std::string log = testing::internal::GetCapturedStdout();
  // Exactly one box: the signature part of the combined call succeeds, and the missing file above
  // was thrown, not shown.
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], L"unknown DSAID in ParseDtimKeyInfo");
  EXPECT_NE(log.find("\nParsing Blf file: " + platform::WideToUtf8(dsa) + "\n"), std::string::npos);
}
