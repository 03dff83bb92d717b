#include <set>
#include <sstream>

#include "host_run.h"
#include "plinthor/util/file_utils.h"

namespace {

const std::set<std::string> kExports = {
    "MallocInstanceParams", "FreeInstanceParams", "SetMode", "ReadBLF", "DownloadWithPackage",
    "PrepareDownloadWithFBF", "PrepareUpload", "SetEraseFlashStatus", "GetEraseFlashStatus", "MakeDownloadPackage",
    "MakeDownloadPackageWithAllExistImages", "FBFMake", "NTimBuilder", "DoFBFMakeforSplitImage",
    "DoFBFMakeforBSDiffSplitImage", "RNDBuilder", "RNDParser", "GenerateTimNoDSandTimHashFiles",
    "GenerateDKBTimNoDSandTimHashFiles", "GenerateFBFTimNoDSandTimHashFiles", "BuildTimWithTimNoDSandSignedFile",
    "GenerateDtimPublicKeyCompFile", "PrepareJtagImages"};

}  // namespace

// The dynamic symbol table as binutils reads it: exactly the 23 exports, as plain C names.
TEST(ExportBinding, TheExportsAreTheOnlyVisibleSymbols) {
  platform::ProcessResult r = platform::RunProcess({"nm", "-D", "--defined-only", PLINTHOR_SHARED_LIB});
  ASSERT_EQ(r.exitCode, 0) << r.error;
  std::set<std::string> names;
  std::istringstream lines(r.output);
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    EXPECT_EQ(type, "T") << name;
    names.insert(name);
  }
  EXPECT_EQ(names, kExports);
}

// A host program in C loads the library from its own folder and binds every export by name;
// calls that need no files answer as the interface says, and failures come back as results.
TEST(ExportBinding, AHostBindsEveryExportByName) {
  TempProgramFolder root;
  platform::ProcessResult r = RunHostWithLibrary(root, PLINTHOR_EXPORT_HOST);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.error;
  for (const char* line : {"bound 23 of 23\n", "record made\n", "erase 0\n", "set erase on no sets 1\n",
                           "package missing 0\n", "join without arguments 0\n", "free null 1\n", "free record 1\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
  // Without a window the boxes go to standard error (the run interleaves it with the output).
  std::string missing = "Download package \"" + root.Native("no-such-package.zip") + "\" don't exist,please check.";
  EXPECT_NE(r.output.find(missing), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nPlinthor exception:\npszBlfFile and pszTimNoDSFile and pszSignedFile parameter must be set "
                         "!!!, your input is NULL\n\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(FileExists(root.Win(L"temp")));  // the library's folders went with it
}
