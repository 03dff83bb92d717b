// Builder operations the exports call that other parts of the library provide and that are not
// in this build yet: the FBF files. Until such a part is in the build, its step stops the
// export with a clear text (ThrowStepNotAvailable); when it lands, its call replaces the seam.
#pragma once

#include <string>

#include "plinthor/builder/package_builder.h"

namespace plinthor::steps {

// `outputFolder` empty: the builder's default place.
bool CreateFBFBin(CPackageBuilder& b, const std::wstring& outputFolder);

}  // namespace plinthor::steps
