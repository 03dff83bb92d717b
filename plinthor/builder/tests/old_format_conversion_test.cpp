// The old-format BLF conversion: the raw reserved-data words, the extended reserved data, and
// the whole road from an old BLF and its flash configuration file to a parsed Cvt_ copy.
#include "plinthor/builder/old_format_conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "plinthor/builder/package_builder.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kOld = fs::path(PLINTHOR_BUILDER_DATA) / "oldformat";

// A program folder with the old BLF fixture in it and a builder over it. Member order matters: b
// is built from root.path() and, destroyed in reverse order, goes before the folder it works in.
struct Old {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::wstring blf;
  // The fixture is copied through native paths, while blf keeps the Windows form that the
  // program's own functions take. flash.ini is moved, not copied, so no second one stays beside
  // the BLF and a conversion that looked there would fail.
  Old() : b(std::make_unique<CPackageBuilder>(root.path())) {
    fs::copy(kOld, fs::path(root.native()) / "old", fs::copy_options::recursive);
    // The flash configuration file lies beside the host program.
    fs::rename(fs::path(root.native()) / "old/flash.ini", fs::path(root.native()) / "flash.ini");
    blf = root.Win(L"old\\old.blf");
  }
  void Write(const std::string& leaf, const std::string& text) { WriteBytes(root.Native(leaf), text); }
};

std::string Words(CReservedPackageData& p) {
  std::string out;
  for (const std::wstring* w : p.GetDataList()) out += (out.empty() ? "" : " ") + platform::WideToUtf8(*w);
  return out;
}

}  // namespace

// Feeds hand-written word lists to ParseZelk92x_ReservedData and compares the packages it leaves
// in the builder's TextDescriptor. Return value and printed errors are separate: a wrong word
// count or package count prints an error yet returns true, while a missing terminator returns
// false with the package kept.
TEST(OldFormat, ReservedDataWords) {
  struct Row {
    const char* what;
    std::string words;
    bool result;
    std::string packages;  // "name: words; ..."
    const char* printed;   // a text the output holds, or null
  };
  // A package's size counts its id and size words too: 16 bytes are 8 for those two plus the data
  // words 1 and 2. The 2 after the header word is the number of packages, with the terminator
  // counted as one of them.
  const std::string gpio = "0x4F505448\n2\n0x4750494F\n16\n1\n2\n";
  // In the row owed a word, size 16 promises two words but the terminator id follows the first, so
  // the package keeps one word and the terminator is still recognised. In the unknown-id row the
  // header says 2 while three packages follow: GPIO, ABCD and the terminator.
  const Row rows[] = {
      {"one GPIO package", gpio + "0x5465726D\n8\n", true, "GPIOID: 0x00000001 0x00000002;", nullptr},
      {"no terminator", gpio, false, "GPIOID: 0x00000001 0x00000002;", "  Error: Terminator ID is incorrect or is missing.\n"},
      {"no header: every word ignored", "0x12345678\n0x4750494F\n12\n5\n", true, "", nullptr},
      {"a package owed a word", "0x4F505448\n2\n0x4750494F\n16\n1\n0x5465726D\n", true, "GPIOID: 0x00000001;",
       "  Error: Package size not consistent with supplied field values.\n"},
      {"an unknown id after a full package", gpio + "0x41424344\n12\n7\n0x5465726D\n", true,
       "GPIOID: 0x00000001 0x00000002;ABCD: 0x00000007;",
       "  Error: Number of Reserved Area Packages 3 does not equal the number of headers 2\n"},
      {"a word that is no number counts 0", "0x4F505448\n2\n0x4750494F\n12\nnone\n0x5465726D\n", true,
       "GPIOID: 0x00000000;", nullptr},
  };
  for (const Row& r : rows) {
    Old t;
    t.Write("r.blf", "[TIM Configuration]\nA = 1\n[Reserved Data]\n" + r.words + "[End Reserved Data]\n99\n");
    testing::internal::CaptureStdout();
    bool result = ParseZelk92x_ReservedData(t.root.Win(L"r.blf"), *t.b);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, r.result) << r.what;
    std::string packages;
    for (CReservedPackageData* p : t.b->TextDescriptor.GetReservedPackages()) {
      std::string name = platform::WideToUtf8(p->GetPackageName());
      // An id without a package name falls back to its id text, so that an unknown id still shows
      // in the compared string.
      if (name.empty()) name = platform::WideToUtf8(p->GetPackageIdText());
      packages += name + ": " + Words(*p) + ";";
      for (const NameValuePair* pair : p->GetNameValuePairs()) EXPECT_EQ(pair->first, L"item") << r.what;
    }
    EXPECT_EQ(packages, r.packages) << r.what;
    if (r.printed) {
      EXPECT_NE(out.find(r.printed), std::string::npos) << r.what << "\n" << out;
    }
  }
  // An unreadable file.
  Old t;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ParseZelk92x_ReservedData(t.root.Win(L"none.blf"), *t.b));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Open blf file"), std::string::npos);
}

// A heading loses its colon and its spaces become underscores; a field's last colon becomes an
// equals sign, so ADDR:MASK: 0x5 turns into ADDR:MASK = 0x5; a line without a colon, such as none
// here, is dropped. A file without the section writes nothing and still returns true.
TEST(OldFormat, ExtendedReservedDataLines) {
  struct Row {
    const char* what;
    std::string old;
    std::string converted;
  };
  const Row rows[] = {
      {"the last colon divides", "[Extended Reserved Data]\nVoltages:\nADDR:MASK: 0x5\nnone here\nEnd Voltages:\nEnd Extended Reserved Data:\n",
       "[Extended_Reserved_Data]\nVoltages\nADDR:MASK = 0x5\nEnd_Voltages\nEnd_Extended_Reserved_Data\n"},
      {"longer names first", "[Extended Reserved Data]\nUsb Vendor Request:\nA: 1\nEnd Usb Vendor Request:\nResume DDR:\nEnd Resume DDR:\n"
                             "Trust_Zone_Regid:\nEnd Trust_Zone_Regid:\nEnd Extended Reserved Data:\n",
       "[Extended_Reserved_Data]\nUsb_Vendor_Request\nA = 1\nEnd_Usb_Vendor_Request\nResume_DDR\nEnd_Resume_DDR\n"
       "Trust_Zone_Regid\nEnd_Trust_Zone_Regid\nEnd_Extended_Reserved_Data\n"},
      {"lines outside a block are dropped", "[Extended Reserved Data]\nX: 1\nEnd Extended Reserved Data:\n",
       "[Extended_Reserved_Data]\nEnd_Extended_Reserved_Data\n"},
      {"no section", "[TIM Configuration]\nA = 1\n", ""},
  };
  for (const Row& r : rows) {
    Old t;
    t.Write("e.blf", r.old);
    std::wostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ConvertOldExtendedReservedData(t.root.Win(L"e.blf"), out));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(platform::WideToUtf8(out.str()), r.converted) << r.what;
  }
}

// Old BLF and flash configuration file into the Cvt_ copy, byte for byte, which ProcessBLF then
// parses as the older family; nothing of the BLF processed before stays.
TEST(OldFormat, ConvertedCopyEqualsTheHandWrittenFileAndParses) {
  Old t;
  CPackageBuilder& b = *t.b;
  fs::copy(fs::path(PLINTHOR_BLF_DATA) / "nand32", fs::path(t.root.native()) / "nand32", fs::copy_options::recursive);
  testing::internal::CaptureStdout();
  // Another BLF goes first to leave traces: it sets ProductionMode to 1, and the checks after the
  // second run prove that the old BLF's 0 replaced it.
  ASSERT_TRUE(b.ProcessBLF(t.root.Win(L"nand32\\nand32.blf"), true, true));
  EXPECT_EQ(b.ProductionMode, 1u);
  b.Reset();
  bool ok = b.ProcessBLF(t.blf, true, true);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << log;
  EXPECT_EQ(b.ConvertedBlfPath, b.AbsBlfTempFolder() + L"\\Cvt_old.blf");
  const std::string cvt = plinthor::NativeFilePath(b.ConvertedBlfPath);
  // cmp -s prints nothing and exits with 0 when both files are equal; on a difference the whole
  // copy is printed. The single quotes keep a path with spaces in one piece.
  EXPECT_EQ(std::system(("cmp -s '" + cvt + "' '" + (fs::path(PLINTHOR_BUILDER_DATA) / "writers/Cvt_old.blf").string() + "'").c_str()), 0)
      << ReadBytes(cvt);
  EXPECT_EQ(b.PlatFormType, kPlatformZelk92x);
  EXPECT_EQ(b.OldFormatBlfPath, t.blf);
  EXPECT_EQ(b.ProductionMode, 0u);
  EXPECT_EQ(b.Settings.ProductionMode, 0u);
  // Reset keeps ResetBbt, so a value left by the first BLF can be cleared here by the second
  // ProcessBLF alone.
  EXPECT_FALSE(b.ResetBbt);
  EXPECT_EQ(b.EraseAllFlash, 1u);
  EXPECT_EQ(b.FlashFamilyType, kFlashTypeNand);
  EXPECT_EQ(b.Settings.FlasherLoadAddress, L"0xD1000000");
  EXPECT_EQ(b.FlashConfigPath, t.root.Win(L"flash.ini"));
  EXPECT_EQ(b.FlasherPath, L"D:\\tools\\flasher.bin");
  ASSERT_EQ(b.MainDescriptor.GetNumImages(), 2);
  for (CImageDescription* image : b.MainDescriptor.GetImages()) {
    EXPECT_TRUE(image->GetEnable());  // paths resolved against the old BLF's folder
    EXPECT_EQ(image->GetTimIncluded(), 1);
  }
  ASSERT_EQ(b.MainDescriptor.GetReservedPackages().size(), 1u);
  EXPECT_EQ(Words(*b.MainDescriptor.GetReservedPackages().front()), "0x00000001 0x00000002");
  EXPECT_GT(b.MainDescriptor.GetExtendedReservedData().GetSize(), 0u);  // the clock setting
  ASSERT_EQ(b.EraseOnlyAreas.size(), 1u);
}

// Calls ConvertOldBlf2New directly with one change per row and looks for texts in the written
// copy. A failed conversion does not remove what it wrote: without the reserved data's terminator
// the erase-only section is already in the copy, while [Reserved_Data] is absent.
TEST(OldFormat, ConversionVariantsAndFailures) {
  struct Row {
    const char* what;
    std::string blfEdit;    // "from=>to" applied to the old BLF, or empty
    std::string familyIni;  // the flash configuration's family
    bool result;
    std::vector<std::string> present, absent;
  };
  const std::vector<Row> rows = {
      {"eMMC: no block size or NAND id", "", "eMMC", true, {"Flash_Family = eMMC\r\n"}, {"Flash_Block_Size", "Flash_NandID"}},
      {"ONENAND: neither", "", "ONENAND", true, {"Flash_Family = ONENAND\r\n"}, {"Flash_Block_Size", "Flash_NandID"}},
      {"no erase-only areas", "Erase Area Num = 1=>Erase Area Num = 0", "NAND", true, {"[Image_List]"}, {"EraseOnly_Option"}},
      {"no images", "Number of Images = 2=>Number of Images = 0", "NAND", true, {"Number_of_Images = 0\r\n"}, {"[Image_List]"}},
      {"unknown family", "", "nand", false, {}, {"[BLF_Version]"}},
      {"reserved data without its terminator", "0x5465726D\n=>", "NAND", false, {"[EraseOnly_Option]"}, {"[Reserved_Data]"}},
  };
  for (const Row& r : rows) {
    Old t;
    std::string old = ReadBytes(t.root.Native("old/old.blf"));
    if (!r.blfEdit.empty()) {
      // Splits the edit at the arrow; nothing after it means deletion, as in the row that cuts the
      // terminator out. Just the first match in the BLF is replaced.
      size_t cut = r.blfEdit.find("=>");
      std::string from = r.blfEdit.substr(0, cut), to = r.blfEdit.substr(cut + 2);
      size_t at = old.find(from);
      ASSERT_NE(at, std::string::npos) << r.what;
      old.replace(at, from.size(), to);
    }
    t.Write("old/old.blf", old);
    std::string ini = ReadBytes(t.root.Native("flash.ini"));
    // Swaps the first NAND for the row's family. Upper and lower case differ here, so nand counts
    // as unknown.
    ini.replace(ini.find("NAND"), 4, r.familyIni);
    t.Write("flash.ini", ini);
    // The conversion writes to ConvertedBlfPath, so a direct call needs the path made first;
    // ProcessBLF sees to it by itself.
    t.b->MakeConvertedBlfPath(t.blf);
    testing::internal::CaptureStdout();
    bool result = ConvertOldBlf2New(*t.b, t.blf);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, r.result) << r.what << "\n" << log;
    std::string cvt = ReadBytes(plinthor::NativeFilePath(t.b->ConvertedBlfPath));
    for (const std::string& p : r.present) EXPECT_NE(cvt.find(p), std::string::npos) << r.what << ": " << p;
    for (const std::string& a : r.absent) EXPECT_EQ(cvt.find(a), std::string::npos) << r.what << ": " << a;
    if (r.familyIni == "nand") {
      EXPECT_EQ(t.b->Settings.FlashFamily, L"Unknown");
      EXPECT_NE(log.find("ERROR:Unknown flash family:Unknown!\n"), std::string::npos);
    }
  }
  // The flash configuration file is looked for beside the host program.
  {
    Old t;
    fs::remove(t.root.Native("flash.ini"));
    // The file lies beside the old BLF here, and the exception still names the path in the program
    // folder, so the BLF's folder is not searched.
    fs::copy(kOld / "flash.ini", t.root.Native("old/flash.ini"));
    t.b->MakeConvertedBlfPath(t.blf);
    testing::internal::CaptureStdout();
    std::wstring thrown;
    try {
      ConvertOldBlf2New(*t.b, t.blf);
    } catch (const CPlinthorexception& e) {
      thrown = e.GetText();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(thrown, L"file " + t.root.Win(L"flash.ini") + L" is not exist");
  }
  // A converted copy that cannot be written fails the conversion (and with it ProcessBLF).
  {
    Old t;
    const std::string abs = plinthor::NativeFilePath(t.b->AbsBlfTempFolder());
    // A plain file takes the place of the AbsBlfTemp folder, so no path below it can be created.
    // This has to come after the builder's construction, which makes the folder.
    fs::remove_all(abs);
    WriteBytes(abs, "a file where the folder was");
    testing::internal::CaptureStdout();
    bool ok = t.b->ProcessBLF(t.blf, true, true);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("\nConvertOldBlf2New failed....\n"), std::string::npos) << log;
  }
}
