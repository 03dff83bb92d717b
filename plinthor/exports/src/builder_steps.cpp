#include "builder_steps.h"

namespace plinthor::steps {

bool PreTempForDownload(CPackageBuilder&, const std::wstring&) { ThrowStepNotAvailable(L"PreTempForDownload"); }

bool PreforUpload(CPackageBuilder&, const std::wstring&) { ThrowStepNotAvailable(L"PreforUpload"); }

bool PrepareDKBTimImgList(CPackageBuilder&, CTimDescriptor&) { ThrowStepNotAvailable(L"PrepareDKBTimImgList"); }

bool CreateFBFBin(CPackageBuilder&, const std::wstring&) { ThrowStepNotAvailable(L"CreateFBFBin"); }

bool FindIMAPPackage(CPackageBuilder&) { ThrowStepNotAvailable(L"FindIMAPPackage"); }

bool ProcessDTIMMapInfo(CPackageBuilder&) { ThrowStepNotAvailable(L"ProcessDTIMMapInfo"); }

bool LoadEncryptKeyFiles(CPackageBuilder&, const std::wstring&, const std::wstring&, CTimDescriptor&, bool) {
  ThrowStepNotAvailable(L"LoadEncryptKeyFiles");
}

bool WriteDtimPublicKeyCompFile(CPackageBuilder&, const std::wstring&, const std::wstring&) {
  ThrowStepNotAvailable(L"WriteDtimPublicKeyCompFile");
}

}  // namespace plinthor::steps
