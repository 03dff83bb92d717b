// Web/OTA upgrade packages: the split by size, "fbf.bin" with whole-image patches (applied by
// Debian's bspatch once the old-size field is gone) and with fragment patches (applied in place
// by the Python raw applier), the entry and size limits, and one-image packages that take
// nothing from an earlier BLF.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fbf_production_support.h"
#include "patch_tools.h"
#include "plinthor/builder/fbf_unit.h"
#include "plinthor/fbf/image_convert.h"
#include "plinthor/tim/bsdiff_patch.h"

namespace {

using namespace fbftest;

// Callers compare the result with 0 alone, which means that the shell ran and the command
// succeeded; other values depend on the platform.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// A BLF of upgradable images (TIM and OBM disabled) in pack/, on the platform of `processor`.
std::string OtaBlf(const std::vector<Image>& images, const std::string& processor = "Zelk1822",
                   const std::string& extra = "", int eraseAll = 0) {
  Blf blf;
  blf.images = images;
  blf.eraseAll = eraseAll;
  std::string text = BlfText(blf);
  // A text that is not found is skipped without a word, so the replacements below rely on BlfText
  // writing exactly these lines.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace("Processor_Type = Zelk1822", "Processor_Type = " + processor);
  // The extra settings go in after the NAND id line and must end with a newline themselves, or the
  // following key would be joined to them.
  replace("Flash_NandID = 0x2C\n", "Flash_NandID = 0x2C\n" + extra);
  return text;
}

// The sizes belong to img0.bin, img1.bin and so on, which start at index 2 of the result. The two
// entries before them stay in the list, disabled.
std::vector<Image> Upgradable(const std::vector<size_t>& sizes) {
  std::vector<Image> images = NandImages(sizes);
  images[0].enable = images[1].enable = 0;
  return images;
}

// A program folder with a BLF, its new images in pack/ and old ones in old/, and a builder.
struct Ota {
  // The folder is declared first so that it outlives the builder, which is created with its path.
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::string log;

  Ota() {
    fs::create_directories(root.Native("pack"));
    fs::create_directories(root.Native("old"));
    b = std::make_unique<CPackageBuilder>(root.path());
  }
  ~Ota() {
    // The builder goes first, then the package store that all tests in the process share is reset,
    // so nothing passes to the next test. Both happen while the root folder still exists, since
    // members are destroyed after this body.
    b.reset();
    GetPackageStore().Reset();
  }
  // An empty old text still creates a file of length 0, so the old image exists even where no
  // patch is wanted.
  void Image(const std::string& name, const std::string& oldBytes, const std::string& newBytes) {
    WriteBytes(root.Native("old/" + name), oldBytes);
    WriteBytes(root.Native("pack/" + name), newBytes);
  }
  void Blf(const std::string& text) { WriteBytes(root.Native("pack/pack.blf"), text); }
  std::wstring BlfPath() { return root.Win(L"pack\\pack.blf"); }

  // The call's console output into `log`, also when it throws.
  bool Captured(const std::function<bool()>& call) {
    // On a throw the exception's text is added after the captured output, so a failure message
    // that prints the log shows both. The rethrow leaves it to the test to decide whether the
    // exception was expected.
    testing::internal::CaptureStdout();
    try {
      bool ok = call();
      log = testing::internal::GetCapturedStdout();
      return ok;
    } catch (const CPlinthorexception& e) {
      log = testing::internal::GetCapturedStdout() + platform::WideToUtf8(e.GetText());
      throw;
    }
  }
  // Passing false for the folders hands over null for both, which makes the call pack the images
  // whole instead of as patches.
  bool Whole(const wchar_t* split = L"", bool folders = true) {
    std::wstring o = root.Win(L"old"), n = root.Win(L"pack");
    return Captured([&] {
      return b->DoFBFMakefileforWebUpgrade(BlfPath().c_str(), split, folders ? o.c_str() : nullptr,
                                           folders ? n.c_str() : nullptr);
    });
  }
  // An empty path stands for the BLF; any other path is a single image, and the address is then
  // where it goes. With sameFolders the old images are read from pack/ too, so there is no
  // difference to patch.
  bool Fragments(int32_t fragment, uint32_t address = 0xFFFFFFFFu, const std::wstring& path = L"",
                 bool window = true, bool sameFolders = false) {
    std::wstring o = root.Win(sameFolders ? L"pack" : L"old"), n = root.Win(L"pack");
    return Captured([&] {
      return b->DoBSDiffFBFMakefileforWebUpgrade(path.empty() ? BlfPath().c_str() : path.c_str(), L"", o.c_str(),
                                                 n.c_str(), fragment, address, window);
    });
  }

  struct Entry {
    std::string file;  // extracted bytes
    uint32_t address = 0, origin = 0, erase = 0;
  };
  // fbf.bin read by the FBF reader: the devices' lines and the entries.
  std::vector<Entry> Read(std::vector<std::string>* header = nullptr, bool single = false) {
    std::string dir = root.Native("read");
    // The folder is emptied first, so entries extracted by an earlier read cannot be taken for
    // those of this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    int status = -1;
    std::string listing = RunPython(ReadBytes(kFbfReader), root.Native("fbf.bin") + " " + dir + " --ota" + (single ? " --single" : ""), &status);
    EXPECT_EQ(status, 0) << listing;
    std::vector<Entry> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      // Lines that begin with "ota " describe a device header and are handed out only on request.
      // The others each describe one extracted entry.
      if (line.rfind("ota ", 0) == 0) {
        if (header) header->push_back(line);
        continue;
      }
      std::istringstream f(line);
      std::string file, sum, computed, origin, erase;
      f >> file >> sum >> computed >> origin >> erase;
      EXPECT_EQ(sum, computed) << file;
      // The address is taken from the end of the file name: the last "_0x" is searched for, so one
      // in the folder's path does no harm, and stoul stops at the first character that is not a
      // hex digit. The offsets 7 and 6 below skip "origin=" and "erase=".
      size_t at = file.rfind("_0x");
      out.push_back({file, uint32_t(std::stoul(file.substr(at + 3), nullptr, 16)),
                     uint32_t(std::stoul(origin.substr(7), nullptr, 16)),
                     uint32_t(std::stoul(erase.substr(6), nullptr, 16))});
    }
    return out;
  }
  // The extracted entry cut to the length of `source` (the FBF pads to words), compared with it.
  std::string Trimmed(const Entry& e, const std::string& source) {
    std::string bytes = ReadBytes(e.file), expected = ReadBytes(source);
    // This must come before the resize, which would fill an entry that is too short with zero
    // bytes and hide the loss if the source ended in zeros.
    EXPECT_GE(bytes.size(), expected.size());
    bytes.resize(expected.size());
    WriteBytes(e.file + ".cut", bytes);
    EXPECT_EQ(Shell("cmp -s " + e.file + ".cut " + source), 0) << source;
    return e.file + ".cut";
  }
};

// ---- Splitting by size ----

struct SplitCase {
  const char* name;
  uint32_t erase;
  // The expected erase sizes of the three parts, in order.
  std::vector<std::string> eraseTexts;
};

TEST(OtaSplit, ImagesAreCutInPartsWithTheirAddressesAndEraseSizes) {
  // The 20 MiB image is cut at 8 MiB into 8, 8 and 4. With an erase size of 0x1800000, which is 24
  // MiB, the first two parts take 8 MiB each and the last gets the remaining 8, more than its own
  // data. With no erase size the last part has 0.
  const SplitCase cases[] = {
      {"no erase size", 0, {"0x00800000", "0x00800000", "0x00000000"}},
      {"erase size 0x1800000", 0x1800000, {"0x00800000", "0x00800000", "0x00800000"}},
  };
  const std::string big = Pattern(20 << 20, 3), exact = Pattern(8 << 20, 4);
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempProgramFolder root;
    ConsoleForced console;
    CPackageBuilder b(root.path());
    // The parts are written to temp with their number in front of the file name, as in 1_big.bin.
    fs::create_directories(root.Native("temp"));
    WriteBytes(root.Native("big.bin"), big);
    WriteBytes(root.Native("exact.bin"), exact);
    // The new image is returned so that the caller can still set an erase size on it; the list
    // holds the same pointer.
    auto add = [&](const wchar_t* file, bool enable, const wchar_t* at) {
      auto* i = new CImageDescription();
      i->SetIdName(L"IMG1");
      i->SetImagePath(root.Win(file));
      i->SetEnable(enable);
      i->SetBlfFlashEntryAddress(at);
      i->SetFlashEntryAddress(at);
      b.MainDescriptor.GetImages().push_back(i);
      return i;
    };
    add(L"exact.bin", false, L"0x00000000");  // disabled: gone
    // The address needs more than 32 bits on purpose. The parts must go on at 0x0100800000 and
    // 0x0101000000 without a wrap, and with all ten digits kept.
    add(L"big.bin", true, L"0x0100000000")->SetEraseSize(c.erase);
    add(L"exact.bin", true, L"0x00040000");  // exactly the size: kept whole
    ASSERT_TRUE(b.SplitImagesBySize(0x800000));
    std::vector<std::wstring> paths, addresses, erases;
    std::string joined;
    for (CImageDescription* i : b.MainDescriptor.GetImages()) {
      paths.push_back(i->GetImagePath());
      addresses.push_back(i->GetFlashEntryAddress());
      erases.push_back(i->GetEraseSizeText());
      // Only the first three images are parts of big.bin; the fourth is the uncut one and has no
      // file in temp.
      if (paths.size() <= 3) joined += ReadBytes(root.Native("temp/" + std::to_string(paths.size()) + "_big.bin"));
    }
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], root.Win(L"temp\\1_big.bin"));
    EXPECT_EQ(paths[2], root.Win(L"temp\\3_big.bin"));
    EXPECT_EQ(paths[3], root.Win(L"exact.bin"));
    EXPECT_EQ(addresses, (std::vector<std::wstring>{L"0x0100000000", L"0x0100800000", L"0x0101000000", L"0x00040000"}));
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(platform::WideToUtf8(erases[k]), c.eraseTexts[k]);
    // The texts are compared inside EXPECT_TRUE so that a mismatch does not print 20 MiB of data.
    EXPECT_TRUE(joined == big) << "the parts joined are not the image";
  }
}

TEST(OtaSplit, RefusedSplitsLeaveTheListUnchanged) {
  struct Case {
    const char* name;
    uint32_t size;
    // This also decides whether gone.bin is enabled. In the first row it is disabled, so the split
    // size alone can be the reason for the refusal.
    bool missing;
    const char* logged;
  } cases[] = {
      {"split size 0", 0, false, "the OTA image split size is 0"},
      {"missing image", 16, true, "Error: Can't open  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProgramFolder root;
    ConsoleForced console;
    CPackageBuilder b(root.path());
    fs::create_directories(root.Native("temp"));
    WriteBytes(root.Native("a.bin"), Pattern(100, 1));
    // a.bin comes first and could be cut: 100 bytes at 16 make 7 parts. The failure on the second
    // image must therefore undo or hold back what was done for the first.
    for (const wchar_t* file : {L"a.bin", L"gone.bin"}) {
      auto* i = new CImageDescription();
      i->SetImagePath(root.Win(file));
      i->SetEnable(c.missing || file == std::wstring(L"a.bin"));
      i->SetBlfFlashEntryAddress(L"0x0");
      b.MainDescriptor.GetImages().push_back(i);
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(b.SplitImagesBySize(c.size));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(b.MainDescriptor.GetImages().size(), 2u);
    EXPECT_EQ(b.MainDescriptor.GetImages().front()->GetImagePath(), root.Win(L"a.bin"));
  }
}

// ---- fbf.bin with whole-image patches ----

TEST(WebOtaFbf, EveryPatchInFbfBinRebuildsItsNewImageThroughBspatch) {
  Ota ota;
  ota.Blf(OtaBlf(Upgradable({30000, 5000})));
  // The second image shrinks from 6000 to 5000 bytes, so patches are tested for a new image
  // shorter than the old one too.
  const std::string old0 = Pattern(30000, 9), old1 = Pattern(6000, 10);
  std::string new0 = old0, new1 = old1.substr(0, 5000);
  // Thirty single bytes are changed, spread over the whole image, while its length stays the same.
  for (size_t k = 100; k < new0.size(); k += 997) new0[k] = char(new0[k] + 1);
  ota.Image("img0.bin", old0, new0);
  ota.Image("img1.bin", old1, new1);
  std::string thrown = ThrownText([&] { EXPECT_TRUE(ota.Whole()); });
  ASSERT_EQ(thrown, "") << ota.log;
  std::vector<Ota::Entry> entries = ota.Read();
  ASSERT_EQ(entries.size(), 2u);
  for (const Ota::Entry& e : entries) {
    // The entries are told apart by address, not by their order in the package.
    std::string name = e.address == 0x100000 ? "img0.bin" : "img1.bin";
    SCOPED_TRACE(name);
    std::string patch = ota.Trimmed(e, ota.root.Native("pack/patchfolder/" + name));
    // The header fix: bytes 32-39 (the old size) out, and the patch is bsdiff's own.
    std::string bytes = ReadBytes(patch);
    // A standard bsdiff header is 32 bytes long. Taking out the next eight bytes joins it directly
    // to the compressed blocks, where bspatch expects them.
    WriteBytes(patch + ".std", bytes.substr(0, 32) + bytes.substr(40));
    ASSERT_EQ(Shell("bspatch " + ota.root.Native("old/" + name) + " " + patch + ".out " + patch + ".std"), 0);
    EXPECT_EQ(Shell("cmp -s " + patch + ".out " + ota.root.Native("pack/" + name)), 0);
  }
  EXPECT_FALSE(fs::exists(ota.root.Native("temp"))) << "the temp folder goes with the store";
}

TEST(WebOtaFbf, WithoutFoldersTheImagesGoWholeAndOneIdKeepsItsFirstEntry) {
  Ota ota;
  std::vector<Image> images = Upgradable({3000, 4000});
  // This image shares the id of img0.bin but has an address of its own, so it tests what becomes
  // of a duplicate.
  images.push_back({"I000", "img2.bin", "0x00700000", 0, 2000});  // the same ID again
  ota.Blf(OtaBlf(images));
  ota.Image("img0.bin", "", Pattern(3000, 1));
  ota.Image("img1.bin", "", Pattern(4000, 2));
  ota.Image("img2.bin", "", Pattern(2000, 3));
  ASSERT_TRUE(ota.Whole(L"", false)) << ota.log;
  EXPECT_FALSE(fs::exists(ota.root.Native("pack/patchfolder")));
  std::vector<Ota::Entry> entries = ota.Read();
  ASSERT_EQ(entries.size(), 2u);
  for (const Ota::Entry& e : entries) {
    std::string name = e.address == 0x100000 ? "img0.bin" : "img1.bin";
    ota.Trimmed(e, ota.root.Native("pack/" + name));
    // Only two entries result from three images. The one at 0x100000 has the bytes of img0.bin and
    // takes the address of the duplicate, 0x700000, as its origin; an entry without a duplicate
    // has 0xFFFFFFFF.
    EXPECT_EQ(e.origin, e.address == 0x100000 ? 0x700000u : 0xFFFFFFFFu) << name;
  }
}

TEST(WebOtaFbf, RefusalsAndLimitsCarryTheirTexts) {
  struct Case {
    const char* name;
    // Each row fills a new folder through this function, so no file or setting passes from one row
    // to the next.
    std::function<void(Ota&)> setUp;
    const wchar_t* split;
    const char* thrown;  // or empty: false with the logged text
    const char* logged;
  } cases[] = {
      {"TIM enabled",
       [](Ota& o) {
         std::vector<Image> images = Upgradable({100});
         images[0].enable = 1;
         images[0].size = 100;
         o.Blf(OtaBlf(images));
         o.Image("TIM.bin", "", Pattern(100, 1));
         o.Image("img0.bin", Pattern(100, 2), Pattern(100, 3));
       },
       L"",
       "TIM,OBM and ReliableData can't be upgrate through OTA,please disable these images in blf.", ""},
      {"old image missing",
       [](Ota& o) {
         o.Blf(OtaBlf(Upgradable({100})));
         WriteBytes(o.root.Native("pack/img0.bin"), Pattern(100, 3));
       },
       L"", "pack\\img0.bin or ", ""},
      {"31 parts after the split",
       [](Ota& o) {
         // 31 * 4096 bytes cut at 0x1000 make exactly 31 parts with no remainder.
         o.Blf(OtaBlf(Upgradable({31 * 4096}), "Zelk1202"));
         o.Image("img0.bin", Pattern(31 * 4096, 2), Pattern(31 * 4096, 3));
       },
       L"0x1000", "", "\n\nError:Splite size is too small or total images size is too large.\n\n"},
      {"split size 0",
       [](Ota& o) {
         o.Blf(OtaBlf(Upgradable({100}), "Zelk1802"));
         o.Image("img0.bin", Pattern(100, 2), Pattern(100, 3));
       },
       L"0", "", "the OTA image split size is 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ota ota;
    c.setUp(ota);
    // It starts as true, so the false expected below can come only from the call.
    bool result = true;
    std::string thrown = ThrownText([&] { result = ota.Whole(c.split); });
    if (*c.thrown) {
      EXPECT_NE(thrown.find(c.thrown), std::string::npos) << thrown;
    } else {
      EXPECT_EQ(thrown, "");
      EXPECT_FALSE(result);
      EXPECT_NE(ota.log.find(c.logged), std::string::npos) << ota.log;
    }
    // Checked for both kinds of refusal: neither a throw nor a false result may leave a package
    // behind.
    EXPECT_FALSE(fs::exists(ota.root.Native("fbf.bin")));
  }
}

TEST(WebOtaFbf, APackageOfExactlyTheSizeLimitStaysAndOneByteMoreIsDeleted) {
  // The size is measured in the first round and used by the next two, so it has to live outside
  // the loop. The rounds rely on the limit's value having no effect on the size of the package.
  size_t size = 0;
  for (int round = 0; round < 3; ++round) {
    Ota ota;
    std::string limit = round == 0 ? "0x7FFFFFFF" : std::to_string(round == 1 ? size : size - 1);
    ota.Blf(OtaBlf(Upgradable({5000}), "Zelk1822", "Max_OTA_Image_Size = " + limit + "\n"));
    ota.Image("img0.bin", "", Pattern(5000, 1));
    bool ok = ota.Whole(L"", false);
    if (round == 0) {
      // The test must stop here on a failure: with the size still 0, the limit of the last round
      // would wrap round to a huge number.
      ASSERT_TRUE(ok) << ota.log;
      size = fs::file_size(ota.root.Native("fbf.bin"));
      continue;
    }
    SCOPED_TRACE(limit);
    // Round 1 sets the limit to the measured size and must succeed; round 2 sets it one byte
    // lower, and the finished file must be gone again.
    EXPECT_EQ(ok, round == 1) << ota.log;
    EXPECT_EQ(fs::exists(ota.root.Native("fbf.bin")), round == 1);
    if (round == 2) {
      EXPECT_NE(ota.log.find("OTA image size is too larger and Max_OTA_Image_Size is 0x"), std::string::npos)
          << ota.log;
    }
  }
}

// ---- fbf.bin with fragment patches ----

// The fragments' entries of fbf.bin, cut to their patch files and applied in place.
void ExpectFragmentsRebuild(Ota& ota, std::vector<Ota::Entry> entries, const std::string& name, uint32_t base,
                            uint32_t fragment) {
  // The FBF lists its entries last image first.
  std::sort(entries.begin(), entries.end(), [](const Ota::Entry& a, const Ota::Entry& b) { return a.address < b.address; });
  // The patches are gathered here under the names p_<fragment>_<choice>, which is how the Python
  // applier is given them.
  std::string dir = ota.root.Native("frag");
  fs::create_directories(dir);
  std::string choices;
  int k = 0;
  for (const Ota::Entry& e : entries) {
    if (e.address < base) continue;
    ++k;
    // Fragments are numbered from 1 and must follow each other without a gap: with base 0x100000
    // and fragment 4096, the third lies at 0x102000.
    EXPECT_EQ(e.address, base + uint32_t(k - 1) * fragment);
    // The origin names the old fragment that the patch starts from, counted from 1, and an origin
    // of 0 gives the choice 0. For example, with base 0x100000 and fragment 4096, an origin of
    // 0x102000 is 0x2000 / 4096 + 1 = 3.
    int choice = e.origin == 0 ? 0 : int((e.origin - base) / fragment) + 1;
    choices += (k > 1 ? "," : "") + std::to_string(choice);
    // The patch file's name holds both numbers, so a wrong origin in the package leads to a file
    // that is missing or has other bytes.
    std::string file = ota.root.Native("pack/patchfolder/" + name) + "_" + std::to_string(k) + "_" + std::to_string(choice);
    std::string cut = ota.Trimmed(e, file);
    // The entry erases the fragment, or the whole patch where it is the longer.
    EXPECT_EQ(e.erase, std::max<uint32_t>(fragment, uint32_t(fs::file_size(file))));
    fs::copy_file(cut, dir + "/p_" + std::to_string(k) + "_" + std::to_string(choice));
  }
  // The applier gets the prefix of the patches, the old and the new image, the fragment size and
  // the choices in fragment order, such as "1,3,0". Its "ok" is the proof that applying them in
  // place gives the new image.
  std::string out = RunPython(kPatchPy, "fragments " + dir + "/p " + ota.root.Native("old/" + name) + " " +
                                            ota.root.Native("pack/" + name) + " " + std::to_string(fragment) + " " +
                                            choices);
  EXPECT_EQ(out, "ok\n") << choices;
}

TEST(DifferentialFbf, EveryFragmentOfFbfBinRebuildsTheNewImageInPlace) {
  for (bool window : {true, false}) {
    SCOPED_TRACE(window ? "window" : "full");
    Ota ota;
    ota.Blf(OtaBlf(Upgradable({40000})));
    // The length has to be a multiple of 4: the checksum loop below reads four bytes at a time,
    // and an old image not made of whole words is refused.
    const std::string old = Pattern(36000, 5);
    // Fragments moved and edited, and a longer image.
    std::string fresh = old.substr(8192) + old.substr(0, 8192) + Pattern(4000, 6);
    for (size_t k = 50; k < fresh.size(); k += 1500) fresh[k] = char(fresh[k] ^ 0x5A);
    ota.Image("img0.bin", old, fresh);
    ASSERT_TRUE(ota.Fragments(4096, 0xFFFFFFFFu, L"", window)) << ota.log;
    std::vector<std::string> header;
    std::vector<Ota::Entry> entries = ota.Read(&header);
    // The new image has 36000 + 4000 = 40000 bytes, which is nine full fragments of 4096 and a
    // shorter tenth.
    ASSERT_EQ(entries.size(), 10u);
    uint32_t sum = 0;
    // The expected checksum is worked out here independently, as the XOR of the old image's 32-bit
    // little-endian words.
    for (size_t k = 0; k < old.size(); k += 4)
      sum ^= uint32_t(uint8_t(old[k])) | uint32_t(uint8_t(old[k + 1])) << 8 | uint32_t(uint8_t(old[k + 2])) << 16 |
             uint32_t(uint8_t(old[k + 3])) << 24;
    char expected[64];
    std::snprintf(expected, sizeof expected, " oldchecksum=0x%x oldsize=%zu", sum, old.size());
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0], "ota 0 eraseall=0 resetbbt=1 nandid=0x2c production=0" + std::string(expected));
    ExpectFragmentsRebuild(ota, entries, "img0.bin", 0x100000, 4096);
  }
}

// Equal folders make one entry per image, unpatched. 181 entries are refused by the count; an FBF
// device header holds no more than 30 entries, so 31 fail when the headers are built.
TEST(DifferentialFbf, EntryLimits) {
  for (size_t count : {size_t(31), size_t(181)}) {
    SCOPED_TRACE(count);
    Ota ota;
    std::vector<Image> images = Upgradable(std::vector<size_t>(count, 64));
    ota.Blf(OtaBlf(images));
    // Only pack/ is filled, since the call below takes the old and the new images from the same
    // folder.
    for (size_t k = 0; k < count; ++k) WriteBytes(ota.root.Native("pack/img" + std::to_string(k) + ".bin"), Pattern(64, unsigned(k)));
    EXPECT_FALSE(ota.Fragments(64, 0xFFFFFFFFu, L"", true, true));
    EXPECT_NE(ota.log.find(count == 181 ? "\n\nError:Splite size is too small or total images size is too large.\n\n"
                                        : "createVirtualFBF failed.\n"),
              std::string::npos)
        << ota.log;
    EXPECT_FALSE(fs::exists(ota.root.Native("fbf.bin")));
  }
}

TEST(DifferentialFbf, RefusedPatchesThrowTheirText) {
  struct Case {
    const char* name;
    // The new image has 4096 bytes in each row, so only the old size and the fragment size matter.
    // 4097 is one byte more than 1024 words, and 4096 / 4 gives 1024 fragments, one above the
    // limit.
    size_t oldSize;
    int32_t fragment;
    size_t newSize;
  } cases[] = {
      {"old image not of whole words", 4097, 1024, 4096},
      {"fragment size 0", 4096, 0, 4096},
      {"more than 1023 fragments", 4096, 4, 1024 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ota ota;
    ota.Blf(OtaBlf(Upgradable({c.newSize})));
    ota.Image("img0.bin", Pattern(c.oldSize, 1), Pattern(c.newSize, 2));
    std::string thrown = ThrownText([&] { ota.Fragments(c.fragment); });
    EXPECT_EQ(thrown, "bsdiffpatch fail for Differential Upgrading.\n");
  }
}

// A download BLF with Erase_All_Flash and a production mode, then a one-image package: its
// device header holds the defaults, and the FBF unit and YAFFS padding are back afterwards.
TEST(DifferentialFbf, AOneImagePackageInheritsNothingFromAnEarlierBlf) {
  Ota ota;
  ota.Blf(OtaBlf(Upgradable({100}), "Zelk1822", "", 1));
  {
    std::string text = ReadBytes(ota.root.Native("pack/pack.blf"));
    // 18 is the length of the text searched for. If the key were not in the file, replace would
    // throw, so the test cannot go on with the mode unchanged.
    text.replace(text.find("ProductionMode = 0"), 18, "ProductionMode = 2");
    WriteBytes(ota.root.Native("pack/pack.blf"), text);
  }
  WriteBytes(ota.root.Native("pack/img0.bin"), Pattern(100, 1));
  ota.b->ForDownload = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ota.b->ProcessBLF(ota.BlfPath(), true, true));
  testing::internal::GetCapturedStdout();
  // This makes sure that the earlier BLF really left its setting in the builder; without it the
  // zeros expected below would prove nothing.
  ASSERT_EQ(ota.b->Settings.EraseAllFlash, 1);
  // Both are read after the BLF was processed, so the one-image call has to restore the values in
  // force at that point, not some default.
  const uint32_t unit = FbfUnitSize(), padding = GetYaffsPaddingUnit();

  const std::string old = Pattern(10000, 7);
  std::string fresh = old;
  // A single byte differs, in the second fragment, which covers bytes 4096 to 8191.
  fresh[5000] = char(fresh[5000] + 1);
  ota.Image("app.bin", old, fresh);
  ASSERT_TRUE(ota.Fragments(4096, 0x200000, ota.root.Win(L"pack\\app.bin"))) << ota.log;
  EXPECT_EQ(FbfUnitSize(), unit);
  EXPECT_EQ(GetYaffsPaddingUnit(), padding);
  std::vector<std::string> header;
  std::vector<Ota::Entry> entries = ota.Read(&header, true);
  ASSERT_FALSE(header.empty());
  char expected[96];
  // The fields differ from those of a package made from a BLF, where resetbbt is 1 and nandid is
  // 0x2c. Only the old image's checksum and size are filled in.
  std::snprintf(expected, sizeof expected, "ota 0 eraseall=0 resetbbt=0 nandid=0x0 production=0 oldchecksum=0x%x oldsize=10000",
                XorWords(reinterpret_cast<const uint8_t*>(old.data()), old.size()));
  EXPECT_EQ(header[0], expected);
  // 10000 bytes make two full fragments of 4096 and a third of 1808, and the unchanged fragments
  // get an entry as well.
  ASSERT_EQ(entries.size(), 3u);
  ExpectFragmentsRebuild(ota, entries, "app.bin", 0x200000, 4096);
}

}  // namespace
