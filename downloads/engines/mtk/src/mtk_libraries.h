// The MediaTek libraries as the engine binds them: loaded once for the process from the
// program's folder, each export taken by its ordinal through the library's table.
#pragma once

#include <mutex>

#include "mtk/mtk_records.h"
#include "platform/cstring.h"

namespace mtk {

struct Libraries {
  // brom.dll
  decltype(&::Brom_DebugOn) BromDebugOn;                                  // 4
  decltype(&::Brom_DebugOff) BromDebugOff;                                // 5
  decltype(&::FlashDownload) FlashDownload;                               // 10
  decltype(&::DL_Create) DL_Create;                                       // 13
  decltype(&::DL_Destroy) DL_Destroy;                                     // 14
  decltype(&::DL_GetCount) DL_GetCount;                                   // 16
  decltype(&::DL_Rom_GetInfo) DL_Rom_GetInfo;                             // 18
  decltype(&::DL_Rom_UnloadAll) DL_Rom_UnloadAll;                         // 24
  decltype(&::DA_Create) DA_Create;                                       // 25
  decltype(&::DA_Destroy) DA_Destroy;                                     // 26
  decltype(&::DA_Load) DA_Load;                                           // 32
  decltype(&::DA_Unload) DA_Unload;                                       // 33
  decltype(&::DL_SetPacketLength) DL_SetPacketLength;                     // 47
  decltype(&::DL_Rom_SetEnableAttr) DL_Rom_SetEnableAttr;                 // 50
  decltype(&::DL_Rom_GetInfoAll) DL_Rom_GetInfoAll;                       // 51
  decltype(&::DL_AutoLoadByScatRegionName) DL_AutoLoadByScatRegionName;  // 52
  decltype(&::StatusToString) StatusToString;                             // 104
  decltype(&::DL_BL_SetEnableAttr) DL_BL_SetEnableAttr;                   // 124
  decltype(&::DL_GetBootLoaderInfo) DL_GetBootLoaderInfo;                 // 144
  decltype(&::GetROMSetting) GetROMSetting;                               // 211
  decltype(&::FlashDownload_SetArgFromScatter) SetArgFromScatter;         // 212
  decltype(&::DL_CreateROMEntries) DL_CreateROMEntries;                   // 213
  decltype(&::DL_AutoLoadROMFiles) DL_AutoLoadROMFiles;                   // 214
  decltype(&::DL_GetCount_Ex) DL_GetCount_Ex;                             // 215
  decltype(&::DL_GetInfo_Ex) DL_GetInfo_Ex;                               // 216
  decltype(&::DL_Rom_GetInfo_Ex) DL_Rom_GetInfo_Ex;                       // 219
  decltype(&::DL_Rom_GetInfoAll_Ex) DL_Rom_GetInfoAll_Ex;                 // 220
  decltype(&::DL_Rom_SetEnableAttr_Ex) DL_Rom_SetEnableAttr_Ex;           // 223
  // META_DLL.dll
  decltype(&::META_DebugOn) MetaDebugOn;                                  // 78
  decltype(&::META_DebugOff) MetaDebugOff;                                // 79
  decltype(&::META_FAT_Find_Next) META_FAT_Find_Next;                     // 104
  decltype(&::META_FAT_Find_GetFileInfo) META_FAT_Find_GetFileInfo;       // 105
  decltype(&::META_FAT_Find_Close) META_FAT_Find_Close;                   // 106
  decltype(&::META_Init_r) META_Init_r;                                   // 130
  decltype(&::META_Deinit_r) META_Deinit_r;                               // 131
  decltype(&::META_FAT_Delete_r) META_FAT_Delete_r;                       // 166
  decltype(&::META_FAT_Find_Start_r) META_FAT_Find_Start_r;               // 168
  decltype(&::META_GetAvailableHandle) META_GetAvailableHandle;           // 183
  decltype(&::META_ConnectWithTarget_r) META_ConnectWithTarget_r;         // 196
  decltype(&::META_GetErrorString) META_GetErrorString;                   // 243
  decltype(&::META_ConnectWithTargetByUSB) META_ConnectWithTargetByUSB;   // 722
  // META_APP.dll
  decltype(&::META_APP_Finish) MetaAppFinish;                             // 3
  // SLA_Challenge.dll
  decltype(&::SLA_Challenge) SlaChallenge;                                // 1
  decltype(&::SLA_Challenge_END) SlaChallengeEnd;                         // 2
};

// The bound libraries, loading them at the first call; null with `error` set when one of them
// or one of its exports is missing. Called with Lock() held.
const Libraries* Bind(CString& error);
// Bound already (no load attempted).
const Libraries* Bound();

// Held by every load operation and by the whole run: the download agent and ROM list handles
// are the process's, so a load never overlaps a run.
std::recursive_mutex& Lock();

// The process-wide handles.
extern DA_HANDLE_T g_hDA;
extern DL_HANDLE_T g_hDL;

}  // namespace mtk
