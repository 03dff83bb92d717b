// The BLF writers: every parser fixture saved and read back to the same model, the written bytes
// against files written by hand, the absolute copy without private keys, the section writers'
// forms, and the TIM descriptor text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "blf_dump.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/file_utils.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kExpected = fs::path(PLINTHOR_BUILDER_DATA) / "writers";

// A builder over a fresh program folder with a parser fixture beside it.
struct Writers {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::string name;
  std::wstring dir, blf;

  explicit Writers(const std::string& fixture) : b(std::make_unique<CPackageBuilder>(root.path())), name(fixture) {
    fs::copy(fs::path(PLINTHOR_BLF_DATA) / name, fs::path(root.native()) / name, fs::copy_options::recursive);
    dir = root.Win(platform::Utf8ToWide(name));
    blf = dir + L"\\" + platform::Utf8ToWide(name) + L".blf";
  }
  // ProcessBLF of the fixture, then the dump of what the parser holds.
  std::string Process() {
    testing::internal::CaptureStdout();
    bool ok = b->ProcessBLF(blf, true, true);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << log;
    return blfdump::Dumper(dir).Dump(b->Parser);
  }
  std::wstring Beside(const std::string& file) const { return dir + L"\\" + platform::Utf8ToWide(file); }
  std::string Native(const std::wstring& path) const { return plinthor::NativeFilePath(path); }
};

// A fresh parse of a file, dumped with paths of `dir` as $DIR.
std::string ParseDump(const std::wstring& path, const std::wstring& dir, bool* ok = nullptr) {
  CBlfParser parser;
  testing::internal::CaptureStdout();
  bool result = parser.ParseBlfFile(path, true, true, true);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result) << log;
  if (ok) *ok = result;
  return blfdump::Dumper(dir).Dump(parser);
}

// The lines of a text that differ from another's, as "-line" and "+line".
std::string LineDiff(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb, out;
  while (true) {
    bool ga = bool(std::getline(sa, la)), gb = bool(std::getline(sb, lb));
    if (!ga && !gb) break;
    if (!ga) la = "<none>";
    if (!gb) lb = "<none>";
    if (la != lb) out += "-" + la + "\n+" + lb + "\n";
  }
  return out;
}

// Byte equality checked by cmp, the expected text given with $DIR for the fixture's folder.
void ExpectSameBytes(const std::string& written, const fs::path& expectedFile, const std::string& dir = "") {
  std::string expected = ReadBytes(expectedFile.string());
  ASSERT_FALSE(expected.empty()) << expectedFile;
  for (size_t at; !dir.empty() && (at = expected.find("$DIR")) != std::string::npos;) expected.replace(at, 4, dir);
  std::string materialised = written + ".expected";
  WriteBytes(materialised, expected);
  int rc = std::system(("cmp -s '" + written + "' '" + materialised + "'").c_str());
  EXPECT_EQ(rc, 0) << expectedFile.filename() << ":\n" << LineDiff(ReadBytes(materialised), ReadBytes(written));
}

[[maybe_unused]] mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Saved in place beside the fixture and parsed again: the same model, the bytes of the file
// written by hand, CR LF line ends.
TEST(BlfWriters, EveryFixtureSavedReadsBackToTheSameModel) {
  struct Row {
    const char* fixture;
    std::string difference;  // the dump lines that may differ, "-before\n+after\n"
  };
  const Row rows[] = {
      // The saved file names no CRC size (only the absolute copy does).
      {"nand32", "-SizeToCrc = 0\n+SizeToCrc =\n"},
      {"emmc64", ""},
      // The file declares two keys but holds one readable key block: the saved file says one.
      {"nandsig", "-Header = 0x00030200 0x54494D48 0x00000001 0x00000000 0x00000001 0x4D4D4308 0x00000000 "
                  "0x00000000 0xFFFFFFFF 0xFFFFFFFF 0x5350494E 0x00000002 0x00000002 0x0000003C\n"
                  "+Header = 0x00030200 0x54494D48 0x00000001 0x00000000 0x00000001 0x4D4D4308 0x00000000 "
                  "0x00000000 0xFFFFFFFF 0xFFFFFFFF 0x5350494E 0x00000002 0x00000001 0x0000003C\n"},
      {"untrusted", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    Writers w(r.fixture);
    std::string before = w.Process();
    std::unique_ptr<BlfDocument> doc = w.b->MakeBlfDocument();
    std::wstring saved = w.Beside(std::string(r.fixture) + ".saved.blf");
    ASSERT_TRUE(w.b->SaveBlfFile(*doc, saved));
    std::string after = ParseDump(saved, w.dir);
    EXPECT_EQ(LineDiff(before, after), r.difference);
    ExpectSameBytes(w.Native(saved), kExpected / (std::string(r.fixture) + ".saved.blf"));
  }
}

// The working copy in AbsBlfTemp: absolute paths, a zero CRC size per image of an untrusted
// document, owner-only, and no private key even when the document holds one.
TEST(BlfWriters, AbsoluteCopyHoldsNoPrivateKeyAndIsOwnerOnly) {
  struct Row {
    const char* fixture;
    std::string difference;
  };
  const Row rows[] = {
      {"nand32", "-SizeToCrc = 0\n+SizeToCrc =\n-Private = 0x11111111 0x22222222\n+Private =\n"},
      {"emmc64", "-Private = 0xC0000001 0xC0000002 0xC0000003 0xC0000004 0xC0000005 0xC0000006 0xC0000007 "
                 "0xC0000008\n+Private =\n-Private = 0xE0000001 0xE0000002\n+Private =\n"},
      {"untrusted", "-SizeToCrc =\n+SizeToCrc = 0\n-SizeToCrc =\n+SizeToCrc = 0\n-SizeToCrc =\n+SizeToCrc = 0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    Writers w(r.fixture);
    std::string before = w.Process();
    std::unique_ptr<BlfDocument> doc = w.b->MakeBlfDocument();
    ASSERT_TRUE(w.b->WriteAbsBlfCopy(*doc, w.blf));
    std::wstring copy = w.b->AbsBlfTempFolder() + L"\\Abs_" + platform::Utf8ToWide(r.fixture) + L".blf";
    EXPECT_EQ(w.b->AbsoluteCopyPath, copy);
    const std::string native = w.Native(copy);
    EXPECT_EQ(ModeOf(native), 0600u);
    EXPECT_NE(std::system(("grep -q Private_Key '" + native + "'").c_str()), 0);
    EXPECT_EQ(LineDiff(before, ParseDump(copy, w.dir)), r.difference);
  }
  // The bytes, with the fixture's folder for $DIR.
  Writers w("untrusted");
  w.Process();
  ASSERT_TRUE(w.b->WriteAbsBlfCopy(*w.b->MakeBlfDocument(), w.blf));
  ExpectSameBytes(w.Native(w.b->AbsoluteCopyPath), kExpected / "untrusted.abs.blf", w.Native(w.dir));
}

// Saving never destroys the file it cannot replace, and a document with a private key makes the
// saved file owner-only.
TEST(BlfWriters, SaveKeepsAFileItCannotReplaceAndGuardsKeys) {
  Writers w("nand32");
  w.Process();
  std::unique_ptr<BlfDocument> doc = w.b->MakeBlfDocument();
  const std::string native = w.Native(w.blf);
  const std::string original = ReadBytes(native);
  BoxRecorder boxes;
  ::chmod(native.c_str(), 0444);
  if (::access(native.c_str(), W_OK) != 0) {  // not as root
    EXPECT_FALSE(w.b->SaveBlfFile(*doc, w.blf));
    EXPECT_EQ(ReadBytes(native), original);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(L"maybe your BLF is read only"), std::wstring::npos);
  }
  ::chmod(native.c_str(), 0644);
  ASSERT_TRUE(w.b->SaveBlfFile(*doc, w.blf));
  EXPECT_EQ(ModeOf(native), 0600u);  // the signing key's private words are in it
  EXPECT_EQ(std::system(("grep -q RSA_Private_Key '" + native + "'").c_str()), 0);
  // A file in a folder that does not exist, and a target the new text cannot replace (a
  // folder of that name), are reported; nothing is made or lost.
  size_t shown = boxes.texts.size();
  EXPECT_FALSE(w.b->SaveBlfFile(*doc, w.dir + L"\\no\\such\\t.blf"));
  fs::create_directories(w.Native(w.Beside("taken.blf")) + "/inner");
  EXPECT_FALSE(w.b->SaveBlfFile(*doc, w.Beside("taken.blf")));
  EXPECT_TRUE(fs::is_directory(w.Native(w.Beside("taken.blf")) + "/inner"));
  EXPECT_EQ(boxes.texts.size(), shown + 2);
  // No private words: the file keeps the mode it had.
  Writers u("untrusted");
  u.Process();
  const std::string untrusted = u.Native(u.blf);
  ::chmod(untrusted.c_str(), 0640);
  ASSERT_TRUE(u.b->SaveBlfFile(*u.b->MakeBlfDocument(), u.blf));
  EXPECT_EQ(ModeOf(untrusted), 0640u);
  for (const auto& e : fs::directory_iterator(fs::path(untrusted).parent_path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();  // no temp file stays
}

namespace {

CReservedPackageData* Package(const wchar_t* id, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> pairs) {
  auto* p = new CReservedPackageData;
  p->SetPackageId(id);
  for (const auto& [name, value] : pairs) {
    p->AddData(new std::wstring(value), new std::wstring());
    p->AddNameValuePair(new std::wstring(name), new std::wstring(value));
  }
  return p;
}

template <class Key>
Key* MakeKey(uint32_t bits, const wchar_t* algorithm) {
  auto* k = new Key;
  std::wstring tag = L"JTAG";
  k->SetKeyIdTag(tag);
  k->SetKeySize(bits);
  k->SetEncryptAlgorithm(algorithm);
  k->SetHashAlgorithm(L"SHA-256");
  for (WordList* l : {&k->GetPrivateKeyList()}) l->push_back(new std::wstring(L"0x5EC2E700"));
  return k;
}

std::string Text(const std::wostringstream& out) { return platform::WideToUtf8(out.str()); }

}  // namespace

TEST(BlfWriters, SectionForms) {
  // Reserved data: hex words for platform type 1, the text descriptor for 0, comments otherwise.
  CTimDescriptor main, text;
  main.GetReservedPackages().push_back(Package(L"0x4750494F", {{L"A", L"0x00000001"}, {L"B", L"0x00000002"}}));
  main.GetReservedPackages().back()->SetComment(L"A", L"first");
  main.GetReservedPackages().push_back(
      Package(L"0x43495441", {{L"0x00000000", L"0x00000000"}, {L"N", L"0x1"}, {L"0x00000000", L"0x00000000"}}));
  main.GetReservedPackages().push_back(Package(L"0x45524153", {{L"0x00000000", L"0x00000000"}}));
  text.GetReservedPackages().push_back(Package(L"0x4750494F", {{L"item", L"0x00000007"}}));
  struct Row {
    int32_t platform;
    std::string expected;
  };
  const Row rows[] = {
      {1, "[Reserved Data]\n0x4F505448\n0x00000004\n0x4750494F\n0x00000010\n0x00000001\n0x00000002\n0x43495441\n"
          "0x00000014\n0x00000000\n0x1\n0x00000000\n0x45524153\n0x0000000C\n0x00000000\n0x5465726D\n0x00000008\n"
          "End Reserved Data\n"},
      {0, "[Reserved_Data]\nGPIOID\nitem = 0x00000007\nEnd_GPIOID\n[End_Reserved_Data]\n"},
      {12, "[Reserved_Data]\nGPIOID\nA = 0x00000001;first\nB = 0x00000002\nEnd_GPIOID\n"
           "CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\nN = 0x1\nEnd_CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n"
           "ERAS\n0x00000000 = 0x00000000\nEnd_ERAS\n[End_Reserved_Data]\n"},
  };
  for (const Row& r : rows) {
    std::wostringstream out;
    EXPECT_TRUE(WriteBlfReservedDataSection(out, r.platform, main, text));
    EXPECT_EQ(Text(out), r.expected) << r.platform;
    CTimDescriptor none;
    std::wostringstream empty;
    WriteBlfReservedDataSection(empty, r.platform, none, none);
    EXPECT_EQ(Text(empty), "") << r.platform;
  }

  // Keys: none gives the end line alone; the algorithm line right after the begin line from
  // 0x30300 on; ECDSA components for an ECDSA key, RSA ones otherwise; sizes by version.
  CTimDescriptor keys;
  std::wostringstream noKeys;
  WriteBlfKeysDataSection(noKeys, keys);
  EXPECT_EQ(Text(noKeys), "End_Keys_Data\n");
  auto* ecc = MakeKey<CECCKey>(256, L"ECDSA_256");
  ecc->GetPublicKeyCompXList().push_back(new std::wstring(L"0x0000000A"));
  ecc->GetPublicKeyCompYList().push_back(new std::wstring(L"0x0000000B"));
  auto* rsa = MakeKey<CRSAKey>(2048, L"PKCS1_v1_5_Ippcp");
  rsa->SetPublicKeySize(2048);
  rsa->GetPublicExponentList().push_back(new std::wstring(L"0x00010001"));
  rsa->GetSystemModulusList().push_back(new std::wstring(L"0x0000000C"));
  keys.GetKeys().push_back(ecc);
  keys.GetKeys().push_back(rsa);
  keys.GetTimHeader().Version = 0x30300;
  std::wostringstream v303;
  WriteBlfKeysDataSection(v303, keys);
  EXPECT_EQ(Text(v303),
            "[Keys_Data]\nBegin_KEY_1\n1_KEY_Encrypt_Algorithm_ID = ECDSA_256\n1_KEY_Key_ID = JTAG\n"
            "1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 256\n1_KEY_Public_Key_Size_in_bytes = 256\n"
            "ECDSA_Public_Key_CompX\n#1 = 0x0000000A\nEnd_ECDSA_Public_Key_CompX\nECDSA_Public_Key_CompY\n"
            "#1 = 0x0000000B\nEnd_ECDSA_Public_Key_CompY\nEnd_KEY_1\nBegin_KEY_2\n"
            "2_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Ippcp\n2_KEY_Key_ID = JTAG\n2_KEY_Hash_Algorithm_ID = SHA-256\n"
            "2_KEY_Key_Size_in_bits = 2048\n2_KEY_Public_Key_Size_in_bytes = 2048\nRSA_Public_Exponent\n"
            "#1 = 0x00010001\nEnd_RSA_Public_Exponent\nRSA_System_Modulus\n#1 = 0x0000000C\n"
            "End_RSA_System_Modulus\nEnd_KEY_2\nEnd_Keys_Data\n");
  EXPECT_EQ(Text(v303).find("0x5EC2E700"), std::string::npos);  // never a private word
  keys.GetTimHeader().Version = 0x302FF;
  std::wostringstream v302;
  WriteBlfKeysDataSection(v302, keys);
  EXPECT_NE(Text(v302).find("Begin_KEY_2\n2_KEY_Key_ID = JTAG\n2_KEY_Hash_Algorithm_ID = SHA-256\n"
                            "2_KEY_Modulus_Size_in_bytes = 256\n2_KEY_Public_Key_Size_in_bytes = 256\n"),
            std::string::npos)
      << Text(v302);
  EXPECT_EQ(Text(v302).find("Encrypt_Algorithm_ID"), std::string::npos);

  // DTIM key: absent without one; the size unscaled under the version's name; the private block
  // only when asked for.
  std::wostringstream none;
  WriteBlfDtimKeysDataSection(none, nullptr, 0x30500, true);
  EXPECT_EQ(Text(none), "");
  for (uint32_t version : {0x302FFu, 0x30300u}) {
    std::wostringstream pub, all;
    WriteBlfDtimKeysDataSection(pub, rsa, version, false);
    WriteBlfDtimKeysDataSection(all, rsa, version, true);
    std::string size = version < 0x30300 ? "Modulus_Size_in_bytes = 2048\n" : "Key_Size_in_bits = 2048\n";
    EXPECT_EQ(Text(pub), "[DTIM_Keys_Data]\nHash_Algorithm_ID = SHA-256\nDSA_Algorithm = PKCS1_v1_5_Ippcp\n" + size +
                             "RSA_Public_Exponent\n#1 = 0x00010001\nEnd_RSA_Public_Exponent\nRSA_System_Modulus\n"
                             "#1 = 0x0000000C\nEnd_RSA_System_Modulus\nEnd_DTIM_Keys_Data\n");
    EXPECT_NE(Text(all).find("RSA_Private_Key\n#1 = 0x5EC2E700\nEnd_RSA_Private_Key\nEnd_DTIM_Keys_Data\n"),
              std::string::npos);
  }
  std::wostringstream eccDtim;
  WriteBlfDtimKeysDataSection(eccDtim, ecc, 0x30500, true);
  EXPECT_NE(Text(eccDtim).find("Key_Size_in_bits = 256\nECDSA_Private_Key\n#1 = 0x5EC2E700\nEnd_ECDSA_Private_Key\n"
                               "ECDSA_Public_Key_CompY\n#1 = 0x0000000B\nEnd_ECDSA_Public_Key_CompY\n"
                               "ECDSA_Public_Key_CompX\n"),
            std::string::npos);
  // A failed stream gets nothing more.
  std::wostringstream failed;
  failed.setstate(std::ios::failbit);
  WriteBlfKeysDataSection(failed, keys);
  EXPECT_EQ(Text(failed), "");
}

// The older descriptor text: flasher properties, images from the last to the first, the
// reserved data in hex words for platform type 1, the flasher path as Flasher\<file name>.
TEST(BlfWriters, DescriptorTextOfTheOlderLayout) {
  TempProgramFolder root;
  ConsoleForced console;
  CPackageBuilder b(root.path());
  b.PlatFormType = 1;
  b.FlashConfigPath = L"C:\\cfg\\flash.ini";
  b.FlasherPath = L"D:\\tools\\x.bin";
  b.MepFilePath = L"mep.bin";
  b.ImeiFilePath = L"imei.bin";
  b.Settings.FlasherLoadAddress = L"0xD1000000";
  BlfDocument doc;
  doc.Erase_All_Flash = 1;
  doc.Trusted = false;
  doc.EraseOnlyAreas.push_back({L"0x00A00000", L"0x20000", 2, 1});
  CTimDescriptor& d = doc.Descriptor;
  d.SetProcessorType(L"Zelk92x");
  d.SetBootFlashSignature(L"0x4E414E08");
  d.SetOemUniqueId(L"0xFEDCBA98");
  d.SetIssueDate(L"0x20080804");
  d.SetVersion(L"0x00030102");
  const wchar_t* names[] = {L"OBMI", L"SYSA", L"SYSC"};
  const std::wstring paths[] = {root.Win(L"out\\obm.bin"), root.Win(L"out\\img\\a.bin"), L"D:\\other\\c.bin"};
  for (int i = 0; i < 3; ++i) {
    auto* image = new CImageDescription;
    image->SetIdName(names[i]);
    image->SetNextImageId(i < 2 ? L"0x5359530" + std::to_wstring(i + 1) : L"0xFFFFFFFF");
    image->SetImagePath(paths[i]);
    image->SetFlashEntryAddress(platform::FormatW(L"0x%08X", 0x40000 * i));
    image->SetBlfFlashEntryAddress(L"0x0000000000");
    image->SetLoadAddress(L"0xFFFFFFFF");
    image->SetImageType(L"RAW");
    image->SetEraseSizeText(i == 0 ? L"0x00040000" : L"");
    image->SetPartitionNumber(uint32_t(i));
    image->SetEnable(i != 1);
    d.GetImages().push_back(image);
  }
  d.GetReservedPackages().push_back(Package(L"0x4750494F", {{L"item", L"0x00000001"}, {L"item", L"0x00000002"}}));
  fs::create_directories(root.Native("out"));
  const std::wstring path = root.Win(L"out\\tim.txt");
  ASSERT_TRUE(b.WriteTimDescriptorText(doc, path));
  ExpectSameBytes(plinthor::NativeFilePath(path), kExpected / "descriptor.txt");
  EXPECT_EQ(b.FlasherPath, L"x.bin");
  EXPECT_EQ(b.FlashConfigPath, L"flash.ini");
  EXPECT_EQ(b.MainDescriptor.GetNumImages(), 3);
  EXPECT_FALSE(b.WriteTimDescriptorText(doc, root.Win(L"missing\\tim.txt")));
}
