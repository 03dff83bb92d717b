// The engines of the BB page, one per road, each driven through CDownloadEngine.
//
// CBBEngines::For is the one place that maps a road to its engine; the road objects
// (bb_roads.h) call the engine's loading functions and hand it their options.
#pragma once

#include "engines/brantle_downloader.h"
#include "engines/dmss_downloader.h"
#include "engines/download_engine.h"
#include "engines/lod_downloader.h"
#include "engines/mtk_download.h"
#include "engines/package_downloader.h"
#include "platform/cstring.h"

// The roads of the BB page: the platforms 0 to 2 of a firmware file and the two package roads.
enum class BBRoad { MediaTek = 0, Dmss = 1, HostMode = 2, BlfPackage = 3, BrantlePackage = 4 };

struct CBBEngines {
  CDmssDownloader dmss;
  CMtkDownload mtk;
  CLodDownloader lod;
  CPackageDownloader package;
  CBrantleDownloader brantle;

  // The engine of a road; null for a platform number that names no road.
  CDownloadEngine* For(BBRoad road);
  CDownloadEngine* ForPlatform(int platform);
  // Every engine's messages go to the page's window for the port index.
  void SetMessageTarget(HWND owner, int portIndex);
};
