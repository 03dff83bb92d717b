// The MediaTek libraries: ordinal tables and the process-wide binding (mtk_libraries.h).
#include "mtk_libraries.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "platform/winformat.h"

namespace mtk {

// Loads the four libraries from the program's folder, resolves their exports by ordinal into one
// table of function pointers, and keeps the result for the whole process. Bind does the work once
// per folder: LoadOne opens a library and gives it its ordinal table, Take fills one pointer, and
// only a complete set is published through g_loaded. Bound hands out that set without loading
// anything. The two handles here are shared by every engine object and belong to the set that was
// bound when they were created, so they are reset when the folder changes. Callers serialise all
// of this with Lock().
DA_HANDLE_T g_hDA = nullptr;
DL_HANDLE_T g_hDL = nullptr;

namespace {

// The numbers here are repeated in the Take calls of Bind and must agree with them, so an export
// that is added or renumbered needs both places changed.
const std::map<int, std::string> kBromOrdinals = {
    {4, "Brom_DebugOn"},
    {5, "Brom_DebugOff"},
    {10, "FlashDownload"},
    {13, "DL_Create"},
    {14, "DL_Destroy"},
    {16, "DL_GetCount"},
    {18, "DL_Rom_GetInfo"},
    {24, "DL_Rom_UnloadAll"},
    {25, "DA_Create"},
    {26, "DA_Destroy"},
    {32, "DA_Load"},
    {33, "DA_Unload"},
    {47, "DL_SetPacketLength"},
    {50, "DL_Rom_SetEnableAttr"},
    {51, "DL_Rom_GetInfoAll"},
    {52, "DL_AutoLoadByScatRegionName"},
    {104, "StatusToString"},
    {124, "DL_BL_SetEnableAttr"},
    {144, "DL_GetBootLoaderInfo"},
    {211, "GetROMSetting"},
    {212, "FlashDownload_SetArgFromScatter"},
    {213, "DL_CreateROMEntries"},
    {214, "DL_AutoLoadROMFiles"},
    {215, "DL_GetCount_Ex"},
    {216, "DL_GetInfo_Ex"},
    {219, "DL_Rom_GetInfo_Ex"},
    {220, "DL_Rom_GetInfoAll_Ex"},
    {223, "DL_Rom_SetEnableAttr_Ex"},
};

// An ordinal means something only within its own library: 104 is META_FAT_Find_Next here but
// StatusToString in the brom table. That is why each module gets its own map.
const std::map<int, std::string> kMetaOrdinals = {
    {78, "META_DebugOn"},
    {79, "META_DebugOff"},
    {104, "META_FAT_Find_Next"},
    {105, "META_FAT_Find_GetFileInfo"},
    {106, "META_FAT_Find_Close"},
    {130, "META_Init_r"},
    {131, "META_Deinit_r"},
    {166, "META_FAT_Delete_r"},
    {168, "META_FAT_Find_Start_r"},
    {183, "META_GetAvailableHandle"},
    {196, "META_ConnectWithTarget_r"},
    {243, "META_GetErrorString"},
    {722, "META_ConnectWithTargetByUSB"},
};

const std::map<int, std::string> kMetaAppOrdinals = {{3, "META_APP_Finish"}};
const std::map<int, std::string> kSlaOrdinals = {{1, "SLA_Challenge"}, {2, "SLA_Challenge_END"}};

// The pointers in api lead into the modules beside them, so the two are kept in one object and
// live equally long. The braces start the pointers as null.
struct Loaded {
  platform::Module brom, meta, metaApp, sla;
  Libraries api{};
};

// The libraries stay loaded for the life of the process, as start-up imports would. A program
// folder that changes (each test has its own) brings the libraries of the new folder, and the
// handles of the old ones are let go.
Loaded* g_loaded = nullptr;
// The folder that g_loaded was loaded from. It is compared only while g_loaded is set, so an old
// value left after a failed rebind does no harm.
CString g_folder;
// Owns each set that was bound; entries are added and not removed, so a Libraries pointer handed
// out earlier stays valid after a rebind. The vector holds pointers, so its growth does not move a
// Loaded object. Going from folder A to B and back to A gives three entries, because old sets are
// not searched.
std::vector<std::unique_ptr<Loaded>>& AllLoaded() {
  static std::vector<std::unique_ptr<Loaded>> all;
  return all;
}

// On failure the error names the file and adds the module's own message, which is narrow text and
// therefore printed with %S. The ordinal table is set only after a successful load and before Take
// asks for a symbol.
bool LoadOne(platform::Module& module, const wchar_t* file, const std::map<int, std::string>& ordinals, CString& error) {
  CString path = CString(platform::FormatW(L"%s\\%s", platform::ProgramFolder().GetString(), file));
  if (!module.Load(platform::NativePath(path))) {
    error = CString(platform::FormatW(L"FAIL, Load %s failed! %S", file, module.Error().c_str()));
    return false;
  }
  module.SetOrdinals(ordinals);
  return true;
}

// Fn is deduced from the field that receives the pointer, so the cast takes its signature from the
// declaration in Libraries. Passing the wrong field for an ordinal would still compile.
template <class Fn>
bool Take(platform::Module& module, int ordinal, Fn& fn, const wchar_t* file, CString& error) {
  fn = reinterpret_cast<Fn>(module.SymbolByOrdinal(ordinal));
  if (fn != nullptr) return true;
  error = CString(platform::FormatW(L"FAIL, Load %s failed! %S", file, module.Error().c_str()));
  return false;
}

}  // namespace

// Recursive because locked methods call each other: Load_DA_File holds it while Release_DA_Handle
// takes it again on the same thread. A plain mutex would deadlock there. The function-local static
// is created at first use, whatever the order of static initialisation.
std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Null before the first successful Bind, and again after a rebind for a new folder has failed.
const Libraries* Bound() { return g_loaded ? &g_loaded->api : nullptr; }

const Libraries* Bind(CString& error) {
  const CString folder = platform::ProgramFolder();
  // The usual path: same folder, same table. The folder is read again on each call, so a change is
  // noticed at the next Bind.
  if (g_loaded && folder == g_folder) return &g_loaded->api;
  if (g_loaded) {
    // The handles were created by the old set and mean nothing to the new one, so they are cleared
    // together with it. After this the agent and the scatter file have to be loaded again before a
    // flash.
    g_loaded = nullptr;
    g_hDA = nullptr;
    g_hDL = nullptr;
  }
  auto l = std::make_unique<Loaded>();
  // Evaluation stops at the first library that fails, so the error describes that one. The local
  // unique_ptr then drops the partly loaded set, and with g_loaded still null the next call tries
  // again from the start.
  if (!LoadOne(l->brom, L"brom.dll", kBromOrdinals, error) || !LoadOne(l->meta, L"META_DLL.dll", kMetaOrdinals, error) ||
      !LoadOne(l->metaApp, L"META_APP.dll", kMetaAppOrdinals, error) || !LoadOne(l->sla, L"SLA_Challenge.dll", kSlaOrdinals, error))
    return nullptr;
  Libraries& a = l->api;
  const wchar_t* b = L"brom.dll";
  const wchar_t* m = L"META_DLL.dll";
  // The chain stops at the first missing export and keeps its message. One missing export rejects
  // the whole set, so users of the table need no null check for single functions.
  bool ok = Take(l->brom, 4, a.BromDebugOn, b, error) && Take(l->brom, 5, a.BromDebugOff, b, error) &&
            Take(l->brom, 10, a.FlashDownload, b, error) && Take(l->brom, 13, a.DL_Create, b, error) &&
            Take(l->brom, 14, a.DL_Destroy, b, error) && Take(l->brom, 16, a.DL_GetCount, b, error) &&
            Take(l->brom, 18, a.DL_Rom_GetInfo, b, error) && Take(l->brom, 24, a.DL_Rom_UnloadAll, b, error) &&
            Take(l->brom, 25, a.DA_Create, b, error) && Take(l->brom, 26, a.DA_Destroy, b, error) &&
            Take(l->brom, 32, a.DA_Load, b, error) && Take(l->brom, 33, a.DA_Unload, b, error) &&
            Take(l->brom, 47, a.DL_SetPacketLength, b, error) && Take(l->brom, 50, a.DL_Rom_SetEnableAttr, b, error) &&
            Take(l->brom, 51, a.DL_Rom_GetInfoAll, b, error) && Take(l->brom, 52, a.DL_AutoLoadByScatRegionName, b, error) &&
            Take(l->brom, 104, a.StatusToString, b, error) && Take(l->brom, 124, a.DL_BL_SetEnableAttr, b, error) &&
            Take(l->brom, 144, a.DL_GetBootLoaderInfo, b, error) && Take(l->brom, 211, a.GetROMSetting, b, error) &&
            Take(l->brom, 212, a.SetArgFromScatter, b, error) && Take(l->brom, 213, a.DL_CreateROMEntries, b, error) &&
            Take(l->brom, 214, a.DL_AutoLoadROMFiles, b, error) && Take(l->brom, 215, a.DL_GetCount_Ex, b, error) &&
            Take(l->brom, 216, a.DL_GetInfo_Ex, b, error) && Take(l->brom, 219, a.DL_Rom_GetInfo_Ex, b, error) &&
            Take(l->brom, 220, a.DL_Rom_GetInfoAll_Ex, b, error) && Take(l->brom, 223, a.DL_Rom_SetEnableAttr_Ex, b, error) &&
            Take(l->meta, 78, a.MetaDebugOn, m, error) && Take(l->meta, 79, a.MetaDebugOff, m, error) &&
            Take(l->meta, 104, a.META_FAT_Find_Next, m, error) && Take(l->meta, 105, a.META_FAT_Find_GetFileInfo, m, error) &&
            Take(l->meta, 106, a.META_FAT_Find_Close, m, error) && Take(l->meta, 130, a.META_Init_r, m, error) &&
            Take(l->meta, 131, a.META_Deinit_r, m, error) && Take(l->meta, 166, a.META_FAT_Delete_r, m, error) &&
            Take(l->meta, 168, a.META_FAT_Find_Start_r, m, error) && Take(l->meta, 183, a.META_GetAvailableHandle, m, error) &&
            Take(l->meta, 196, a.META_ConnectWithTarget_r, m, error) && Take(l->meta, 243, a.META_GetErrorString, m, error) &&
            Take(l->meta, 722, a.META_ConnectWithTargetByUSB, m, error) &&
            Take(l->metaApp, 3, a.MetaAppFinish, L"META_APP.dll", error) &&
            Take(l->sla, 1, a.SlaChallenge, L"SLA_Challenge.dll", error) &&
            Take(l->sla, 2, a.SlaChallengeEnd, L"SLA_Challenge.dll", error);
  if (!ok) return nullptr;
  // The raw pointer is taken before the move below empties l. The move passes on ownership and not
  // the object, so the address stays right.
  g_loaded = l.get();
  g_folder = folder;
  AllLoaded().push_back(std::move(l));
  return &g_loaded->api;
}

}  // namespace mtk
