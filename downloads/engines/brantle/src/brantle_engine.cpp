// The Brantle engine's binding, the hand-over of a package and the event callback: see
// brantle_downloader.h.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "engines/brantle_downloader.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace {

using nlohmann::json;

// The engine calls back without a context: the one engine whose callback is registered.
std::recursive_mutex g_callbackMutex;  // a callback in flight, against the engine's destruction
CBrantleDownloader* g_pActive = nullptr;

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The text of a wide value for the engine (UTF-8, the ANSI of this system).
std::string Narrow(const CString& text) { return platform::WideToUtf8(text.GetString()); }

// A whole-number member; absent when missing or not a number.
std::optional<long long> NumberMember(const json& event, const char* key) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(key);
  if (it == event.end() || !it->is_number()) return std::nullopt;
  return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

// The location: the leading decimal number of "locationInfo" ("1-2.3" is 1); 0 when missing.
int LocationOf(const json& event) {
  if (!event.is_object()) return 0;
  auto it = event.find("locationInfo");
  if (it == event.end()) return 0;
  if (it->is_number()) return static_cast<int>(it->get<double>());
  if (!it->is_string()) return 0;
  return std::atoi(it->get<std::string>().c_str());
}

std::optional<std::string> StringMember(const json& event, const char* key) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const wchar_t* EventName(long long event) {
  switch (event) {
    case 1: return L"BRANTLE_EVENT_DOWNLOAD_INIT";
    case 2: return L"BRANTLE_EVENT_DOWNLOAD_START";
    case 3: return L"BRANTLE_EVENT_DOWNLOAD_STOP";
    case 5: return L"BRANTLE_EVENT_DEVICE_NEW";
    case 6: return L"BRANTLE_EVENT_DEVICE_CHANGE";
    default: return nullptr;
  }
}

}  // namespace

CBrantleDownloader::CBrantleDownloader() {
  m_ctlThread = std::thread([this] { ControlLoop(); });
  std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
  g_pActive = this;
}

CBrantleDownloader::~CBrantleDownloader() {
  {
    std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
    if (g_pActive == this) g_pActive = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(m_ctlMutex);
    m_bCtlQuit = true;
  }
  m_ctlWake.notify_all();
  if (m_ctlThread.joinable()) m_ctlThread.join();
  // The engine's thread must be gone before its library is unloaded.
  StopDownload();
  bool initialised;
  void (*engineExit)();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    initialised = m_bEngineInitialised;
    engineExit = m_api.engine_exit;
  }
  if (initialised && engineExit) engineExit();
  Unbind();
}

void CBrantleDownloader::Unbind() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_api = {};
  m_module.Unload();
}

bool CBrantleDownloader::Fail(const CString& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_Run.Fail(text);
}

CString CBrantleDownloader::LastError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_Run.lastError;
}

CString CBrantleDownloader::Test_Log_Path() { return platform::ProgramFolder() + L"\\TestLog.txt"; }

// ---- binding -----------------------------------------------------------------------------------

int CBrantleDownloader::LoadBrantleLibrary() {
  const CString path = platform::ProgramFolder() + L"\\Brantle.dll";
  platform::Module module;
  if (!module.Load(platform::NativePath(path))) {
    CString text;
    text.Format(L"Can't Load Library %s!", path.GetString());
    AfxMessageBox(text);
    return 0;
  }
  // In the order of the library's table; the first one missing ends the binding, those before
  // it stay bound.
  decltype(m_api) api{};
  int bound = 0;
  auto bind = [&](auto& slot, const char* name) {
    if (bound < 0) return;
    void* symbol = module.Symbol(name);
    if (!symbol) {
      bound = -1;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    ++bound;
  };
  bind(api.engine_init, "brantle_engine_init");
  bind(api.engine_exit, "brantle_engine_exit");
  bind(api.engine_register_cb, "brantle_engine_register_cb");
  bind(api.download_init, "brantle_download_init");
  bind(api.engine_unregister_cb, "brantle_engine_unregister_cb");
  bind(api.download_start, "brantle_download_start");
  bind(api.download_stop, "brantle_download_stop");
  bind(api.download_enable_device, "brantle_download_enable_device");
  bind(api.release_list_products, "brantle_release_list_products");
  bind(api.release_generate, "brantle_release_generate");
  // The last load is the one used; loading the same library again keeps it mapped.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_module = std::move(module);
  m_api = api;
  return bound == 10 ? 1 : 0;
}

std::string CBrantleDownloader::Build_Init_Text(const CString& packagePath) {
  return "{\r\n\"path\" : " + Dump(Narrow(packagePath)) + "\r\n}\r\n";
}

std::string CBrantleDownloader::Build_Options_Text() const {
  const BrantleGroupList groups = DisabledGroups();
  std::string text = "{\r\n";
  text += "\"baudRate\" : " + Dump(115200) + ",\r\n";
  text += "\"usbOnly\" : " + Dump(true) + ",\r\n";
  text += "\"usbAutoEnable\" : " + Dump(m_bUsbAutoEnable) + ",\r\n";
  text += "\"enableOnce\" : " + Dump(true) + ",\r\n";
  text += "\"dumpEnable\" : " + Dump(true) + ",\r\n";
  if (groups.valid) {
    std::string list;
    for (int i = 0; i < groups.count && i < 15; ++i) {
      if (i > 0) list += ", ";
      list += Dump(std::to_string(groups.groups[i]));
    }
    text += "\"disabledGroups\" :[" + list + "],\r\n";
  } else {
    text += "\"disabledGroups\":[],\r\n";
  }
  text += "\"reboot\":true,\r\n";
  text += "\"atFallback\":true\r\n";
  text += "}\r\n";
  return text;
}

int CBrantleDownloader::StartBrantleDownload() {
  // A stop asked for by the last result has taken the callback back before it is registered anew.
  WaitStopsDone();
  decltype(m_api) api;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    api = m_api;
  }
  // An unbound entry point is never called.
  if (!api.engine_init || !api.engine_register_cb || !api.download_init || !api.engine_exit) {
    Fail(L"FAIL, The Brantle engine library is not loaded!");
    return -1;
  }
  if (m_nLastExtraction < 0) {
    Fail(L"FAIL, The package could not be unpacked: its kept partitions are unknown!");
    return -1;
  }
  if (m_bEngineInitPending) {
    api.engine_init();
    m_bEngineInitPending = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEngineInitialised = true;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
    g_pActive = this;
  }
  api.engine_register_cb(&CBrantleDownloader::BrantleEventCallback, nullptr);

  wchar_t path[MAX_PATH] = {};
  const CString config = platform::ProgramFolder() + L"\\Config.ini";
  GetPrivateProfileString(L"SETTING", L"SoftwarePath", L"", path, MAX_PATH, config.GetString());
  if (api.download_init(Build_Init_Text(path).c_str()) < 0) {
    api.engine_exit();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEngineInitialised = false;
    m_Run.Fail(L"FAIL, The Brantle engine refused the package!");
    return -1;
  }
  Fail(L"");
  return 0;
}

bool CBrantleDownloader::Run() {
  const bool ok = StartBrantleDownload() == 0;
  m_bDownloadRequested = 1;
  return ok;
}

void CBrantleDownloader::StopDownload() {
  int (*stop)();
  int (*unregister)();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    stop = m_api.download_stop;
    unregister = m_api.engine_unregister_cb;
  }
  if (stop) stop();
  if (unregister) unregister();
}

// ---- the control thread ------------------------------------------------------------------------

void CBrantleDownloader::RequestStopFromCallback() {
  {
    std::lock_guard<std::mutex> lock(m_ctlMutex);
    ++m_nStopsPending;
  }
  m_ctlWake.notify_all();
}

void CBrantleDownloader::ControlLoop() {
  std::unique_lock<std::mutex> lock(m_ctlMutex);
  while (true) {
    m_ctlWake.wait(lock, [this] { return m_bCtlQuit || m_nStopsPending > 0; });
    if (m_nStopsPending == 0) break;  // quitting with nothing left to do
    lock.unlock();
    StopDownload();
    lock.lock();
    m_nStopsPending = 0;  // one stop serves every request made before it
    m_ctlWake.notify_all();
  }
}

void CBrantleDownloader::WaitStopsDone() {
  std::unique_lock<std::mutex> lock(m_ctlMutex);
  m_ctlWake.wait(lock, [this] { return m_nStopsPending == 0 || m_bCtlQuit; });
}

// ---- the callback (on the engine's thread) -----------------------------------------------------

void CBrantleDownloader::BrantleEventCallback(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
  if (g_pActive) g_pActive->OnEvent(text);
}

void CBrantleDownloader::QueueOp(PageOp::Kind kind, const CString& text, int value) {
  if (!IsWindow(m_hOwner)) return;  // no page to take it
  std::lock_guard<std::mutex> lock(m_pageMutex);
  m_pageOps.push_back(PageOp{kind, text, value});
}

void CBrantleDownloader::PostToPage() {
  bool any;
  {
    std::lock_guard<std::mutex> lock(m_pageMutex);
    any = !m_pageOps.empty();
  }
  if (any) PostMessage(m_hOwner, WM_DL_BRANTLE_UPDATE, static_cast<WPARAM>(m_nPortIndex), 0);
}

void CBrantleDownloader::ApplyPageUpdates(CBrantlePage& page) {
  std::deque<PageOp> ops;
  {
    std::lock_guard<std::mutex> lock(m_pageMutex);
    ops.swap(m_pageOps);
  }
  for (const PageOp& op : ops) {
    switch (op.kind) {
      case PageOp::kLogLine: page.AddLogLine(op.text); break;
      case PageOp::kProgress: page.SetProgressPos(op.value); break;
      case PageOp::kStatusText: page.ShowStatusText(op.text); break;
      case PageOp::kResult: page.DownloadEnded(op.value != 0); break;
    }
  }
}

void CBrantleDownloader::AppendTestLog(const CString& text) {
  if (!IsWindow(m_hOwner)) return;
  QueueOp(PageOp::kLogLine, text);
  {
    std::lock_guard<std::mutex> lock(m_logMutex);
    FILE* file = platform::OpenFile(Test_Log_Path(), "ab");
    if (!file) return;
    const std::string line = Narrow(text) + "\r\n";
    fwrite(line.data(), 1, line.size(), file);
    fclose(file);
  }
  platform::SleepMs(10);
  const bool succeeded = text.Find(L"DOWNLOAD SUCCEEDED") == 0;
  if (succeeded || text.Find(L"DOWNLOAD FAILED") == 0) {
    RequestStopFromCallback();
    QueueOp(PageOp::kResult, L"", succeeded ? 1 : 0);
  }
}

void CBrantleDownloader::OnEvent(const char* raw) {
  const std::string bytes = raw ? raw : "";
  const CString text(platform::OutsideTextToWide(bytes));
  AppendTestLog(text);
  // The texts are read as JSON: a key inside another member's value is never taken for a member.
  const json event = json::parse(bytes, nullptr, false);
  decltype(m_api) api;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    api = m_api;
  }

  const std::optional<long long> progress = NumberMember(event, "progress");
  if (progress) QueueOp(PageOp::kProgress, L"", static_cast<int>(*progress * 10));

  const int location = LocationOf(event);
  const std::optional<std::string> devicePath = StringMember(event, "path");
  if (location == 1 && devicePath) {
    const std::optional<std::string> status = StringMember(event, "status");
    const bool offline = status && *status == "OFFLINE";
    if (!m_bDeviceEnabled && m_bDownloadRequested && !offline && api.download_enable_device) {
      api.download_enable_device(("{\n\"path\" : " + Dump(*devicePath) + "\n}").c_str());
      m_bDeviceEnabled = true;
    }
  }

  if (event.is_object() && event.contains("status")) {
    CString status(platform::Utf8ToWide(event["status"].is_string() ? event["status"].get<std::string>()
                                                                    : Dump(event["status"])));
    status.MakeUpper();
    if (status.Find(L"FAILED") >= 0 || status.Find(L"SUCCEEDED") >= 0) {
      const wchar_t* line = status.Find(L"FAILED") >= 0 ? L"DOWNLOAD FAILED\n" : L"DOWNLOAD SUCCEEDED\n";
      AppendTestLog(line);
      QueueOp(PageOp::kStatusText, line);
      if (location == 1) m_bDeviceEnabled = false;
    } else {
      CString busy;
      busy.Format(L"DOWNLOAD... %d%%", progress ? static_cast<int>(*progress) : 0);
      QueueOp(PageOp::kStatusText, busy);
    }
  }

  const std::optional<long long> number = NumberMember(event, "event");
  if (number) {
    if (const wchar_t* name = EventName(*number)) {
      CString line;
      line.Format(L"### %s ###\n", name);
      AppendTestLog(line);
    }
    if (*number == 1) {
      AppendTestLog(text);
      if (api.download_start) api.download_start(Build_Options_Text().c_str());
    } else if (*number == 5) {
      if (location == 1) QueueOp(PageOp::kProgress, L"", 0);
      QueueOp(PageOp::kStatusText, L"Start DOWNLOAD\n");
      const std::optional<long long> vendor = NumberMember(event, "vendorId");
      const std::optional<long long> product = vendor ? NumberMember(event, "productId") : std::nullopt;
      // The engine enables its own modules itself (usbAutoEnable).
      const bool engineEnables = vendor && product && *vendor == 0x2ECC && *product == 0x3017 && m_bUsbAutoEnable;
      if (vendor && product && !engineEnables && devicePath && api.download_enable_device)
        api.download_enable_device(("{\r\n\"path\" : " + Dump(*devicePath) + "\r\n}\r\n").c_str());
    }
  }
  PostToPage();
}
