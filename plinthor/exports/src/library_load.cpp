// Loading and unloading of the shared library: the name tables are constant data, ready before
// any code runs; then the work folders are set up beside the host program and the image store
// is opened on them. Unloading deletes the work folders again.
#include "plinthor/builder/work_folders.h"
#include "plinthor/util/file_utils.h"

namespace {

PackageWorkFolders g_workFolders(GetExeFolder());

}  // namespace
