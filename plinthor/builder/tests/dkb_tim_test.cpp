// The DKB TIM: its image list per platform, its refusals, and the TIM and "Dkb.bin" it leaves in
// the image store, read back by the independent TIM decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "plinthor/builder/package_builder.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "road_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// One Road is one builder with its own image files, so a test that makes it inside its loop starts
// each row from an untouched image list. Tests that need the TIM written by the builder read it
// back through Decode.
struct Road : RoadBuilder {
  explicit Road(const RoadBlf& spec) : RoadBuilder(spec) {
    // The store is reached through GetPackageStore() and not through the builder, so entries of an
    // earlier Road could otherwise be read back here as if this one had written them.
    EmptyStore(b->TempFolder());  // as the preparation leaves it before the image steps
  }
  // The decoder's name=value lines of a store entry.
  std::map<std::string, std::string> Decode(const std::wstring& entry) {
    // The decoder works on a plain file, so the entry is copied out of the store first. The name
    // is fixed, and a second Decode overwrites the file of the first.
    std::string file = root.Native("decoded.bin");
    WriteBytes(file, StoreEntry(entry));
    return DecodeTimFile(file);
  }
};

// The DKB TIM reserves its flash block in the store: the entry is the TIM alone (nothing is left
// after the decoded TIM), and the next image begins one block after the TIM's start.
void ExpectOneBlock(Road& r, std::map<std::string, std::string>& tim) {
  // The map is taken by non-const reference because operator[] may insert: a field the decoder did
  // not print reads as an empty string and fails the comparison.
  EXPECT_EQ(tim["file.Rest"], "0x00000000");
  std::string entry = StoreEntry(r.Temp(L"DKB_ntimheader.bin"));
  // Base 16 lets stoul accept the decoder's 0x prefix. A missing field would be an empty string,
  // on which stoul throws.
  EXPECT_EQ(entry.size(), std::stoul(tim["file.Length"], nullptr, 16));
  // The TIM has to be shorter than the block, or the distance checked at the end could come from
  // the TIM's own length and would prove no reservation.
  EXPECT_LT(entry.size(), 4096u);
  SegmentTable timTable, dkbTable;
  ASSERT_TRUE(GetPackageStore().GetSegmentTable(r.Temp(L"DKB_ntimheader.bin"), timTable));
  ASSERT_TRUE(GetPackageStore().GetSegmentTable(r.Temp(L"Dkb.bin"), dkbTable));
  // With a TIM starting at 0x200, for example, Dkb.bin has to start at 0x1200, however few bytes
  // the TIM takes.
  EXPECT_EQ(dkbTable.Start1, timTable.Start1 + 4096);
}

// Only the processor and the images are set here; everything else keeps the defaults of RoadBlf.
// The order of the images is their order in the BLF.
RoadBlf OnPlatform(const char* processor, const std::vector<RoadImage>& images) {
  RoadBlf blf;
  blf.processor = processor;
  blf.images = images;
  return blf;
}

// The TIM entry is given neither a size nor a flash address, unlike the images that Boot makes.
RoadImage Tim() { return {.id = "TIMH", .path = "TIM.bin", .timIncluded = 1}; }
// An included value of 0 puts the image outside the TIM, and 1 puts it in TIM 1. The load address
// is the same for each image, so only the flash address tells them apart.
RoadImage Boot(const char* id, const char* path, int included, size_t bytes, const char* flash) {
  return {.id = id, .path = path, .timIncluded = included, .bytes = bytes, .flash = flash, .load = "0xD1000000"};
}

}  // namespace

// Only the list is made here, no TIM is written. Chain turns each entry into "id->next id", so one
// comparison covers both the order of the entries and the links between them.
TEST(DkbTim, TheListPerPlatform) {
  struct Case {
    const char* name;
    const char* processor;
    std::vector<RoadImage> images;
    std::vector<std::wstring> chain;
    const char* dkbSource;  // the image the DKB image is made from
    // Read only on platforms other than 2, so the value in the Trobin2 row has no effect.
    bool hashAlgorithmKept;
  } cases[] = {
      {"two-stage", "Zelk1822",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"), Boot("SYSI", "sys.img", 0, 5000, "0x100000")},
       {L"TIMH->DKBI", L"DKBI-><None>"}, "OBMI", false},
      {"two-stage, an OBM outside the TIM", "Zelk1822",
       {Tim(), Boot("OBMI", "obm.bin", 0, 3000, "0x40000")}, {L"TIMH->DKBI", L"DKBI-><None>"}, "OBMI", false},
      {"OBM2 before OBMI; WTMI and TZII follow", "Zelk1928",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"), Boot("OBM2", "obm2.bin", 1, 2000, "0x80000"),
        Boot("WTMI", "wtm.bin", 1, 1000, "0xC0000"), Boot("TZII", "tz.bin", 1, 900, "0x100000")},
       {L"TIMH->DKBI", L"DKBI->WTMI", L"WTMI->TZII", L"TZII-><None>"}, "OBM2", false},
      {"from platform 13 on the hash algorithm stays", "Zelk1U88",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"), Boot("WTMI", "wtm.bin", 1, 1000, "0xC0000")},
       {L"TIMH->DKBI", L"DKBI->WTMI", L"WTMI-><None>"}, "OBMI", true},
      // K keeps the next id of the OBMI it copies (the list fixes only TIM->DKBI and OBMI->WTMI).
      {"Trobin2", "Zelk688",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"), Boot("WTMI", "wtm.bin", 1, 1000, "0xC0000")},
       {L"TIMH->DKBI", L"DKBI->WTMI", L"OBMI->WTMI", L"WTMI-><None>"}, "OBMI", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r(OnPlatform(c.processor, c.images));
    CPackageBuilder& b = *r.b;
    ASSERT_TRUE(b.PrepareDKBlist(b.PlatFormType));
    // SYSI lies outside the TIM and must not appear, while an OBMI outside the TIM still becomes
    // the DKB image.
    EXPECT_EQ(Chain(b.DkbImages), c.chain);
    EXPECT_EQ(b.Settings.DkbTimPath, r.Temp(L"DKB_ntimheader.bin"));
    EXPECT_EQ(b.DkbImages.front()->GetImagePath(), b.Settings.DkbTimPath);
    // The list names the place where the DKB TIM will go before that TIM is written, hence a path
    // together with size 0.
    EXPECT_EQ(b.DkbImages.front()->GetImageSize(), 0u);
    // When the BLF has both OBMI and OBM2, the path is that of OBM2, although OBMI comes first in
    // the image list.
    EXPECT_EQ(b.Settings.DkbImagePath, r.PathOf(c.dkbSource));
    // The DKB image is the second entry in each of the chains above, directly after the TIM.
    const CImageDescription* dkb = *std::next(b.DkbImages.begin());
    // The bytes 44 4b 42 49 are the ASCII letters DKBI. The model keeps the id in lower-case hex,
    // whereas the decoder used further down prints upper case.
    EXPECT_EQ(dkb->GetImageId(), L"0x444b4249");
    // The new entry points at the boot loader's own file; only the id differs from the image it is
    // made from.
    EXPECT_EQ(dkb->GetImagePath(), r.PathOf(c.dkbSource));
    for (const CImageDescription* e : b.DkbImages) {
      EXPECT_TRUE(e->GetEnable());
      if (b.PlatFormType != 2) {
        // Untrusted: nothing is hashed.
        EXPECT_EQ(e->GetImageSizeToHashValue(), 0u) << platform::WideToUtf8(e->GetIdName());
        // Zelk1822 must have its algorithm id emptied, so empty() has to be true. Zelk1U88 keeps
        // the id, so empty() has to be false, even though its size to hash is zeroed as well.
        EXPECT_EQ(e->GetHashAlgorithmId().empty(), !c.hashAlgorithmKept);
      }
    }
    // Trobin2 lists the boot loader twice, as DKBI and as OBMI, and therefore notes its path under
    // both settings.
    if (b.PlatFormType == 2) {
      EXPECT_EQ(b.Settings.ObmImagePath, r.PathOf("OBMI"));
    }
  }
}

TEST(DkbTim, ListsThatCannotBeMadeAreRefused) {
  struct Case {
    const char* name;
    const char* processor;
    std::vector<RoadImage> images;
    // Runs after the Road has written the image files, so a row can take one away again. It is
    // nullptr where the image list alone causes the refusal.
    std::function<void(Road&)> arrange;
    // The whole text is compared, including trailing blanks and the line break, so a change of
    // wording in the builder has to be made here too.
    std::string expected;
  } cases[] = {
      {"no OBM", "Zelk1822", {Tim(), Boot("SYSI", "sys.img", 0, 500, "0x100000")}, nullptr,
       "OBMImage is NULL in prepareDKB list "},
      {"no TIMH", "Zelk1822", {Boot("OBMI", "obm.bin", 1, 300, "0x40000")}, nullptr,
       "ERROR in Prepare Rubeck2 DKBTimHeader to be download into BootRom! NO TIM in image list.\n"},
      {"a later entry's file is missing", "Zelk1928",
       {Tim(), Boot("OBMI", "obm.bin", 1, 300, "0x40000"), Boot("WTMI", "wtm.bin", 1, 100, "0xC0000")},
       [](Road& r) { fs::remove(platform::WideToUtf8(r.PathOf("WTMI"))); },
       "ERROR in Prepare Ilvar DKBlist to be download into BootRom! NO OBMI in image list or not Appoint "
       "FlasherLoadAddress in blf\n"},
      {"Trobin2 without its WTM file", "Zelk688",
       {Tim(), Boot("OBMI", "obm.bin", 1, 300, "0x40000"), Boot("WTMI", "wtm.bin", 1, 100, "0xC0000")},
       [](Road& r) { fs::remove(platform::WideToUtf8(r.PathOf("WTMI"))); },
       "ERROR in Prepare Trobin2 DKBlist to be download into BootRom! NO OBMI in image list or not Appoint "
       "FlasherLoadAddress in blf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r(OnPlatform(c.processor, c.images));
    // An empty std::function converts to false; calling it would throw bad_function_call instead
    // of the text under test.
    if (c.arrange) c.arrange(r);
    // Thrown gives an empty string when nothing is thrown, so a TIM that is made after all fails
    // the comparison as well.
    EXPECT_EQ(Thrown([&] { r.b->GenerateDKBTim(); }), c.expected);
  }
}

TEST(DkbTim, TheDkbTimAndItsImagesInTheStore) {
  struct Case {
    const char* name;
    const char* processor;
    std::vector<RoadImage> images;
    std::vector<std::pair<std::wstring, std::string>> entries;  // store entry, the image it carries
    // The ids in TIM order as the decoder prints them. 0x4F424D49, for example, is OBMI read byte
    // by byte as ASCII.
    std::vector<std::string> ids;
    // Platform 12 replaces the signature in the DKB TIM; platform 11 and Trobin2 carry on with
    // 0x4E414E08.
    const char* bootFlashSignature;
  } cases[] = {
      {"platform 12", "Zelk1822",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"), Boot("SYSI", "sys.img", 0, 500, "0x100000")},
       {{L"Dkb.bin", "obm.bin"}}, {"0x54494D48", "0x444B4249"}, "0x4E414E1E"},
      {"platform 11 keeps the BLF's signature", "Zelk1920",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000")}, {{L"Dkb.bin", "obm.bin"}},
       {"0x54494D48", "0x444B4249"}, "0x4E414E08"},
      {"Trobin2", "Zelk688",
       {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"), Boot("WTMI", "wtm.bin", 1, 1000, "0xC0000")},
       {{L"Dkb.bin", "obm.bin"}, {L"obm_h.bin", "obm.bin"}, {L"wtm_h.bin", "wtm.bin"}},
       {"0x54494D48", "0x444B4249", "0x4F424D49", "0x57544D49"}, "0x4E414E08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r(OnPlatform(c.processor, c.images));
    ASSERT_TRUE(r.b->GenerateDKBTim());
    for (const auto& [entry, image] : c.entries) {
      // Dkb.bin and obm_h.bin both carry obm.bin, so the entry's name has to be looked at before
      // the image's.
      std::string id = entry == L"Dkb.bin" ? "DKBI" : image == "obm.bin" ? "OBMI" : "WTMI";
      // A store entry is the image file with an id prefix in front. The same file therefore gives
      // two different entries on Trobin2, one starting with the prefix for DKBI and one with that
      // for OBMI.
      EXPECT_EQ(StoreEntry(r.Temp(entry)), IdPrefix(id) + ReadBytes(r.root.Native("road/" + image)))
          << platform::WideToUtf8(entry);
    }
    auto tim = r.Decode(r.Temp(L"DKB_ntimheader.bin"));
    // Seven zeros and one digit make the eight hex digits of the decoder: two ids give 0x00000002.
    // This form holds for up to nine images.
    EXPECT_EQ(tim["header.NumImages"], "0x" + std::string(7, '0') + std::to_string(c.ids.size()));
    EXPECT_EQ(tim["header.BootFlashSignature"], c.bootFlashSignature);
    for (size_t i = 0; i < c.ids.size(); ++i)
      EXPECT_EQ(tim["image" + std::to_string(i) + ".ImageID"], c.ids[i]) << i;
    ExpectOneBlock(r, tim);
    // The DKB image's entry: the boot loader's length, nothing hashed (untrusted).
    EXPECT_EQ(tim["image1.ImageSize"], "0x00000BB8");
    // The image size just checked, 0xBB8, is the 3000 bytes of obm.bin, so the id prefix in the
    // store is not counted in the TIM.
    EXPECT_EQ(tim["image1.ImageSizeToHash"], "0x00000000");
  }
}

TEST(DkbTim, TheEscapeSequenceStaysOutOfTheDkbTim) {
  RoadBlf blf;
  blf.processor = "Zelk1802";  // platform 6
  blf.images = {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000")};
  // Two packages are given so that leaving out one of them can be told from dropping the reserved
  // data altogether.
  blf.sections =
      "[Reserved_Data]\nESCAPE_SEQUENCE\nTimeout = 0x10\nEnd_ESCAPE_SEQUENCE\nCRCS\nEnabled = 1\nEnd_CRCS\n"
      "[End_Reserved_Data]\n\n";
  Road r(blf);
  // Both packages must have been read from the BLF, otherwise the single one expected in the DKB
  // TIM would say nothing about the escape sequence.
  ASSERT_EQ(r.b->MainDescriptor.GetReservedPackages().size(), 2u);
  ASSERT_TRUE(r.b->GenerateDKBTim());
  ASSERT_EQ(r.b->DkbDescriptor.GetReservedPackages().size(), 1u);
  EXPECT_EQ(r.b->DkbDescriptor.GetReservedPackages().front()->GetPackageName(), L"CRCS");
  // OPTH, count, CRCS {id, size, one word}, Term: 8 + 12 + 8 bytes.
  EXPECT_EQ(r.b->DkbDescriptor.GetTimHeader().SizeOfReserved, 28u);
  EXPECT_EQ(r.b->MainDescriptor.GetReservedPackages().size(), 2u);  // the BLF's TIM keeps it
  auto tim = r.Decode(r.Temp(L"DKB_ntimheader.bin"));
  // The descriptor lists one package but the TIM counts two, since the closing Term is counted
  // too.
  EXPECT_EQ(tim["reserved.NumPackages"], "0x00000002");
  // The bytes 43 52 43 53 are CRCS in ASCII.
  EXPECT_EQ(tim["reserved.package0.Identifier"], "0x43524353");
  ExpectOneBlock(r, tim);
}

TEST(DkbTim, TheListForSigningOutside) {
  // The two processors stand on either side of the signature rule: platform 12, which gets its own
  // value, and platform 11, which does not.
  for (const char* processor : {"Zelk1822", "Zelk1920"}) {
    SCOPED_TRACE(processor);
    RoadBlf blf;
    blf.processor = processor;
    blf.images = {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000")};
    Road r(blf);
    CTimDescriptor out;
    ASSERT_TRUE(r.b->PrepareDKBTimImgList(out));
    EXPECT_EQ(out.GetTimHeader().NumImages, 2u);
    EXPECT_EQ(Chain(out.GetImages()), (std::vector<std::wstring>{L"TIMH->DKBI", L"DKBI-><None>"}));
    EXPECT_EQ(out.GetTimHeader().BootFlashSignature, r.b->PlatFormType >= 12 ? 0x4E414E1Eu : 0x4E414E08u);
  }
  RoadBlf blf;
  blf.processor = "Zelk1822";
  // Without a boot loader there is nothing to make the DKB image from, and this way in refuses
  // with the same text as GenerateDKBTim.
  blf.images = {Tim()};
  Road r(blf);
  CTimDescriptor out;
  EXPECT_EQ(Thrown([&] { r.b->PrepareDKBTimImgList(out); }), "OBMImage is NULL in prepareDKB list ");
}

TEST(TimListsForSigningOutside, EveryTimTypeTheDkbTimAndTheFbfTim) {
  RoadBlf blf;
  blf.processor = "Zelk1822";
  blf.images = {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000")};
  // Each DTIM type is paired with the id of its own TIM entry. The numbers do not run in step:
  // type 4 belongs to TIM3 and type 6 to TIM4.
  const struct {
    uint32_t type;
    const char* header;
  } types[] = {{2, "TIM1"}, {3, "TIM2"}, {4, "TIM3"}, {6, "TIM4"}};
  for (const auto& t : types) {
    const std::string n = std::to_string(t.type);
    // Type 2 gives TIM1 at 0x200000 and IMG2 at 0x240000 with 200 bytes, so neither ids nor flash
    // addresses collide between types.
    blf.images.push_back({.id = t.header, .path = std::string(t.header) + ".bin", .timIncluded = int(t.type),
                          .flash = "0x" + n + "00000"});
    blf.images.push_back(Boot(("IMG" + n).c_str(), ("img" + n + ".bin").c_str(), int(t.type), 100 * t.type,
                              ("0x" + n + "40000").c_str()));
  }
  blf.sections = "[Reserved_Data]\nCRCS\nEnabled = 1\nEnd_CRCS\n[End_Reserved_Data]\n\n";
  Road r(blf);
  CPackageBuilder& b = *r.b;
  struct Case {
    uint32_t type;
    std::vector<std::wstring> chain;
    // Only the TIM of type 1 takes over the CRCS package of the BLF; the other types must have
    // neither packages nor a reserved size.
    bool reservedData;
  } cases[] = {
      {1, {L"TIMH->OBMI", L"OBMI-><None>"}, true},  {2, {L"TIM1->IMG2", L"IMG2-><None>"}, false},
      {3, {L"TIM2->IMG3", L"IMG3-><None>"}, false}, {4, {L"TIM3->IMG4", L"IMG4-><None>"}, false},
      {6, {L"TIM4->IMG6", L"IMG6-><None>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The rows share one builder, so the list is emptied before each type and no row depends on
    // entries left by the row before.
    ClearImageList(b.TimImages[0]);
    CTimDescriptor out;
    ASSERT_TRUE(b.PrepareTimImgList(c.type, out));
    EXPECT_EQ(Chain(out.GetImages()), c.chain);
    EXPECT_EQ(out.GetTimHeader().NumImages, 2u);
    EXPECT_EQ(out.GetReservedPackages().empty(), !c.reservedData);
    EXPECT_EQ(out.GetTimHeader().SizeOfReserved == 0, !c.reservedData);
    std::wstring path;
    // Looking the file up by type must lead to the same path as the first entry of the list just
    // made.
    ASSERT_TRUE(b.FindDTimFileByType(c.type, path));
    EXPECT_EQ(path, out.GetImages().front()->GetImagePath());
  }
  // The DKB TIM: TIM and DKB image; platform 12 gives it its own boot flash signature.
  CTimDescriptor dkb;
  ASSERT_TRUE(b.PrepareDKBTimImgList(dkb));
  EXPECT_EQ(Chain(dkb.GetImages()), (std::vector<std::wstring>{L"TIMH->DKBI", L"DKBI-><None>"}));
  EXPECT_EQ(dkb.GetTimHeader().BootFlashSignature, 0x4E414E1Eu);
  // The FBF TIM of three FBFs.
  b.FbfFileCounter = 3;
  CTimDescriptor fbf;
  ASSERT_TRUE(b.PrepareFBFTimImgList(fbf, L"C:\\out"));
  // Three FBF files and the TIM itself.
  EXPECT_EQ(fbf.GetTimHeader().NumImages, 4u);
  std::vector<std::wstring> ids;
  // The entry's own id is taken by name but the next id in raw hex, so 0x46424630 after TIMH is
  // FBF0. The value 0xFFFFFFFF ends the chain.
  for (const CImageDescription* e : fbf.GetImages()) ids.push_back(e->GetIdName() + L"->" + e->GetNextImageId());
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"TIMH->0x46424630", L"FBF0->0x46424631", L"FBF1->0x46424632",
                                            L"FBF2->0xFFFFFFFF"}));
}

TEST(DkbTim, ATrustedBlfNamesTheSignedDkbTimAndKeepsTheHashes) {
  // One processor with the two-stage list and one with the Trobin2 list, because the two treat the
  // hash settings differently.
  for (const char* processor : {"Zelk1822", "Zelk688"}) {
    SCOPED_TRACE(processor);
    Road r(OnPlatform(processor, {Tim(), Boot("OBMI", "obm.bin", 1, 3000, "0x40000"),
                                  Boot("WTMI", "wtm.bin", 1, 1000, "0xC0000")}));
    CPackageBuilder& b = *r.b;
    b.Trusted = true;  // as a trusted BLF sets it
    ASSERT_TRUE(b.PrepareDKBlist(b.PlatFormType));
    // The signed TIM goes to DKB_timheader.bin, the untrusted one to DKB_ntimheader.bin.
    EXPECT_EQ(b.Settings.DkbTimPath, r.Temp(L"DKB_timheader.bin"));
    // Nothing is zeroed: Trobin2 hashes its TIM entry whole (its WTM entry never), the two-stage
    // list keeps the BLF's settings.
    const CImageDescription* tim = b.DkbImages.front();
    EXPECT_EQ(tim->GetHashAlgorithmId(), L"SHA-256");
    if (b.PlatFormType == 2) {
      EXPECT_EQ(tim->GetImageSizeToHashValue(), 0xFFFFFFFFu);
    } else {
      // The DKB entry is made from the OBMI, so its size to hash is compared with that image's and
      // the TIM entry's with the BLF's TIMH.
      for (const CImageDescription* e : b.DkbImages)
        EXPECT_EQ(e->GetImageSizeToHashValue(), r.Image(e == tim ? "TIMH" : "OBMI")->GetImageSizeToHashValue());
      EXPECT_FALSE((*std::next(b.DkbImages.begin()))->GetHashAlgorithmId().empty());
    }
  }
}
