/*
 * Ends CreateFBFBin in ThrowStepNotAvailable, so callers get no bool result.
 */
#include "builder_steps.h"

namespace plinthor::steps {

bool CreateFBFBin(CPackageBuilder&, const std::wstring&) { ThrowStepNotAvailable(L"CreateFBFBin"); }

}  // namespace plinthor::steps
