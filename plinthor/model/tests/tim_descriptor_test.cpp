// The TIM descriptor: defaults, deep copies, sizes, the image chain and the signature record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "plinthor/model/erd_records.h"
#include "plinthor/model/tim_descriptor.h"

namespace {

// The image is allocated for AddImage, which hands it to the descriptor.
CImageDescription* Image(const wchar_t* id) {
  auto* image = new CImageDescription;
  image->SetIdName(id);
  return image;
}

// Writes each image as its id and the id it names as next, so one comparison checks both the order
// and the links.
std::vector<std::wstring> Chain(CTimDescriptor& d) {
  std::vector<std::wstring> out;
  for (const CImageDescription* image : d.GetImages()) out.push_back(image->GetIdName() + L">" + image->GetNextIdName());
  return out;
}

// Gives the descriptor at least one of each part it owns, so a part that a copy or a reset forgets
// shows up.
void Fill(CTimDescriptor& d) {
  d.Reset();
  d.SetProcessorType(L"Zelk1802");
  for (const wchar_t* id : {L"TIMH", L"OBMI", L"OSLO"}) d.AddImage(Image(id));
  // A marker in the digest, to be found again in copies.
  d.GetImages().front()->Hash[0] = 0x5A;
  // Two key classes in one list, because copying has to keep the class of each key.
  d.GetKeys().push_back(new CRSAKey);
  d.GetKeys().push_back(new CECCKey);
  auto* p = new CReservedPackageData;
  p->SetPackageId(L"0x55415254");
  p->AddData(new std::wstring(L"1"), new std::wstring(L"PORT"));
  d.GetReservedPackages().push_back(p);
  d.GetExtendedReservedData().AddClockEnableEntry(new ErdEntry{1, 1});
  d.GetExtendedReservedData().AddPackage(new CAutoBind);
  d.SetDtimKey(new CECCKey);
  d.GetDigitalSignature().SetDsaKey(new CRSAKey);
  d.GetTimHeader().Version = 0x30400;
  d.GetTimHeader().NumImages = 3;
}

TEST(TimDescriptor, ConstructionAndReset) {
  CTimDescriptor d;
  EXPECT_EQ(d.GetTimHeader().Reserved[0], 0xFFFFFFFFu);
  EXPECT_EQ(d.GetTimHeader().Reserved[1], 0xFFFFFFFFu);
  EXPECT_EQ(d.GetSignatureRecord().HashAlgorithmID, 20u);
  EXPECT_EQ(d.GetSignatureRecord().SignatureAlgorithmID, 0u);
  EXPECT_EQ(d.GetWtmSaveStateFlashSignature(), L"0x4D4D4308");
  // The version text is empty after construction; the default 0x030201 appears only after Reset.
  EXPECT_EQ(d.GetVersion(), L"");
  EXPECT_FALSE(d.IsChanged());

  Fill(d);
  // Changes the header and the record so that the checks after Reset can tell kept values from
  // defaults.
  d.GetTimHeader().NumKeys = 7;
  d.GetSignatureRecord().KeySize = 2048;
  // Clears the marks left by the setters; the marks found afterwards must come from Reset itself.
  d.SetChanged(false);
  d.Reset();
  EXPECT_EQ(d.GetVersion(), L"0x030201");
  EXPECT_FALSE(d.GetTrusted());
  EXPECT_EQ(d.GetIssueDate(), L"0x08042008");
  EXPECT_EQ(d.GetOemUniqueId(), L"0xFEDCBA98");
  EXPECT_EQ(d.GetBootFlashSignature(), L"0x4D4D4308");
  EXPECT_EQ(d.GetProcessorType(), L"");
  // The processor type is also held by the extended data, so both places have to be emptied.
  EXPECT_EQ(d.GetExtendedReservedData().GetProcessorText(), L"");
  EXPECT_TRUE(d.GetImages().empty());
  EXPECT_TRUE(d.GetKeys().empty());
  EXPECT_TRUE(d.GetReservedPackages().empty());
  EXPECT_EQ(d.GetDtimKey(), nullptr);
  EXPECT_EQ(d.GetExtendedReservedData().GetSize(), 0u);
  EXPECT_EQ(d.GetDigitalSignature().GetDsaKey(), nullptr);
  EXPECT_EQ(d.GetTimHeader().NumKeys, 7u);  // Header and record stay
  EXPECT_EQ(d.GetSignatureRecord().KeySize, 2048u);
  EXPECT_TRUE(d.IsChanged());
  EXPECT_TRUE(d.IsTimChanged());
}

TEST(TimDescriptor, ChangeMarks) {
  CTimDescriptor d;
  // A setter raises both the general mark and the TIM mark, and SetChanged(false) clears both.
  d.SetWtmSaveStateFlashEntryAddress(L"0x1000");
  EXPECT_TRUE(d.IsChanged());
  EXPECT_TRUE(d.IsTimChanged());
  d.SetChanged(false);
  EXPECT_FALSE(d.IsChanged() || d.IsTimChanged());
  d.GetExtendedReservedData().AddOpModeEntry(new ErdEntry{0, 1});  // the data's own mark counts
  EXPECT_TRUE(d.IsChanged());
  // This must also clear the extended data's own mark, or IsChanged would still be true below.
  d.SetChanged(false);
  // The TIM mark can be raised alone; it does not raise the general one.
  d.SetTimChanged(true);
  EXPECT_FALSE(d.IsChanged());
  EXPECT_TRUE(d.IsTimChanged());
}

TEST(TimDescriptor, DeepCopy) {
  auto source = std::make_unique<CTimDescriptor>();
  Fill(*source);
  DigitalSignatureRecord& r = source->GetSignatureRecord();
  // Distinct values in all 192 words, so a word that is skipped or moved breaks the comparison.
  for (size_t i = 0; i < 192; ++i) r.Words[i] = 0x1000 + static_cast<uint32_t>(i);
  // The whole record must be copied whichever algorithm it names, including words which that
  // algorithm does not use.
  for (uint32_t algorithm : {1u, 3u, 5u, 6u}) {
    r.SignatureAlgorithmID = algorithm;
    CTimDescriptor copy(*source);
    EXPECT_EQ(std::memcmp(&copy.GetSignatureRecord(), &r, sizeof r), 0) << algorithm;
  }
  CTimDescriptor copy;
  copy = *source;
  // Assigning an object to itself must not free the parts it is about to copy.
  copy = copy;
  // The source is destroyed before the checks, so the copy can rely only on parts of its own.
  source.reset();
  EXPECT_EQ(Chain(copy), (std::vector<std::wstring>{L"TIMH>OBMI", L"OBMI>OSLO", L"OSLO><None>"}));
  EXPECT_EQ(copy.GetImages().front()->Hash[0], 0x5A);  // copies keep the digest
  ASSERT_EQ(copy.GetKeys().size(), 2u);
  EXPECT_NE(dynamic_cast<CECCKey*>(copy.GetKeys().back()), nullptr);
  ASSERT_NE(copy.GetDtimKey(), nullptr);
  EXPECT_NE(dynamic_cast<CECCKey*>(copy.GetDtimKey()), nullptr);
  ASSERT_EQ(copy.GetReservedPackages().size(), 1u);
  // One clock entry takes 8 + 8 = 16 bytes and the autobind package 8 + 4 = 12. The ordinary
  // reserved package is not part of this size.
  EXPECT_EQ(copy.GetExtendedReservedData().GetSize(), 16u + 12u);
  EXPECT_EQ(copy.GetProcessorType(), L"Zelk1802");
  EXPECT_EQ(copy.GetExtendedReservedData().GetProcessorText(), L"Zelk1802");
  EXPECT_NE(dynamic_cast<CRSAKey*>(copy.GetDigitalSignature().GetDsaKey()), nullptr);
  EXPECT_EQ(copy.GetTimHeader().Version, 0x30400u);
}

TEST(TimDescriptor, Sizes) {
  CTimDescriptor d;
  EXPECT_EQ(d.GetReservedDataSize(), 0u);
  // Without any package the size is zero, not the 16 bytes of the frame.
  EXPECT_EQ(d.GetReservedAreaSize(), 0u);
  d.GetExtendedReservedData().AddOpDivEntry(new ErdEntry{0, 1});
  EXPECT_EQ(d.GetReservedAreaSize(), 16u + 16u);  // extended packages alone still get the area's frame
  // Packages of two and of no words take 16 and 8 bytes. With the 16 bytes of the extended entry
  // that makes 40.
  for (int words : {2, 0}) {
    auto* p = new CReservedPackageData;
    for (int i = 0; i < words; ++i) p->AddData(new std::wstring(L"1"), new std::wstring(L"x"));
    d.GetReservedPackages().push_back(p);
  }
  EXPECT_EQ(d.GetReservedDataSize(), 40u);
  EXPECT_EQ(d.GetReservedAreaSize(), 40u + 16u);
  // Leaves the two ordinary packages, 24 bytes or 40 with the frame, which agrees with
  // SizeOfReserved below.
  d.GetExtendedReservedData().Clear();

  // Each size is 56 for the header, three image entries and 40 reserved bytes; a trusted TIM adds
  // two key entries and 812 for the signature. An image entry grows with the version from 60 to
  // 64, 96 (3 * 96 = 288) and 108 bytes, a key entry from 560 to 564 and 596. The limits are
  // tested from both sides, such as 0x302FF and 0x30301.
  struct Case {
    uint32_t version;
    bool trusted;
    uint32_t size;
  } cases[] = {
      {0x30400, true, 56 + 288 + 40 + 1192 + 812},  // 2388
      {0x30400, false, 384},
      {0x30301, true, 56 + 3 * 64 + 40 + 2 * 564 + 812},
      {0x303FF, true, 56 + 3 * 64 + 40 + 2 * 564 + 812},
      {0x302FF, true, 56 + 3 * 64 + 40 + 2 * 560 + 812},
      {0x30500, true, 56 + 3 * 108 + 40 + 2 * 596 + 812},
      {0x30401, false, 56 + 3 * 108 + 40},  // not written, still counted
      {0x30100, false, 56 + 3 * 60 + 40},
  };
  for (const Case& c : cases) {
    TimHeader& h = d.GetTimHeader();
    h.Version = c.version;
    h.NumImages = 3;
    h.NumKeys = 2;
    h.SizeOfReserved = 40;
    d.SetTrusted(c.trusted);
    EXPECT_EQ(d.GetTimSize(), c.size) << std::hex << c.version;
  }
}

TEST(TimDescriptor, SetImagesWithItsOwnList) {
  CTimDescriptor d;
  for (const wchar_t* id : {L"TIMH", L"OBMI"}) d.AddImage(Image(id));
  // The argument is the list that gets replaced, so the images must be copied before the old ones
  // are freed.
  d.SetImages(d.GetImages());
  EXPECT_EQ(Chain(d), (std::vector<std::wstring>{L"TIMH>OBMI", L"OBMI><None>"}));

  std::list<CImageDescription*> other{Image(L"WTMI")};
  d.SetImages(other);
  EXPECT_EQ(Chain(d), (std::vector<std::wstring>{L"WTMI><None>"}));
  EXPECT_NE(d.GetImages().front(), other.front());  // a copy; the given list stays the caller's
  delete other.front();
}

TEST(TimDescriptor, ImageChain) {
  CTimDescriptor d;
  // A null image is refused and the list stays empty, so the lookup below finds nothing.
  EXPECT_FALSE(d.AddImage(nullptr));
  EXPECT_EQ(d.GetImageAt(0), nullptr);
  d.AddImage(Image(L"OBMI"));
  d.AddImage(Image(L"TIMH"));  // goes to the front
  d.AddImage(Image(L"OSLO"));
  EXPECT_EQ(d.GetImages().front()->GetIdName(), L"TIMH");
  d.RelinkImages();
  EXPECT_EQ(Chain(d), (std::vector<std::wstring>{L"TIMH>OBMI", L"OBMI>OSLO", L"OSLO><None>"}));
  EXPECT_EQ(d.GetImageAt(1)->GetIdName(), L"OBMI");
  // An index past the end gives the last image, while a negative one gives null.
  EXPECT_EQ(d.GetImageAt(9)->GetIdName(), L"OSLO");
  EXPECT_EQ(d.GetImageAt(-1), nullptr);

  // RemoveImage takes the image out of the list without deleting it, so the test takes ownership
  // here. The second call no longer finds it and returns false.
  std::unique_ptr<CImageDescription> middle(d.GetImageAt(1));
  EXPECT_TRUE(d.RemoveImage(middle.get()));
  EXPECT_FALSE(d.RemoveImage(middle.get()));
  // Removal also mends the link of the image before it, with no call of RelinkImages.
  EXPECT_EQ(Chain(d), (std::vector<std::wstring>{L"TIMH>OSLO", L"OSLO><None>"}));
  d.EnableAllImages();
  for (const CImageDescription* image : d.GetImages()) EXPECT_TRUE(image->GetEnable());
}

// The record follows the class of the signing key.
TEST(TimDescriptor, FillDigitalSignatureRecord) {
  // Resizes the list to n entries first, as SetHexWordList writes into existing ones, then stores
  // rising values from `base`.
  auto words = [](WordList& list, size_t n, uint32_t base) {
    bool changed = false;
    CTimLib::ResizeWordList(list, n, changed);
    std::vector<uint32_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = base + static_cast<uint32_t>(i);
    CTimLib::SetHexWordList(w.data(), list, n);
  };
  {
    CTimDescriptor d;
    d.GetTimHeader().Version = 0x30400;
    auto* rsa = new CRSAKey;
    rsa->SetKeySize(2048);
    rsa->SetHashAlgorithmId(32);
    // The exponent has only one word here, yet the modulus must still start at word 64 of the
    // record.
    words(rsa->GetPublicExponentList(), 1, 0x10001);
    words(rsa->GetSystemModulusList(), 64, 0x100);
    d.GetDigitalSignature().SetDsaKey(rsa);
    d.GetSignatureRecord().SignatureAlgorithmID = 5;  // stale: the key is an RSA key
    ASSERT_TRUE(d.FillDigitalSignatureRecord());
    const DigitalSignatureRecord& r = d.GetSignatureRecord();
    // For an RSA key the algorithm, hash and size in the record are taken from the key, which
    // replaces the stale 5.
    EXPECT_EQ(r.SignatureAlgorithmID, 3u);
    EXPECT_EQ(r.HashAlgorithmID, 32u);
    EXPECT_EQ(r.KeySize, 2048u);
    EXPECT_EQ(r.Words[0], 0x10001u);
    EXPECT_EQ(r.Words[64], 0x100u);
    EXPECT_EQ(r.Words[127], 0x13Fu);
  }
  {
    CTimDescriptor d;
    d.GetTimHeader().Version = 0x30500;
    auto* ecc = new CECCKey;
    ecc->SetKeySize(521);
    words(ecc->GetPublicKeyCompXList(), 17, 0xA00);
    words(ecc->GetPublicKeyCompYList(), 17, 0xB00);
    d.GetDigitalSignature().SetDsaKey(ecc);
    DigitalSignatureRecord& r = d.GetSignatureRecord();
    // Unlike the RSA case, the record must already name an ECDSA algorithm, or the call is refused
    // as shown below.
    r.SignatureAlgorithmID = 6;
    r.KeySize = 521;
    r.Words[40] = 0x77;  // R: not the filler's business
    ASSERT_TRUE(d.FillDigitalSignatureRecord());
    EXPECT_EQ(r.SignatureAlgorithmID, 6u);
    EXPECT_EQ(r.Words[0], 0xA00u);
    EXPECT_EQ(r.Words[16], 0xA10u);
    // Y follows X directly: X takes words 0..16 and Y starts at 17.
    EXPECT_EQ(r.Words[17], 0xB00u);
    EXPECT_EQ(r.Words[40], 0x77u);

    // An ECDSA key with a record that names RSA, or in a TIM older than 0x30300, is refused.
    DigitalSignatureRecord before = r;
    r.SignatureAlgorithmID = 1;
    // The snapshot follows each deliberate change of the algorithm, so the final memcmp shows only
    // what the refused calls wrote, which must be nothing.
    before.SignatureAlgorithmID = 1;
    EXPECT_FALSE(d.FillDigitalSignatureRecord());
    r.SignatureAlgorithmID = 6;
    before.SignatureAlgorithmID = 6;
    d.GetTimHeader().Version = 0x30201;
    EXPECT_FALSE(d.FillDigitalSignatureRecord());
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  }
  {
    CTimDescriptor d;
    d.GetDigitalSignature().SetDsaKey(nullptr);
    EXPECT_FALSE(d.FillDigitalSignatureRecord());
    // This class is neither the RSA nor the ECC signing key, so it is refused just like a null
    // key.
    d.GetDigitalSignature().SetDsaKey(new CEncryptKey);
    EXPECT_FALSE(d.FillDigitalSignatureRecord());
  }
}

}  // namespace
