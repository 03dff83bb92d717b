/*
 * Each test copies a sample folder into a temporary program folder, has a package builder process
 * the BLF in it, and then checks the TIM built from that BLF. The result is examined in two ways:
 * through the builder's own image lists and header counts, and by running a Python checker over
 * the written TIM.bin. Processing the BLF must come first, because it fills the image descriptors
 * that the generating and listing calls use. The refusal cases then alter those descriptors or
 * delete a file and compare the thrown text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "plinthor/builder/package_builder.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "road_fixtures.h"
#include "test_support.h"
#include "tim_checker.h"

namespace fs = std::filesystem;

namespace {

struct Prepared {
  // The order of the members matters: they are initialised as declared, so the folder exists
  // before the builder takes its path, and the builder is destroyed before the folder.
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::wstring blf;
  explicit Prepared(const std::string& name) : b(std::make_unique<CPackageBuilder>(root.path())) {
    // The tests work on a copy, so overwriting TIM.bin or deleting obm.bin leaves the shared
    // sample data as it was for the next test.
    fs::copy(fs::path(PLINTHOR_BUILDER_DATA) / name, fs::path(root.native()) / name, fs::copy_options::recursive);
    blf = root.Win(platform::Utf8ToWide(name) + L"\\" + platform::Utf8ToWide(name) + L".blf");
    // This has to be set before ProcessBLF on the next line, which runs with the flag already on.
    b->ForDownload = true;
    EXPECT_TRUE(b->ProcessBLF(blf, true, true));
  }
  std::string Native(const std::string& leaf) { return root.Native(leaf); }
};

}  // namespace

TEST(TimGeneration, TheTimOfTheBlfIsBuiltAndChecksOut) {
  Prepared p("tim1");
  CPackageBuilder& b = *p.b;
  EXPECT_TRUE(b.HasTim);
  EXPECT_EQ(b.EraseAllFlash, 2u);
  ASSERT_TRUE(b.GenerateTIMImgBin());
  EXPECT_EQ(Chain(b.TimImages[0]), (std::vector<std::wstring>{L"TIMH->OBMI", L"OBMI-><None>"}));
  // The count takes in the header image itself: TIMH and OBMI make 2.
  EXPECT_EQ(b.TimDescriptor.GetTimHeader().NumImages, 2u);
  std::string tim = p.Native("tim1/TIM.bin");
  ASSERT_TRUE(fs::exists(tim));
  std::string dump = RunPython(kTimCheckerPy, tim + " " + p.Native("check"));
  EXPECT_NE(dump.find("trusted=0 images=2 keys=0"), std::string::npos) << dump;
  EXPECT_NE(dump.find("selfhash ok"), std::string::npos) << dump;
}

// A read-only TIM beside the BLF, in a folder that can be written: it is deleted (and said so)
// and built again in its place.
TEST(TimGeneration, AReadOnlyTimBesideTheBlfIsDeletedAndBuiltAgain) {
  Prepared p("tim1");
  const std::string tim = p.Native("tim1/TIM.bin");
  // The placeholder text is no TIM at all, so the self-hash check at the end can pass only if the
  // file was really replaced.
  WriteBytes(tim, "an old TIM");
  fs::permissions(tim, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  testing::internal::CaptureStdout();
  bool built = p.b->GenerateTIMImgBin();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(built) << out;
  // The expected message is composed from the path held by the descriptor, not from the native
  // path, because the two are written differently. It is converted to UTF-8 to match the captured
  // output.
  EXPECT_NE(out.find("delete read-only file: " + platform::WideToUtf8(p.b->TimDescriptor.GetImages().front()->GetImagePath()) +
                     "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Dircetory have not written permission"), std::string::npos) << out;
  std::string dump = RunPython(kTimCheckerPy, tim + " " + p.Native("check"));
  EXPECT_NE(dump.find("selfhash ok"), std::string::npos) << dump;
}

TEST(TimGeneration, TimListsForOutsideSigning) {
  Prepared p("tim1");
  CPackageBuilder& b = *p.b;
  CTimDescriptor out;
  ASSERT_TRUE(b.PrepareTimImgList(1, out));
  EXPECT_EQ(out.GetTimHeader().NumImages, 2u);
  EXPECT_EQ(Chain(b.TimImages[0]), (std::vector<std::wstring>{L"TIMH->OBMI", L"OBMI-><None>"}));
  std::wstring path;
  EXPECT_TRUE(b.FindDTimFileByType(1, path));
  // Type 1 resolves to the front image of the main descriptor, which is the TIMH. Types 2 and 9
  // both give false, without an exception.
  EXPECT_EQ(path, b.MainDescriptor.GetImages().front()->GetImagePath());
  EXPECT_FALSE(b.FindDTimFileByType(2, path));
  EXPECT_FALSE(b.FindDTimFileByType(9, path));  // no header id for other types
  // No TIM1 header among the images: refused with the message.
  EXPECT_EQ(Thrown([&] { b.PrepareTimImgList(2, out); }), "TIMH file is not included but it is enable!\n");
  // An included image that is missing (not the TIM's own header): refused with its path.
  fs::remove(p.Native("tim1/obm.bin"));
  // The successful call above filled this list, so it is emptied to let the next call start
  // afresh.
  ClearImageList(b.TimImages[0]);
  std::string why = Thrown([&] { b.PrepareTimImgList(1, out); });
  EXPECT_NE(why.find("obm.bin is not exist but it is included in Tim"), std::string::npos) << why;
}

TEST(TimGeneration, ATimWithoutItsHeaderImageIsRefused) {
  Prepared p("tim1");
  CPackageBuilder& b = *p.b;
  // Renaming the front image is enough to make the TIM headerless: the header is looked up by its
  // id name, not by its place in the list.
  b.MainDescriptor.GetImages().front()->SetIdName(L"TIMX");
  EXPECT_EQ(Thrown([&] { b.GenerateTim(); }), "TIMH file is not included but it is enable!\n");
}

TEST(TimGeneration, TheFbfTimListsTheFbfFiles) {
  Prepared p("tim1");
  CPackageBuilder& b = *p.b;
  struct Case {
    int32_t fbfs;
    std::vector<std::wstring> chain;
    // The header's next-image id in number form, made of the ASCII codes of the name in the chain:
    // FBFD gives 46 42 46 44 and FBF0 gives 46 42 46 30.
    const wchar_t* headerNext;
    const wchar_t* firstPath;
  } cases[] = {
      {1, {L"TIMH->FBFD", L"FBFD-><None>"}, L"0x46424644", L"C:\\out\\FBF.bin"},
      {3, {L"TIMH->FBF0", L"FBF0->FBF1", L"FBF1->FBF2", L"FBF2-><None>"}, L"0x46424630", L"C:\\out\\FBF0.bin"},
  };
  // Both rows use one builder. The second must give 3 + 1 = 4 images, not 6, so the two entries of
  // the first row may not stay in the list.
  for (const Case& c : cases) {
    b.FbfFileCounter = c.fbfs;
    CTimDescriptor out;
    ASSERT_TRUE(b.PrepareFBFTimImgList(out, L"C:\\out"));
    EXPECT_EQ(out.GetTimHeader().NumImages, uint32_t(c.fbfs + 1));
    // This stops the test on a wrong size, as the lines below step to the second entry without a
    // check of their own.
    ASSERT_EQ(b.FbfImages.size(), size_t(c.fbfs + 1));
    EXPECT_EQ(b.FbfImages.front()->GetNextImageId(), c.headerNext);
    EXPECT_EQ(b.FbfImages.front()->GetImagePath(), L"C:\\out\\FBF_timheader.bin");
    EXPECT_EQ((*std::next(b.FbfImages.begin()))->GetImagePath(), c.firstPath);
    EXPECT_EQ((*std::next(b.FbfImages.begin()))->GetFlashEntryAddress(), L"0X00000000");
    EXPECT_EQ(b.FbfImages.back()->GetTimIncluded(), 0);
    // Chain by id names, header first.
    std::vector<std::wstring> chain;
    for (const CImageDescription* e : b.FbfImages) {
      std::wstring next = e->GetNextIdName();
      chain.push_back(e->GetIdName() + L"->" + next);
    }
    EXPECT_EQ(chain.size(), c.chain.size());
    EXPECT_EQ(std::vector<std::wstring>(chain.begin() + 1, chain.end()), std::vector<std::wstring>(c.chain.begin() + 1, c.chain.end()));
    EXPECT_EQ(chain.front(), c.chain.front());
  }
  // No TIMH of TIM 1: refused, not a missing entry used.
  b.MainDescriptor.GetImages().front()->SetIdName(L"TIMX");
  CTimDescriptor out;
  EXPECT_NE(Thrown([&] { b.PrepareFBFTimImgList(out, L"C:\\out"); }).find("no TIMH image"), std::string::npos);
}
