#include "pages/bb_engines.h"

CUnavailableEngine::CUnavailableEngine(const wchar_t* name) {
  m_strText.Format(L"%s download is not available in this build.", name);
}

CDownloadEngine* CBBEngines::For(BBRoad road) {
  switch (road) {
    case BBRoad::MediaTek: return &mtk;
    case BBRoad::Dmss: return &dmss;
    case BBRoad::HostMode: return &lod;
    case BBRoad::BlfPackage: return &package;
    case BBRoad::BrantlePackage: return &brantle;
  }
  return nullptr;
}

CDownloadEngine* CBBEngines::ForPlatform(int platform) {
  if (platform < 0 || platform > 2) return nullptr;
  return For(static_cast<BBRoad>(platform));
}

bool CBBEngines::Available(BBRoad road) { return dynamic_cast<CUnavailableEngine*>(For(road)) == nullptr; }

void CBBEngines::SetMessageTarget(HWND owner, int portIndex) {
  for (BBRoad road : {BBRoad::MediaTek, BBRoad::Dmss, BBRoad::HostMode, BBRoad::BlfPackage, BBRoad::BrantlePackage})
    For(road)->SetMessageTarget(owner, portIndex);
}
