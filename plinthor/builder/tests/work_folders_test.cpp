#include "plinthor/builder/work_folders.h"

#include "platform/clock.h"

#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

TEST(WorkFolders, LoadMakesTheFoldersAndAnEmptyStoreUnloadDeletesThem) {
  TempProgramFolder root;
  ConsoleForced console;
  WriteBytes(root.Native("stale"), "");
  {
    ASSERT_TRUE(CreateFolder(root.Win(L"temp")));
    WriteBytes(root.Native("temp/BinFile.bin"), "left over from a crash");
    PackageWorkFolders folders(root.path());
    EXPECT_TRUE(folders.LoadedAlone());
    EXPECT_EQ(folders.TempFolder(), root.path() + L"\\temp");
    EXPECT_EQ(folders.AbsBlfTempFolder(), root.path() + L"\\AbsBlfTemp");
    EXPECT_EQ(folders.TempSplitFolder(), root.path() + L"\\TempSplit");
    EXPECT_TRUE(IsFolder(root.Win(L"AbsBlfTemp")));
    EXPECT_EQ(ReadBytes(root.Native("temp/BinFile.bin")), "");
    EXPECT_EQ(GetPackageStore().GetFilePath(), root.path() + L"\\temp\\BinFile.bin");
    ASSERT_TRUE(CreateFolder(root.Win(L"TempSplit\\x")));
    ASSERT_TRUE(CreateFolder(root.Win(L"TmpDownloadPackage")));
    folders.SetPackageFolder(root.Win(L"TmpDownloadPackage"));
  }
  for (const char* gone : {"temp", "AbsBlfTemp", "TempSplit", "TmpDownloadPackage"})
    EXPECT_FALSE(FileExists(root.Win(platform::Utf8ToWide(gone)))) << gone;
  EXPECT_TRUE(FileExists(root.Win(L"stale")));
}

// Two programs with the library loaded from one folder: the later one neither empties the
// earlier one's image store nor deletes the folders while the earlier one still runs.
TEST(WorkFolders, ASecondInstanceLeavesTheFirstOnesFoldersAlone) {
  TempProgramFolder root;
  ConsoleForced console;
  auto first = std::make_unique<PackageWorkFolders>(root.path());
  WriteBytes(root.Native("temp/BinFile.bin"), "first instance's images");
  testing::internal::CaptureStdout();
  {
    PackageWorkFolders second(root.path());
    EXPECT_FALSE(second.LoadedAlone());
    EXPECT_TRUE(second.SharedWithOthers());
    EXPECT_EQ(ReadBytes(root.Native("temp/BinFile.bin")), "first instance's images");
    // The store's release (after an FBF is copied out) keeps a shared folder as well.
    GetPackageStore().Release();
    EXPECT_EQ(ReadBytes(root.Native("temp/BinFile.bin")), "first instance's images");
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("are in use by another program; kept"), std::string::npos) << out;
  EXPECT_NE(out.find("Work folder " + root.native() + "\\temp is in use by another program; kept"), std::string::npos) << out;
  EXPECT_FALSE(first->SharedWithOthers());
  EXPECT_EQ(ReadBytes(root.Native("temp/BinFile.bin")), "first instance's images");
  EXPECT_TRUE(IsFolder(root.Win(L"AbsBlfTemp")));
  first.reset();  // the last one out cleans up
  EXPECT_FALSE(FileExists(root.Win(L"temp")));
  EXPECT_FALSE(FileExists(root.Win(L"AbsBlfTemp")));
}

// Whichever leaves first, the folders stay until the last one leaves.
TEST(WorkFolders, TheLastInstanceToLeaveDeletesTheFolders) {
  TempProgramFolder root;
  ConsoleForced console;
  auto first = std::make_unique<PackageWorkFolders>(root.path());
  auto second = std::make_unique<PackageWorkFolders>(root.path());
  EXPECT_TRUE(first->SharedWithOthers());
  EXPECT_TRUE(second->SharedWithOthers());
  EXPECT_TRUE(first->SharedWithOthers());  // a probe changes no lock
  testing::internal::CaptureStdout();
  first.reset();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(IsFolder(root.Win(L"temp")));
  EXPECT_FALSE(second->SharedWithOthers());
  second.reset();
  EXPECT_FALSE(FileExists(root.Win(L"temp")));
  EXPECT_FALSE(FileExists(root.Win(L"AbsBlfTemp")));
}

// The prepared store is one program's at a time: while it is held for a record, another
// program's preparation waits its bounded time and is refused; taken again by the holder it
// changes hands to the new record, and only that record's release frees it.
TEST(WorkFolders, ThePreparedStoreIsHeldForTheLifeOfItsRecord) {
  TempProgramFolder root;
  ConsoleForced console;
  const double scale = platform::ClockScale();
  platform::SetClockScale(1000);  // the other program's wait runs out at once
  int a = 0, b = 0, c = 0;
  {
    PackageWorkFolders first(root.path());
    PackageWorkFolders second(root.path());
    ASSERT_TRUE(first.HoldStore(&a));
    EXPECT_FALSE(second.HoldStore(&b));
    EXPECT_TRUE(first.HoldStore(&c));  // prepared again: now for record c
    first.ReleaseStore(&a);            // record a is not the holder any more
    EXPECT_FALSE(second.HoldStore(&b));
    first.ReleaseStore(&c);
    EXPECT_FALSE(first.HoldsStore());
    EXPECT_TRUE(second.HoldStore(&b));
    EXPECT_FALSE(first.HoldStore(&a));
    testing::internal::CaptureStdout();
  }
  testing::internal::GetCapturedStdout();
  platform::SetClockScale(scale);
  // A program that unloads gives the lock back with it.
  PackageWorkFolders third(root.path());
  EXPECT_TRUE(third.HoldStore(&a));
}
