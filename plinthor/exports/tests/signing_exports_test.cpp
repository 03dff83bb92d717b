// The TIM signing-support exports called in process: a TIM without signature and its hash file,
// signed outside with openssl, joined into the final TIM.
#include <filesystem>
#include <functional>
#include <list>
#include <map>

#include "export_fixture.h"
#include "openssl_keys.h"
#include "plinthor/store/package_reader.h"
#include "plinthor/util/file_utils.h"
#include "road_fixtures.h"
#include "tim_test_support.h"

namespace fs = std::filesystem;

namespace {

// A trusted BLF of one TIM (TIMH, OBMI, SYSI) with the signature data of an RSA-2048 key made
// by openssl, and its images, in the program folder.
struct SigningFixture : ExportFixture {
  std::string obm = MixedData(5000, 31), sys = MixedData(4097, 32);
  SigningFixture() {
    const OpensslKeys& k = Keys();
    std::string blf = ReadBytes(PLINTHOR_TIM_TEST_DATA "/tim_build.blf");
    blf = Replaced(blf, "@VERSION@", "0x30500");
    blf = Replaced(blf, "@TRUSTED@", "1");
    blf = Replaced(blf, "@EXPONENT@",
                   BlockLines(WordTexts({uint8_t(k.rsaExponent >> 24), uint8_t(k.rsaExponent >> 16),
                                         uint8_t(k.rsaExponent >> 8), uint8_t(k.rsaExponent)}, 64)));
    blf = Replaced(blf, "@MODULUS@", BlockLines(WordTexts(k.rsaModulus, 64)));
    blf = Replaced(blf, "@PRIVATE@", BlockLines(WordTexts(k.rsaPrivate, 64)));
    fs::create_directories(root.Native("blf"));
    WriteBytes(root.Native("blf/tim.blf"), blf);
    WriteBytes(root.Native("blf/obm.bin"), obm);
    WriteBytes(root.Native("blf/sys.img"), sys);
    RunCommand("openssl pkey -in " + k.folder + "/rsa.pem -pubout -out " + root.Native("pub.pem") + " 2>&1");
  }
  std::u16string Blf() const { return Arg("blf/tim.blf"); }
  // The shell's view of the program folder.
  int Sh(const std::string& command) const { return Shell("cd '" + root.native() + "' && " + command); }
};

std::string Reversed(std::string s) { return std::string(s.rbegin(), s.rend()); }

// Every image entry after the TIM's own that names a hash algorithm and bytes to hash carries a
// digest: a checker of the signed TIM would refuse a zero one.
void ExpectClaimedDigestsCarried(std::map<std::string, std::string>& tim) {
  const size_t images = std::stoul(tim["header.NumImages"], nullptr, 16);
  ASSERT_GT(images, 1u);
  for (size_t i = 1; i < images; ++i) {
    const std::string k = "image" + std::to_string(i) + ".";
    if (std::stoul(tim[k + "HashAlgorithmID"], nullptr, 16) == 0 || std::stoul(tim[k + "ImageSizeToHash"], nullptr, 16) == 0)
      continue;
    EXPECT_NE(tim[k + "Hash"].find_first_not_of('0'), std::string::npos)
        << k << " claims algorithm " << tim[k + "HashAlgorithmID"] << " over " << tim[k + "ImageSizeToHash"];
  }
}

}  // namespace

// The whole outside-signing flow: the TIM without signature and its hash file, the hash signed
// by openssl, the signature joined; the result is the two files one after the other, and the
// signature verifies over the TIM's own bytes.
TEST(OutsideSigning, UnsignedTimHashOpensslSignatureAndJoin) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  SigningFixture t;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(GenerateTimNoDSandTimHashFiles(t.Blf().c_str(), nullptr, nullptr, nullptr, 1, t.Arg("nods.bin").c_str(),
                                             false))
      << testing::internal::GetCapturedStdout() << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts[0]));
  testing::internal::GetCapturedStdout();
  std::string nods = ReadBytes(t.root.Native("nods.bin"));
  ASSERT_GT(nods.size(), 56u);
  EXPECT_EQ(ReadBytes(t.root.Native("nods.hash")).size(), 32u);  // SHA-256
  // The signing station: openssl signs the hash file; the signature verifies over the unsigned
  // TIM itself, so the hash file is the digest of exactly those bytes.
  ASSERT_EQ(t.Sh("openssl pkeyutl -sign -inkey " + Keys().folder +
                 "/rsa.pem -pkeyopt digest:sha256 -in nods.hash -out sig.bin"),
            0);
  ASSERT_EQ(ReadBytes(t.root.Native("sig.bin")).size(), 256u);
  EXPECT_EQ(t.Sh("openssl dgst -sha256 -verify pub.pem -signature sig.bin nods.bin > /dev/null"), 0);

  struct Case {
    const char* name;
    std::string signature;  // file in the program folder
    bool reverse;
    std::string expect;     // shell command making the expected file "expect.bin"
  } cases[] = {
      {"as signed", "sig.bin", false, "cat nods.bin sig.bin > expect.bin"},
      {"a 128-byte signature is padded with zeros", "short.bin", false,
       "head -c 128 sig.bin > short.bin && { cat nods.bin short.bin; head -c 128 /dev/zero; } > expect.bin"},
      {"reversed, as the TIM keeps it", "sig.bin", true,
       "python3 -c \"import sys; d=open('sig.bin','rb').read(); sys.stdout.buffer.write(d[::-1])\" > rev.bin && "
       "cat nods.bin rev.bin > expect.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(t.Sh(c.expect), 0);
    fs::remove(t.root.Native("final.bin"));
    testing::internal::CaptureStdout();
    bool ok = BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg(c.signature).c_str(),
                                               100, c.reverse, t.Arg("final.bin").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts.back()));
    EXPECT_EQ(t.Sh("cmp -s final.bin expect.bin"), 0);
    EXPECT_FALSE(fs::exists(t.root.Native("final.bin.part")));
  }
  // The reversed join is the signed TIM: its signature area, turned back, verifies over the rest.
  std::string final = ReadBytes(t.root.Native("final.bin"));
  WriteBytes(t.root.Native("tail.bin"), Reversed(final.substr(final.size() - 256)));
  WriteBytes(t.root.Native("head.bin"), final.substr(0, final.size() - 256));
  EXPECT_EQ(t.Sh("openssl dgst -sha256 -verify pub.pem -signature tail.bin head.bin > /dev/null"), 0);

  // A TIM type of the BLF: the output is the file of that TIM, the BLF's TIM.bin.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg("sig.bin").c_str(), 1,
                                               true, nullptr));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadBytes(t.root.Native("blf/TIM.bin")), final);
}

// A signature longer than its area is refused before anything is written: no output file (and
// an existing one keeps its bytes), no temporary file.
TEST(OutsideSigning, ASignatureOverTheAreaLeavesNoOutput) {
  SigningFixture t;
  WriteBytes(t.root.Native("nods.bin"), std::string(1000, 'n'));
  WriteBytes(t.root.Native("sig257.bin"), std::string(257, 's'));
  WriteBytes(t.root.Native("sig256.bin"), std::string(256, 's'));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg("sig257.bin").c_str(),
                                                101, false, t.Arg("final.bin").c_str()));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.boxes.texts.size(), 1u);
  EXPECT_EQ(t.boxes.texts[0], L"\nPlinthor exception:\nYour signature file size is invalid!!!\n\n");
  EXPECT_FALSE(fs::exists(t.root.Native("final.bin")));
  EXPECT_FALSE(fs::exists(t.root.Native("final.bin.part")));
  WriteBytes(t.root.Native("final.bin"), "earlier TIM");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg("sig257.bin").c_str(),
                                                101, false, t.Arg("final.bin").c_str()));
  // 256 bytes fill the area exactly: no padding.
  EXPECT_TRUE(BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg("sig256.bin").c_str(),
                                               101, false, t.Arg("final256.bin").c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadBytes(t.root.Native("final.bin")), "earlier TIM");
  EXPECT_EQ(ReadBytes(t.root.Native("final256.bin")), std::string(1000, 'n') + std::string(256, 's'));
}

// The argument rules of the signing exports, each with the text of its message box; a refusal
// comes before the BLF is read.
TEST(SigningExports, RefuseMissingArgumentsWithTheirTexts) {
  SigningFixture t;
  WriteBytes(t.root.Native("nods.bin"), "n");
  WriteBytes(t.root.Native("sig.bin"), "s");
  std::u16string noBlf = t.Arg("none.blf"), blf = t.Blf(), nods = t.Arg("nods.bin"), sig = t.Arg("sig.bin"),
                 out = t.Arg("out.bin"), key = t.Arg("key.bin");
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::wstring text;  // the message box
  } cases[] = {
      {"join without a BLF", [&] { return BuildTimWithTimNoDSandSignedFile(nullptr, nods.c_str(), sig.c_str(), 1, false, nullptr); },
       L"pszBlfFile and pszTimNoDSFile and pszSignedFile parameter must be set !!!, your input is NULL"},
      {"join of an FBF TIM without its output, before the BLF",
       [&] { return BuildTimWithTimNoDSandSignedFile(noBlf.c_str(), nods.c_str(), sig.c_str(), 101, false, nullptr); },
       L"pszTIMHeaderFile parameter must be set when generate DKBTim or FBFTim file!!!, your input is NULL"},
      {"join of a DKB TIM without its output",
       [&] { return BuildTimWithTimNoDSandSignedFile(noBlf.c_str(), nods.c_str(), sig.c_str(), 100, false, nullptr); },
       L"pszTIMHeaderFile parameter must be set when generate DKBTim or FBFTim file!!!, your input is NULL"},
      {"join into a folder that is not there",
       [&] {
         return BuildTimWithTimNoDSandSignedFile(blf.c_str(), nods.c_str(), sig.c_str(), 100, false,
                                                 t.Arg("missing/out.bin").c_str());
       },
       L"Open file " + platform::Utf8ToWide(t.root.Native("missing/out.bin")) + L" failed."},
      {"join of a TIM type the BLF has no file for",
       [&] { return BuildTimWithTimNoDSandSignedFile(blf.c_str(), nods.c_str(), sig.c_str(), 3, false, nullptr); },
       L"DTIM don't exist in DTIM MapInfo."},
      {"TIM1 without its exponent file",
       [&] { return GenerateTimNoDSandTimHashFiles(blf.c_str(), nullptr, key.c_str(), nullptr, 2, out.c_str(), false); },
       L"pszDtimPublicKeyRsaSysModulusDSFile and pszDtimPublicKeyRsaExponentDSFile must be set , NULL parameter is "
       L"invlid input!!!"},
      {"the main TIM without its output",
       [&] { return GenerateTimNoDSandTimHashFiles(blf.c_str(), nullptr, nullptr, nullptr, 1, nullptr, false); },
       L"pszTimHashFile and pszTimNoDSFile and  pszBlfFile must be set , Any NULL parameter of this three is invlid "
       L"input!!!"},
      {"the DKB TIM without a BLF", [&] { return GenerateDKBTimNoDSandTimHashFiles(nullptr, nullptr, out.c_str()); },
       L"pszTimHashFile and pszTimNoDSFile and  pszBlfFile must be set , Any NULL parameter of this three is invlid "
       L"input!!!"},
      {"the FBF TIM without its output",
       [&] { return GenerateFBFTimNoDSandTimHashFiles(blf.c_str(), nullptr, nullptr, nullptr); },
       L"pszTimHashFile and pszTimNoDSFile and  pszBlfFile must be set , Any NULL parameter of this three is invlid "
       L"input!!!"},
      {"key components without a BLF",
       [&] { return GenerateDtimPublicKeyCompFile(nullptr, nullptr, out.c_str(), key.c_str()); }, L"pszBlfFile must be set.\n"},
      {"key components without the modulus file",
       [&] { return GenerateDtimPublicKeyCompFile(blf.c_str(), nullptr, nullptr, key.c_str()); },
       L"RsaSysModulusFile must be set.please set a filename for it"},
      {"key components without the second file",
       [&] { return GenerateDtimPublicKeyCompFile(blf.c_str(), nullptr, out.c_str(), nullptr); },
       L"RsaSysModulusFile is not set.please set a filename for it"},
      {"a BLF that is not there", [&] { return GenerateTimNoDSandTimHashFiles(noBlf.c_str(), nullptr, nullptr, nullptr, 1, out.c_str(), false); },
       L"ProcessBLF failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.boxes.texts.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.call());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(t.boxes.texts.empty());
    EXPECT_EQ(t.boxes.texts.back(), L"\nPlinthor exception:\n" + c.text + L"\n\n");
    EXPECT_FALSE(fs::exists(t.root.Native("out.bin")));
    EXPECT_FALSE(fs::exists(t.root.Native("missing")));
  }
}

// An input file that cannot be opened: the system's reason on the console and in the box.
TEST(SigningExports, AJoinInputThatCannotBeOpenedGivesTheSystemsReason) {
  SigningFixture t;
  WriteBytes(t.root.Native("nods.bin"), "n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg("gone.bin").c_str(), 100,
                                                false, t.Arg("out.bin").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  std::string text = "Open file " + t.root.Native("gone.bin") + " failed. strerror: No such file or directory";
  EXPECT_NE(out.find(text + "\n"), std::string::npos) << out;
  ASSERT_EQ(t.boxes.texts.size(), 1u);
  EXPECT_EQ(platform::WideToUtf8(t.boxes.texts[0]), "\nPlinthor exception:\n" + text + "\n\n");
  EXPECT_FALSE(fs::exists(t.root.Native("out.bin")));
}

// The images a JTAG loader takes: the TIM, the OBM with "DKBI" in front (the file begins
// "IBKD"); a BLF without a TZII image leaves that output as it was.
TEST(JtagImages, TimHeaderAndDkbImageInTheTempFolder) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  SigningFixture t;
  char16_t tim[PLINTHOR_PATH_UNITS] = u"unchanged", dkb[PLINTHOR_PATH_UNITS] = u"unchanged",
           tzii[PLINTHOR_PATH_UNITS] = u"unchanged";
  testing::internal::CaptureStdout();
  bool ok = PrepareJtagImages(t.Blf().c_str(), tim, dkb, tzii);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts[0]));
  // The host gets paths it can open itself.
  EXPECT_EQ(Utf8(tim), t.root.Native("temp/TimHeader.bin"));
  EXPECT_EQ(Utf8(dkb), t.root.Native("temp/DKB.bin"));
  EXPECT_EQ(ReadBytes(Utf8(tim)), ReadBytes(t.root.Native("blf/TIM.bin")));
  EXPECT_EQ(ReadBytes(Utf8(dkb)).substr(0, 4), "IBKD");
  EXPECT_EQ(std::u16string(tzii), u"unchanged");
  EXPECT_EQ(t.Sh("cmp -s temp/TimHeader.bin blf/TIM.bin"), 0);
  EXPECT_EQ(t.Sh("{ printf IBKD; cat blf/obm.bin; } > expect_dkb.bin && cmp -s temp/DKB.bin expect_dkb.bin"), 0);
  EXPECT_FALSE(fs::exists(t.root.Native("temp/TZII.bin")));
  EXPECT_EQ(t.b().PlatFormType, 255);  // reset at the end
}

// The DTIM key's component files of a 2048-bit key: 64 little-endian words each, the modulus
// as `openssl rsa -modulus` prints it (turned around), the exponent in the low words.
TEST(DtimKeyComponents, TwoFilesOfSixtyFourWordsMatchOpenssl) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  SigningFixture t;
  const OpensslKeys& k = Keys();
  std::string keyBlf = "[DTIM_Keys_Data]\nHash_Algorithm_ID = SHA-256\nDSA_Algorithm = PKCS1_v1_5_Ippcp\n"
                       "Key_Size_in_bits = 2048\nRSA_Public_Exponent\n" +
                       BlockLines(WordTexts({uint8_t(k.rsaExponent >> 24), uint8_t(k.rsaExponent >> 16),
                                             uint8_t(k.rsaExponent >> 8), uint8_t(k.rsaExponent)}, 64)) +
                       "\nEnd_RSA_Public_Exponent\nRSA_System_Modulus\n" + BlockLines(WordTexts(k.rsaModulus, 64)) +
                       "\nEnd_RSA_System_Modulus\nEnd_DTIM_Keys_Data\n";
  WriteBytes(t.root.Native("dtimkey.blf"), keyBlf);
  testing::internal::CaptureStdout();
  bool ok = GenerateDtimPublicKeyCompFile(t.Blf().c_str(), t.Arg("dtimkey.blf").c_str(), t.Arg("modulus.bin").c_str(),
                                          t.Arg("exponent.bin").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts[0]));
  std::string modulus = ReadBytes(t.root.Native("modulus.bin"));
  std::string exponent = ReadBytes(t.root.Native("exponent.bin"));
  ASSERT_EQ(modulus.size(), 256u);
  ASSERT_EQ(exponent.size(), 256u);
  std::string printed = RunCommand("openssl rsa -in " + k.folder + "/rsa.pem -noout -modulus 2>/dev/null");
  std::vector<uint8_t> bigEndian = HexBytes(printed.substr(printed.find('=') + 1));
  EXPECT_EQ(modulus, Reversed(std::string(bigEndian.begin(), bigEndian.end())));
  std::string e(256, '\0');
  for (int i = 0; i < 4; ++i) e[i] = char(k.rsaExponent >> (8 * i));
  EXPECT_EQ(exponent, e);

  // Without a DTIM key the writer fails without a box.
  t.boxes.texts.clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(GenerateDtimPublicKeyCompFile(t.Blf().c_str(), nullptr, t.Arg("m2.bin").c_str(), t.Arg("e2.bin").c_str()));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GenerateDtimPublicKeyCompFile failed.\n"), std::string::npos) << out;
  EXPECT_TRUE(t.boxes.texts.empty());
}

// The DKB TIM and the FBF TIM (into a caller's folder or the default place) go the same way:
// unsigned TIM and hash file, openssl signs, the join verifies over the TIM's own bytes.
TEST(OutsideSigning, TheDkbAndFbfTimsAreSignedTheSameWay) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  struct Case {
    const char* name;
    int joinType;
    std::function<bool(SigningFixture&)> make;
    const char* fbfFile;  // the FBF the export leaves in the caller's folder, or ""
  } cases[] = {
      {"DKB TIM", 100,
       [](SigningFixture& t) {
         return GenerateDKBTimNoDSandTimHashFiles(t.Blf().c_str(), nullptr, t.Arg("nods.bin").c_str());
       },
       ""},
      {"FBF TIM into a folder", 101,
       [](SigningFixture& t) {
         return GenerateFBFTimNoDSandTimHashFiles(t.Blf().c_str(), nullptr, t.Arg("nods.bin").c_str(),
                                                  t.Arg("fbfout").c_str());
       },
       "fbfout/FBF_h.bin"},
      {"FBF TIM in the default place", 101,
       [](SigningFixture& t) {
         return GenerateFBFTimNoDSandTimHashFiles(t.Blf().c_str(), nullptr, t.Arg("nods.bin").c_str(), nullptr);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SigningFixture t;
    testing::internal::CaptureStdout();
    bool made = c.make(t);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0)
                      << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts[0]));
    std::string nods = ReadBytes(t.root.Native("nods.bin"));
    ASSERT_GT(nods.size(), 56u);
    EXPECT_EQ(nods.substr(4, 4), "HMIT");  // the TIMH identifier word
    ASSERT_EQ(t.Sh("openssl pkeyutl -sign -inkey " + Keys().folder +
                   "/rsa.pem -pkeyopt digest:sha256 -in nods.hash -out sig.bin"),
              0);
    EXPECT_EQ(t.Sh("openssl dgst -sha256 -verify pub.pem -signature sig.bin nods.bin > /dev/null"), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(BuildTimWithTimNoDSandSignedFile(t.Blf().c_str(), t.Arg("nods.bin").c_str(), t.Arg("sig.bin").c_str(),
                                                 c.joinType, true, t.Arg("final.bin").c_str()));
    testing::internal::GetCapturedStdout();
    std::string final = ReadBytes(t.root.Native("final.bin"));
    ASSERT_EQ(final.size(), nods.size() + 256);
    WriteBytes(t.root.Native("tail.bin"), Reversed(final.substr(nods.size())));
    EXPECT_EQ(t.Sh("cmp -s tail.bin sig.bin"), 0);
    auto decoded = DecodeTimFile(t.root.Native("final.bin"));
    ExpectClaimedDigestsCarried(decoded);
    if (*c.fbfFile) {
      int status = 0;
      fs::create_directories(t.root.Native("fbf_images"));
      std::string listing = RunPython(ReadBytes(std::string(PLINTHOR_FBF_DATA) + "/fbf_reader.py"),
                                      t.root.Native(c.fbfFile) + " " + t.root.Native("fbf_images"), &status);
      EXPECT_EQ(status, 0) << listing;
      EXPECT_NE(listing.find("fbf_images/dev0_img"), std::string::npos) << listing;
    }
  }
}

namespace {

// Every image of the store file, with its bytes and segment table, read by the package reader.
struct StoreImage {
  std::string bytes;
  SegmentTable table;
};
std::map<std::wstring, StoreImage> StoreImages(const std::wstring& storeFile) {
  std::map<std::wstring, StoreImage> images;
  PackageReader reader;
  std::list<std::wstring> names;
  if (!reader.LoadDirectory(storeFile, names)) return images;
  for (const std::wstring& name : names) {
    StoreImage& image = images[name];
    reader.GetSegmentTable(name, image.table);
    image.bytes.resize(size_t(reader.GetImageSize(name)));
    if (image.bytes.empty()) continue;
    // A plain image answers 1 for the whole read, a segmented one the bytes read.
    int got = reader.Seek(name, 0) ? reader.Read(name, image.bytes.data(), image.bytes.size()) : 0;
    if (got != (image.table.IsSegmented() ? int(image.bytes.size()) : 1)) image.bytes.clear();
  }
  return images;
}

// The byte ranges an image's table points at; the middle one of a segmented image may be a
// piece shared with another image.
std::vector<std::pair<uint32_t, uint32_t>> OwnRanges(const SegmentTable& t) {
  if (!t.IsSegmented()) return {{t.Start1, t.End3}};
  return {{t.Start1, t.End1}, {t.Start3, t.End3}};
}

}  // namespace

// The trusted road end to end: ReadBLF on a trusted BLF leaves a store whose entries never
// overlap; the DKB TIM and the FBF TIM are exactly their TIMs, each signature in its own slot
// and verified by openssl over the TIM's bytes before it; "Dkb.bin" is the id and the boot image.
TEST(TrustedRoad, TheStoreHoldsSignedTimsAndEntriesThatDoNotOverlap) {
  if (!Keys().Ready()) GTEST_SKIP() << "openssl keys";
  SigningFixture t;
  ExportRecord rec;
  testing::internal::CaptureStdout();
  bool ok = ReadBLF(rec.r, t.Blf().c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0)
                  << (t.boxes.texts.empty() ? "" : platform::WideToUtf8(t.boxes.texts[0]));
  const std::wstring temp = t.root.path() + L"\\temp\\";
  auto images = StoreImages(temp + L"BinFile.bin");
  ASSERT_TRUE(images.count(temp + L"DKB_timheader.bin")) << images.size();
  ASSERT_TRUE(images.count(temp + L"FBF_timheader.bin"));
  ASSERT_TRUE(images.count(temp + L"Dkb.bin"));
  const std::string& dkb = images[temp + L"Dkb.bin"].bytes;
  EXPECT_EQ(dkb.substr(0, 4), "IBKD");
  EXPECT_TRUE(dkb == "IBKD" + t.obm) << dkb.size();
  for (const wchar_t* leaf : {L"DKB_timheader.bin", L"FBF_timheader.bin"}) {
    SCOPED_TRACE(platform::WideToUtf8(leaf));
    const std::string& tim = images[temp + leaf].bytes;
    ASSERT_GT(tim.size(), 256u + 56u);
    EXPECT_EQ(tim.substr(4, 4), "HMIT");
    // The entry is the TIM: GetTimSize bytes, the signature area last.
    WriteBytes(t.root.Native("tim.bin"), tim);
    auto decoded = DecodeTimFile(t.root.Native("tim.bin"));
    EXPECT_EQ(decoded["file.Rest"], "0x00000000");
    ExpectClaimedDigestsCarried(decoded);
    EXPECT_NE(tim.substr(tim.size() - 256), std::string(256, '\xFF'));
    WriteBytes(t.root.Native("tail.bin"), Reversed(tim.substr(tim.size() - 256)));
    WriteBytes(t.root.Native("head.bin"), tim.substr(0, tim.size() - 256));
    EXPECT_EQ(t.Sh("openssl dgst -sha256 -verify pub.pem -signature tail.bin head.bin > /dev/null"), 0);
  }
  std::vector<std::pair<std::wstring, std::pair<uint32_t, uint32_t>>> ranges;
  for (const auto& [name, image] : images)
    for (const auto& range : OwnRanges(image.table))
      if (range.second > range.first) ranges.push_back({name, range});
  for (size_t i = 0; i < ranges.size(); ++i)
    for (size_t j = i + 1; j < ranges.size(); ++j) {
      const auto& a = ranges[i].second;
      const auto& b = ranges[j].second;
      EXPECT_FALSE(a.first < b.second && b.first < a.second)
          << platform::WideToUtf8(ranges[i].first) << " and " << platform::WideToUtf8(ranges[j].first);
    }
}
