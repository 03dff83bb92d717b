/*
 * Maps each road to the engine this object holds, so callers borrow the pointer and never free it;
 * platform numbers 0 to 2 are cast straight to BBRoad, and others give null.
 */
#include "pages/bb_engines.h"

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

void CBBEngines::SetMessageTarget(HWND owner, int portIndex) {
  for (BBRoad road : {BBRoad::MediaTek, BBRoad::Dmss, BBRoad::HostMode, BBRoad::BlfPackage, BBRoad::BrantlePackage})
    For(road)->SetMessageTarget(owner, portIndex);
}
