// The upload preparation: the areas to read back from flash, from an upload configuration, into
// the caller's record, which is then marked for an upload.

#include "plinthor/builder/package_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// A reader a test put in place of the builder's own; null: the builder's upload reader.
CPackageBuilder::UploadCfgReader g_uploadCfgReader = nullptr;

}  // namespace

CPackageBuilder::UploadCfgReader CPackageBuilder::SetUploadCfgReader(UploadCfgReader reader) {
  UploadCfgReader previous = g_uploadCfgReader;
  g_uploadCfgReader = reader;
  return previous;
}

bool CPackageBuilder::PreforUpload(const std::wstring& uploadCfgPath) {
  InstanceParams* r = CurrentRecord;
  if (!r || !(g_uploadCfgReader ? g_uploadCfgReader(uploadCfgPath, r)
                                : UploadCfgParser.ParseUploadCfgFile(uploadCfgPath, r))) {
    PrintLog(L"Parse UploadCfg file Failed\n");
    return false;
  }
  PrintStdout(L"\nPreforUpload....\n\n");
  UploadMode = true;
  if (r->Command & kCommandKeepRecord) {
    // The caller keeps the record as it is; it only becomes an upload.
    r->Command |= kCommandUpload;
    return true;
  }
  if (!Initilizeparameter()) throw CPlinthorexception(L"Initilizeparameter failed in PreforUpload");
  return true;
}
