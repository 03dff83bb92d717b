// The flash library brom.dll (libbrom.so): download agent and ROM list handles, the scatter file
// in this build's own form, and the flash call that sends the download agent and the enabled ROM
// images to the module over its COM port, reporting each phase through the caller's callbacks.
// See mtk/mtk_records.h for the line protocol, the scenario and the trace.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mtk/mtk_records.h"
#include "standin.h"

using namespace mtkstandin;

namespace {

// Keeps the download agents and ROM lists that callers hold as opaque handles, and runs the flash
// session over them. A caller loads an agent with DA_Load, parses a scatter file with
// GetROMSetting, passes the record to DL_CreateROMEntries and reads the images with one of the two
// autoload calls. FlashDownload then demands both handles in the loaded state before it opens the
// port. Handles are looked up in two sets under one mutex, while the records behind them are used
// outside the lock, so calls on the same handle must not overlap. An export typically traces
// itself, checks its arguments and then takes its scripted result through R before it changes
// state.
struct Da {
  std::string path;
  std::string bytes;
  // Set once DA_Load has read the file and cleared by DA_Unload; FlashDownload refuses an agent
  // without it.
  bool loaded = false;
};

// One image of the list. The bytes stay empty until an autoload call reads the path, and a
// disabled ROM is loaded too but left out by FlashDownload.
struct Rom {
  std::string name;
  uint32_t type = 0;
  std::string path;
  // Held as 0 or 1; new entries start enabled.
  uint32_t enable = 1;
  std::string bytes;
};

// The state behind a DL handle. The ROMs keep the order of the scatter file, and that position is
// the index the ROM exports take.
struct Dl {
  bool created = false;
  // Copied from the ROM setting and given back by DL_GetInfo_Ex.
  uint32_t version = 0;
  std::vector<Rom> roms;
  bool loaded = false;
  // Block size for sending; 0 means it was not set and FlashDownload takes 4096.
  int packetLength = 0;
  bool bootloaderEnabled = false;
};

// Guards the two sets below, not the contents of the records. It is not recursive, so ValidDa and
// ValidDl must not be called while it is held.
std::mutex g_mutex;
std::set<Da*> g_das;
std::set<Dl*> g_dls;

// Derives the folder from the address of a function inside this library, once, on first use. The
// trace, the scenario and the port lookup are all given this folder.
const std::string& Folder() {
  static const std::string folder = LibraryFolder(reinterpret_cast<const void*>(&FlashDownload));
  return folder;
}

void T(const std::string& line) { Trace(Folder(), line); }
// Yields the scripted result of an export. Because the scenario can address the n-th call of an
// export, an export should ask here once per call.
int R(const char* name, int success = 0) { return Result(Folder(), name, success); }

// Turns a handle into its record by looking up the pointer value without dereferencing it, so a
// null or already destroyed handle yields nullptr.
Da* ValidDa(DA_HANDLE_T h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_das.count(static_cast<Da*>(h)) ? static_cast<Da*>(h) : nullptr;
}

Dl* ValidDl(DL_HANDLE_T h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_dls.count(static_cast<Dl*>(h)) ? static_cast<Dl*>(h) : nullptr;
}

// Reads a file in binary mode and assigns the output only after a successful open, so a failure
// leaves the caller's bytes as they were. An empty file counts as success with empty bytes.
bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return true;
}

// Turns backslashes into slashes so that image paths written in Windows style also open on other
// platforms.
std::string Folded(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Copies a text into a fixed field, always terminated; false when it had to be cut.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
  // Zeroing the field first supplies the terminator, since at most N - 1 characters are copied
  // over it.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
  // For an 80-byte field, 79 characters fit and 80 count as cut.
  return text.size() < N;
}

// Reads a fixed field up to its terminator or its full width, so a field filled to the last byte
// is not read past its end.
std::string Field(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

// Reads the scatter file into the setting record; 0 or a result code.
int ParseScatter(const std::string& path, ROM_SETTING& setting) {
  // On an error the record keeps whatever was parsed so far, so callers should use it only when
  // the result is 0.
  std::ifstream in(path);
  if (!in) return kMtkErrNoFile;
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  std::string line;
  // Version 2 applies when the file has no VERSION line; if there are several, the last one wins.
  setting.version = 2;
  setting.count = 0;
  while (std::getline(in, line)) {
    // Files with CRLF line ends leave a CR here on platforms that do not translate it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The comment is cut before the words are read, so a '#' inside a file name ends that name
    // too.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "VERSION") {
      long v = -1;
      if (!(words >> v) || v < 0) return kMtkErrBadScatter;
      setting.version = static_cast<uint32_t>(v);
    } else if (keyword == "ROM") {
      std::string name, type, file;
      if (!(words >> name >> type >> file)) return kMtkErrBadScatter;
      // The record has room for 35 entries, so a 36th ROM line makes the whole file invalid rather
      // than being dropped.
      if (setting.count >= 35) return kMtkErrBadScatter;
      ROM_SETTING::Entry& e = setting.entries[setting.count++];
      file = Folded(file);
      // Relative names are placed beside the scatter file: with /fw/s.txt, the line "ROM BOOT 100
      // img\boot.bin" gives /fw/img/boot.bin and type 256. A name that starts with a slash is
      // kept.
      if (file[0] != '/' && !folder.empty()) file = folder + "/" + file;
      // A name over 79 or a path over 511 characters is an error here, because a shortened path
      // would point to another file.
      if (!CopyField(e.name, name) || !CopyField(e.filepath, file)) return kMtkErrBadScatter;
      e.rom_type = static_cast<uint32_t>(std::strtoul(type.c_str(), nullptr, 16));
    } else {
      return kMtkErrBadScatter;
    }
  }
  return 0;
}

// Fills the extended record, which carries its own index. Zeroing it first leaves no old caller
// data behind the texts.
void FillInfoEx(const Rom& r, uint16_t i, Rom_Info_Ex& info) {
  std::memset(&info, 0, sizeof info);
  info.index = i;
  info.enable = r.enable;
  info.rom_type = r.type;
  CopyField(info.name, r.name);
  CopyField(info.filepath, r.path);
}

// Fills the shorter record, which has no index; a caller knows the ROM by its place in the table.
void FillInfo(const Rom& r, Rom_Info& info) {
  std::memset(&info, 0, sizeof info);
  CopyField(info.name, r.name);
  info.rom_type = r.type;
  info.enable = r.enable;
  CopyField(info.filepath, r.path);
}

// Reads every image, disabled ones included, so a ROM can be enabled later without loading again.
// It stops at the first file that cannot be read; an empty list succeeds and counts as loaded.
int LoadRomFiles(Dl* dl) {
  for (Rom& r : dl->roms)
    if (!ReadWhole(r.path, r.bytes)) return kMtkErrNoFile;
  dl->loaded = true;
  return 0;
}

// The caller asks for a stop by storing 9876 in its flag, and other values mean carry on. The
// atomic load lets another thread set the flag while the flash call runs.
bool StopAsked(int* stop) { return __atomic_load_n(stop, __ATOMIC_ACQUIRE) == 9876; }

std::string P(const void* p) { return Hex(reinterpret_cast<uintptr_t>(p)); }

// Sends `bytes` as one region in blocks, calling the progress callback after each block.
int SendRegion(Line& line, const std::string& region, const std::string& bytes, int block, int* stop,
               const std::function<void(uint32_t percent, uint32_t sent, uint32_t total)>& progress) {
  // The delay is read once per region, so a region keeps the same delay for all its blocks.
  Scenario s(Folder());
  int delay = static_cast<int>(s.GetInt("Brom", "WriteDelayMs", 0));
  size_t sent = 0;
  // The body runs at least once, so an empty image still sends one WRITE of 0 bytes and reports
  // 100 percent. The block size must be above 0, or the loop would never advance.
  do {
    // Checked before each block: a block already under way is finished, answered and reported
    // before the stop takes effect.
    if (StopAsked(stop)) return kMtkErrStopped;
    size_t n = std::min(bytes.size() - sent, static_cast<size_t>(block));
    if (!line.WriteLine("BROM:WRITE " + region + " " + std::to_string(n)) || !line.Write(bytes.data() + sent, n))
      return kMtkErrNoAnswer;
    std::string answer;
    // Each block waits for its own answer before the next one is sent. Anything but BROM:OK, a
    // refusal included, ends the region with kMtkErrNoAnswer.
    if (!line.ReadLine(answer, 5000) || answer.rfind("BROM:OK", 0) != 0) return kMtkErrNoAnswer;
    sent += n;
    // Rounded down: 10000 bytes in blocks of 4096 report 40, 81 and 100. The empty image is
    // handled apart to avoid a division by zero.
    uint32_t percent = bytes.empty() ? 100 : static_cast<uint32_t>(sent * 100 / bytes.size());
    if (progress) progress(percent, static_cast<uint32_t>(sent), static_cast<uint32_t>(bytes.size()));
    SleepScaled(delay);
  } while (sent < bytes.size());
  return 0;
}

// A phase without data: its start callback and progress 0, 50, 100.
void QuietPhase(MtkStartCallback start, void* startArg, MtkProgressCallback2 progress, void* arg, const char* name) {
  // Start and progress may each be null, and a null one is skipped without a trace line. What the
  // callbacks return is ignored.
  if (start) {
    T(std::string("callback ") + name + " start");
    start(startArg);
  }
  if (progress)
    for (uint32_t p : {0u, 50u, 100u}) {
      T(std::string("callback ") + name + " " + std::to_string(p));
      progress(p, arg);
    }
}

}  // namespace

extern "C" {

int Brom_DebugOn() {
  T("Brom_DebugOn");
  return 0;
}

int Brom_DebugOff() {
  T("Brom_DebugOff");
  return 0;
}

int DA_Create(DA_HANDLE_T* da) {
  T("DA_Create");
  if (da == nullptr) return kMtkErrInvalidArg;
  // The scripted result comes before the allocation, so a scripted failure creates nothing and
  // leaves the caller's handle unchanged.
  int r = R("DA_Create");
  if (r != 0) return r;
  Da* d = new Da;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_das.insert(d);
  *da = d;
  return 0;
}

// Takes the address of the handle so that it can be set to null. A scripted failure leaves the
// agent alive and the handle usable.
int DA_Destroy(DA_HANDLE_T* da) {
  T("DA_Destroy");
  if (da == nullptr || ValidDa(*da) == nullptr) return kMtkErrInvalidArg;
  int r = R("DA_Destroy");
  if (r != 0) return r;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Removed from the set before it is deleted, under one lock, so ValidDa cannot find a record
  // that is already gone.
  g_das.erase(static_cast<Da*>(*da));
  delete static_cast<Da*>(*da);
  *da = nullptr;
  return 0;
}

int DA_Load(DA_HANDLE_T da, const char* path, int reserved) {
  T(std::string("DA_Load path=") + (path ? path : "(null)") + " reserved=" + std::to_string(reserved));
  Da* d = ValidDa(da);
  if (d == nullptr || path == nullptr || reserved != 0) return kMtkErrInvalidArg;
  int r = R("DA_Load");
  if (r != 0) return r;
  // A file that cannot be opened leaves an earlier load of this handle intact, since the state
  // changes only after a successful read.
  if (!ReadWhole(path, d->bytes)) return kMtkErrNoFile;
  d->path = path;
  d->loaded = true;
  return 0;
}

// Drops the bytes but keeps the handle valid, so another DA_Load may follow.
int DA_Unload(DA_HANDLE_T da) {
  T("DA_Unload");
  Da* d = ValidDa(da);
  if (d == nullptr) return kMtkErrInvalidArg;
  int r = R("DA_Unload");
  if (r != 0) return r;
  d->loaded = false;
  d->bytes.clear();
  return 0;
}

// The new list has no ROMs, no packet length and its bootloader phase switched off.
int DL_Create(DL_HANDLE_T* dl) {
  T("DL_Create");
  if (dl == nullptr) return kMtkErrInvalidArg;
  Dl* d = new Dl;
  d->created = true;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dls.insert(d);
  *dl = d;
  return 0;
}

// Follows DA_Destroy: check, scripted result, then removal and deletion under the lock. The ROM
// images are freed with the list.
int DL_Destroy(DL_HANDLE_T* dl) {
  T("DL_Destroy");
  if (dl == nullptr || ValidDl(*dl) == nullptr) return kMtkErrInvalidArg;
  int r = R("DL_Destroy");
  if (r != 0) return r;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dls.erase(static_cast<Dl*>(*dl));
  delete static_cast<Dl*>(*dl);
  *dl = nullptr;
  return 0;
}

// Frees the images but keeps the entries with their paths and enable flags, so an autoload call
// can read them again. Until then FlashDownload refuses the list.
int DL_Rom_UnloadAll(DL_HANDLE_T dl) {
  T("DL_Rom_UnloadAll");
  Dl* d = ValidDl(dl);
  if (d == nullptr) return kMtkErrInvalidArg;
  int r = R("DL_Rom_UnloadAll");
  if (r != 0) return r;
  for (Rom& rom : d->roms) rom.bytes.clear();
  d->loaded = false;
  return 0;
}

// Needs no handle: it only fills the caller's record, which DL_CreateROMEntries later turns into a
// ROM list.
int GetROMSetting(const char* scatter, ROM_SETTING* setting, int reserved) {
  T(std::string("GetROMSetting path=") + (scatter ? scatter : "(null)") + " reserved=" + std::to_string(reserved));
  if (scatter == nullptr || setting == nullptr || reserved != 0) return kMtkErrInvalidArg;
  int r = R("GetROMSetting");
  if (r != 0) return r;
  return ParseScatter(scatter, *setting);
}

int DL_CreateROMEntries(DL_HANDLE_T dl, const ROM_SETTING* setting) {
  Dl* d = ValidDl(dl);
  T("DL_CreateROMEntries version=" + std::to_string(setting ? setting->version : 0) +
    " count=" + std::to_string(setting ? setting->count : 0));
  // The count comes from the caller's record and bounds the loop below, so it must not exceed the
  // 35 entries the record holds.
  if (d == nullptr || setting == nullptr || setting->count > 35) return kMtkErrInvalidArg;
  int r = R("DL_CreateROMEntries");
  if (r != 0) return r;
  d->version = setting->version;
  // Replaces the former list, so indexes and enable flags from before this call no longer apply.
  d->roms.clear();
  for (uint32_t i = 0; i < setting->count; ++i) {
    const ROM_SETTING::Entry& e = setting->entries[i];
    // Each entry starts enabled and without bytes; an autoload call has to read the image
    // afterwards.
    d->roms.push_back(Rom{Field(e.name, sizeof e.name), e.rom_type, Field(e.filepath, sizeof e.filepath), 1, {}});
  }
  return 0;
}

// The scatter path is only checked for null and traced. The images come from the paths
// DL_CreateROMEntries stored, so that call must come first. Kind must be 3 and flag 1.
int DL_AutoLoadByScatRegionName(DL_HANDLE_T dl, const char* scatter, int kind, int flag) {
  T(std::string("DL_AutoLoadByScatRegionName path=") + (scatter ? scatter : "(null)") + " kind=" + std::to_string(kind) +
    " flag=" + std::to_string(flag));
  Dl* d = ValidDl(dl);
  if (d == nullptr || scatter == nullptr || kind != 3 || flag != 1) return kMtkErrInvalidArg;
  int r = R("DL_AutoLoadByScatRegionName");
  return r != 0 ? r : LoadRomFiles(d);
}

// Loads the same stored paths as DL_AutoLoadByScatRegionName, but takes no scatter path.
int DL_AutoLoadROMFiles(DL_HANDLE_T dl) {
  T("DL_AutoLoadROMFiles");
  Dl* d = ValidDl(dl);
  if (d == nullptr) return kMtkErrInvalidArg;
  int r = R("DL_AutoLoadROMFiles");
  return r != 0 ? r : LoadRomFiles(d);
}

// Sets the block size for both the download agent and the ROM images; zero and negative lengths
// are refused.
int DL_SetPacketLength(DL_HANDLE_T dl, int length) {
  T("DL_SetPacketLength length=" + std::to_string(length));
  Dl* d = ValidDl(dl);
  if (d == nullptr || length <= 0) return kMtkErrInvalidArg;
  int r = R("DL_SetPacketLength");
  if (r != 0) return r;
  d->packetLength = length;
  return 0;
}

int DL_GetBootLoaderInfo(DL_HANDLE_T dl, BOOTLOADER_INFO* info) {
  T("DL_GetBootLoaderInfo");
  if (ValidDl(dl) == nullptr || info == nullptr) return kMtkErrInvalidArg;
  // Only bit 0 is passed on, so a scenario value of 3 reads as 1. The flags are written before the
  // scripted result is taken, so they are set even when that result is an error.
  info->flags = static_cast<uint32_t>(Scenario(Folder()).GetInt("Brom", "Bootloader", 0)) & 1u;
  return R("DL_GetBootLoaderInfo");
}

int DL_BL_SetEnableAttr(DL_HANDLE_T dl, int enable) {
  T("DL_BL_SetEnableAttr enable=" + std::to_string(enable));
  Dl* d = ValidDl(dl);
  if (d == nullptr) return kMtkErrInvalidArg;
  int r = R("DL_BL_SetEnableAttr");
  if (r != 0) return r;
  // This switch alone decides whether FlashDownload reports a bootloader phase; the scenario's
  // Bootloader value is not consulted there.
  d->bootloaderEnabled = enable != 0;
  return 0;
}

// Shared by both count exports; the name keeps their trace lines and scripted results apart. The
// cast loses nothing because DL_CreateROMEntries limits the list to 35.
static int Count(const char* name, DL_HANDLE_T dl, uint16_t* count) {
  T(name);
  Dl* d = ValidDl(dl);
  if (d == nullptr || count == nullptr) return kMtkErrInvalidArg;
  int r = R(name);
  if (r != 0) return r;
  *count = static_cast<uint16_t>(d->roms.size());
  return 0;
}

int DL_GetCount(DL_HANDLE_T dl, uint16_t* count) { return Count("DL_GetCount", dl, count); }
int DL_GetCount_Ex(DL_HANDLE_T dl, uint16_t* count) { return Count("DL_GetCount_Ex", dl, count); }

int DL_Rom_GetInfoAll(DL_HANDLE_T dl, Rom_Info* table, int capacity) {
  T("DL_Rom_GetInfoAll capacity=" + std::to_string(capacity));
  Dl* d = ValidDl(dl);
  // Capacity counts records, not bytes, and must cover the whole list; a table that is too small
  // is refused instead of partly filled. The size is cast to int so that a negative capacity
  // compares as negative.
  if (d == nullptr || table == nullptr || capacity < static_cast<int>(d->roms.size())) return kMtkErrInvalidArg;
  int r = R("DL_Rom_GetInfoAll");
  if (r != 0) return r;
  for (size_t i = 0; i < d->roms.size(); ++i) FillInfo(d->roms[i], table[i]);
  return 0;
}

int DL_Rom_GetInfo(DL_HANDLE_T dl, uint16_t index, Rom_Info* info) {
  T("DL_Rom_GetInfo index=" + std::to_string(index));
  Dl* d = ValidDl(dl);
  if (d == nullptr || info == nullptr || index >= d->roms.size()) return kMtkErrInvalidArg;
  int r = R("DL_Rom_GetInfo");
  if (r != 0) return r;
  FillInfo(d->roms[index], *info);
  return 0;
}

// Shared by both enable exports. Only 0 and 1 are accepted, and the change takes effect at the
// next FlashDownload without reloading the image.
static int SetEnable(const char* name, DL_HANDLE_T dl, uint16_t index, int enable) {
  T(std::string(name) + " index=" + std::to_string(index) + " enable=" + std::to_string(enable));
  Dl* d = ValidDl(dl);
  if (d == nullptr || index >= d->roms.size() || (enable != 0 && enable != 1)) return kMtkErrInvalidArg;
  int r = R(name);
  if (r != 0) return r;
  d->roms[index].enable = static_cast<uint32_t>(enable);
  return 0;
}

int DL_Rom_SetEnableAttr(DL_HANDLE_T dl, uint16_t index, int enable) {
  return SetEnable("DL_Rom_SetEnableAttr", dl, index, enable);
}
int DL_Rom_SetEnableAttr_Ex(DL_HANDLE_T dl, uint16_t index, int enable) {
  return SetEnable("DL_Rom_SetEnableAttr_Ex", dl, index, enable);
}

int DL_Rom_GetInfoAll_Ex(DL_HANDLE_T dl, Rom_Info_Ex* table, int capacity) {
  T("DL_Rom_GetInfoAll_Ex capacity=" + std::to_string(capacity));
  Dl* d = ValidDl(dl);
  if (d == nullptr || table == nullptr || capacity < static_cast<int>(d->roms.size())) return kMtkErrInvalidArg;
  int r = R("DL_Rom_GetInfoAll_Ex");
  if (r != 0) return r;
  for (size_t i = 0; i < d->roms.size(); ++i) FillInfoEx(d->roms[i], static_cast<uint16_t>(i), table[i]);
  return 0;
}

int DL_Rom_GetInfo_Ex(DL_HANDLE_T dl, uint16_t index, Rom_Info_Ex* info) {
  T("DL_Rom_GetInfo_Ex index=" + std::to_string(index));
  Dl* d = ValidDl(dl);
  if (d == nullptr || info == nullptr || index >= d->roms.size()) return kMtkErrInvalidArg;
  int r = R("DL_Rom_GetInfo_Ex");
  if (r != 0) return r;
  FillInfoEx(d->roms[index], index, *info);
  return 0;
}

int DL_GetInfo_Ex(DL_HANDLE_T dl, DL_INFO_EX* info) {
  T("DL_GetInfo_Ex");
  Dl* d = ValidDl(dl);
  if (d == nullptr || info == nullptr) return kMtkErrInvalidArg;
  int r = R("DL_GetInfo_Ex");
  if (r != 0) return r;
  // Only these three fields are written; the reserved ones keep what the caller had in them.
  info->rom_count = static_cast<uint32_t>(d->roms.size());
  info->version = d->version;
  info->brom_usb_supported = static_cast<uint32_t>(Scenario(Folder()).GetInt("Brom", "UsbSupported", 1));
  return 0;
}

int FlashDownload_SetArgFromScatter(const char* scatter, FLASHTOOL_ARG_TAIL* tail, int reserved) {
  T(std::string("FlashDownload_SetArgFromScatter path=") + (scatter ? scatter : "(null)") +
    " reserved=" + std::to_string(reserved));
  if (scatter == nullptr || tail == nullptr || reserved != 0) return kMtkErrInvalidArg;
  // The library's defaults for the fields after its scatter area; the caller sets its own.
  std::memset(tail->scatter_info, 0, sizeof tail->scatter_info);
  // The area receives the path as text, not the contents of the file; FlashDownload reads it back
  // for its trace.
  std::snprintf(reinterpret_cast<char*>(tail->scatter_info), sizeof tail->scatter_info, "%s", scatter);
  // A caller must set its own values after this call, or they are overwritten. A field it leaves
  // alone shows up in the trace as 2779096485, which is 0xA5A5A5A5 in decimal.
  tail->v57076 = tail->v57080 = 0xA5A5A5A5;
  tail->v57092 = tail->v57104 = tail->v57108 = tail->v57112 = tail->v57116 = 0xA5A5A5A5;
  tail->v57120 = 0xA5;
  tail->v57124 = tail->v57128 = tail->v57132 = tail->v57136 = tail->v57140 = 0xA5A5A5A5;
  tail->usb_without_battery = tail->v57336 = 0xA5A5A5A5;
  return R("FlashDownload_SetArgFromScatter");
}

// Returns string literals, which the caller must not free. Codes outside this list, such as other
// scripted ones, give S_UNKNOWN_ERROR.
const char* StatusToString(int code) {
  switch (code) {
    case 0: return "S_DONE";
    case kMtkErrInvalidArg: return "S_INVALID_ARGUMENTS";
    case kMtkErrNoFile: return "S_FILE_NOT_FOUND";
    case kMtkErrNoPort: return "S_COM_PORT_OPEN_FAIL";
    case kMtkErrNoAnswer: return "S_BROM_CMD_STARTCMD_FAIL";
    case kMtkErrRefused: return "S_DA_REFUSED";
    case kMtkErrStopped: return "S_STOP";
    case kMtkErrBadScatter: return "S_INVALID_SCATTER_FILE";
    default: return "S_UNKNOWN_ERROR";
  }
}

// Runs the whole session on the calling thread and makes every callback from it, so it returns
// only when the module has finished or a step has failed. An error return sends no BROM:DONE, so
// the module is not told to restart.
int FlashDownload(const COM_PORT_SETTING* com, FLASHTOOL_ARG* arg, FLASHTOOL_RESULT* result,
                  const FLASHTOOL_DOWNLOAD_ARG* dl, FLASHTOOL_DOWNLOAD_RESULT* dlResult, int* stop) {
  if (com == nullptr || arg == nullptr || result == nullptr || dl == nullptr || dlResult == nullptr || stop == nullptr) {
    T("FlashDownload null argument");
    return kMtkErrInvalidArg;
  }
  std::ostringstream t;
  t << "FlashDownload com.com_port=" << int(com->com_port) << " com.baudrate=" << com->baudrate
    << " com.timeout_read=" << Hex(com->timeout_read) << " com.timeout_write=" << Hex(com->timeout_write);
  T(t.str());
  // Empties the stream so that the next trace line starts afresh.
  t.str("");
  const FLASHTOOL_ARG_TAIL& a = arg->tail;
  t << "FlashDownload arg.bbchip=" << arg->bbchip << " arg.ext_clock=" << arg->ext_clock
    << " arg.boot_timeout=" << arg->boot_timeout << " arg.boot_retry=" << arg->boot_retry << " arg.v32=" << arg->v32
    << " arg.sla_challenge=" << P(reinterpret_cast<void*>(arg->sla_challenge)) << " arg.sla_challenge_arg=" << P(arg->sla_challenge_arg)
    << " arg.sla_challenge_end=" << P(reinterpret_cast<void*>(arg->sla_challenge_end)) << " arg.sla_challenge_end_arg=" << P(arg->sla_challenge_end_arg)
    << " arg.da_handle=" << P(arg->da_handle) << " arg.cb_download_da_init=" << P(reinterpret_cast<void*>(arg->cb_download_da_init))
    << " arg.cb_download_da_init_arg=" << P(arg->cb_download_da_init_arg) << " arg.cb_download_da=" << P(reinterpret_cast<void*>(arg->cb_download_da))
    << " arg.cb_download_da_arg=" << P(arg->cb_download_da_arg) << " arg.usb_mode=" << arg->usb_mode
    << " arg.scatter=" << Field(reinterpret_cast<const char*>(a.scatter_info), 260)
    << " arg.v57076=" << a.v57076 << " arg.v57080=" << a.v57080 << " arg.v57084=" << a.v57084 << " arg.v57092=" << a.v57092
    << " arg.v57104=" << a.v57104 << " arg.v57108=" << a.v57108 << " arg.v57112=" << a.v57112 << " arg.v57116=" << a.v57116
    << " arg.v57120=" << int(a.v57120) << " arg.v57124=" << a.v57124 << " arg.v57128=" << a.v57128 << " arg.v57132=" << a.v57132
    << " arg.v57136=" << a.v57136 << " arg.v57140=" << a.v57140 << " arg.usb_without_battery=" << a.usb_without_battery
    << " arg.v57336=" << a.v57336;
  T(t.str());
  t.str("");
  // A generic lambda, because the callbacks have several function pointer types.
  auto cb = [](auto f) { return P(reinterpret_cast<void*>(f)); };
  t << "FlashDownload dl.dl_handle=" << P(dl->dl_handle) << " dl.cb_download_bin_init=" << cb(dl->cb_download_bin_init)
    << " dl.cb_download_bin=" << cb(dl->cb_download_bin) << " dl.cb_conn_image_init=" << cb(dl->cb_conn_image_init)
    << " dl.cb_conn_image=" << cb(dl->cb_conn_image) << " dl.cb_conn_da_init=" << cb(dl->cb_conn_da_init)
    << " dl.cb_conn_da=" << cb(dl->cb_conn_da) << " dl.cb_bootloader_init=" << cb(dl->cb_bootloader_init)
    << " dl.cb_bootloader=" << cb(dl->cb_bootloader) << " dl.cb_update_param_init=" << cb(dl->cb_update_param_init)
    << " dl.cb_update_param=" << cb(dl->cb_update_param) << " dl.format_enable=" << dl->format_enable
    << " dl.format_auto=" << dl->format_auto << " dl.cb_format_report=" << cb(dl->cb_format_report)
    << " dl.cb_format=" << cb(dl->cb_format) << " dl.cb_post_process_init=" << cb(dl->cb_post_process_init)
    << " dl.cb_post_process=" << cb(dl->cb_post_process) << " dl.v296=" << dl->v296 << " dl.v308=" << dl->v308
    << " dl.v312=" << dl->v312 << " dl.cb_pre_format_init=" << cb(dl->cb_pre_format_init)
    << " dl.cb_pre_format=" << cb(dl->cb_pre_format) << " dl.v364=" << dl->v364 << " dl.context=" << P(dl->cb_download_bin_arg)
    << " dl.contexts_same="
    << (dl->cb_download_bin_init_arg == dl->cb_download_bin_arg && dl->cb_format_arg == dl->cb_download_bin_arg &&
                dl->cb_format_report_arg == dl->cb_download_bin_arg && dl->cb_pre_format_arg == dl->cb_download_bin_arg &&
                dl->cb_post_process_arg == dl->cb_download_bin_arg && dl->cb_update_param_arg == dl->cb_download_bin_arg &&
                dl->cb_bootloader_arg == dl->cb_download_bin_arg && dl->cb_conn_image_arg == dl->cb_download_bin_arg &&
                dl->cb_conn_da_arg == dl->cb_download_bin_arg
            ? 1
            : 0);
  T(t.str());

  // What this library needs of the records before it talks to the module.
  Da* da = ValidDa(arg->da_handle);
  Dl* rom = ValidDl(dl->dl_handle);
  // The two progress callbacks demanded here are later called without a null test, while the start
  // callbacks are optional and tested at each use. Baud codes run from 1 to 8, and both handles
  // must be loaded.
  if (da == nullptr || !da->loaded || rom == nullptr || !rom->loaded || com->baudrate < 1 || com->baudrate > 8 ||
      com->timeout_read != 0x0FFFFFFF || com->timeout_write != 0x0FFFFFFF || arg->boot_timeout != 300000 ||
      arg->cb_download_da == nullptr || dl->cb_download_bin == nullptr || arg->sla_challenge == nullptr ||
      arg->sla_challenge_end == nullptr || dl->v296 != 1) {
    T("FlashDownload refused: arguments");
    return kMtkErrInvalidArg;
  }
  // Taken after the argument checks and before the port is opened, so a scripted failure sends
  // nothing to the module.
  int scripted = R("FlashDownload");
  if (scripted != 0) return scripted;
  if (StopAsked(stop)) return kMtkErrStopped;

  Line line;
  if (!line.Open(Folder(), com->com_port)) {
    T("FlashDownload no port COM" + std::to_string(com->com_port));
    return kMtkErrNoPort;
  }
  std::string answer = line.Ask("BROM:CONNECT " + std::to_string(com->baudrate) + " " + std::to_string(arg->usb_mode), 3000);
  unsigned bb = 0, ext = 0;
  // Both numbers must be read; an empty answer or a BROM:ERR line matches neither and ends the
  // call.
  if (std::sscanf(answer.c_str(), "BROM:OK %u %u", &bb, &ext) != 2) return kMtkErrNoAnswer;
  // Chip and clock the caller left to the library (254) are those the module reports.
  if (arg->bbchip == 254) arg->bbchip = bb;
  // The caller's own record is updated, so the reported values stay visible after the return, even
  // if a later phase fails. Values other than 254 are kept.
  if (arg->ext_clock == 254) arg->ext_clock = ext;
  const int block = rom->packetLength > 0 ? rom->packetLength : 4096;

  // Download DA
  T("callback download_da start");
  if (arg->cb_download_da_init) arg->cb_download_da_init(arg->cb_download_da_init_arg);
  // The agent goes first, as a region named DA with its own 0 to 100 percent. SendRegion calls the
  // lambda before it returns, so capturing locals by reference is sound.
  int r = SendRegion(line, "DA", da->bytes, block, stop, [&](uint32_t p, uint32_t s, uint32_t n) {
    T("callback download_da " + std::to_string(p));
    arg->cb_download_da(p, s, n, arg->cb_download_da_arg);
  });
  if (r != 0) return r;

  // This phase sends nothing to the module; it only reports 0 and 100 percent with zero byte
  // counts.
  if (rom->bootloaderEnabled) {
    T("callback bootloader start");
    if (dl->cb_bootloader_init) dl->cb_bootloader_init(dl->cb_bootloader_init_arg);
    for (uint32_t p : {0u, 100u}) {
      T("callback bootloader " + std::to_string(p));
      if (dl->cb_bootloader) dl->cb_bootloader(p, 0, 0, dl->cb_bootloader_arg);
    }
  }
  // The scenario turns on both connectivity phases together; like the bootloader phase they only
  // make callbacks.
  if (Scenario(Folder()).GetInt("Brom", "Connectivity", 0) != 0) {
    T("callback conn_da start");
    if (dl->cb_conn_da_init) dl->cb_conn_da_init(dl->cb_conn_da_init_arg);
    T("callback conn_da 100");
    if (dl->cb_conn_da) dl->cb_conn_da(100, 0, 0, dl->cb_conn_da_arg);
    T("callback conn_image start");
    if (dl->cb_conn_image_init) dl->cb_conn_image_init(dl->cb_conn_image_init_arg);
    T("callback conn_image 100");
    if (dl->cb_conn_image) dl->cb_conn_image(100, 0, 0, dl->cb_conn_image_arg);
  }
  // Runs whether or not a format was requested; only null callbacks silence it.
  QuietPhase(dl->cb_pre_format_init, dl->cb_pre_format_init_arg, dl->cb_pre_format, dl->cb_pre_format_arg, "pre_format");
  if (dl->format_enable) {
    answer = line.Ask("BROM:FORMAT", 3000);
    unsigned kind = 0, address = 0, length = 0;
    // The answer is decimal: "BROM:OK 1 0 1048576" reports kind 1, NAND, from address 0 over
    // 1048576 bytes. All three numbers are required before the report is made.
    if (std::sscanf(answer.c_str(), "BROM:OK %u %u %u", &kind, &address, &length) != 3) return kMtkErrNoAnswer;
    T("callback format_report " + std::to_string(kind) + " " + Hex(address) + " " + Hex(length));
    if (dl->cb_format_report) dl->cb_format_report(kind, address, length, dl->cb_format_report_arg);
    QuietPhase(nullptr, nullptr, dl->cb_format, dl->cb_format_arg, "format");
  }

  // Download Bin: the enabled ROMs, one progress over all of them.
  std::string all;
  // Only the size of this joined data is used, as the total for the shared progress.
  for (const Rom& x : rom->roms)
    if (x.enable) all += x.bytes;
  T("callback download_bin start");
  if (dl->cb_download_bin_init) dl->cb_download_bin_init(dl->cb_download_bin_init_arg);
  // Bytes of the ROMs already finished, added to the count within the current one.
  size_t before = 0;
  for (const Rom& x : rom->roms) {
    if (!x.enable) continue;
    r = SendRegion(line, x.name, x.bytes, block, stop, [&](uint32_t, uint32_t s, uint32_t) {
      // With ROMs of 1000 and 3000 bytes, the first ends at 25 percent and the second at 100. If
      // the enabled ROMs hold no bytes at all, 100 is reported instead of dividing by zero.
      uint32_t p = all.empty() ? 100 : static_cast<uint32_t>((before + s) * 100 / all.size());
      T("callback download_bin " + std::to_string(p));
      dl->cb_download_bin(p, static_cast<uint32_t>(before + s), static_cast<uint32_t>(all.size()), dl->cb_download_bin_arg);
    });
    if (r != 0) return r;
    // Advanced only after the region is complete, because the lambda above reads it while the
    // region is being sent.
    before += x.bytes.size();
  }
  QuietPhase(dl->cb_update_param_init, dl->cb_update_param_init_arg, dl->cb_update_param, dl->cb_update_param_arg, "update_param");
  QuietPhase(dl->cb_post_process_init, dl->cb_post_process_init_arg, dl->cb_post_process, dl->cb_post_process_arg, "post_process");
  // The last chance to stop, and the only one that notices a request made during the two phases
  // above. The images are already written by then, but BROM:DONE is withheld.
  if (StopAsked(stop)) return kMtkErrStopped;
  answer = line.Ask("BROM:DONE", 3000);
  if (answer.rfind("BROM:OK", 0) != 0) return kMtkErrNoAnswer;
  T("FlashDownload done");
  // Both result records are cleared on success only; after an error they hold what the caller put
  // there.
  std::memset(result, 0, sizeof *result);
  std::memset(dlResult, 0, sizeof *dlResult);
  return 0;
}

}  // extern "C"
