// DTIM files of the image maps, their ENCK key, and the DTIM key's component files.
#include <gtest/gtest.h>

#include "ddr_test_support.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "tim_checker.h"

using namespace ddrtest;

namespace {

// The error output is folded into the result, so a failed comparison shows what openssl said. The
// paths go into the command unquoted and must therefore contain no blanks.
std::string Verify(const std::string& pem, const std::string& signature, const std::string& message) {
  return RunCommand("openssl dgst -sha256 -verify " + pem + " -signature " + signature + " " + message + " 2>&1");
}

// Returns the output path so that the call can initialize a variable directly. Errors are dropped
// here; a key that was not written shows up when Verify is given its file.
std::string PublicPem(const std::string& privatePem, const std::string& out) {
  RunCommand("openssl pkey -in " + privatePem + " -pubout -out " + out + " 2>/dev/null");
  return out;
}

// The size is that of the record and not of the number: a four-byte exponent 00 01 00 01 becomes
// 01 00 01 00 followed by zeros up to 128 bytes.
std::string LittleEndianBytes(const std::vector<uint8_t>& bigEndian, size_t size) {
  std::vector<uint8_t> le = LittleEndian(bigEndian, size);
  return std::string(le.begin(), le.end());
}

}  // namespace

TEST(Dtim, ImageMapsBecomeDtimEntries) {
  TempProgramFolder root;
  ConsoleForced console;
  CPackageBuilder b(root.path());
  // The map types come in decimal and in hex and lead to a Tim_Included value and a file name: 0
  // to 3 become 2, 3, 4 and 6, while 10 and 11 stay as they are.
  struct Case {
    const wchar_t* type;
    const wchar_t* address;
    int32_t address64;
    const wchar_t* enable;
    int32_t timIncluded;
    const wchar_t* file;
    // The block address is the byte address divided by 512, so 0x80000 gives 0x400. In the 64-bit
    // row 0x100000000 does not fit 32 bits, and the flash address holds the block number
    // 0x00800000 as well; only the BLF address keeps the full value.
    const wchar_t* flash;  // the entry's flash address, its BLF address, its block address
    const wchar_t* blf;
    const wchar_t* block;
    bool enabled;
  } cases[] = {
      {L"0x0", L"0x00080000", 0, L"1", 2, L"DTim.Primary", L"0x00080000", L"0x00080000", L"0x00000400", true},
      {L"1", L"0x80000", 0, L"0x1", 3, L"DTim.Recovery", L"0x00080000", L"0x00080000", L"0x00000400", true},
      {L"2", L"0x200", 0, L"0", 4, L"DTim.CP", L"0x00000200", L"0x00000200", L"0x00000001", false},
      {L"3", L"0x00080000", 0, L"1", 6, L"DTim.PPsetting", L"0x00080000", L"0x00080000", L"0x00000400", true},
      {L"0xA", L"0x00080000", 0, L"1", 10, L"DTim.CustType1", L"0x00080000", L"0x00080000", L"0x00000400", true},
      {L"11", L"0x100000000", 1, L"1", 11, L"DTim.CustType2", L"0x00800000", L"0x0100000000", L"0x00800000", true},
  };
  for (const Case& c : cases) {
    // The rows share one builder, so the entries and packages of the row before must go before the
    // settings of this row are made.
    b.Reset();
    // The DTIM files are placed in the folder of this path, which is why the expected image path
    // begins with D:\work\blf.
    b.PreparationBlfPath = L"D:\\work\\blf\\x.blf";
    b.Settings.Is64BitAddress = c.address64;
    auto* tim = new CImageDescription;
    tim->SetIdName(L"TIMH");
    // The DTIM entry takes its hash algorithm from the TIMH entry. SHA-512 is set here so that the
    // check at the end of the row can see where the value came from.
    tim->SetHashAlgorithmId(L"SHA-512");
    b.MainDescriptor.AddImage(tim);
    auto* maps = new CImageMaps;
    auto* map = new CImageMapInfo;
    map->SetValue(CImageMapInfo::kImageId, L"0x54494D31");
    map->SetValue(CImageMapInfo::kImageType, c.type);
    map->SetValue(CImageMapInfo::kFlashAddressLo, c.address);
    map->SetValue(CImageMapInfo::kFlashAddressHi, L"0x7");  // not used
    map->SetValue(CImageMapInfo::kPartition, L"0x2");
    map->SetValue(CImageMapInfo::kEnable, c.enable);
    maps->GetMapList().push_back(map);
    b.MainDescriptor.GetExtendedReservedData().AddPackage(maps);
    ASSERT_TRUE(b.FindIMAPPackage()) << c.file;
    ASSERT_EQ(b.DtimImages.size(), 1u);
    CImageDescription& e = *b.DtimImages.front();
    EXPECT_EQ(e.GetTimIncluded(), c.timIncluded) << c.file;
    EXPECT_EQ(e.GetImagePath(), std::wstring(L"D:\\work\\blf\\") + c.file);
    // The map holds the id as a number, and the entry shows it as text: 54 49 4D 31 is TIM1.
    EXPECT_EQ(e.GetIdName(), L"TIM1");
    EXPECT_EQ(e.GetFlashEntryAddress(), c.flash) << c.file;
    EXPECT_EQ(e.GetBlfFlashEntryAddress(), c.blf) << c.file;
    EXPECT_EQ(e.GetFlashEntryBlockAddress(), c.block) << c.file;
    // The address is also written back into the map in its padded form, so 0x80000 is read back as
    // 0x00080000.
    EXPECT_EQ(*map->GetFieldValues()[CImageMapInfo::kFlashAddressLo], c.blf) << c.file;
    EXPECT_EQ(e.GetEnable(), c.enabled) << c.file;
    EXPECT_EQ(e.GetPartitionNumber(), 2u);
    EXPECT_EQ(e.GetImageType(), L"DTIM");
    EXPECT_EQ(e.GetLoadAddress(), L"0xFFFFFFFF");
    EXPECT_EQ(e.GetImageSizeToHashValue(), 0xFFFFFFFFu);
    EXPECT_EQ(e.GetHashAlgorithmId(), L"SHA-512");
  }
  // Types 4 to 9 are refused; the entries made before stay.
  auto* maps = new CImageMaps;
  // Type 5 stands in the middle on purpose: the entry for type 0 is already made when it is
  // refused, and type 1 is no longer reached. That leaves exactly one entry.
  for (const wchar_t* type : {L"0", L"5", L"1"}) {
    auto* map = new CImageMapInfo;
    map->SetValue(CImageMapInfo::kImageType, type);
    maps->GetMapList().push_back(map);
  }
  // The maps are filled beforehand but attached only after the Reset, which clears what the last
  // row left in the builder.
  b.Reset();
  b.MainDescriptor.GetExtendedReservedData().AddPackage(maps);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(b.ProcessDTIMMapInfo());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unknow iamgetype:5"), std::string::npos) << out;
  EXPECT_NE(out.find("FindIMAPPackage failed."), std::string::npos) << out;
  EXPECT_EQ(b.DtimImages.size(), 1u);
  // The flag stays false although one entry exists, so the length of DtimImages alone does not
  // tell that the maps were processed.
  EXPECT_FALSE(b.DtimFlag);
}

// Each DTIM lists its own entry and the images of its own Tim_Included only; the PP-setting DTIM
// is made once plain and once per DDR variant, from platform 9 on with the variant's DDR
// initialization and the consumer ids that name it.
TEST(Dtim, EachDtimListsItsOwnImagesAndEachDdrVariantItsPpSetting) {
  // Platforms 12 and 8 lie on the two sides of the rule that starts with platform 9. The third row
  // repeats platform 12 with one DDR variant emptied.
  struct Platform {
    int32_t type;
    bool ddrInPpSetting;
    bool hynixWithoutInstructions;  // that variant's DDR initialization is left out
  } platforms[] = {{12, true, false}, {8, false, false}, {12, true, true}};
  for (const Platform& p : platforms) {
    DdrBlf f(false);
    CPackageBuilder& b = *f.b;
    // The type is set over the one from the BLF, so both sides of the rule can be tested with the
    // same fixture.
    b.PlatFormType = p.type;
    // The package itself stays and only its instructions go, so the variant still gets its file
    // but without a DDR initialization.
    if (p.hynixWithoutInstructions)
      for (CErdBase* package : b.MainDescriptor.GetExtendedReservedData().GetPackages())
        if (auto* vendor = dynamic_cast<CVendorDDRInitialization*>(package); vendor && vendor->GetDdrId() == L"0x0620")
          vendor->GetInstructions().Reset();
    ASSERT_TRUE(b.HandleDTIMFiles()) << p.type;
    EXPECT_TRUE(b.DtimFlag);
    std::vector<std::wstring> entries;
    // Each entry is written as id, Tim_Included and a sign for enabled, such as TIM1:2+. The
    // disabled TIM5 stays in the list even though no file is made for it.
    for (const CImageDescription* e : b.DtimImages)
      entries.push_back(e->GetIdName() + L":" + std::to_wstring(e->GetTimIncluded()) + (e->GetEnable() ? L"+" : L"-"));
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"TIM1:2+", L"TIM4:6+", L"TIM5:10-"}));

    struct File {
      std::string name;
      std::vector<std::string> chain;
      // The write address tells the variants apart: 0xD0000000 for the plain file, 0xD0000100 for
      // Samsung and 0xD0000200 for Hynix. A file with the wrong variant's initialization is
      // therefore noticed.
      const char* ddrWrite;  // the DDR initialization it carries, if any
      bool cita = false;
    } files[] = {
        {"DTim.Primary", {"0x54494D31>0x5052494D", "0x5052494D>0xFFFFFFFF"}, nullptr, true},
        {"DTim.PPsetting", {"0x54494D34>0x50505349", "0x50505349>0xFFFFFFFF"}, p.ddrInPpSetting ? "0xD0000000" : nullptr},
        {"DDR_SAMSUNG_512M0xEC0A_DTim.PPsetting",
         {"0x54494D34>0x50505349", "0x50505349>0xFFFFFFFF"},
         p.ddrInPpSetting ? "0xD0000100" : nullptr},
        {"DDR_HYNIX_512M0xAD0B_DTim.PPsetting",
         {"0x54494D34>0x50505349", "0x50505349>0xFFFFFFFF"},
         p.ddrInPpSetting && !p.hynixWithoutInstructions ? "0xD0000200" : nullptr},
    };
    for (const File& file : files) {
      std::string path = f.Native("ddr/" + file.name);
      ASSERT_TRUE(fs::exists(path)) << file.name;
      Fields t = Decode(path);
      EXPECT_EQ(t["header.NumImages"], "0x00000002") << file.name;
      // Both ids are compared in raw hex: 0x54494D31 is TIM1 and 0x5052494D is PRIM. Only the TIM
      // entry and one image may appear, so an image of another DTIM would break the count or the
      // chain.
      std::vector<std::string> chain;
      for (int i = 0; i < 2; ++i)
        chain.push_back(t["image" + std::to_string(i) + ".ImageID"] + ">" + t["image" + std::to_string(i) + ".NextImageID"]);
      EXPECT_EQ(chain, file.chain) << file.name;
      std::string ddrWords, consumer, cita;
      for (auto& [name, value] : t) {
        // Cuts the last part off a name, so that reserved.package0.Identifier leads to
        // reserved.package0.Words, the contents of the same package.
        std::string at = name.substr(0, name.rfind('.'));
        if (name.find(".Identifier") == std::string::npos) continue;
        // The packages are found by their identifiers and not by position: 0x44445241 is DDRA and
        // 0x43495441 is CITA.
        if (value == "0x44445241") ddrWords = t[at + ".Words"];
        if (value == "0x43494450") consumer = t[at + ".Words"];  // CIDP
        if (value == "0x43495441") cita = t[at + ".Words"];
      }
      // Comparing two truth values checks both directions: the primary DTIM must carry the CITA
      // package and the PP-setting DTIMs must not.
      EXPECT_EQ(cita.find("0x22222222") != std::string::npos, file.cita) << file.name << ": " << cita;
      if (file.cita) {
        EXPECT_EQ(t["reserved.NumPackages"], "0x00000002") << file.name;
      } else if (file.ddrWrite) {
        EXPECT_NE(ddrWords.find(file.ddrWrite), std::string::npos) << file.name << ": " << ddrWords;
        // The DDR initialization is of use only together with the consumer id that names it, so
        // both are expected in the same file.
        EXPECT_NE(consumer.find("0x44445231"), std::string::npos) << file.name << ": " << consumer;  // DDR1
      } else {
        // With no package to carry, the reserved area is left out altogether, without even a
        // closing entry.
        EXPECT_EQ(t["header.SizeOfReserved"], "0x00000000") << file.name;
      }
      // The checker works out the hash of the TIM independently of the builder. Its output goes to
      // the same file each time and is overwritten.
      EXPECT_NE(RunPython(kTimCheckerPy, path + " " + f.Native("check")).find("selfhash ok"), std::string::npos)
          << file.name;
    }
    EXPECT_FALSE(fs::exists(f.Native("ddr/DTim.CustType1")));  // its map is disabled
    // The descriptor is shared by the DTIMs made one after another, so its images must be gone at
    // the end and not carry over into a later one.
    EXPECT_TRUE(b.DtimDescriptor.GetImages().empty());
  }
}

// A DTIM whose folder cannot be written is made in the temp folder, that is in the image store.
TEST(Dtim, ADtimWhoseFolderCannotBeWrittenGoesToTheStore) {
  DdrBlf f(false);
  CPackageBuilder& b = *f.b;
  b.PreparationBlfPath = f.Win(L"gone\\ddr.blf");  // a folder that does not exist
  // The store has to be open for writing before the DTIMs are made, since that is where they go
  // when the folder turns them away.
  ASSERT_TRUE(GetPackageStore().Open(b.TempFolder().c_str(), "wb"));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.HandleDTIMFiles());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Dircetory have not written permission"), std::string::npos) << out;
  // The entry's path is changed along with the place, so later steps that go by the entry look in
  // the store and not in the BLF's folder.
  EXPECT_EQ(b.DtimImages.front()->GetImagePath(), b.TempFolder() + L"\\DTim.Primary");
  std::string file = f.Native("primary.bin");
  // The decoder needs a plain file, and the store must still be open when the entry is copied out.
  ASSERT_TRUE(CopyOutOfStore(b.TempFolder() + L"\\DTim.Primary", file));
  EXPECT_EQ(Decode(file)["header.NumImages"], "0x00000002");
  EXPECT_TRUE(GetPackageStore().ImageExists(b.TempFolder() + L"\\DDR_SAMSUNG_512M0xEC0A_DTim.PPsetting"));
  // The store outlives this test, so it is closed and emptied for the tests that follow.
  GetPackageStore().Close();
  GetPackageStore().Reset();
}

// A trusted BLF: every DTIM is signed with the DTIM key and carries the ENCK key, the DTIM key's
// modulus and exponent signed with the TIM's signature key; openssl verifies all of it.
TEST(Dtim, SignedDtimsCarryTheEnckKeyThatOpensslVerifies) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  DdrBlf f(true);
  if (!f.dtimKey->Ready()) GTEST_SKIP() << "openssl DTIM key";
  CPackageBuilder& b = *f.b;
  ASSERT_NE(b.MainDescriptor.GetDtimKey(), nullptr);
  ASSERT_TRUE(b.GenerateTIMImgBin());
  // The private keys stay with the fixtures; openssl verifies with the public halves written here.
  std::string dsPem = PublicPem(Keys().folder + "/rsa.pem", f.Native("ds_pub.pem"));
  std::string dtimPem = PublicPem(f.dtimKey->pem, f.Native("dtim_pub.pem"));

  // The TIMs, including that of a DDR variant, verify with the signature key and the DTIMs with
  // the DTIM key.
  struct Case {
    std::string file;
    std::string pem;  // the key that signs it
    bool enck;
  } cases[] = {
      {"ddr/TIM.bin", dsPem, false},
      {"ddr/DDR_SAMSUNG_512M0xEC0A_TIM.bin", dsPem, false},
      {"ddr/DTim.Primary", dtimPem, true},
      {"ddr/DTim.PPsetting", dtimPem, true},
      {"ddr/DDR_HYNIX_512M0xAD0B_DTim.PPsetting", dtimPem, true},
  };
  for (const Case& c : cases) {
    // The checker writes its results under this prefix, the signature as .sig and the signed bytes
    // as .signed, so it has to run before Verify reads them.
    std::string path = f.Native(c.file), check = path + ".check";
    ASSERT_TRUE(fs::exists(path)) << c.file;
    std::string dump = RunPython(kTimCheckerPy, path + " " + check);
    EXPECT_NE(dump.find("trusted=1"), std::string::npos) << c.file << dump;
    EXPECT_EQ(Verify(c.pem, check + ".sig", check + ".signed"), "Verified OK\n") << c.file;
    Fields t = Decode(path);
    if (!c.enck) continue;
    EXPECT_EQ(t["header.NumKeys"], "0x00000001") << c.file;
    EXPECT_EQ(t["key0.KeyID"], "0x454E434B") << c.file;  // ENCK
    // 0x800 is 2048 bits or 256 bytes, the length of a signature made with the TIM's key. The DTIM
    // key itself has only 1024 bits.
    EXPECT_EQ(t["key0.KeySize"], "0x00000800") << c.file;
    EXPECT_EQ(t["key0.EncryptAlgorithmID"], "0x80000003") << c.file;
    // The two fields do not hold the key's numbers but a signature over each of them, so each is
    // verified against the component it stands for.
    struct Component {
      const char* field;
      std::string message;  // the DTIM key's component as its record holds it: 32 LE words
    } components[] = {
        {"key0.Modulus", LittleEndianBytes(f.dtimKey->modulus, 128)},
        {"key0.Exponent", LittleEndianBytes(BigEndian32(f.dtimKey->exponent), 128)},
    };
    for (const Component& k : components) {
      WriteBytes(check + ".enck.msg", k.message);
      // The decoder gives the field as words, while openssl expects the signature as one
      // big-endian number of 256 bytes.
      WriteBytes(check + ".enck.sig", WordsToBigEndian(t[k.field], 256));
      // Verified with the TIM's key and not with the one that signed the DTIM. This is what ties
      // the DTIM key to the TIM: whoever accepts the TIM's key can accept the DTIM key through it.
      EXPECT_EQ(Verify(dsPem, check + ".enck.sig", check + ".enck.msg"), "Verified OK\n") << c.file << " " << k.field;
    }
  }
}

// The component files are the DTIM key's words, least significant first: the bytes of `openssl
// rsa -modulus` reversed; reading them back (or their byte-reversed form) gives the ENCK key.
TEST(DtimKey, ComponentFilesAndTheEnckKeyReadFromThem) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  DdrBlf f(true);
  if (!f.dtimKey->Ready()) GTEST_SKIP() << "openssl DTIM key";
  CPackageBuilder& b = *f.b;
  std::string modulus = f.Native("mod.bin"), exponent = f.Native("exp.bin");
  ASSERT_TRUE(b.WriteDtimPublicKeyCompFile(platform::Utf8ToWide(modulus), platform::Utf8ToWide(exponent)));
  std::string printed = RunCommand("openssl rsa -in " + f.dtimKey->pem + " -noout -modulus 2>/dev/null");
  // Makes sure the prefix is there before the next line cuts off its eight characters.
  ASSERT_EQ(printed.rfind("Modulus=", 0), 0u);
  EXPECT_EQ(ReadBytes(modulus), LittleEndianBytes(HexBytes(printed.substr(8)), 128));
  EXPECT_EQ(ReadBytes(exponent), LittleEndianBytes(BigEndian32(f.dtimKey->exponent), 128));

  // Turning round all 128 bytes gives the big-endian form, which the second row has to read with
  // reverse set to get the same key.
  std::string reversedModulus = ReadBytes(modulus), reversedExponent = ReadBytes(exponent);
  std::reverse(reversedModulus.begin(), reversedModulus.end());
  std::reverse(reversedExponent.begin(), reversedExponent.end());
  WriteBytes(f.Native("mod.be"), reversedModulus);
  WriteBytes(f.Native("exp.be"), reversedExponent);
  struct Case {
    std::string a, b;
    bool reverse;
  } cases[] = {{modulus, exponent, false}, {f.Native("mod.be"), f.Native("exp.be"), true}};
  for (const Case& c : cases) {
    // Each row works on a copy, so the keys and the signature settings of the first do not reach
    // the second.
    CTimDescriptor d = b.MainDescriptor;
    d.GetKeys().push_back(Keys().MakeRsaKey());  // replaced
    ASSERT_TRUE(b.LoadEncryptKeyFiles(platform::Utf8ToWide(c.a), platform::Utf8ToWide(c.b), d, c.reverse));
    // The RSA key pushed before the call is gone: the ENCK key takes the place of the list and is
    // not added to it.
    ASSERT_EQ(d.GetKeys().size(), 1u);
    EXPECT_EQ(d.GetTimHeader().NumKeys, 1u);
    auto* enck = dynamic_cast<CEncryptKey*>(d.GetKeys().front());
    ASSERT_NE(enck, nullptr);
    EXPECT_EQ(enck->GetKeyIdTag(), L"ENCK");
    EXPECT_TRUE(enck->IsEncrypted());
    EXPECT_EQ(enck->GetKeySize(), 1024u);
    EXPECT_EQ(enck->GetHashSize(), 32u);
    std::vector<uint32_t> second(32), first(32);
    // The second component is the modulus and the first the exponent, the reverse of the order in
    // which the files are passed.
    ASSERT_TRUE(enck->GetSecondComponentWords(second.data(), 32));
    ASSERT_TRUE(enck->GetFirstComponentWords(first.data(), 32));
    // Compares the words as they lie in memory, which equals the file's byte order on a
    // little-endian host.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data()), 128), ReadBytes(modulus));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()), 128), ReadBytes(exponent));
    ASSERT_NE(d.GetDigitalSignature().GetDsaKey(), nullptr);
    EXPECT_EQ(d.GetDigitalSignature().GetDsaKey()->GetKeySize(), 1024u);  // the DTIM key signs
    EXPECT_EQ(d.GetSignatureRecord().KeySize, 1024u);
  }

  // Files that cannot be opened, keys that cannot be written.
  CTimDescriptor d;
  std::wstring missing = f.Win(L"none.bin");
  // A file that cannot be opened raises an exception naming it, whichever of the two it is. The
  // problems with the key further down return false and print a line.
  EXPECT_EQ(ThrownText([&] { b.LoadEncryptKeyFiles(platform::Utf8ToWide(modulus), missing, d, false); }),
            "open file " + platform::WideToUtf8(missing) + " failed!!!");
  EXPECT_EQ(ThrownText([&] { b.LoadEncryptKeyFiles(missing, platform::Utf8ToWide(exponent), d, false); }),
            "open file " + platform::WideToUtf8(missing) + " failed!!!");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(b.WriteDtimPublicKeyCompFile(f.Win(L"gone\\m.bin"), f.Win(L"gone\\e.bin")));
  // Only an RSA key can be written as component files, so an ECC key is refused, and so is a
  // builder without a DTIM key.
  b.MainDescriptor.SetDtimKey(Keys().MakeEccKey());
  EXPECT_FALSE(b.WriteDtimPublicKeyCompFile(platform::Utf8ToWide(modulus), platform::Utf8ToWide(exponent)));
  b.MainDescriptor.SetDtimKey(nullptr);
  EXPECT_FALSE(b.WriteDtimPublicKeyCompFile(platform::Utf8ToWide(modulus), platform::Utf8ToWide(exponent)));
  d.GetKeys().push_back(Keys().MakeRsaKey());
  // The files are readable here, but the builder has had no DTIM key since the call above, and
  // without one there is nothing to sign with. The refusal must come before the key list is
  // touched.
  EXPECT_FALSE(b.LoadEncryptKeyFiles(platform::Utf8ToWide(modulus), platform::Utf8ToWide(exponent), d, false));
  EXPECT_EQ(d.GetKeys().size(), 1u);  // left as it was
  std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"Open file ", "Don't support EncryptAlgorithmId ECDSA_521/n/n", "DTIMKeyData is NULL/n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
}
