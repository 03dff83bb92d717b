// Builder operations the exports call that other parts of the library provide: the download and
// upload preparation, the DKB TIM's list, the FBF files, the DTIM image maps and the DTIM keys.
// Until such a part is in the build, its step stops the export with a clear text
// (ThrowStepNotAvailable); when it lands, its call replaces the seam here.
#pragma once

#include <string>

#include "plinthor/builder/package_builder.h"
#include "plinthor/model/tim_descriptor.h"

namespace plinthor::steps {

bool PreTempForDownload(CPackageBuilder& b, const std::wstring& blfPath);
bool PreforUpload(CPackageBuilder& b, const std::wstring& uploadCfgPath);
bool PrepareDKBTimImgList(CPackageBuilder& b, CTimDescriptor& out);
// `outputFolder` empty: the builder's default place.
bool CreateFBFBin(CPackageBuilder& b, const std::wstring& outputFolder);
bool FindIMAPPackage(CPackageBuilder& b);
bool ProcessDTIMMapInfo(CPackageBuilder& b);
bool LoadEncryptKeyFiles(CPackageBuilder& b, const std::wstring& modulusFile, const std::wstring& exponentFile,
                         CTimDescriptor& descriptor, bool reverseBytes);
bool WriteDtimPublicKeyCompFile(CPackageBuilder& b, const std::wstring& modulusFile, const std::wstring& exponentFile);

}  // namespace plinthor::steps
