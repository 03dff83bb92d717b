// Images packed into several FBF files: names and ids (digits, then letters), what each file holds
// read back by the FBF reader, trusted TIM groups kept together, one set per DDR vendor, the DDR
// vendor names and the LZMA-type images decoded by xz.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "fbf_packing.h"
#include "fbf_sets_support.h"
#include "plinthor/builder/fbf_production.h"

namespace {

// Packs lists of images into one or more FBF files and reads those files back to see what each one
// holds. Packing supplies a loaded builder, a private copy of the image list and the expected
// bytes; GenerateMuitipleFBFFiles then fills a set record and advances the caller's counter, from
// which names and ids follow. Further tests cover the step that makes one set per DDR vendor, the
// vendor names it uses, and the compression of LZMA-type images. Image contents differ by pattern
// seed, so an image in the wrong file or order is noticed.
uint32_t EraseAllWord(const std::string& fbfWithPrefix) {
  uint32_t v = 0;
  std::memcpy(&v, fbfWithPrefix.data() + 4 + 76 + 68, 4);
  return v;
}

// n images of 5000 bytes on eMMC with room for two per FBF (0x1000 + 2 x 0x2000 = 0x5000).
std::vector<BlfImg> FiveThousands(int n, std::vector<int> tims = {}) {
  // Each 5000-byte image takes 0x2000 in the file once rounded up, and 0x1000 goes to the file
  // itself, so a third image would need 0x7000.
  std::vector<BlfImg> images;
  for (int i = 0; i < n; ++i) {
    BlfImg img;
    img.id = "IMG" + std::to_string(i);
    img.file = "img" + std::to_string(i) + ".bin";
    // Image i lies at (i + 1) << 20, for example 0x00300000 for i = 2. The text has eight digits
    // as long as i + 1 is a single digit.
    img.address = "0x00" + std::to_string(i + 1) + "00000";
    // A tims list shorter than n leaves the remaining images with the default value.
    if (size_t(i) < tims.size()) img.tim = tims[size_t(i)];
    images.push_back(img);
  }
  return images;
}

const std::string kTwoPerFbf = "Max_FBF_Split_Size = 0x5000\n";

// The world must outlive the list and the calls made on it, so both are kept together. bytes[i] is
// the content written for image i, for comparison after reading back.
struct Packing {
  SetsWorld w;
  ImageList list;
  std::vector<std::string> bytes;
  explicit Packing(const std::vector<BlfImg>& images, const std::string& tail = "") {
    for (size_t i = 0; i < images.size(); ++i) {
      bytes.push_back(Pattern(5000, unsigned(i + 1)));
      w.Put(images[i].file, bytes.back());
    }
    EXPECT_TRUE(w.Load(MakeSetsBlf(images, "eMMC", kTwoPerFbf, "[Flash_Options]\nErase_All_Flash = 1\n" + tail)));
    // The packing works on copies, so whatever it does to its list leaves the descriptor's own
    // images alone. The destructor clears these copies.
    for (const CImageDescription* image : w.b->MainDescriptor.GetImages()) list.push_back(new CImageDescription(*image));
  }
  ~Packing() { ClearImageList(list); }
};

}  // namespace

// Ten digits and 26 letters give the 36 names from 0 to 35, so 36 is the first number refused. A
// file that is the only one of its set has no digit in its name and a D in its id.
TEST(FbfNames, DigitsThenLettersAndTheNtimIdsTheyStandFor) {
  struct Case {
    int32_t n;
    bool single;
    const wchar_t* file;
    const wchar_t* id;
    const wchar_t* ntimId;
  } cases[] = {
      {0, true, L"FBF_h.bin", L"DFBF", L"FBFD"},  {0, false, L"FBF0_h.bin", L"0FBF", L"FBF0"},
      {9, false, L"FBF9_h.bin", L"9FBF", L"FBF9"}, {10, false, L"FBFa_h.bin", L"aFBF", L"FBFa"},
      {35, false, L"FBFz_h.bin", L"zFBF", L"FBFz"},
  };
  for (const Case& c : cases) {
    FbfFileName name = MakeFbfFileName(L"C:\\out", L"DDR_HYNIX_512M_", c.n, c.single);
    EXPECT_EQ(name.Path, std::wstring(L"C:\\out\\DDR_HYNIX_512M_") + c.file);
    // The id is the Ntim id written backwards: aFBF reversed is FBFa.
    EXPECT_EQ(name.ImageId, c.id);
    EXPECT_EQ(std::wstring(name.ImageId.rbegin(), name.ImageId.rend()), c.ntimId);
  }
  EXPECT_NE(ThrownText([&] { MakeFbfFileName(L"C:\\out", L"", 36, false); }).find("at most 36 FBF files"),
            std::string::npos);
}

TEST(MultipleFbf, FilesNamedByTheCounterHoldTheirImages) {
  struct Case {
    int images;
    // The counter may start above 0. Starting at 9, three images need two files, FBF9 and FBFa,
    // which crosses from digits to letters.
    int32_t start;
    std::vector<const wchar_t*> files;
    std::vector<const wchar_t*> ids;
    std::vector<size_t> held;
  } cases[] = {
      {2, 0, {L"FBF_h.bin"}, {L"DFBF"}, {2}},
      {5, 0, {L"FBF0_h.bin", L"FBF1_h.bin", L"FBF2_h.bin"}, {L"0FBF", L"1FBF", L"2FBF"}, {2, 2, 1}},
      {3, 9, {L"FBF9_h.bin", L"FBFa_h.bin"}, {L"9FBF", L"aFBF"}, {2, 1}},
      {0, 0, {L"FBF_h.bin"}, {L"DFBF"}, {0}},
  };
  for (const Case& c : cases) {
    // Images and start in one number: 309 is the case of three images starting at 9.
    SCOPED_TRACE(c.images * 100 + c.start);
    Packing p(FiveThousands(c.images));
    int32_t counter = c.start;
    FbfSetRecord set;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(p.w.b->GenerateMuitipleFBFFiles(&counter, L"", true, 3, p.list, L"", set, L""));
    std::string out = testing::internal::GetCapturedStdout();
    // The counter moves on by the number of files written, even when a lone file carries no digit.
    EXPECT_EQ(counter, c.start + int32_t(c.files.size()));
    EXPECT_EQ(set.Kind, 3u);
    ASSERT_EQ(set.Files.size(), c.files.size());
    // image runs on across the files and is not reset, because the files must continue the input
    // order without a gap.
    size_t k = 0, image = 0;
    for (const FbfFileEntry& f : set.Files) {
      EXPECT_EQ(f.Path, p.w.b->HostFolder() + L"\\temp\\" + c.files[k]);
      EXPECT_EQ(f.ImageId, c.ids[k]);
      const bool last = k + 1 == c.files.size();
      // The files written during the walk are named on the console, the last one is not.
      EXPECT_EQ(out.find("strFBFname is " + W8(f.Path)) != std::string::npos, !last);
      std::map<uint32_t, std::string> held = FbfContents(p.w, f.Path, "fbf" + std::to_string(k));
      EXPECT_EQ(held.size(), c.held[k]);
      for (const auto& [address, bytes] : held) {
        // The map is sorted by address and the addresses rise with the image index, so walking it
        // visits the images in input order.
        EXPECT_EQ(address, uint32_t(image + 1) << 20);
        EXPECT_TRUE(bytes == p.bytes[image]) << image;
        ++image;
      }
      // Only the last FBF carries the erase settings.
      EXPECT_EQ(EraseAllWord(ReadBytes(p.w.Extract(f.Path, "raw" + std::to_string(k)))), last ? 1u : 0u);
      ++k;
    }
    // Proves that every image was found in some file, not just that those found were right.
    EXPECT_EQ(image, size_t(c.images));
  }
}

TEST(MultipleFbf, TrustedTimGroupsStayTogetherAndWhatCannotFitIsRefused) {
  for (bool trusted : {false, true}) {
    // With TIM values 0, 2, 2 filling in order would part the two images of TIM 2. Keeping them
    // together leaves the first file with one image although it has room for another.
    Packing p(FiveThousands(3, {0, 2, 2}));
    p.w.b->Trusted = trusted;
    int32_t counter = 0;
    FbfSetRecord set;
    ASSERT_TRUE(p.w.b->GenerateMuitipleFBFFiles(&counter, L"", false, 3, p.list, L"", set, L""));
    ASSERT_EQ(set.Files.size(), 2u);
    // Untrusted: IMG0 and IMG1, then IMG2. Trusted: IMG1 and IMG2 of TIM 2 are not parted.
    EXPECT_EQ(FbfContents(p.w, set.Files.front().Path, "a").size(), trusted ? 1u : 2u);
    EXPECT_EQ(FbfContents(p.w, set.Files.back().Path, "b").size(), trusted ? 2u : 1u);
  }
  {
    // Three images of one TIM need 0x1000 + 3 x 0x2000 = 0x7000, more than the 0x5000 of an FBF,
    // so the group can neither be parted nor placed.
    Packing p(FiveThousands(3, {2, 2, 2}));
    p.w.b->Trusted = true;
    int32_t counter = 0;
    FbfSetRecord set;
    EXPECT_EQ(ThrownText([&] { p.w.b->GenerateMuitipleFBFFiles(&counter, L"", false, 3, p.list, L"", set, L""); }),
              "Error: total size of  these images which have the same TimIncludedType larger than fbf file size");
  }
  {
    Packing p(FiveThousands(1));
    // Replaces the file after the load. At 0x5000 bytes it would fill the whole FBF, leaving
    // nothing for the 0x1000 the file itself needs.
    p.w.Put("img0.bin", Pattern(0x5000, 9));  // not split: larger than an empty FBF
    int32_t counter = 0;
    FbfSetRecord set;
    std::string why = ThrownText([&] { p.w.b->GenerateMuitipleFBFFiles(&counter, L"", false, 3, p.list, L"", set, L""); });
    EXPECT_NE(why.find("does not fit into an FBF file of 0x5000 bytes"), std::string::npos) << why;
  }
  {
    Packing p(FiveThousands(3));
    // The counter starts at the last usable number. Two images go into FBFz and the third would
    // need number 36.
    int32_t counter = 35;
    FbfSetRecord set;
    EXPECT_NE(ThrownText([&] { p.w.b->GenerateMuitipleFBFFiles(&counter, L"", false, 3, p.list, L"", set, L""); })
                  .find("at most 36 FBF files"),
              std::string::npos);
    // The file finished before the exception stays recorded in the set.
    ASSERT_EQ(set.Files.size(), 1u);
    EXPECT_EQ(set.Files.front().ImageId, L"zFBF");
  }
}

// The high byte of the id selects the vendor and the low byte the size, in steps that depend on
// the flash family: 16M on NAND, so 0x20 gives 512M, and 512M on eMMC, so 0x03 gives 1.5G. The
// decimal text 1537 equals 0x0601 and must give the same name.
TEST(DdrVendorName, NandAndEmmcForms) {
  SetsWorld w;
  struct Case {
    uint32_t family;
    const wchar_t* id;
    bool ok;
    const wchar_t* name;
  } cases[] = {
      {kFlashTypeNand, L"0x0120", true, L"DDR_SAMSUNG_512M"},   {kFlashTypeSpiNand, L"0x1008", true, L"DDR_MICRON_128M"},
      {kFlashTypeEmmc, L"0x0601", true, L"DDR_HYNIX_512M"},     {kFlashTypeEmmc, L"0x0602", true, L"DDR_HYNIX_1.0G"},
      {kFlashTypeEmmc, L"0x0603", true, L"DDR_HYNIX_1.5G"},     {kFlashTypeNand, L"0xFF04", true, L"DDR_Micron_64M"},
      {kFlashTypeNand, L"", true, L""},                         {kFlashTypeNand, L"0x6301", false, L"0x6301"},
      {kFlashTypeEmmc, L"1537", true, L"DDR_HYNIX_512M"},
  };
  for (const Case& c : cases) {
    w.b->FlashFamilyType = c.family;
    std::wstring text = c.id;
    // The text is both input and output: it is replaced by the name on success and left as it was
    // for the unknown vendor byte 0x63. Empty text counts as success and stays empty.
    EXPECT_EQ(w.b->GetDDRVendorName(text), c.ok) << W8(c.id);
    EXPECT_EQ(text, c.name);
  }
}

// BOOT shares TIM 1 with the TIM and so goes into every vendor's set, while DATA with TIM 0 stays
// out.
TEST(VendorDdrSets, OneSetPerVendorNumberedAlikeWithTheVendorsTim) {
  const std::vector<BlfImg> images = {{"TIMH", "TIM.bin", "0x0", 1}, {"BOOT", "boot.bin", "0x00100000", 1},
                                      {"DATA", "data.bin", "0x00800000", 0}};
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder);
    SetsWorld w;
    w.Put("TIM.bin", Pattern(600, 1));
    w.Put("boot.bin", Pattern(5000, 2));
    w.Put("data.bin", Pattern(5000, 3));
    // The vendor TIMs differ from TIM.bin and from each other in size and pattern, so using the
    // wrong one cannot pass.
    const std::string hynix = Pattern(700, 4), micron = Pattern(800, 5);
    w.Put("DDR_HYNIX_512M_TIM.bin", hynix);
    w.Put("DDR_MICRON_1.0G_TIM.bin", micron);
    ASSERT_TRUE(w.Load(MakeSetsBlf(images, "eMMC", "", VendorDdrSection({"0601", "1002"}))));
    ASSERT_TRUE(w.b->VendorDdr);
    const std::wstring out = folder ? w.root.Win(L"out") : L"";
    if (folder) {
      // Four earlier files: two are named like FBF output, one of them for a vendor not in this
      // run, and two are not. The .bin ending alone must not get stale.bin deleted.
      w.Put("out/stale.bin", "x");
      w.Put("out/DDR_HYNIX_512M_FBF3_h.bin", "x");
      w.Put("out/DDR_OLD_FBF_h.bin", "x");
      w.Put("out/keep.txt", "x");
    }
    ASSERT_TRUE(w.b->CreateFBFBinWithMultipleVendorDDR(out));
    // The folder is the caller's: an earlier production's FBF files go, the caller's own files stay.
    EXPECT_FALSE(folder && FileExists(w.root.Win(L"out\\DDR_HYNIX_512M_FBF3_h.bin")));
    EXPECT_FALSE(folder && FileExists(w.root.Win(L"out\\DDR_OLD_FBF_h.bin")));
    // Compared with folder because in the round without an output folder these files were never
    // made, so they must not exist then.
    EXPECT_EQ(FileExists(w.root.Win(L"out\\stale.bin")), folder);
    EXPECT_EQ(FileExists(w.root.Win(L"out\\keep.txt")), folder);
    // Numbering starts again for each vendor and ends at 0, which is why both sets hold a file
    // without a digit.
    EXPECT_EQ(w.b->FbfFileCounter, 0);
    ASSERT_EQ(w.b->FbfSets.size(), 2u);
    const std::wstring base = folder ? out : w.b->HostFolder() + L"\\temp";
    const std::wstring names[] = {L"DDR_HYNIX_512M_FBF_h.bin", L"DDR_MICRON_1.0G_FBF_h.bin"};
    const std::string* tims[] = {&hynix, &micron};
    int k = 0;
    for (const auto& set : w.b->FbfSets) {
      EXPECT_EQ(set->Kind, 1u);
      EXPECT_EQ(set->DdrVendorId, k ? L"0x1002" : L"0x0601");
      ASSERT_EQ(set->Files.size(), 1u);
      EXPECT_EQ(set->Files.front().Path, base + L"\\" + names[k]);
      EXPECT_EQ(set->Files.front().ImageId, L"DFBF");
      std::map<uint32_t, std::string> held = FbfContents(w, set->Files.front().Path, "v" + std::to_string(k));
      ASSERT_EQ(held.size(), 2u);  // the vendor's TIM and BOOT; DATA belongs to the fixed images
      // The TIM lies at flash address 0. The size check above comes first, since indexing a map
      // with a key it lacks would add an empty entry.
      EXPECT_TRUE(held[0] == *tims[k]);
      ++k;
    }
  }
  SetsWorld w;
  w.Put("TIM.bin", Pattern(600, 1));
  // 0601 and 0x601 are different texts for the same number, so the comparison has to be made on
  // the value.
  ASSERT_TRUE(w.Load(MakeSetsBlf({images[0]}, "eMMC", "", VendorDdrSection({"0601", "0x601"}))));
  EXPECT_NE(ThrownText([&] { w.b->CreateFBFBinWithMultipleVendorDDR(L""); }).find("have the same DDR id"),
            std::string::npos);
}

TEST(LzmaImages, CompressedIntoAbsBlfTempAndDecodedByXz) {
  SetsWorld w;
  // The 20000 equal bytes make sure the compressed file is smaller than the input, which the size
  // check below relies on.
  const std::string data = Pattern(3000, 1) + std::string(20000, 'z');
  ImageList list;
  // The plain RAW image stands between the two LZMA types to show that it is passed over while the
  // walk goes on.
  for (const wchar_t* type : {L"RAW_LZMA", L"RAW", L"UBIFS_LZMA"}) {
    auto* e = new CImageDescription;
    e->SetImageType(type);
    e->SetImagePath(w.Put(W8(type) + ".bin", data));
    list.push_back(e);
  }
  ASSERT_TRUE(w.b->CompressSpecLzmaImage(list));
  int k = 0;
  for (const CImageDescription* e : list) {
    if (k == 1) {
      EXPECT_EQ(e->GetImagePath(), w.root.Win(L"RAW.bin"));
    } else {
      const std::string leaf = (k ? "UBIFS_LZMA" : "RAW_LZMA") + std::string(".bin.lzma");
      EXPECT_EQ(e->GetImagePath(), w.b->AbsBlfTempFolder() + L"\\" + platform::Utf8ToWide(leaf));
      const std::string file = w.Native("AbsBlfTemp/" + leaf);
      // The size must be that of the compressed file, as the entry now points to it.
      EXPECT_EQ(e->GetImageSize(), ReadBytes(file).size());
      EXPECT_LT(e->GetImageSize(), data.size());
      // --format=lzma makes xz accept the old .lzma container and no other, so an independent
      // decoder confirms both format and content.
      ASSERT_EQ(RunTool("xz --format=lzma -dc '" + file + "' > '" + w.Native("back.bin") + "'"), 0);
      EXPECT_TRUE(ReadBytes(w.Native("back.bin")) == data);
    }
    ++k;
  }
  // An input that cannot be read makes the call return false. The type is set again so that the
  // entry counts as LZMA whatever the first pass left in it.
  list.front()->SetImagePath(w.root.Win(L"missing.bin"));
  list.front()->SetImageType(L"RAW_LZMA");
  EXPECT_FALSE(w.b->CompressSpecLzmaImage(list));
  ClearImageList(list);
}
