// The Brantle engine's binding, the hand-over of a package and the event callback: see
// brantle_downloader.h.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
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

// The members of one event text the callback acts on.
struct EventFields {
  std::optional<long long> progress;  // percent
  std::optional<long long> event;
  std::optional<long long> vendorId;
  std::optional<long long> productId;
  int location = 0;                   // the leading number of "locationInfo"; 0 when missing
  std::optional<std::string> path;    // the path member's value as it is sent back (JSON text)
  std::optional<std::string> status;  // the status text; "FAILED" or "SUCCEEDED" anywhere in it
  bool offline = false;
  bool outOfRange = false;            // a number no field can hold: the event is refused
};

// The ranges the fields are used in: a progress goes to the bar ten times over, the others are
// 32-bit numbers. A value outside them refuses the event instead of being cut.
constexpr long long kProgressLimit = INT_MAX / 10;
constexpr long long kIntLimit = INT_MAX;

// A whole number within +-limit taken from a JSON number (a fraction is cut towards zero).
std::optional<long long> Bounded(const json& value, long long limit, bool& outOfRange) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!(d > -static_cast<double>(limit) - 1.0 && d < static_cast<double>(limit) + 1.0)) {
      outOfRange = true;
      return std::nullopt;
    }
    return static_cast<long long>(d);
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(limit)) {
      outOfRange = true;
      return std::nullopt;
    }
    return static_cast<long long>(u);
  }
  const long long n = value.get<long long>();
  if (n > limit || n < -limit) {
    outOfRange = true;
    return std::nullopt;
  }
  return n;
}

// The leading decimal number of `text` (blanks skipped, then a sign and digits; none is 0);
// false when it does not fit +-limit.
bool LeadingNumber(const std::string& text, long long limit, long long& value) {
  size_t i = text.find_first_not_of(" \t\r\n");
  value = 0;
  if (i == std::string::npos) return true;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  long long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > limit) return false;
  }
  value = negative ? -n : n;
  return true;
}

// The fields of a text that is one JSON object: a key inside another member's value is never
// taken for a member.
EventFields FieldsOfJson(const json& event) {
  EventFields f;
  if (!event.is_object()) return f;
  auto number = [&](const char* key, long long limit) -> std::optional<long long> {
    auto it = event.find(key);
    if (it == event.end() || !it->is_number()) return std::nullopt;
    return Bounded(*it, limit, f.outOfRange);
  };
  f.progress = number("progress", kProgressLimit);
  f.event = number("event", kIntLimit);
  f.vendorId = number("vendorId", kIntLimit);
  f.productId = number("productId", kIntLimit);
  if (auto it = event.find("locationInfo"); it != event.end()) {
    std::optional<long long> location;
    if (it->is_number()) {
      location = Bounded(*it, kIntLimit, f.outOfRange);
    } else if (it->is_string()) {
      long long n = 0;  // the leading decimal number ("1-2.3" is 1)
      if (LeadingNumber(it->get<std::string>(), kIntLimit, n)) location = n;
      else f.outOfRange = true;
    }
    if (location) f.location = static_cast<int>(*location);
  }
  if (auto it = event.find("path"); it != event.end() && it->is_string()) f.path = Dump(*it);
  if (auto it = event.find("status"); it != event.end()) {
    f.status = it->is_string() ? it->get<std::string>() : Dump(*it);
    f.offline = it->is_string() && *f.status == "OFFLINE";
  }
  return f;
}

// The fields of a text that is not JSON, found by searching the text for each key.
EventFields FieldsOfText(const std::string& text) {
  EventFields f;
  auto after = [&](const char* key) -> std::optional<std::string> {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return text.substr(at + std::strlen(key));
  };
  // After the key, `skip` characters, up to the first comma (none: not found).
  auto upToComma = [&](const char* key, size_t skip) -> std::optional<std::string> {
    std::optional<std::string> rest = after(key);
    if (!rest) return std::nullopt;
    const size_t comma = rest->find(',');
    if (comma == std::string::npos) return std::nullopt;
    return rest->substr(std::min(skip, comma), comma - std::min(skip, comma));
  };
  auto number = [&](const std::optional<std::string>& value, long long limit) -> std::optional<long long> {
    if (!value) return std::nullopt;
    long long n = 0;
    if (!LeadingNumber(*value, limit, n)) {
      f.outOfRange = true;
      return std::nullopt;
    }
    return n;
  };
  f.progress = number(upToComma("\"progress\" :", 1), kProgressLimit);
  if (auto location = number(upToComma("\"locationInfo\" :", 2), kIntLimit)) f.location = static_cast<int>(*location);
  f.event = number(after("\"event\" :"), kIntLimit);
  f.vendorId = number(after("\"vendorId\" :"), kIntLimit);
  f.productId = number(after("\"productId\" :"), kIntLimit);
  // The path's value up to the first comma (or the end of the text), without the blanks around
  // it and the closing brace of the text.
  if (std::optional<std::string> rest = after("\"path\" :")) {
    std::string value = rest->substr(0, rest->find(','));
    const size_t first = value.find_first_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && std::strchr(" \t\r\n}", value.back())) value.pop_back();
    f.path = value;
  }
  f.status = after("\"status\" :");
  f.offline = text.find("\"status\" : \"OFFLINE\",") != std::string::npos;
  return f;
}

// The fields of an event text: read as JSON; a text that is not JSON by searching for the keys.
EventFields FieldsOf(const std::string& bytes) {
  const json event = json::parse(bytes, nullptr, false);
  return event.is_discarded() ? FieldsOfText(bytes) : FieldsOfJson(event);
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
  const EventFields event = FieldsOf(bytes);
  if (event.outOfRange) {
    platform::DebugLogWrite(L"Brantle: an event with a number out of range was refused\n");
    PostToPage();
    return;
  }
  decltype(m_api) api;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    api = m_api;
  }

  if (event.progress) QueueOp(PageOp::kProgress, L"", static_cast<int>(*event.progress * 10));

  if (event.location == 1 && event.path) {
    if (!m_bDeviceEnabled && m_bDownloadRequested && !event.offline && api.download_enable_device) {
      api.download_enable_device(("{\n\"path\" : " + *event.path + "\n}").c_str());
      m_bDeviceEnabled = true;
    }
  }

  if (event.status) {
    CString status(platform::Utf8ToWide(*event.status));
    status.MakeUpper();
    if (status.Find(L"FAILED") >= 0 || status.Find(L"SUCCEEDED") >= 0) {
      const wchar_t* line = status.Find(L"FAILED") >= 0 ? L"DOWNLOAD FAILED\n" : L"DOWNLOAD SUCCEEDED\n";
      AppendTestLog(line);
      QueueOp(PageOp::kStatusText, line);
      if (event.location == 1) m_bDeviceEnabled = false;
    } else {
      CString busy;
      busy.Format(L"DOWNLOAD... %d%%", event.progress ? static_cast<int>(*event.progress) : 0);
      QueueOp(PageOp::kStatusText, busy);
    }
  }

  if (event.event) {
    if (const wchar_t* name = EventName(*event.event)) {
      CString line;
      line.Format(L"### %s ###\n", name);
      AppendTestLog(line);
    }
    if (*event.event == 1) {
      AppendTestLog(text);
      if (api.download_start) api.download_start(Build_Options_Text().c_str());
    } else if (*event.event == 5) {
      if (event.location == 1) QueueOp(PageOp::kProgress, L"", 0);
      QueueOp(PageOp::kStatusText, L"Start DOWNLOAD\n");
      const std::optional<long long> vendor = event.vendorId;
      const std::optional<long long> product = vendor ? event.productId : std::nullopt;
      // The engine enables its own modules itself (usbAutoEnable).
      const bool engineEnables = vendor && product && *vendor == 0x2ECC && *product == 0x3017 && m_bUsbAutoEnable;
      if (vendor && product && !engineEnables && event.path && api.download_enable_device)
        api.download_enable_device(("{\r\n\"path\" : " + *event.path + "\r\n}\r\n").c_str());
    }
  }
  PostToPage();
}
