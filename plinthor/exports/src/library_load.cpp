// Loading and unloading of the shared library: the name tables are constant data, ready before
// any code runs; then the library's one package builder is made, which sets up the work folders
// beside the host program and opens the image store on them. Unloading ends the builder, which
// deletes the work folders again.
#include "plinthor/builder/package_builder.h"

namespace {

[[maybe_unused]] CPackageBuilder& g_builder = GetPackageBuilder();

}  // namespace
