/*
 * Checks TIM files from the image builder against tools that share none of its code: a Python
 * checker that dumps the fields as text, the sha sum commands for digests and openssl for
 * signatures. Many tests fill a descriptor by hand in TimFixture, pass it to CImageBuilder and
 * read the checker's dump through Lines, while BlfTim gets its descriptor from the BLF parser.
 * Expected sizes are counted here from the layout, so a change of a record's size must be made in
 * TimFixture too. Tests that open the package store work on one shared object and close and reset
 * it when done.
 */
#include "plinthor/tim/image_builder.h"

#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "openssl_keys.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/store/package_store.h"
#include "plinthor/tim/image_crypto.h"
#include "plinthor/util/byte_order.h"
#include "tim_checker.h"
#include "tim_test_support.h"

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Turns the checker's dump into a map from the first word of a line to the rest of it. Lines for
// images, keys and packages repeat that word, so the second word joins the key: "image 1 id=..."
// is stored under "image 1". A repeated key keeps its last line, and a line without a space is
// stored whole under itself. Callers look keys up with operator[], so a line the checker did not
// print reads as an empty string.
std::map<std::string, std::string> Lines(const std::string& dump) {
  std::map<std::string, std::string> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    if (key == "image" || key == "key" || key == "package") {
      size_t sp2 = line.find(' ', sp + 1);
      key += " " + line.substr(sp + 1, sp2 - sp - 1);
      out[key] = line.substr(sp2 + 1);
    } else {
      out[key] = line.substr(sp + 1);
    }
  }
  return out;
}

// The fixed flash and load addresses set here come back as flash=0x20000 and load=0xd1000000 in
// the lines TimBuild expects, so both places must change together. The result is a raw pointer
// that the caller puts in the descriptor's image list.
CImageDescription* MakeImage(const std::wstring& tag, const std::wstring& id, const std::wstring& next,
                             const std::wstring& path, const std::wstring& hash, uint32_t sizeToHash) {
  auto* image = new CImageDescription;
  image->SetIdName(tag);
  image->SetImageId(id);
  image->SetNextImageId(next);
  image->SetImagePath(path);
  image->SetHashAlgorithmId(hash);
  image->SetImageSizeToHashValue(sizeToHash);
  image->SetFlashEntryAddress(L"0x00020000");
  image->SetLoadAddress(L"0xD1000000");
  image->SetImageType(L"RAW");
  image->SetEnable(true);
  image->SetTimIncluded(1);
  return image;
}

// Takes the digest from the system's command instead of the library under test. The command prints
// the hex digest and then the file name, so the text is cut at two characters a byte, 64 for
// SHA-256. A length other than 20 or 32 selects SHA-512.
std::string Sha(const std::string& data, int length) {
  ScratchFolder dir;
  WriteBytes(dir / "d", data);
  const char* tool = length == 20 ? "sha1sum " : length == 32 ? "sha256sum " : "sha512sum ";
  return RunCommand(tool + dir / "d").substr(0, size_t(length) * 2);
}

// A descriptor made by hand as the BLF parser fills one: a TIM, an OBM image of 5000 bytes
// digested whole with SHA-256, a UBIFS image of 4097 bytes of which 1000 are digested with
// SHA-160, two reserved packages, one key.
struct TimFixture {
  ScratchFolder dir;
  uint32_t version;
  bool trusted;
  CTimDescriptor d;
  std::string obm = MixedData(5000, 61), ubifs = MixedData(4097, 62);

  // Fills the descriptor in the order its parts depend on each other: files, images, reserved
  // packages, keys, signature record, header. A timPath that is given moves only the TIM itself;
  // the two images stay in the scratch folder.
  TimFixture(uint32_t version, bool trusted, bool ecdsa, const std::wstring& timPath = L"")
      : version(version), trusted(trusted) {
    WriteBytes(dir / "OBM.bin", obm);
    WriteBytes(dir / "UBI.bin", ubifs);
    d.Reset();
    d.SetVersion(CTimLib::FormatHex32(version));
    d.SetTrusted(trusted);
    std::list<CImageDescription*>& images = d.GetImages();
    // The next-image ids form a chain that follows the list order: TIMH names OBMI, OBMI names
    // UBIF, and UBIF ends the chain with 0xFFFFFFFF. An image added here needs its id in the entry
    // before it, and a new image count in the header below.
    images.push_back(MakeImage(L"TIMH", L"0x54494D48", L"0x4F424D49",
                               timPath.empty() ? dir.Wide("TIM.bin") : timPath, L"SHA-256", 0xFFFFFFFF));
    images.push_back(MakeImage(L"OBMI", L"0x4F424D49", L"0x55424946", dir.Wide("OBM.bin"), L"SHA-256", 0xFFFFFFFF));
    CImageDescription* ubi = MakeImage(L"UBIF", L"0x55424946", L"0xFFFFFFFF", dir.Wide("UBI.bin"), L"sha-160", 1000);
    ubi->SetImageType(L"UBIFS_LZMA");
    ubi->SetPartitionNumber(2);
    images.push_back(ubi);
    // Package words count up from 0x100, so a dropped or swapped word shows in the dump. A package
    // takes 8 bytes plus 4 for each word: 16 bytes for the first and 20 for the second, the terms
    // ReservedSize adds up.
    for (auto [id, words] : {std::pair{L"0x43525632", 2}, std::pair{L"0x47504950", 3}}) {
      auto* p = new CReservedPackageData;
      p->SetPackageId(id);
      for (int i = 0; i < words; ++i) p->AddData(new std::wstring(CTimLib::FormatHex32(0x100u + i)), new std::wstring);
      d.GetReservedPackages().push_back(p);
    }
    // Both this key and the signing key below are made even for an untrusted TIM, whose header
    // then counts zero keys. They are separate objects, one in the key list and one held by the
    // signature.
    d.GetKeys().push_back(ecdsa ? static_cast<CKey*>(Keys().MakeEccKey()) : Keys().MakeRsaKey());
    CDigitalSignature& ds = d.GetDigitalSignature();
    ds.SetDsaKey(ecdsa ? static_cast<CKey*>(Keys().MakeEccKey()) : Keys().MakeRsaKey());
    ds.SetKeySize(ecdsa ? 521 : 2048);
    // The record is made from the key and key size, so both have to be set before this call. A
    // later change to the key does not reach the record by itself, which is why the word-order
    // case in TimBuild changes both.
    ds.ToBinary(d.GetSignatureRecord());
    // Fourteen 4-byte words, the 56 bytes that TimSize starts from. The last three are the image
    // count, the key count and the size of the reserved area; the build refuses a TIM whose images
    // or packages do not match them.
    TimHeader h{version, 0x54494D48, trusted ? 1u : 0u, 0x08042008, 0xFEDCBA98, 0x4D4D4308, 0, 0,
                {0xFFFFFFFF, 0xFFFFFFFF}, 0x4D4D4308, 3, trusted ? 1u : 0u, ReservedSize()};
    d.SetTimHeader(h);
  }
  TimHeader& Header() { return d.GetTimHeader(); }
  // The area has 8 bytes before the packages and 8 after them: 8 + 16 + 20 + 8 = 52. It is a fixed
  // sum, so it holds only while the constructor's two packages are in place.
  uint32_t ReservedSize() const { return 8 + (8 + 8) + (8 + 12) + 8; }
  // Read from the library's own layout table, so this size is no independent check; the sizes
  // themselves are pinned by the ImageEntry test.
  uint32_t EntrySize() const { return FindTimVersionLayout(version).ImageEntrySize; }
  // GetTimSize of the descriptor, counted here from the layout.
  uint32_t TimSize() const {
    // A trusted TIM adds one key record, whose size depends on the version, and an 812-byte
    // signature block. For version 0x30500 that is 56 + 3 * 108 + 52 = 432 bytes untrusted and 432
    // + 596 + 812 = 1840 trusted.
    uint32_t size = 56 + 3 * EntrySize() + ReservedSize();
    if (trusted) size += (version < 0x30300 ? 560 : version < 0x30400 ? 564 : 596) + 812;
    return size;
  }
  // The complete TIM as the package builder asks for it.
  bool Build(CImageBuilder& builder, bool fbfMode = false, bool dkbMode = false, const std::wstring& base = L"") {
    // The two zeros are the 64-bit address flag and the platform type. Platform 0 leaves the image
    // type out of the partition word, so the UBIFS image shows part=0x2 here, while platform 15
    // would give 0xA2.
    return builder.BuildBinFile(base, d, 0, 0, fbfMode, trusted, dkbMode);
  }
};

struct BuildCase {
  const char* name;
  uint32_t version;
  bool trusted;
  bool ecdsa;
  uint32_t timSizeToHash = 0xFFFFFFFF;  // the TIM image's Image_Size_To_Hash from the BLF
  bool fenwold = false;                 // signature algorithm 1: numbers most significant word first
};

class TimBuild : public testing::TestWithParam<BuildCase> {};

// The independent checker reads every field; the image digests equal sha1sum/sha256sum; the
// TIM's length equals GetTimSize; the signature verifies with openssl over the hashed bytes,
// or the self-hash covers the TIM with its hash field zero.
TEST_P(TimBuild, TheCheckerReadsEveryFieldAndOpensslVerifiesTheSignature) {
  ConsoleForced console;
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  const BuildCase& c = GetParam();
  TimFixture f(c.version, c.trusted, c.ecdsa);
  f.d.GetImages().front()->SetImageSizeToHashValue(c.timSizeToHash);
  // The fixture's constructor has already made the signature record from the key, so the algorithm
  // number must be changed in both.
  if (c.fenwold) {
    f.d.GetDigitalSignature().GetDsaKey()->SetEncryptAlgorithmId(1);
    f.d.GetSignatureRecord().SignatureAlgorithmID = 1;
  }
  ASSERT_EQ(f.d.GetTimSize(), f.TimSize());
  CImageBuilder builder;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.Build(builder)) << testing::internal::GetCapturedStdout();
  // Ends the capture on the success path. The call streamed into the assertion above runs only
  // when the build fails, and the test returns there, so each capture is ended exactly once.
  testing::internal::GetCapturedStdout();
  // Besides its dump on stdout, the checker writes the signature and the signed bytes to files
  // that start with the second argument, check.sig and check.signed, which openssl reads further
  // down.
  std::string dump = RunPython(kTimCheckerPy, f.dir / "TIM.bin" + " " + f.dir / "check");
  auto lines = Lines(dump);
  ASSERT_TRUE(lines.count("length")) << dump;
  EXPECT_EQ(lines["length"], std::to_string(f.TimSize()) + " end " + std::to_string(f.TimSize())) << dump;
  char buf[200];
  std::snprintf(buf, sizeof buf, "version=%#x id=0x54494d48 trusted=%d images=3 keys=%d reserved=%u", c.version,
                c.trusted, c.trusted, f.ReservedSize());
  EXPECT_EQ(lines["header"], buf);

  uint32_t entry = f.EntrySize();
  // Entries of 60 and 64 bytes hold a 32-byte hash field, 64 hex digits; those of 96 and 108 bytes
  // hold 64 bytes, 128 digits. A shorter digest is followed by zeros: the 40 digits of SHA-160 get
  // 24 or 88 of them. The min keeps the count from wrapping below zero.
  size_t hashChars = entry <= 64 ? 64 : 128;
  auto hashField = [&](const std::string& hex) {
    return hex + std::string(hashChars - std::min(hashChars, hex.size()), '0');
  };
  std::string part = entry == 60 ? "None" : "0";
  std::string tail = entry == 108 ? std::string(24, '0') : "";
  // What the TIM's own entry must give as its size to hash. The signature cannot cover itself, so
  // 256 bytes for RSA or 632 for ECDSA come off the end: 1840 - 256 = 1584 for version 0x30500.
  // The default 0xFFFFFFFF is cut down to that, while 0x1FE is smaller and stays. An untrusted TIM
  // hashes its full length.
  uint32_t signedSize = c.trusted ? std::min(c.timSizeToHash, f.TimSize() - (c.ecdsa ? 632 : 256)) : f.TimSize();
  // The comparison stops before the hash, because the TIM's own digest is checked through the
  // signature or the self-hash below. The other two images are compared whole.
  std::string l0 = lines["image 0"];
  EXPECT_EQ(l0.substr(0, l0.find(" hash=")),
            "id=0x54494d48 next=0x4f424d49 flash=0x20000 load=0xd1000000 size=" + std::to_string(f.TimSize()) +
                " tohash=" + std::to_string(signedSize) + " alg=32");
  EXPECT_EQ(lines["image 1"], "id=0x4f424d49 next=0x55424946 flash=0x20000 load=0xd1000000 size=5000 tohash=5000 alg=32 hash=" +
                                  hashField(Sha(f.obm, 32)) + " part=" + (entry == 60 ? "None" : "0x0") + " tail=" + tail);
  EXPECT_EQ(lines["image 2"], "id=0x55424946 next=0xffffffff flash=0x20000 load=0xd1000000 size=4097 tohash=1000 alg=20 hash=" +
                                  hashField(Sha(f.ubifs.substr(0, 1000), 20)) + " part=" + (entry == 60 ? "None" : "0x2") +
                                  " tail=" + tail);
  EXPECT_EQ(lines["package 0x43525632"], "size=16 words=0x100 0x101");
  EXPECT_EQ(lines["package 0x47504950"], "size=20 words=0x100 0x101 0x102");
  if (c.trusted) {
    // Versions below 0x30300 give the RSA key size as 256, where later ones give 2048 for the same
    // key.
    std::string key = c.ecdsa ? "id=0x4a544147 hashlen=64 bits=521"
                              : "id=0x44534947 hashlen=32 bits=" + std::string(c.version < 0x30300 ? "256" : "2048");
    EXPECT_EQ(lines["key 0"].substr(0, lines["key 0"].find(" keyhash")), key) << dump;
    if (c.version >= 0x30400) {
      EXPECT_EQ(lines["key 0"].substr(lines["key 0"].find("keyhash=")), "keyhash=ok");
    }
    // The signed bytes are the first ImageSizeToHash bytes, rounded up to whole words.
    std::string sig = lines["signature"];
    // The entry keeps the exact count while the signature works on whole words: a size to hash of
    // 510 stays 510 in the entry, but 512 bytes are signed.
    EXPECT_NE(sig.find("signed=" + std::to_string((signedSize + 3) / 4 * 4)), std::string::npos) << sig;
    if (c.ecdsa) {
      EXPECT_NE(sig.find("zero_elsewhere=True"), std::string::npos) << sig;
    }
    std::string pub = f.dir / "pub.pem";
    RunCommand("openssl pkey -in " + Keys().folder + (c.ecdsa ? "/ec.pem" : "/rsa.pem") + " -pubout -out " + pub +
               " 2>/dev/null");
    // Uses the public half of the key the fixture signed with, so a match proves both the
    // signature value and the choice of signed bytes. openssl picks SHA-512 for the ECDSA case and
    // SHA-256 for RSA, as the key's hash length in the dump says.
    EXPECT_EQ(Trim(RunCommand(std::string("openssl dgst ") + (c.ecdsa ? "-sha512" : "-sha256") + " -verify " + pub +
                              " -signature " + f.dir / "check.sig" + " " + f.dir / "check.signed")),
              "Verified OK");
    if (c.fenwold) {
      // Its head keeps the exponent and the modulus most significant word first too.
      std::string tim = ReadBytes(f.dir / "TIM.bin");
      // The signature block is the last 812 bytes: a 44-byte head, then 256 bytes each for the
      // exponent at 44, the modulus at 300 and the signature at 556. The record in memory keeps
      // word 0 as the least significant, so the first word in the file must equal Words[63]. Only
      // the order of the words turns round; the bytes within a word stay little-endian.
      const auto* block = reinterpret_cast<const uint8_t*>(tim.data()) + tim.size() - 812;
      const DigitalSignatureRecord& record = f.d.GetSignatureRecord();
      for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(plinthor::Le32(block + 44 + 4 * i), record.Words[63 - i]) << i;
        EXPECT_EQ(plinthor::Le32(block + 300 + 4 * i), record.Words[64 + 63 - i]) << i;
      }
    }
  } else {
    EXPECT_EQ(lines["selfhash"], "ok") << dump;
  }
}

// Between them the versions reach the four entry sizes, 60, 64, 96 and 108 bytes, and the three
// key record sizes, 560, 564 and 596. A new layout needs a case here as well as a row in the
// ImageEntry table.
INSTANTIATE_TEST_SUITE_P(Tims, TimBuild,
                         testing::Values(BuildCase{"TrustedRsa30500", 0x30500, true, false},
                                         BuildCase{"TrustedEcdsa30500", 0x30500, true, true},
                                         BuildCase{"TrustedRsa30400", 0x30400, true, false},
                                         BuildCase{"TrustedRsa30300", 0x30300, true, false},
                                         BuildCase{"TrustedRsa30200", 0x30200, true, false},
                                         // 0x1FE bytes to hash: 0x200 bytes are signed, the last two zero.
                                         BuildCase{"TrustedRsaPartOfTheTim", 0x30500, true, false, 0x1FE},
                                         BuildCase{"TrustedFenwold30500", 0x30500, true, false, 0xFFFFFFFF, true},
                                         BuildCase{"Untrusted30400", 0x30400, false, false},
                                         BuildCase{"Untrusted30500", 0x30500, false, false},
                                         BuildCase{"Untrusted30200", 0x30200, false, false},
                                         BuildCase{"Untrusted30101", 0x30101, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The image entry by TIM version, as one table: size, where PartitionNumber lies, the zero tail.
TEST(ImageEntry, VersionMatrix) {
  CImageDescription image;
  image.SetImageId(L"0x4F424D49");
  image.SetNextImageId(L"0xFFFFFFFF");
  image.SetFlashEntryAddress(L"0x1000");
  image.SetLoadAddress(L"0x2000");
  image.SetHashAlgorithmId(L"SHA-512");
  image.SetImageSizeToHashValue(77);
  image.SetImageSize(1234);  // as measured by the build
  image.SetPartitionNumber(2);
  image.SetImageType(L"UBIFS_LZMA");
  // Each byte holds its position plus one, so the last byte of the hash field tells how many bytes
  // were copied: 32 in the short entries, 64 in the long ones.
  for (int i = 0; i < 64; ++i) image.Hash[i] = uint8_t(i + 1);
  struct Case {
    uint32_t version;
    int platform;
    uint32_t size;
    int partitionAt;  // -1: none
    uint32_t partition;
    int hashBytes;
  } cases[] = {
      {0x30101, 15, 60, -1, 0, 32},     {0x301FF, 0, 60, -1, 0, 32},      {0x30200, 0, 64, 60, 2, 32},
      {0x303FF, 15, 64, 60, 0xA2, 32},  {0x30400, 0, 96, 92, 2, 64},      {0x30400, 15, 96, 92, 0xA2, 64},
      {0x30500, 15, 108, 92, 0xA2, 64}, {0x30600, 3, 108, 92, 2, 64},     {0x30100, 0, 0, -1, 0, 0},
      {0x30450, 0, 0, -1, 0, 0},
  };
  // The rows also cover the edges of version ranges: 0x301FF shares the layout of 0x30101, 0x303FF
  // that of 0x30200, and 0x30600 that of 0x30500. 0x30100 and 0x30450 have no layout that is
  // written, so their size counts as 0 and the field checks are skipped.
  for (const Case& c : cases) {
    const TimVersionLayout& layout = FindTimVersionLayout(c.version);
    EXPECT_EQ(layout.Written ? layout.ImageEntrySize : 0, c.size) << std::hex << c.version;
    if (c.size == 0) continue;
    std::vector<uint8_t> e = TimImageEntry(image, layout, uint32_t(c.platform));
    ASSERT_EQ(e.size(), c.size);
    // The top byte is widened to unsigned before its shift, since moving a byte of 0x80 or more up
    // by 24 bits does not fit a signed int.
    auto word = [&](int at) { return uint32_t(e[at]) | e[at + 1] << 8 | e[at + 2] << 16 | uint32_t(e[at + 3]) << 24; };
    EXPECT_EQ(word(0), 0x4F424D49u);
    EXPECT_EQ(word(16), 1234u);
    EXPECT_EQ(word(20), 77u);
    // The algorithm word is the digest's length in bytes. It stays 64 for SHA-512 even in versions
    // whose hash field holds just the first 32 bytes.
    EXPECT_EQ(word(24), 64u);
    EXPECT_EQ(e[28], 1);
    EXPECT_EQ(e[28 + c.hashBytes - 1], c.hashBytes);
    if (c.partitionAt >= 0) {
      // With UBIFS_LZMA and partition 2, platform 15 puts the type in the high half of the byte,
      // giving 0xA2, while platforms 0 and 3 leave the plain 2.
      EXPECT_EQ(word(c.partitionAt), c.partition) << std::hex << c.version;
    }
    if (c.size == 108) {
      for (int i = 96; i < 108; ++i) EXPECT_EQ(e[i], 0);
    }
  }
  image.SetEraseSize(0x40000);  // an erase size wins over the measured size
  // The size lies at offset 16, least significant byte first, so 0x40000 is stored as 00 00 04 00
  // and byte 18 is 4. The measured 1234 is 0x4D2 and would leave that byte zero.
  EXPECT_EQ(TimImageEntry(image, FindTimVersionLayout(0x30500), 0)[18], 0x04);
  // Hash names are accepted in lower case, as the fixture's "sha-160" relies on, and an unknown
  // name gives 0. The lower-case image type "ubifs" gives 0 too.
  EXPECT_EQ(HashNameToBytes(L"sha-256"), 32u);
  EXPECT_EQ(HashNameToBytes(L"MD5"), 0u);
  EXPECT_EQ(GetImageTypeCode(L"RAW_LZMA"), 12);
  EXPECT_EQ(GetImageTypeCode(L"ubifs"), 0);
}

// Refusals of a build and the images it cannot measure.
TEST(TimBuildFailures, CountsVersionsMissingImagesAndReservedSize) {
  ConsoleForced console;
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  {
    TimFixture f(0x30400, false, false);
    f.Header().NumImages = 4;  // NumImages 4 with 3 images: nothing is written
    CImageBuilder b;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Build(b));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nProcessImages failed\n");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "TIM.bin"));
  }
  for (uint32_t version : {0x30100u, 0x30450u}) {
    TimFixture f(version, false, false);
    CImageBuilder b;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Build(b));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(f.dir / "TIM.bin"));
  }
  {
    // A missing image with Tim_Included 1 takes its erase size; with Tim_Included 0 it fails.
    TimFixture f(0x30400, false, false);
    CImageDescription* ubi = f.d.GetImages().back();
    ubi->SetImagePath(f.dir.Wide("gone.bin"));
    ubi->SetEraseSize(0x40000);
    ubi->SetHashAlgorithmId(L"");
    CImageBuilder b;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.Build(b));
    testing::internal::GetCapturedStdout();
    // The build stores the size it settles on in the descriptor, so it can be read from the image
    // afterwards. The second build below starts with that 0x40000 still set and fails all the
    // same: a size left from an earlier build does not stand in for the file.
    EXPECT_EQ(ubi->GetImageSize(), 0x40000u);
    ubi->SetTimIncluded(0);
    CImageBuilder b2;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Build(b2));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Cannot open image file name " + f.dir / "gone.bin" +
                                                          "\n\nProcessImages failed\n"),
              std::string::npos);
  }
  {
    TimFixture f(0x30400, false, false);
    // The two packages make 52 bytes, as ReservedSize counts them.
    f.Header().SizeOfReserved = 12;  // SizeOfReserved that the packages do not make
    CImageBuilder b;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Build(b));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nProcessReservedData failed\n"), std::string::npos);
  }
  {
    // The TIM's entry must come first.
    TimFixture f(0x30400, false, false);
    // Moves the first list node to the end without copying it, so the order becomes OBMI, UBIF,
    // TIMH. The count still matches the header, which leaves the order as the reason for the
    // refusal.
    f.d.GetImages().splice(f.d.GetImages().end(), f.d.GetImages(), f.d.GetImages().begin());
    CImageBuilder b;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Build(b));
    testing::internal::GetCapturedStdout();
  }
}

// An FBF image outside FBF mode is measured from its "_h.bin" file, less the 4-byte id.
TEST(TimBuildImages, FbfImageIsMeasuredFromItsPrefixedFile) {
  ConsoleForced console;
  TimFixture f(0x30400, false, false);
  CImageDescription* ubi = f.d.GetImages().back();
  ubi->SetImageType(L"FBF");
  ubi->SetImagePath(f.dir.Wide("FBF.bin"));
  // Only the "_h.bin" name exists on disk, so the build can succeed only by deriving it from
  // FBF.bin. The file is 3004 bytes long and must be reported as 3000.
  WriteBytes(f.dir / "FBF_h.bin", "DFBF" + f.ubifs.substr(0, 3000));
  CImageBuilder b;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.Build(b));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ubi->GetImageSize(), 3000u);
  // The digest covers the file as it lies, its id included.
  std::string h(reinterpret_cast<const char*>(ubi->Hash), 20);
  std::string hex;
  for (unsigned char ch : h) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
  // The image has 1000 bytes to hash, so the digest takes the 4 id bytes and the first 996 bytes
  // of data; the 4 bytes left out of the size still count here.
  EXPECT_EQ(hex, Sha(("DFBF" + f.ubifs).substr(0, 1000), 20));
}

// A TIM under the temp folder lives in the image store, whole, and its self-hash reaches the
// store entry.
TEST(TimBuildStore, StoreHeldTimGetsItsSelfHashInTheStore) {
  ConsoleForced console;
  TempProgramFolder program;
  std::filesystem::create_directories(program.Native("temp"));
  // The store is shared with the other tests, so what is opened here has to be closed and reset at
  // the end, or the next user would find this test's entries.
  PackageStore& store = GetPackageStore();
  ASSERT_TRUE(store.Open((program.Win(L"temp")).c_str(), "wb"));
  std::wstring timPath = program.Win(L"temp\\TIM.bin");
  TimFixture f(0x30400, false, false, timPath);
  CImageBuilder b;
  testing::internal::CaptureStdout();
  bool built = f.Build(b, false, false, program.path());
  // The builder learned the program folder from the base argument of the build, so the question
  // makes sense only after it. The fixture's scratch folder lies elsewhere and does not count as
  // temp.
  EXPECT_TRUE(b.IsInTempFolder(timPath));
  EXPECT_FALSE(b.IsInTempFolder(f.dir.Wide("TIM.bin")));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(built) << out;
  EXPECT_FALSE(std::filesystem::exists(program.Native("temp/TIM.bin")));
  ASSERT_EQ(store.GetImageSize(timPath), f.TimSize());
  std::vector<uint8_t> tim(f.TimSize());
  ASSERT_EQ(store.Seek(timPath, 0, 0), 0);
  ASSERT_EQ(store.Read(timPath, tim.data(), tim.size()), int(tim.size()));
  // The checker reads ordinary files, so the store's entry is copied out to one first. Seek
  // reports success as 0 and Read returns the number of bytes it delivered.
  WriteBytes(f.dir / "fromstore.bin", Bytes(tim));
  EXPECT_EQ(Lines(RunPython(kTimCheckerPy, f.dir / "fromstore.bin" + " " + f.dir / "check"))["selfhash"], "ok");
  store.Close();
  store.Reset();
}

// "_h.bin" store entries and prefixed files: the image id as a little-endian word, then the file.
TEST(PrependId, StoreEntriesAndFilesStartWithTheImageId) {
  ConsoleForced console;
  TempProgramFolder program;
  std::filesystem::create_directories(program.Native("temp"));
  PackageStore& store = GetPackageStore();
  ASSERT_TRUE(store.Open((program.Win(L"temp")).c_str(), "wb"));
  std::string data = MixedData(9000, 70);
  WriteBytes(program.Native("boot.img"), data);
  CImageBuilder b;
  // No build runs in this test, so the program folder that locates temp is set directly.
  b.SetBaseFolder(program.path());
  CImageDescription image;
  image.SetEnable(true);
  image.SetImagePath(program.Win(L"boot.img"));
  struct Case {
    std::wstring tag, id, entry;
    std::string prefix;
  } cases[] = {{L"DKBI", L"0x444B4249", L"Dkb.bin", "IBKD"}, {L"OBMI", L"0x4F424D49", L"boot_h.bin", "IMBO"}};
  for (const Case& c : cases) {
    image.SetIdName(c.tag);
    image.SetImageId(c.id);
    ASSERT_TRUE(b.PrependID(image.GetImagePath(), image));
    std::wstring name = program.Win(L"temp\\" + c.entry);
    std::string got(store.GetImageSize(name), '\0');
    ASSERT_EQ(store.Seek(name, 0, 0), 0);
    ASSERT_EQ(store.Read(name, got.data(), got.size()), int(got.size()));
    EXPECT_TRUE(got == c.prefix + data);
  }
  image.SetEnable(false);
  image.SetImagePath(program.Win(L"none.img"));
  EXPECT_TRUE(b.PrependID(image.GetImagePath(), image));  // not enabled: nothing to do
  image.SetEnable(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(b.PrependID(image.GetImagePath(), image));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            platform::WideToUtf8(L"Could not open " + program.Win(L"none.img") + L" , it maybe not exist\n"));
  store.Close();
  store.Reset();

  ASSERT_TRUE(PrependImageIdToFile(program.Win(L"boot.img"), program.Win(L"DKB.bin"), L"0x444B4249"));
  // The expected file is put together by the shell, and cmp returns 0 only for equal files. The
  // steps are joined with &&, so a failure in an earlier one also makes the result nonzero.
  ASSERT_EQ(Shell("printf 'IBKD' > " + program.Native("expect") + " && cat " + program.Native("boot.img") + " >> " +
                  program.Native("expect") + " && cmp -s " + program.Native("expect") + " " + program.Native("DKB.bin")),
            0);
}

// The unsigned TIM for outside signing: everything but the signature.
TEST(TimWithoutSignature, EndsWithTheSignatureHead) {
  ConsoleForced console;
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  TimFixture f(0x30500, true, false);
  CImageBuilder b;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.BuildTimNoDsAndTimHash(0, f.d, f.dir.Wide("unsigned.bin")));
  testing::internal::GetCapturedStdout();
  std::string tim = ReadBytes(f.dir / "unsigned.bin");
  EXPECT_EQ(tim.size(), f.TimSize() - 256);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "TIM.bin"));
  // The TIM's own entry follows the 56-byte header and has its size to hash at offset 20. Two
  // bytes are enough to read it, because the value is 1584. It must equal the length of the
  // unsigned file, since the hash file is made from that.
  uint32_t toHash = uint32_t(uint8_t(tim[56 + 20])) | uint32_t(uint8_t(tim[56 + 21])) << 8;
  EXPECT_EQ(toHash, f.TimSize() - 256);

  // Signed outside from its hash file, it carries the signature the builder makes itself.
  ASSERT_TRUE(WriteTimHashFile(f.dir.Wide("unsigned.bin"), f.dir.Wide("unsigned.hash")));
  EXPECT_EQ(ReadBytes(f.dir / "unsigned.hash").size(), 32u);
  std::string outside = RunCommand("openssl pkeyutl -sign -inkey " + Keys().folder + "/rsa.pem -pkeyopt digest:sha256 -in " +
                                   f.dir / "unsigned.hash");
  // A second fixture with the same data and key but another folder. The TIM holds no paths, so its
  // bytes up to the signature must match the unsigned one. The signatures can be compared byte for
  // byte because openssl's default RSA padding here is not random.
  TimFixture g(0x30500, true, false);
  CImageBuilder signer;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(g.Build(signer));
  testing::internal::GetCapturedStdout();
  std::string signedTim = ReadBytes(g.dir / "TIM.bin");
  ASSERT_EQ(signedTim.size(), f.TimSize());
  EXPECT_TRUE(signedTim.substr(0, tim.size()) == tim);
  std::string inTim = signedTim.substr(signedTim.size() - 256);
  // openssl writes the signature most significant byte first. Little-endian words with the lowest
  // word first are that same number with its bytes fully reversed.
  EXPECT_TRUE(std::string(inTim.rbegin(), inTim.rend()) == outside);  // least significant word first
}

}  // namespace

namespace {

// The pre-pass on the extended reserved data: PP entries go when a PP-setting image is mapped
// (platform 13 on), vendor DDR packages always; SizeOfReserved follows.
TEST(ExtendedPackages, PpEntriesAndVendorDdrPackagesLeaveBeforeTheBuild) {
  struct Case {
    const char* name;
    int platform;
    const wchar_t* mappedType;
    bool ppRemoved;
  } cases[] = {
      {"PpImageOnPlatform13", 13, L"3", true},
      {"PpImageOnPlatform12", 12, L"3", false},
      {"OtherImageType", 15, L"0x2", false},
  };
  for (const Case& c : cases) {
    auto* maps = new CImageMaps;
    auto* info = new CImageMapInfo;
    info->SetValue(CImageMapInfo::kImageType, c.mappedType);
    maps->GetMapList().push_back(info);
    auto* ddr = new CDDRInitialization;
    std::wistringstream text(
        L"DDR_PID = DDRA\nInstructions\nPP_TABLEHEADER = <0xA0, 0xA4>\nPP_WRITE = <1, 2>\nDELAY = <5>\n"
        L"End_Instructions\nEnd_DDR_Initialization\n");
    ASSERT_TRUE(CallParseBlock(*ddr, text, L"DDR_Initialization")) << c.name;
    auto* vendor = new CVendorDDRInitialization;
    uint32_t vendorSize = vendor->PackageSize();
    // Removing entries changes the list, so the count is taken on a copy and the package keeps its
    // three instructions for the pre-pass. Its header and write entries are the PP ones, which
    // leaves DELAY as the one that stays.
    CInstructions copy(ddr->GetInstructions());
    uint32_t ppBytes = copy.RemovePpEntries();  // what the instruction list says its PP entries take
    ASSERT_GT(ppBytes, 0u);
    std::vector<CErdBase*> packages{maps, ddr, vendor};
    uint32_t size = 1000;
    PrepareExtendedPackages(packages, c.platform, size);
    EXPECT_EQ(size, 1000 - (c.ppRemoved ? ppBytes : 0) - vendorSize) << c.name;
    ASSERT_EQ(packages.size(), 2u) << c.name;
    EXPECT_EQ(ddr->GetInstructions().GetInstructionList().size(), c.ppRemoved ? 1u : 3u) << c.name;
    // The pre-pass has taken the vendor package out of the vector, so this loop frees just the two
    // that remain.
    for (CErdBase* p : packages) delete p;
  }
}

}  // namespace

namespace {

// What the build does before it writes: the skip flag, the pre-pass that takes the vendor DDR
// packages out (and with the last of them the reserved area itself), the size without signature.
TEST(TimBuildDescriptor, SkipFlagPrePassAndSizeWithoutSignature) {
  ConsoleForced console;
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  {
    TimFixture f(0x30400, false, false);
    CImageBuilder skipping(true);
    EXPECT_TRUE(f.Build(skipping));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "TIM.bin"));
  }
  {
    // Only a vendor DDR package in the reserved data: it leaves, and so does the area.
    TimFixture f(0x30400, false, false);
    for (CReservedPackageData* p : f.d.GetReservedPackages()) delete p;
    f.d.GetReservedPackages().clear();
    f.d.GetExtendedReservedData().AddPackage(new CVendorDDRInitialization);
    // The fixture's header still holds 52 for the packages just deleted, so the size is counted
    // again from the descriptor. It must exceed 16, the 8 bytes before and 8 after the packages,
    // to show that the vendor package adds something of its own.
    f.Header().SizeOfReserved = f.d.GetReservedAreaSize();
    ASSERT_GT(f.Header().SizeOfReserved, 16u);
    CImageBuilder b;
    testing::internal::CaptureStdout();
    bool built = f.Build(b);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << out;
    EXPECT_TRUE(f.d.GetExtendedReservedData().GetPackages().empty());
    EXPECT_EQ(f.Header().SizeOfReserved, 0u);
    auto lines = Lines(RunPython(kTimCheckerPy, f.dir / "TIM.bin" + " " + f.dir / "check"));
    EXPECT_EQ(lines["header"], "version=0x30400 id=0x54494d48 trusted=0 images=3 keys=0 reserved=0");
    // Asked from the descriptor after the build, since the reserved area has gone by then. The
    // fixture's TimSize would still add its fixed 52 bytes.
    std::string end = std::to_string(f.d.GetTimSize());
    EXPECT_EQ(lines["length"], end + " end " + end);
    EXPECT_EQ(lines["selfhash"], "ok");
  }
  struct Case {
    bool trusted, ecdsa;
    uint32_t less;
  } cases[] = {{true, false, 256}, {true, true, 632}, {false, false, 0}};
  for (const Case& c : cases) {
    TimFixture f(0x30500, c.trusted, c.ecdsa);
    EXPECT_EQ(GetTimSizeWithoutSignature(f.d), f.TimSize() - c.less) << c.trusted << c.ecdsa;
  }
}

}  // namespace

namespace {

// The TIM of a BLF fixture, read by the BLF parser and built as the package builder builds it.
struct BlfTimCase {
  const char* name;
  const char* version;
  bool trusted;
};

class BlfTim : public testing::TestWithParam<BlfTimCase> {};

TEST_P(BlfTim, TheBuiltTimIsReadBackByTheCheckerAndOpenssl) {
  ConsoleForced console(1);
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  const BlfTimCase& c = GetParam();
  TempProgramFolder folder;
  std::string obm = MixedData(5000, 81), sys = MixedData(4097, 82);
  WriteBytes(folder.Native("obm.bin"), obm);
  WriteBytes(folder.Native("sys.img"), sys);
  const OpensslKeys& k = Keys();
  std::string blf = ReadBytes(PLINTHOR_TIM_TEST_DATA "/tim_build.blf");
  blf = Replaced(blf, "@VERSION@", c.version);  // the BLF spells it "0x30500", as some do
  blf = Replaced(blf, "@TRUSTED@", c.trusted ? "1" : "0");
  // The exponent is handed over as four bytes, most significant first, and spread over the 64
  // words that the modulus and the private exponent also take.
  blf = Replaced(blf, "@EXPONENT@",
                 BlockLines(WordTexts({uint8_t(k.rsaExponent >> 24), uint8_t(k.rsaExponent >> 16),
                                       uint8_t(k.rsaExponent >> 8), uint8_t(k.rsaExponent)}, 64)));
  blf = Replaced(blf, "@MODULUS@", BlockLines(WordTexts(k.rsaModulus, 64)));
  blf = Replaced(blf, "@PRIVATE@", BlockLines(WordTexts(k.rsaPrivate, 64)));
  WriteBytes(folder.Native("tim.blf"), blf);

  CBlfParser parser;
  testing::internal::CaptureStdout();
  bool parsed = parser.ParseBlfFile(platform::Utf8ToWide(folder.Native("tim.blf")), true, true, false);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(parsed) << log;
  CTimDescriptor& d = parser.GetTimDescriptor();
  const BlfTextFields& settings = parser.GetBlfTextFields();
  ASSERT_EQ(settings.Trusted, c.trusted);
  CImageBuilder builder(settings.SkipTimBuilder);
  testing::internal::CaptureStdout();
  // The address flag, platform and trust setting come from what the parser read, where TimFixture
  // passes fixed values.
  bool built = builder.BuildBinFile(folder.path(), d, uint32_t(settings.Is64BitAddress), parser.GetParsedPlatFormType(),
                                    false, settings.Trusted, false);
  log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(built) << log;

  std::string tim = folder.Native("TIM.bin");
  auto lines = Lines(RunPython(kTimCheckerPy, tim + " " + folder.Native("check")));
  uint32_t size = d.GetTimSize();
  uint32_t entry = FindTimVersionLayout(d.GetTimHeader().Version).ImageEntrySize;
  EXPECT_EQ(lines["length"], std::to_string(size) + " end " + std::to_string(size));
  EXPECT_EQ(ReadBytes(tim).size(), size);
  // ERAS (one word) and CRCS (one word): 8 + 12 + 12 + 8 bytes.
  char version[16];
  std::snprintf(version, sizeof version, "%#x", d.GetTimHeader().Version);
  EXPECT_EQ(std::string(version), c.version);
  EXPECT_EQ(lines["header"], std::string("version=") + version + " id=0x54494d48 trusted=" + (c.trusted ? "1" : "0") +
                                 " images=3 keys=" + (c.trusted ? "1" : "0") + " reserved=40");
  // Every image's hash field is sha256sum of the bytes it hashes.
  auto hashOf = [&](const std::string& image) {
    // " hash=" is six characters long, so adding 6 lands on the first hex digit. The 64 digits
    // taken are a SHA-256 digest; the zeros that fill the rest of the field are left out.
    std::string l = lines[image];
    size_t at = l.find(" hash=") + 6;
    return l.substr(at, 64);
  };
  EXPECT_EQ(hashOf("image 1"), Sha(obm, 32));
  EXPECT_EQ(hashOf("image 2"), Sha(sys.substr(0, 0x100), 32));
  // The entry gives 524288 bytes although sys.img has 4097, and the digest covers just the first
  // 256 of them: reported size, file length and hashed length are three separate values.
  EXPECT_NE(lines["image 2"].find("size=524288 tohash=256 alg=32"), std::string::npos) << lines["image 2"];
  EXPECT_NE(lines["image 2"].find(entry == 108 ? "part=0x1 tail=000000000000000000000000" : "part=0x1 tail="),
            std::string::npos);
  EXPECT_NE(lines["package 0x45524153"].find("size=12"), std::string::npos);  // ERAS
  if (c.trusted) {
    EXPECT_NE(lines["key 0"].find("id=0x4a544147 hashlen=32 bits=2048 keyhash=ok"), std::string::npos) << lines["key 0"];
    EXPECT_NE(lines["signature"].find("signed=" + std::to_string(size - 256)), std::string::npos) << lines["signature"];
    std::string pub = folder.Native("pub.pem");
    RunCommand("openssl pkey -in " + k.folder + "/rsa.pem -pubout -out " + pub + " 2>/dev/null");
    EXPECT_EQ(Trim(RunCommand("openssl dgst -sha256 -verify " + pub + " -signature " + folder.Native("check.sig") +
                              " " + folder.Native("check.signed"))),
              "Verified OK");
  } else {
    EXPECT_EQ(lines["selfhash"], "ok");
    // The self-hash is sha256sum of the TIM with its hash field zero.
    std::string zeroed = ReadBytes(tim);
    // The TIM's hash field starts 28 bytes into the first entry, after the 56-byte header, so
    // bytes 84 to 147 are cleared. Its width of 64 fits the 0x30400 layout used by the untrusted
    // case; a version below that has a 32-byte field.
    std::fill(zeroed.begin() + 56 + 28, zeroed.begin() + 56 + 28 + 64, '\0');
    EXPECT_EQ(hashOf("image 0"), Sha(zeroed, 32));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BlfTim,
                         testing::Values(BlfTimCase{"TrustedRsa30500", "0x30500", true},
                                         BlfTimCase{"Untrusted30400", "0x30400", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
