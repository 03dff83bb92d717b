// The package-making and FBF exports: download packages, FBF files, TIM and NTIM headers, web
// and over-the-air FBFs, and RND files.
//
// Not in this build yet: each export fails cleanly (message box, false) until its procedure
// lands here.
#include "export_frame.h"

using namespace plinthor;

namespace {

bool NotYet(const wchar_t* name) {
  return ExportFrame(kErrorCatchText, false, [&]() -> bool { ThrowStepNotAvailable(name); });
}

}  // namespace

extern "C" {

PLINTHOR_API bool MakeDownloadPackage(const char16_t*, const char16_t*) { return NotYet(L"MakeDownloadPackage"); }

PLINTHOR_API bool MakeDownloadPackageWithAllExistImages(const char16_t*, const char16_t*, const char16_t*,
                                                        const char16_t*, const char16_t*) {
  return NotYet(L"MakeDownloadPackageWithAllExistImages");
}

PLINTHOR_API bool FBFMake(const char16_t*, const char16_t*) { return NotYet(L"FBFMake"); }

PLINTHOR_API bool NTimBuilder(const char16_t*, const char16_t*, bool, bool, const char16_t*) {
  return NotYet(L"NTimBuilder");
}

PLINTHOR_API bool DoFBFMakeforSplitImage(const char16_t*, const char16_t*, const char16_t*, const char16_t*) {
  return NotYet(L"DoFBFMakeforSplitImage");
}

PLINTHOR_API bool DoFBFMakeforBSDiffSplitImage(const char16_t*, const char16_t*, const char16_t*, const char16_t*, int,
                                               int, bool) {
  return NotYet(L"DoFBFMakeforBSDiffSplitImage");
}

PLINTHOR_API bool RNDBuilder(RndBuildItems*, const char16_t*) { return NotYet(L"RNDBuilder"); }

PLINTHOR_API bool RNDParser(const char16_t*, const char16_t*, RndEntryList*) { return NotYet(L"RNDParser"); }

}  // extern "C"
