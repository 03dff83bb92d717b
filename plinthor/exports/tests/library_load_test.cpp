#include "host_run.h"
#include "plinthor/util/file_utils.h"

// The shared library itself, loaded by a host program from its own folder.
TEST(WorkFolders, TheSharedLibrarySetsUpAndRemovesTheFolders) {
  TempProgramFolder root;
  platform::ProcessResult r = RunHostWithLibrary(root, PLINTHOR_LOAD_HOST);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.error;
  EXPECT_NE(r.output.find("loaded: temp=1 AbsBlfTemp=1 BinFile.bin=0"), std::string::npos) << r.output;
  EXPECT_FALSE(FileExists(root.Win(L"temp")));
  EXPECT_FALSE(FileExists(root.Win(L"AbsBlfTemp")));
}
