// The META library META_DLL.dll (libMETA_DLL.so): META handles, the way into META mode over the
// serial port or USB, and the module's file system (listing and deleting) over its COM port.
// See mtk/mtk_records.h for the line protocol, the scenario and the trace.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mtk/mtk_records.h"
#include "standin.h"

using namespace mtkstandin;

namespace {

// State behind one META handle. META_Init_r sets inited, and BootAndConnect refuses a handle
// without it. The line is opened by Connect and closed by META_DisconnectWithTarget_r or after a
// failed handshake; the file system calls need it open.
struct Meta {
  bool inited = false;
  Line line;
};

// One finished directory listing. The names are read from the module in full before the listing is
// stored, so stepping through them needs no further traffic. The current entry is names[at]; at
// equal to names.size() means there is none.
struct Find {
  int meta = -1;
  std::vector<std::string> names;
  size_t at = 0;
};

// Guards the two maps and the two counters, not the serial traffic. It is not recursive, so Valid
// must not be called while it is held.
std::mutex g_mutex;
std::map<int, std::unique_ptr<Meta>> g_metas;
std::map<int, Find> g_finds;
int g_nextMeta = 0;
// Starts at 1 because META_FAT_Find_Close writes 0 into the caller's handle, and that 0 must not
// match a listing. META handles do start at 0.
int g_nextFind = 1;

// Uses the address of a function in this library to locate its folder. The static is initialised
// once, on first use, and the reference stays good afterwards.
const std::string& Folder() {
  static const std::string folder = LibraryFolder(reinterpret_cast<const void*>(&META_Init_r));
  return folder;
}

void T(const std::string& line) { Trace(Folder(), line); }
// A nonzero result becomes the return value of the calling function, in most cases before any real
// work is done.
int R(const char* name, int success = 0) { return Result(Folder(), name, success); }

// The lock is released on return, so the pointer holds only until META_Deinit_r erases the handle.
// Deinit must not overlap another call on the same handle.
Meta* Valid(int meta) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_metas.find(meta);
  return it == g_metas.end() ? nullptr : it->second.get();
}

// Only the exact value 9876 stops a connect; 0 or 1 does not. The load is atomic because another
// thread may write the flag while the connect is waiting. The pointer must not be null, which both
// connect calls check first.
bool StopAsked(int* stop) { return __atomic_load_n(stop, __ATOMIC_ACQUIRE) == 9876; }
std::string P(const void* p) { return Hex(reinterpret_cast<uintptr_t>(p)); }

// Waits for the META port (it comes back after the module's restart) and opens it.
int Connect(Meta* m, int com, int* stop) {
  Scenario s(Folder());
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealMs(static_cast<int>(s.GetInt("Meta", "PortWaitMs", 5000))));
  // The port is tried before the flag and the deadline are looked at, so even a zero wait gives
  // one attempt. If a stop and the deadline coincide, the stop is reported.
  while (!m->line.Open(Folder(), com)) {
    if (StopAsked(stop)) return kMtkErrStopped;
    if (std::chrono::steady_clock::now() > until) return kMtkErrNoPort;
    SleepScaled(100);
  }
  std::string answer = m->line.Ask("META:CONNECT", 3000);
  if (answer != "META:OK") {
    // Without this close, a failed handshake would leave the line open and the file system calls
    // would take the handle as connected.
    m->line.Close();
    return kMtkErrNoAnswer;
  }
  return 0;
}

// The part of both connect calls after their requests are checked: the boot callback, then the
// META port.
int BootAndConnect(const char* name, int meta, MetaBootCallback boot, void* bootArg, int com, int* stop) {
  Meta* m = Valid(meta);
  if (m == nullptr || !m->inited || boot == nullptr) return kMtkErrInvalidArg;
  int r = R(name);
  if (r != 0) return r;
  // Last look at the stop flag before the callback; the next one comes in Connect, and only if the
  // port fails to open.
  if (StopAsked(stop)) return kMtkErrStopped;
  T("callback meta_boot");
  // Runs on the caller's thread without g_mutex held, so the callback may call back into this
  // library. The port deadline starts only after it returns.
  boot(0, 0, bootArg);
  return Connect(m, com, stop);
}

}  // namespace

extern "C" {

int META_DebugOn() {
  T("META_DebugOn");
  return 0;
}

int META_DebugOff() {
  T("META_DebugOff");
  return 0;
}

int META_GetAvailableHandle(int* meta) {
  T("META_GetAvailableHandle");
  if (meta == nullptr) return kMtkErrInvalidArg;
  int r = R("META_GetAvailableHandle");
  if (r != 0) return r;
  std::lock_guard<std::mutex> lock(g_mutex);
  *meta = g_nextMeta++;
  // The new entry is not initialised yet; META_Init_r must follow before a connect is accepted.
  g_metas[*meta] = std::make_unique<Meta>();
  return 0;
}

int META_Init_r(int meta, void* reserved) {
  T("META_Init_r handle=" + std::to_string(meta) + " reserved=" + P(reserved));
  Meta* m = Valid(meta);
  if (m == nullptr || reserved != nullptr) return kMtkErrInvalidArg;
  int r = R("META_Init_r");
  if (r != 0) return r;
  m->inited = true;
  return 0;
}

int META_Deinit_r(int* meta) {
  T("META_Deinit_r handle=" + (meta ? std::to_string(*meta) : std::string("(null)")));
  if (meta == nullptr || Valid(*meta) == nullptr) return kMtkErrInvalidArg;
  // Taken only after Valid has returned, since Valid locks the same mutex. Erasing destroys the
  // Meta and its line, while listings made through the handle stay until META_FAT_Find_Close.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_metas.erase(*meta);
  return 0;
}

// Leaves META mode: the module goes back to its normal mode. (Called by META_APP.)
int META_DisconnectWithTarget_r(int meta) {
  T("META_DisconnectWithTarget_r handle=" + std::to_string(meta));
  Meta* m = Valid(meta);
  if (m == nullptr) return kMtkErrInvalidArg;
  // The answer is ignored, so the line is closed even if the module stays silent. A handle that
  // was never connected skips this and still succeeds.
  if (m->line.IsOpen()) m->line.Ask("META:END", 2000);
  m->line.Close();
  return 0;
}

int META_ConnectWithTarget_r(int meta, const META_Connect_Req* req, int* stop, META_Connect_Report* report) {
  // Checked before the trace, which reads the request's fields.
  if (req == nullptr || stop == nullptr || report == nullptr) {
    T("META_ConnectWithTarget_r null argument");
    return kMtkErrInvalidArg;
  }
  std::ostringstream t;
  t << "META_ConnectWithTarget_r handle=" << meta << " req.com_port=" << req->com_port << " req.baudrate=";
  for (int i = 0; i < 12; ++i) t << (i ? "," : "") << req->baudrate[i];
  t << " req.v52=" << req->v52 << " req.bbchip=" << req->bbchip << " req.ext_clock=" << req->ext_clock
    << " req.v64=" << Hex(req->v64) << " req.v68=" << req->v68 << " req.cb_unused=" << P(reinterpret_cast<void*>(req->cb_unused))
    << " req.cb_unused_arg=" << P(req->cb_unused_arg) << " req.cb_boot=" << P(reinterpret_cast<void*>(req->cb_boot))
    << " req.cb_boot_arg=" << P(req->cb_boot_arg) << " req.v88=" << req->v88
    << " req.sla_challenge=" << P(reinterpret_cast<void*>(req->sla_challenge)) << " req.sla_challenge_arg=" << P(req->sla_challenge_arg)
    << " req.sla_challenge_end=" << P(reinterpret_cast<void*>(req->sla_challenge_end))
    << " req.sla_challenge_end_arg=" << P(req->sla_challenge_end_arg) << " req.v148=" << req->v148;
  T(t.str());
  std::memset(report, 0, sizeof *report);
  // Both fields must hold exactly these values, otherwise the call ends before the boot callback
  // runs.
  if (req->v148 != 40000 || req->v64 != 0x0FFFFFFF) return kMtkErrInvalidArg;
  return BootAndConnect("META_ConnectWithTarget_r", meta, req->cb_boot, req->cb_boot_arg, static_cast<int>(req->com_port), stop);
}

int META_ConnectWithTargetByUSB(int meta, const META_ConnectByUSB_Req* req, int* stop, META_ConnectByUSB_Report* report) {
  if (req == nullptr || stop == nullptr || report == nullptr) {
    T("META_ConnectWithTargetByUSB null argument");
    return kMtkErrInvalidArg;
  }
  std::ostringstream t;
  t << "META_ConnectWithTargetByUSB handle=" << meta << " req.com_port=" << req->com_port << " req.bbchip=" << req->bbchip
    << " req.ext_clock=" << req->ext_clock << " req.v12=" << Hex(req->v12) << " req.v16=" << req->v16
    << " req.cb_unused=" << P(reinterpret_cast<void*>(req->cb_unused)) << " req.cb_unused_arg=" << P(req->cb_unused_arg)
    << " req.cb_boot=" << P(reinterpret_cast<void*>(req->cb_boot)) << " req.cb_boot_arg=" << P(req->cb_boot_arg)
    << " req.v36=" << req->v36 << " req.sla_challenge=" << P(reinterpret_cast<void*>(req->sla_challenge))
    << " req.sla_challenge_arg=" << P(req->sla_challenge_arg)
    << " req.sla_challenge_end=" << P(reinterpret_cast<void*>(req->sla_challenge_end))
    << " req.sla_challenge_end_arg=" << P(req->sla_challenge_end_arg) << " req.v76=" << req->v76
    << " req.usb_without_battery=" << req->usb_without_battery << " req.v96=" << req->v96;
  T(t.str());
  std::memset(report, 0, sizeof *report);
  // Same check as in the serial connect, but with 20000 in v96 and the mask value in v12.
  if (req->v96 != 20000 || req->v12 != 0x0FFFFFFF) return kMtkErrInvalidArg;
  return BootAndConnect("META_ConnectWithTargetByUSB", meta, req->cb_boot, req->cb_boot_arg, static_cast<int>(req->com_port), stop);
}

int META_FAT_Find_Start_r(int meta, const char* folder, const char* pattern, int recursive, int* findHandle, uint16_t* token) {
  T(std::string("META_FAT_Find_Start_r handle=") + std::to_string(meta) + " folder=" + (folder ? folder : "(null)") +
    " pattern=" + (pattern ? pattern : "(null)") + " recursive=" + std::to_string(recursive));
  Meta* m = Valid(meta);
  if (m == nullptr || folder == nullptr || pattern == nullptr || findHandle == nullptr || token == nullptr) return kMtkErrInvalidArg;
  if (!m->line.IsOpen()) return kMtkErrNoPort;
  int r = R("META_FAT_Find_Start_r");
  if (r != 0) return r;
  if (!m->line.WriteLine(std::string("META:LIST ") + folder)) return kMtkErrNoAnswer;
  Find f;
  f.meta = meta;
  for (;;) {
    std::string line;
    // The 3000 limit applies to each line, not to the whole listing. On a timeout the names read
    // so far are dropped and no handle is given out.
    if (!m->line.ReadLine(line, 3000)) return kMtkErrNoAnswer;
    if (line == "META:END") break;
    // The prefix is 10 characters long, so "META:FILE a.txt" stores "a.txt". Lines with neither
    // known prefix are skipped.
    if (line.rfind("META:FILE ", 0) == 0) f.names.push_back(line.substr(10));
    else if (line.rfind("META:ERR", 0) == 0) return kMtkErrRefused;
  }
  // Locked only now, so that waiting for the module does not block calls on other handles.
  std::lock_guard<std::mutex> lock(g_mutex);
  *findHandle = g_nextFind++;
  // An empty listing is stored too: the call then returns kMtkErrFatDone, yet the handle is real
  // and still has to be closed.
  g_finds[*findHandle] = f;
  *token = static_cast<uint16_t>(*findHandle);
  return f.names.empty() ? kMtkErrFatDone : 0;
}

int META_FAT_Find_GetFileInfo(int findHandle, char* name, int capacity, uint32_t* size) {
  T("META_FAT_Find_GetFileInfo find=" + std::to_string(findHandle) + " capacity=" + std::to_string(capacity));
  if (name == nullptr || capacity <= 0 || size == nullptr) return kMtkErrInvalidArg;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_finds.find(findHandle);
  if (it == g_finds.end()) return kMtkErrInvalidArg;
  // Clearing the whole buffer supplies the terminating zero for the copy below and the empty name
  // when there is no entry.
  std::memset(name, 0, static_cast<size_t>(capacity));
  *size = 0;
  if (it->second.at >= it->second.names.size()) return kMtkErrFatDone;  // no entry: an empty name
  const std::string& n = it->second.names[it->second.at];
  // Leaves room for the terminator: with capacity 8, a name of 10 characters is cut to 7. The
  // position does not move, so repeated calls give the same entry.
  std::memcpy(name, n.data(), std::min(n.size(), static_cast<size_t>(capacity) - 1));
  *size = static_cast<uint32_t>(n.size());
  return 0;
}

int META_FAT_Find_Next(int findHandle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_finds.find(findHandle);
  if (it == g_finds.end()) return kMtkErrInvalidArg;
  // Adding 1 to at, rather than subtracting from size(), avoids unsigned wraparound on an empty
  // list. With two names, the first call moves at from 0 to 1; the second finds 2 >= 2, sets at to
  // 2 and reports the end, as do later calls.
  if (it->second.at + 1 >= it->second.names.size()) {
    it->second.at = it->second.names.size();
    return kMtkErrNoFile;  // no further entry
  }
  ++it->second.at;
  return 0;
}

int META_FAT_Find_Close(int* findHandle) {
  T("META_FAT_Find_Close find=" + (findHandle ? std::to_string(*findHandle) : std::string("(null)")));
  if (findHandle == nullptr) return kMtkErrInvalidArg;
  // The result is kept rather than returned at once, so the listing is released even when a
  // failure is reported. An unknown handle overrides it with kMtkErrInvalidArg.
  int r = R("META_FAT_Find_Close");
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_finds.erase(*findHandle) == 0) return kMtkErrInvalidArg;
  *findHandle = 0;
  return r;
}

int META_FAT_Delete_r(int meta, const char* name, uint16_t* token) {
  T(std::string("META_FAT_Delete_r handle=") + std::to_string(meta) + " name=" + (name ? name : "(null)"));
  Meta* m = Valid(meta);
  if (m == nullptr || name == nullptr || token == nullptr) return kMtkErrInvalidArg;
  if (!m->line.IsOpen()) return kMtkErrNoPort;
  int r = R("META_FAT_Delete_r");
  if (r != 0) return r;
  std::string answer = m->line.Ask(std::string("META:DEL ") + name, 3000);
  if (answer == "META:OK") return 0;
  int code = 0;
  // The module's own number is passed through, so "META:ERR 5" returns 5. An answer in any other
  // form counts as no answer.
  if (std::sscanf(answer.c_str(), "META:ERR %d", &code) == 1) return code;
  return kMtkErrNoAnswer;
}

// Returns string literals, which the caller must not free. Codes without a case here, such as
// numbers passed through from a failed delete, give "META_FAILED".
const char* META_GetErrorString(int code) {
  switch (code) {
    case 0: return "META_SUCCESS";
    case kMtkErrFatDone: return "META_FAT_FILE_NOT_FOUND";
    case kMtkErrInvalidArg: return "META_INVALID_ARGUMENTS";
    case kMtkErrNoPort: return "META_COMM_FAIL";
    case kMtkErrNoAnswer: return "META_TIMEOUT";
    case kMtkErrStopped: return "META_STOP_BOOTUP_PROCEDURE";
    default: return "META_FAILED";
  }
}

}  // extern "C"
