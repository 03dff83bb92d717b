// The TIM binary layout: a hand-filled descriptor written for every supported version, trusted
// and untrusted, and read back by an independent decoder (tests/data/tim_decoder.py).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "plinthor/model/erd_records.h"
#include "plinthor/model/tim_descriptor.h"
#include "plinthor/util/byte_order.h"
#include "test_support.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Eight upper-case digits after 0x, the form the decoder's output is compared in: H(3) is
// "0x00000003".
std::string H(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Consecutive words from a base, so that a dropped, swapped or misplaced word shows in the
// comparison. Each field has its own base, which tells whose words turned up in the wrong place.
std::vector<uint32_t> Pattern(size_t n, uint32_t base) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = base + static_cast<uint32_t>(i);
  return w;
}

std::string List(const std::vector<uint32_t>& words) {
  std::string s;
  for (uint32_t w : words) s += (s.empty() ? "" : ",") + H(w);
  return s;
}

// Two lower-case digits a byte with no separator: Bytes(3, 0x10) is "101112". The cast keeps base
// + i within a byte.
std::string Bytes(size_t n, uint8_t base) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(base + i));
    s += b;
  }
  return s;
}

// The list gets its length before the copy, and both calls take the same word count. The changed
// flag is only there because the resize asks for it.
void SetList(WordList& list, const std::vector<uint32_t>& words) {
  bool changed = false;
  CTimLib::ResizeWordList(list, words.size(), changed);
  CTimLib::SetHexWordList(words.data(), list, words.size());
}

// The modulus has one word per 32 bits: 32 words for a 1024-bit key, 64 for 2048. The caller takes
// the raw pointer and hands it on to the descriptor or its signature.
CRSAKey* RsaKey(const wchar_t* id, uint32_t bits, uint32_t modulusBase) {
  auto* key = new CRSAKey;
  std::wstring tag = id;
  key->SetKeyIdTag(tag);
  key->SetHashAlgorithmId(32);
  key->SetEncryptAlgorithmId(3);
  key->SetKeySize(bits);
  SetList(key->GetPublicExponentList(), {0x10001});
  SetList(key->GetSystemModulusList(), Pattern(bits / 32, modulusBase));
  return key;
}

// A 521-bit number needs 17 words, since 16 words hold only 512 bits.
CECCKey* EcdsaKey() {
  auto* key = new CECCKey;
  key->SetEncryptAlgorithmId(6);
  key->SetHashAlgorithmId(64);
  key->SetKeySize(521);
  SetList(key->GetPublicKeyCompXList(), Pattern(17, 0x0A000000));
  SetList(key->GetPublicKeyCompYList(), Pattern(17, 0x0B000000));
  // The private words have a base found nowhere else, so any of them that reached the file would
  // spoil one of the signature fields read back.
  SetList(key->GetPrivateKeyList(), Pattern(17, 0xDEAD0000));
  return key;
}

CImageDescription* Image(const wchar_t* id, const wchar_t* next, const wchar_t* flash, const wchar_t* load,
                         uint32_t size, uint32_t erase, uint32_t toHash, const wchar_t* hash, uint32_t partition,
                         const wchar_t* type, uint8_t hashBase) {
  auto* image = new CImageDescription;
  image->SetImageId(id);
  image->SetNextImageId(next);
  image->SetFlashEntryAddress(flash);
  image->SetLoadAddress(load);
  image->SetImageSize(size);
  image->SetEraseSize(erase);
  image->SetImageSizeToHashValue(toHash);
  image->SetHashAlgorithmId(hash);
  image->SetPartitionNumber(partition);
  image->SetImageType(type);
  // All 64 bytes are filled whatever the algorithm. The version alone decides whether an entry
  // carries 32 or 64 of them, which is why the expected hashes use hashBytes and not the digest
  // length.
  for (int i = 0; i < 64; ++i) image->Hash[i] = static_cast<uint8_t>(hashBase + i);
  return image;
}

// Three images, two RSA keys, a reserved package, extended reserved data with a clock block and a
// package, an RSA (or ECDSA) signature whose record holds stale words where no public or
// signature word belongs.
std::unique_ptr<CTimDescriptor> HandFilled(uint32_t version, bool trusted, bool ecdsa = false) {
  // The steps depend on each other: the packages go in before the reserved size is taken, the key
  // and signature words before the signature record is filled, and the first image's size is set
  // last.
  auto d = std::make_unique<CTimDescriptor>();
  d->Reset();
  d->SetVersion(CTimLib::FormatHex32(version));
  d->SetTrusted(trusted);
  // This entry stands for the TIM itself. Its size stays 0 here because it is known only when
  // everything else is in place.
  d->GetImages().push_back(Image(L"0x54494D48", L"0x4F424D49", L"0x00000000", L"0xD1000000", 0, 0, 0xFFFFFFFF,
                                 L"SHA-256", 0, L"RAW", 0x10));
  d->GetImages().push_back(Image(L"0x4F424D49", L"0x4F534C4F", L"0x00020000", L"0xD1001000", 0x1234, 0x20000,
                                 0xFFFFFFFF, L"SHA-512", 2, L"UBIFS", 0x40));
  // The hash name is in lower case on purpose: it must still give 20 digest bytes, read back as
  // 0x14.
  d->GetImages().push_back(Image(L"0x4F534C4F", L"0xFFFFFFFF", L"0x00060000", L"0x01000000", 0x40000, 0, 0x100,
                                 L"sha-160", 1, L"RAW", 0x80));
  if (trusted) {
    d->GetKeys().push_back(RsaKey(L"JTAG", 1024, 0x01000000));
    d->GetKeys().push_back(RsaKey(L"DSIG", 2048, 0x02000000));
  }
  auto* uart = new CReservedPackageData;
  uart->SetPackageId(L"0x55415254");
  // One value is decimal and one hexadecimal; both forms must come back as plain words, 1 and 2.
  uart->AddData(new std::wstring(L"1"), new std::wstring(L"PORT"));
  uart->AddData(new std::wstring(L"0x2"), new std::wstring(L"ENABLED"));
  d->GetReservedPackages().push_back(uart);
  CExtendedReservedData& erd = d->GetExtendedReservedData();
  // The entries are not in ascending order, so the read-back also shows that they are written in
  // the order added.
  erd.AddClockEnableEntry(new ErdEntry{1, 5});
  erd.AddClockEnableEntry(new ErdEntry{0, 7});
  auto* bind = new CAutoBind;
  bind->SetValue(0, L"1");
  erd.AddPackage(bind);

  CDigitalSignature& signature = d->GetDigitalSignature();
  DigitalSignatureRecord& record = d->GetSignatureRecord();
  // Every word starts stale, so a word taken from the record where it should come from elsewhere
  // can be recognised.
  for (uint32_t& w : record.Words) w = 0xDEADBEEF;  // stale, private-key-like words
  if (ecdsa) {
    signature.SetDsaKey(EcdsaKey());
    record.SignatureAlgorithmID = 6;
    record.HashAlgorithmID = 64;
    record.KeySize = 521;
    signature.SetKeySize(521);
    std::vector<uint32_t> rs = Pattern(17, 0x0C000000);
    std::vector<uint32_t> s = Pattern(17, 0x0D000000);
    // R and S go in as one buffer of 34 words, but the count passed below is 17, the length of one
    // half.
    rs.insert(rs.end(), s.begin(), s.end());
    signature.SetSignatureWords(rs.data(), 17);
  } else {
    // This key's modulus base differs from that of the DSIG key in the key list, so the signature
    // block cannot pass the test with the listed key's modulus.
    signature.SetDsaKey(RsaKey(L"DSIG", 2048, 0x03000000));
    signature.SetKeySize(2048);
    std::vector<uint32_t> sig = Pattern(64, 0x05000000);
    signature.SetSignatureWords(sig.data(), 64);
  }
  // Only the words before the signature are cleared: X and Y take 17 + 17 = 34, the RSA exponent
  // and modulus areas 64 + 64 = 128. From there on the record stays stale, so a signature or tail
  // copied from it would show.
  for (size_t i = 0; i < 192; ++i)
    if ((ecdsa && i < 34) || (!ecdsa && i < 128)) record.Words[i] = 0;

  TimHeader h{};
  h.Version = version;
  h.Identifier = kTimIdentifier;
  h.Trusted = trusted;
  h.IssueDate = 0x20261219;
  h.OEMUniqueID = 0xFEDCBA98;
  h.WtmSaveStateFlashSignature = 0x4D4D4308;
  h.WtmSaveStateFlashEntryAddress = 0x1000;
  h.WtmSaveStateBackUpEntryAddress = 0x2000;
  h.Reserved[0] = h.Reserved[1] = 0xFFFFFFFF;
  h.BootFlashSignature = 0x4E414E44;
  h.NumImages = 3;
  // The counts must agree with the lists filled above; WriteTimImage refuses a header that differs
  // from them.
  h.NumKeys = trusted ? 2 : 0;
  h.SizeOfReserved = d->GetReservedAreaSize();
  d->SetTimHeader(h);
  EXPECT_TRUE(d->FillDigitalSignatureRecord());
  // The total depends on the number of entries, keys and packages, not on the values in them, so
  // storing it in the first image does not change it.
  d->GetImages().front()->SetImageSize(d->GetTimSize());
  return d;
}

// Platform 15 makes the writer put the image type into the partition word. The callback stands in
// for key hashing: it gives each key a recognisable hash, and its true result lets the write go
// on.
TimWriteOptions Options() {
  TimWriteOptions o;
  o.PlatformType = 15;
  o.PrepareKeyRecord = [](size_t index, CKey&, KeyRecord& record) {
    // Key 0 starts at 0xA0 and key 1 at 0xB0. The highest value is 0xB0 + 63 = 0xEF, so no byte
    // wraps.
    for (int i = 0; i < 64; ++i) record.KeyHash[i] = static_cast<uint8_t>(0xA0 + 0x10 * index + i);
    return true;
  };
  return o;
}

// Runs the Python decoder on a temporary copy of the bytes and turns its name=value lines into a
// map. A failed run is reported with the decoder's output, but whatever it printed is still
// parsed.
Fields Decode(const std::vector<uint8_t>& bytes) {
  TempProgramFolder folder;
  std::string path = folder.Native("tim.bin");
  WriteBytes(path, std::string(bytes.begin(), bytes.end()));
  // Starts as a failure, so a run that never sets it does not pass for success.
  int status = -1;
  std::string out = RunPython(ReadBytes(PLINTHOR_TEST_DATA "/tim_decoder.py"), "'" + path + "'", &status);
  EXPECT_EQ(status, 0) << out;
  Fields fields;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    // Split at the first equals sign, so a value may contain more of them; lines without one are
    // skipped.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Sizes in bytes of one image entry, of the digest inside it and of one key record. They are
// written out by hand so that the test does not take them from the code it checks.
struct LayoutCase {
  uint32_t version;
  bool trusted;
  uint32_t entrySize, hashBytes, keySize;
};

class TimLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TimLayoutTest, HandFilledDescriptorReadsBack) {
  const LayoutCase& c = GetParam();
  auto d = HandFilled(c.version, c.trusted);
  const uint32_t reserved = 8 + (8 + 8) + (8 + 16) + (8 + 4) + 8;  // OPTH, UART, CLKE, BIND, Term
  ASSERT_EQ(d->GetTimHeader().SizeOfReserved, reserved);
  // The header is 56 bytes and the signature block 812. Version 0x30500 trusted gives 56 + 3 * 108
  // + 68 + 2 * 596 + 812 = 2452; untrusted it stops after the reserved area, at 448.
  const uint32_t size = 56 + 3 * c.entrySize + reserved + (c.trusted ? 2 * c.keySize + 812 : 0);
  ASSERT_EQ(d->GetTimSize(), size);

  std::vector<uint8_t> bytes;
  std::wstring error;
  ASSERT_TRUE(WriteTimImage(*d, Options(), bytes, error)) << platform::WideToUtf8(error);
  EXPECT_EQ(bytes.size(), size);
  TimOffsets offsets = GetTimOffsets(*d);
  EXPECT_EQ(offsets.Total, size);
  EXPECT_EQ(offsets.KeyEntries, 56 + 3 * c.entrySize);
  // Without a signature the block's offset is simply the end of the file. With one, the signed
  // part covers the block up to the 256 bytes of the RSA signature, so 812 - 256 = 556 bytes of it
  // are signed.
  EXPECT_EQ(offsets.SignatureBlock, size - (c.trusted ? 812 : 0));
  EXPECT_EQ(offsets.SignedLength, size - (c.trusted ? 256 : 0));

  Fields f = Decode(bytes);
  Fields expected = {
      {"header.Version", H(c.version)},
      {"header.Identifier", "0x54494D48"},
      {"header.Trusted", H(c.trusted)},
      {"header.IssueDate", "0x20261219"},
      {"header.OEMUniqueID", "0xFEDCBA98"},
      {"header.WtmSaveStateFlashSignature", "0x4D4D4308"},
      {"header.WtmSaveStateFlashEntryAddress", "0x00001000"},
      {"header.WtmSaveStateBackUpEntryAddress", "0x00002000"},
      {"header.Reserved0", "0xFFFFFFFF"},
      {"header.Reserved1", "0xFFFFFFFF"},
      {"header.BootFlashSignature", "0x4E414E44"},
      {"header.NumImages", "0x00000003"},
      {"header.NumKeys", H(c.trusted ? 2 : 0)},
      {"header.SizeOfReserved", H(reserved)},
      // The TIM itself: its size, the whole of it to hash.
      {"image0.ImageID", "0x54494D48"},
      {"image0.NextImageID", "0x4F424D49"},
      {"image0.FlashEntryAddr", "0x00000000"},
      {"image0.LoadAddr", "0xD1000000"},
      {"image0.ImageSize", H(size)},
      {"image0.ImageSizeToHash", H(size)},
      {"image0.HashAlgorithmID", "0x00000020"},
      {"image0.Hash", Bytes(c.hashBytes, 0x10)},
      {"image0.PartitionNumber", "0x00000000"},
      // Erase size wins over the file size; 0xFFFFFFFF to hash is the file size; UBIFS (3) in
      // the partition word on platform 15.
      {"image1.ImageID", "0x4F424D49"},
      {"image1.NextImageID", "0x4F534C4F"},
      {"image1.FlashEntryAddr", "0x00020000"},
      {"image1.LoadAddr", "0xD1001000"},
      {"image1.ImageSize", "0x00020000"},
      {"image1.ImageSizeToHash", "0x00001234"},
      {"image1.HashAlgorithmID", "0x00000040"},
      {"image1.Hash", Bytes(c.hashBytes, 0x40)},
      {"image1.PartitionNumber", "0x00000032"},
      {"image2.ImageID", "0x4F534C4F"},
      {"image2.NextImageID", "0xFFFFFFFF"},
      {"image2.FlashEntryAddr", "0x00060000"},
      {"image2.LoadAddr", "0x01000000"},
      {"image2.ImageSize", "0x00040000"},
      {"image2.ImageSizeToHash", "0x00000100"},
      {"image2.HashAlgorithmID", "0x00000014"},
      {"image2.Hash", Bytes(c.hashBytes, 0x80)},
      {"image2.PartitionNumber", "0x00000001"},
      {"reserved.Identifier", "0x4F505448"},
      {"reserved.NumPackages", "0x00000004"},
      {"reserved.package0.Identifier", "0x55415254"},
      {"reserved.package0.Size", "0x00000010"},
      {"reserved.package0.Words", "0x00000001,0x00000002"},
      {"reserved.package1.Identifier", "0x434C4B45"},
      {"reserved.package1.Size", "0x00000018"},
      {"reserved.package1.Words", "0x00000001,0x00000005,0x00000000,0x00000007"},
      {"reserved.package2.Identifier", "0x42494E44"},
      {"reserved.package2.Size", "0x0000000C"},
      {"reserved.package2.Words", "0x00000001"},
      {"reserved.Terminator", "0x5465726D,0x00000008"},
      {"reserved.Length", H(reserved)},
      {"file.Length", H(size)},
      {"file.Rest", "0x00000000"},
  };
  // Only the longest entry has bytes after its last field, and they must be zero.
  if (c.entrySize == 108)
    for (int i = 0; i < 3; ++i) expected["image" + std::to_string(i) + ".Tail"] = "0";
  if (c.trusted) {
    // The sizes and bases of the two keys HandFilled adds, in the same order.
    const uint32_t bits[] = {1024, 2048};
    const uint32_t base[] = {0x01000000, 0x02000000};
    for (int i = 0; i < 2; ++i) {
      std::string k = "key" + std::to_string(i) + ".";
      // The key tag is stored as its ASCII codes, first letter in the highest byte: J, T, A, G are
      // 4A, 54, 41, 47.
      expected[k + "KeyID"] = i ? "0x44534947" : "0x4A544147";
      expected[k + "HashAlgorithmID"] = "0x00000020";
      // The 560-byte record gives key sizes in bytes, so 1024 bits read 0x80, and has no
      // encryption algorithm. The later ones give bits and add that word, which makes 564; a hash
      // of 64 bytes instead of 32 makes 596.
      if (c.keySize == 560) {
        expected[k + "KeySizeBytes"] = H(bits[i] / 8);
        expected[k + "PublicKeySizeBytes"] = H(bits[i] / 8);
      } else {
        expected[k + "KeySize"] = H(bits[i]);
        expected[k + "PublicKeySize"] = H(bits[i]);
        expected[k + "EncryptAlgorithmID"] = "0x00000003";
      }
      expected[k + "Exponent"] = "0x00010001";
      expected[k + "Modulus"] = List(Pattern(bits[i] / 32, base[i]));
      expected[k + "KeyHash"] = Bytes(c.keySize == 596 ? 64 : 32, static_cast<uint8_t>(0xA0 + 0x10 * i));
    }
    expected["signature.SignatureAlgorithmID"] = "0x00000003";
    expected["signature.HashAlgorithmID"] = "0x00000020";
    expected["signature.KeySize"] = H(c.version < 0x30300 ? 256 : 2048);  // bytes in old TIMs
    expected["signature.Reserved"] = "0";
    expected["signature.Exponent"] = "0x00010001";
    expected["signature.Modulus"] = List(Pattern(64, 0x03000000));
    expected["signature.Signature"] = List(Pattern(64, 0x05000000));  // never the record's stale words
  }
  // Whole maps are compared, so a field that is missing or one that should not be there, such as a
  // key in an untrusted TIM, fails as well as a wrong value.
  EXPECT_EQ(f, expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, TimLayoutTest,
                         ::testing::Values(LayoutCase{0x30201, true, 64, 32, 560}, LayoutCase{0x30201, false, 64, 32, 560},
                                           LayoutCase{0x30301, true, 64, 32, 564}, LayoutCase{0x30301, false, 64, 32, 564},
                                           LayoutCase{0x30400, true, 96, 64, 596}, LayoutCase{0x30400, false, 96, 64, 596},
                                           LayoutCase{0x30500, true, 108, 64, 596}, LayoutCase{0x30500, false, 108, 64, 596}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, hence the version in hex and the trust word: v30201_trusted.
                           char name[32];
                           std::snprintf(name, sizeof name, "v%05X_%s", info.param.version,
                                         info.param.trusted ? "trusted" : "untrusted");
                           return std::string(name);
                         });

// The ECDSA block is the whole record too: head, X and Y, R and S, zeros; the file's length is
// GetTimSize and the signed length reaches to R.
TEST(TimLayout, EcdsaSignatureBlockIsWhole) {
  auto d = HandFilled(0x30500, true, true);
  std::vector<uint8_t> bytes;
  std::wstring error;
  ASSERT_TRUE(WriteTimImage(*d, Options(), bytes, error)) << platform::WideToUtf8(error);
  EXPECT_EQ(bytes.size(), d->GetTimSize());
  TimOffsets o = GetTimOffsets(*d);
  // R begins 180 bytes into the block: a 44-byte head and 34 words of X and Y. That leaves 812 -
  // 180 = 632 bytes unsigned.
  EXPECT_EQ(o.SignedLength, o.Total - 632);
  EXPECT_EQ(o.SignedLength, o.SignatureBlock + 180);
  Fields f = Decode(bytes);
  EXPECT_EQ(f["signature.SignatureAlgorithmID"], "0x00000006");
  EXPECT_EQ(f["signature.HashAlgorithmID"], "0x00000040");
  // 0x209 is 521, the size in bits.
  EXPECT_EQ(f["signature.KeySize"], "0x00000209");
  EXPECT_EQ(f["signature.X"], List(Pattern(17, 0x0A000000)));
  EXPECT_EQ(f["signature.Y"], List(Pattern(17, 0x0B000000)));
  EXPECT_EQ(f["signature.R"], List(Pattern(17, 0x0C000000)));
  EXPECT_EQ(f["signature.S"], List(Pattern(17, 0x0D000000)));
  EXPECT_EQ(f["signature.Tail"], "0");  // no stale or private-key word
  EXPECT_EQ(f["file.Rest"], "0x00000000");
}

// Each case breaks one thing and puts it back before the next, so every refusal has a single
// cause.
TEST(TimLayout, RefusedDescriptors) {
  std::vector<uint8_t> bytes;
  std::wstring error;
  // Numbers close to supported versions must be refused and not served with a neighbour's layout.
  for (uint32_t version : {0x30100u, 0x30401u, 0x304FFu}) {
    auto d = HandFilled(version, false);
    EXPECT_FALSE(WriteTimImage(*d, Options(), bytes, error)) << std::hex << version;
  }
  auto d = HandFilled(0x30400, true);
  d->GetTimHeader().NumImages = 2;
  EXPECT_FALSE(WriteTimImage(*d, Options(), bytes, error));
  d->GetTimHeader().NumImages = 3;
  d->GetTimHeader().NumKeys = 1;
  EXPECT_FALSE(WriteTimImage(*d, Options(), bytes, error));
  d->GetTimHeader().NumKeys = 2;
  d->GetTimHeader().SizeOfReserved += 4;
  EXPECT_FALSE(WriteTimImage(*d, Options(), bytes, error));
  d->GetTimHeader().SizeOfReserved -= 4;
  // With all fields restored the same descriptor is written, which shows that the refusals above
  // came from the changed fields alone.
  EXPECT_TRUE(WriteTimImage(*d, Options(), bytes, error));
  TimWriteOptions failing = Options();
  // The first key is accepted and the second is not: one failing key must fail the whole write.
  // This needs a trusted descriptor, as an untrusted one has no keys.
  failing.PrepareKeyRecord = [](size_t index, CKey&, KeyRecord&) { return index == 0; };
  EXPECT_FALSE(WriteTimImage(*d, failing, bytes, error));
}

TEST(TimLayout, EntryRules) {
  EXPECT_EQ(HashNameToBytes(L"sha-256"), 32u);
  EXPECT_EQ(HashNameToBytes(L"SHA-160"), 20u);
  EXPECT_EQ(HashNameToBytes(L"SHA-512"), 64u);
  // Case does not matter in a hash name but the hyphen does; an unknown name gives 0.
  EXPECT_EQ(HashNameToBytes(L"SHA256"), 0u);
  // Type names, unlike hash names, are matched with their case, so "ubifs" gets 0, the same code
  // as RAW.
  const std::pair<const wchar_t*, uint32_t> types[] = {
      {L"WM", 1}, {L"YAFFS", 2}, {L"UBIFS", 3}, {L"JFFS2", 4}, {L"RND", 5}, {L"SPARSE", 6}, {L"LZMA", 7},
      {L"LZMA2", 8}, {L"YAFFS_LZMA", 9}, {L"UBIFS_LZMA", 10}, {L"JFFS2_LZMA", 11}, {L"RAW_LZMA", 12},
      {L"RAW", 0}, {L"ubifs", 0}};
  for (const auto& [type, code] : types) EXPECT_EQ(ImageTypeCode(type), code) << platform::WideToUtf8(type);

  std::unique_ptr<CImageDescription> image(
      Image(L"0x1", L"0x2", L"0x3", L"0x4", 0x1234, 0, 0xFFFFFFFF, L"SHA-256", 2, L"UBIFS_LZMA", 0));
  // Builds one entry and picks out its partition word at the offset the version's layout gives.
  auto partition = [&](uint32_t version, uint32_t platform) {
    const TimVersionLayout& layout = FindTimVersionLayout(version);
    std::vector<uint8_t> e = TimImageEntry(*image, layout, platform);
    EXPECT_EQ(e.size(), layout.ImageEntrySize);
    return plinthor::Le32(e.data() + layout.PartitionOffset);
  };
  // The type code sits above the low four bits that hold the partition: UBIFS_LZMA is 10, so 10 *
  // 16 + 2 = 0xA2. On platform 14 the word is the bare partition number.
  EXPECT_EQ(partition(0x30201, 15), 0xA2u);
  EXPECT_EQ(partition(0x30500, 15), 0xA2u);
  EXPECT_EQ(partition(0x30400, 14), 2u);
  // 0x30101 entries have no partition word and 32 digest bytes.
  EXPECT_EQ(TimImageEntry(*image, FindTimVersionLayout(0x30101), 15).size(), 60u);
  // Every version has a row, and the rows do not overlap.
  uint32_t next = 0;
  // Each row must begin right after the one before, which rules out gaps as well as overlaps. The
  // last row has to end at 0xFFFFFFFF, where adding 1 wraps next to 0.
  for (const TimVersionLayout& row : TimVersionTable) {
    EXPECT_EQ(row.First, next);
    next = row.Last + 1;
  }
  EXPECT_EQ(next, 0u);
}

}  // namespace
