// The Brantle download engine as the download program loads it: libBrantle.so beside the
// program (brantle/brantle.h). It serves one simulated device described by a scenario file and
// reports through the registered callback from its own thread, in the engine's JSON texts
// ("key" : value, one member a line, CR LF).
//
// Scenario: the file named by BRANTLE_SCENARIO, else Brantle.ini beside the library; read at
// every brantle_download_init. Lines "Key=Value":
//   VendorId=11980          ProductId=12312        the device's USB ids (decimal)
//   Location=1-2.3          DevicePath=usb:1-2.3   its location text and device path
//   Offline=0               1: the device is reported with the status OFFLINE
//   Progress=10,37,100      the progress events of the download, in percent
//   Result=SUCCEEDED        the final status (SUCCEEDED or FAILED)
//   InitResult=0            a negative value: brantle_download_init refuses with it
//   EventGapMs=0            a pause before each event, as a device's pace
// Trace: every call with the JSON text it was given, one JSON object a line
// ({"call" : name, "text" : text}), appended to the file named by BRANTLE_TRACE, else
// BrantleTrace.txt beside the library.
#include "brantle/brantle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

std::string BesideLibrary(const char* name) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&brantle_engine_init), &info) == 0 || !info.dli_fname) return name;
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

std::string SettingPath(const char* variable, const char* fileName) {
  const char* value = std::getenv(variable);
  return value && *value ? std::string(value) : BesideLibrary(fileName);
}

struct Scenario {
  long vendorId = 11980;
  long productId = 12312;
  std::string location = "1-1";
  std::string devicePath = "usb:1-1";
  bool offline = false;
  std::vector<int> progress{0, 50, 100};
  std::string result = "SUCCEEDED";
  int initResult = 0;
  int eventGapMs = 0;
};

Scenario ReadScenario() {
  Scenario s;
  std::ifstream in(SettingPath("BRANTLE_SCENARIO", "Brantle.ini"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == ';' || line[0] == '#') continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "VendorId") s.vendorId = std::strtol(value.c_str(), nullptr, 0);
    else if (key == "ProductId") s.productId = std::strtol(value.c_str(), nullptr, 0);
    else if (key == "Location") s.location = value;
    else if (key == "DevicePath") s.devicePath = value;
    else if (key == "Offline") s.offline = value == "1";
    else if (key == "Result") s.result = value;
    else if (key == "InitResult") s.initResult = std::atoi(value.c_str());
    else if (key == "EventGapMs") s.eventGapMs = std::atoi(value.c_str());
    else if (key == "Progress") {
      s.progress.clear();
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) if (!item.empty()) s.progress.push_back(std::atoi(item.c_str()));
    }
  }
  return s;
}

// One member a line with a blank before the colon, as the engine writes its texts.
std::string EventText(const std::vector<std::pair<std::string, json>>& members) {
  std::string text = "{\r\n";
  for (size_t i = 0; i < members.size(); ++i) {
    text += json(members[i].first).dump() + " : " + members[i].second.dump(-1, ' ', false, json::error_handler_t::replace);
    text += i + 1 < members.size() ? ",\r\n" : "\r\n";
  }
  return text + "}\r\n";
}

class Engine {
 public:
  ~Engine() { Exit(); }

  void Trace(const char* call, const char* text) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    json record{{"call", call}};
    if (text) record["text"] = std::string(text);
    std::ofstream out(SettingPath("BRANTLE_TRACE", "BrantleTrace.txt"), std::ios::app | std::ios::binary);
    out << record.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }

  int Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return 0;
    running_ = true;
    quit_ = false;
    thread_ = std::thread([this] { Loop(); });
    return 0;
  }

  void Exit() {
    std::thread ending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      running_ = false;
      quit_ = true;
      queue_.clear();
      ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.get_id() == std::this_thread::get_id()) ending.detach();  // from inside a callback
    else if (ending.joinable()) ending.join();
  }

  int Register(brantle_event_cb callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    return 0;
  }

  int Unregister() {
    std::unique_lock<std::mutex> lock(mutex_);
    callback_ = nullptr;
    // A callback running on the engine's thread ends before an outside caller goes on.
    if (std::this_thread::get_id() != engineThread_) idle_.wait(lock, [this] { return !inCallback_; });
    return 0;
  }

  int DownloadInit(const json& request) {
    if (!request.is_object() || !request.contains("path") || !request["path"].is_string()) return -2;
    const std::string package = request["path"].get<std::string>();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return -1;
    scenario_ = ReadScenario();
    if (scenario_.initResult < 0) return scenario_.initResult;
    // The package is named in the program's (Windows) path form.
    std::string native = package;
    for (char& c : native) if (c == '\\') c = '/';
    struct stat st {};
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -3;
    package_ = package;
    started_ = enabled_ = false;
    queue_.clear();
    Queue(EventText({{"event", BRANTLE_EVENT_DOWNLOAD_INIT}, {"package", package_}}));
    return 0;
  }

  int DownloadStart(const json& options) {
    static const char* const flags[] = {"usbOnly", "usbAutoEnable", "enableOnce", "dumpEnable", "reboot", "atFallback"};
    if (!options.is_object() || !options.contains("baudRate") || !options["baudRate"].is_number_integer()) return -2;
    for (const char* flag : flags)
      if (!options.contains(flag) || !options[flag].is_boolean()) return -2;
    if (!options.contains("disabledGroups") || !options["disabledGroups"].is_array()) return -2;
    for (const json& group : options["disabledGroups"])
      if (!group.is_string() || group.get<std::string>().find_first_not_of("0123456789") != std::string::npos ||
          group.get<std::string>().empty())
        return -2;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || package_.empty() || started_) return -1;
    started_ = true;
    Queue(EventText({{"event", BRANTLE_EVENT_DOWNLOAD_START}}));
    const Scenario& s = scenario_;
    Queue(EventText({{"event", BRANTLE_EVENT_DEVICE_NEW},
                     {"vendorId", s.vendorId},
                     {"productId", s.productId},
                     {"locationInfo", s.location},
                     {"path", s.devicePath},
                     {"status", s.offline ? "OFFLINE" : "ONLINE"}}));
    // The engine enables its own modules itself when asked to.
    if (options["usbAutoEnable"].get<bool>() && s.vendorId == 0x2ECC && s.productId == 0x3017) Enable();
    return 0;
  }

  int Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    started_ = false;
    package_.clear();
    return 0;
  }

  int EnableDevice(const json& request) {
    if (!request.is_object() || !request.contains("path") || !request["path"].is_string()) return -2;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || request["path"].get<std::string>() != scenario_.devicePath) return -1;
    if (!enabled_) Enable();
    return 0;
  }

 private:
  // Called with mutex_ held: the device's download, event by event.
  void Enable() {
    enabled_ = true;
    const Scenario& s = scenario_;
    for (int p : s.progress)
      Queue(EventText({{"event", BRANTLE_EVENT_DEVICE_CHANGE},
                       {"locationInfo", s.location},
                       {"path", s.devicePath},
                       {"progress", p},
                       {"status", "DOWNLOADING"}}));
    const int last = s.progress.empty() ? 0 : s.progress.back();
    Queue(EventText({{"event", BRANTLE_EVENT_DEVICE_CHANGE},
                     {"locationInfo", s.location},
                     {"path", s.devicePath},
                     {"progress", s.result == "SUCCEEDED" ? 100 : last},
                     {"status", s.result}}));
  }

  void Queue(std::string text) {
    queue_.push_back(std::move(text));
    wake_.notify_all();
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    engineThread_ = std::this_thread::get_id();
    while (true) {
      wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      if (scenario_.eventGapMs > 0 &&
          wake_.wait_for(lock, std::chrono::milliseconds(scenario_.eventGapMs), [this] { return quit_; }))
        break;
      if (queue_.empty()) continue;  // dropped by a stop meanwhile
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      brantle_event_cb callback = callback_;
      if (!callback) continue;
      inCallback_ = true;
      lock.unlock();
      callback(text.c_str());
      lock.lock();
      inCallback_ = false;
      idle_.notify_all();
    }
    engineThread_ = std::thread::id();
    inCallback_ = false;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::thread thread_;
  std::thread::id engineThread_;
  bool running_ = false, quit_ = false, inCallback_ = false;
  brantle_event_cb callback_ = nullptr;
  std::deque<std::string> queue_;
  Scenario scenario_;
  std::string package_;
  bool started_ = false, enabled_ = false;
  std::mutex traceMutex_;
};

Engine g_engine;

// Nothing leaves the library as an exception: a fault is a negative result.
template <typename F>
int Guarded(const char* call, const char* text, F&& f) {
  try {
    g_engine.Trace(call, text);
    return f();
  } catch (...) {
    return -100;
  }
}

json Parse(const char* text) { return text ? json::parse(text, nullptr, false) : json(); }

}  // namespace

extern "C" {

int brantle_engine_init(void) { return Guarded("brantle_engine_init", nullptr, [] { return g_engine.Init(); }); }

void brantle_engine_exit(void) {
  Guarded("brantle_engine_exit", nullptr, [] {
    g_engine.Exit();
    return 0;
  });
}

int brantle_engine_register_cb(brantle_event_cb callback, void* /*context*/) {
  return Guarded("brantle_engine_register_cb", nullptr, [&] { return g_engine.Register(callback); });
}

int brantle_engine_unregister_cb(void) {
  return Guarded("brantle_engine_unregister_cb", nullptr, [] { return g_engine.Unregister(); });
}

int brantle_download_init(const char* text) {
  return Guarded("brantle_download_init", text, [&] { return g_engine.DownloadInit(Parse(text)); });
}

int brantle_download_start(const char* text) {
  return Guarded("brantle_download_start", text, [&] { return g_engine.DownloadStart(Parse(text)); });
}

int brantle_download_stop(void) { return Guarded("brantle_download_stop", nullptr, [] { return g_engine.Stop(); }); }

int brantle_download_enable_device(const char* text) {
  return Guarded("brantle_download_enable_device", text, [&] { return g_engine.EnableDevice(Parse(text)); });
}

int brantle_release_list_products(const char* text, char* out, int outSize) {
  return Guarded("brantle_release_list_products", text, [&] {
    const std::string list = EventText({{"products", json::array({"simulated"})}});
    if (!out || outSize <= static_cast<int>(list.size())) return -1;
    std::memcpy(out, list.c_str(), list.size() + 1);
    return 0;
  });
}

int brantle_release_generate(const char* text) {
  return Guarded("brantle_release_generate", text, [] { return -1; });  // not part of this engine
}

}  // extern "C"
