#include <sys/stat.h>

#include "platform/process.h"
#include "plinthor/util/file_utils.h"
#include "test_support.h"

// The shared library itself, loaded by a host program from its own folder.
TEST(WorkFolders, TheSharedLibrarySetsUpAndRemovesTheFolders) {
  TempProgramFolder root;
  std::string host = root.Native("host");
  ASSERT_TRUE(platform::CopyFileTo(CString(platform::Utf8ToWide(PLINTHOR_LOAD_HOST).c_str()),
                                   CString(platform::Utf8ToWide(host).c_str())));
  chmod(host.c_str(), 0755);
  ASSERT_TRUE(platform::CopyFileTo(CString(platform::Utf8ToWide(PLINTHOR_SHARED_LIB).c_str()),
                                   CString(root.Win(L"libPlinthor.so").c_str())));
  platform::ProcessOptions options;
  options.timeoutMs = 20000;
  platform::ProcessResult r = platform::RunProcess({host, root.Native("libPlinthor.so")}, options);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.error;
  EXPECT_NE(r.output.find("loaded: temp=1 AbsBlfTemp=1 BinFile.bin=0"), std::string::npos) << r.output;
  EXPECT_FALSE(FileExists(root.Win(L"temp")));
  EXPECT_FALSE(FileExists(root.Win(L"AbsBlfTemp")));
}
