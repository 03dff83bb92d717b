// CBrantleDownloader: the glue around the chip vendor's Brantle download engine (Brantle.dll,
// libBrantle.so beside the program) for the BB page's .zip packages that hold download.json.
//
// The page loads a package with Extract_Package_Json (the text of its download.json) and
// Load_Package_Groups (the partition groups the erase option keeps from being written). At
// Start it binds the library (LoadBrantleLibrary, on its own thread) and its worker calls Run(),
// which hands the package to the engine; from then on the engine reports through its callback,
// on the engine's own thread. The callback writes TestLog.txt, answers the engine (download
// options, device enabling, stop after a result) and queues what the page shows; it never
// touches the page: it posts WM_DL_BRANTLE_UPDATE, and the page's handler, on the user-interface
// thread, takes the queued changes with ApplyPageUpdates.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/download_engine.h"
#include "engines/run_frame.h"
#include "platform/cstring.h"
#include "platform/message.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/wintypes.h"

// Posted by the engine's callback to the page: wParam the port index, lParam 0. The changes
// wait in the engine until the page takes them (ApplyPageUpdates).
#define WM_DL_BRANTLE_UPDATE (WM_USER + 8)  // 0x408

// What the page does with the engine's reports, on its user-interface thread.
class CBrantlePage {
 public:
  virtual ~CBrantlePage() = default;
  // A row of the device list (the engine's texts, event names and result lines).
  virtual void AddLogLine(const CString& text) = 0;
  // The progress bar (range 0 to 1000).
  virtual void SetProgressPos(int pos) = 0;
  // The page's status text.
  virtual void ShowStatusText(const CString& text) = 0;
  // A download ended ("DOWNLOAD SUCCEEDED" or "DOWNLOAD FAILED"); the engine has been stopped and
  // its callback taken back. The page closes its serial port, enables Start and ends its
  // elapsed-time clock (timer 1).
  virtual void DownloadEnded(bool succeeded) = 0;
};

// The partition groups the engine must not write, and whether the list is valid (sent).
struct BrantleGroupList {
  int count = 0;
  int groups[15] = {};
  int valid = 0;
};

// The package record of Config.ini: [SETTING] SoftwarePath, [INFO] PORT1 and PORT2.
struct BrantlePackageRecord {
  CString path;
  CString port1;
  CString port2;
};

struct BrantleDownloadSettings : DownloadTarget {};

class CBrantleDownloader : public BrantleDownloadSettings, public CDownloadEngine {
 public:
  CBrantleDownloader();
  // Takes the callback back, stops and exits the engine, then unloads the library.
  ~CBrantleDownloader() override;
  CBrantleDownloader(const CBrantleDownloader&) = delete;
  CBrantleDownloader& operator=(const CBrantleDownloader&) = delete;

  // ---- binding and run
  // Loads Brantle.dll from the program's folder and binds its ten entry points: 1 when all are
  // bound. A library that cannot be loaded shows "Can't Load Library %s!".
  int LoadBrantleLibrary();
  // Initialises the engine the first time, registers the callback and hands over the package
  // named by Config.ini [SETTING] SoftwarePath: 0, or -1 when the engine refused it (the engine
  // is then exited) or the library is not bound.
  int StartBrantleDownload();
  // brantle_download_stop and brantle_engine_unregister_cb, each only when bound.
  void StopDownload();

  // CDownloadEngine: the worker's part of a run (StartBrantleDownload); the engine's callback
  // reports the rest.
  bool Run() override;
  // The page's Stop: StopDownload.
  void RequestStop() override { StopDownload(); }
  void SetMessageTarget(HWND owner, int portIndex) override {
    m_hOwner = owner;
    m_nPortIndex = portIndex;
  }
  CString LastError() const override;

  // The callback registered with the engine (on the engine's thread): the one engine made last
  // (or started last) handles the text.
  static void BrantleEventCallback(const char* text);

  // Carries out, on the page's thread, what the callback has queued since the last call.
  void ApplyPageUpdates(CBrantlePage& page);

  // ---- texts to the engine (built with the JSON library, so a value stays one string)
  // {"path" : "<package>"}, one member a line, CR LF.
  static std::string Build_Init_Text(const CString& packagePath);
  // The download options with the disabled groups when their list is valid.
  std::string Build_Options_Text() const;

  // ---- the package
  // Unpacks the package of Config.ini [SETTING] SoftwarePath into a fresh "extra Temp" beside the
  // program and gives the text of its download.json; false when the extraction failed or the
  // package has no download.json (the last error says why).
  bool Extract_Package_Json(CString& json);
  // The groups of the partitions `names` (each in double quotes as download.json has them) from a
  // fresh extraction: true when the package was unpacked and every name was found; count and
  // list keep the groups found before a missing name. At most 15 names.
  bool Get_Partition_Groups(int& count, int list[15], const std::vector<CString>& names);
  // The same with exactly four names, also giving the text of download.json.
  bool Get_Four_Partition_Groups(const CString names[4], int& count, int list[15], CString& json);
  // The partition names whose groups an erase option keeps (0, also at loading; 1).
  static std::vector<CString> Partition_Names(int eraseOption);
  // Get_Partition_Groups for the erase option, its result stored as the list's valid flag (the
  // download options carry the groups only when it is set). Returns that flag.
  bool Load_Package_Groups(int eraseOption);
  BrantleGroupList DisabledGroups() const;
  void SetDisabledGroups(const BrantleGroupList& list);

  // The package record of Config.ini (not used by any step).
  static int Save_Package_Ports(const BrantlePackageRecord& record);
  static int Load_Package_Ports(BrantlePackageRecord& record);

  // The location texts of the USB ports whose service is the vendor's serial driver ("Tovrasser")
  // and whose friendly name contains `name` (not used by any step).
  static void List_Service_Device_Locations(const CString& name, std::vector<CString>& list);
  // The same with its count: 0, or 0xC0000100 with a count of 0 for an empty name.
  static DWORD Get_Service_Device_Locations(const CString& name, std::vector<CString>& list, int& count);

  // Runs a program (argument vector, no shell) with its output read through a pipe; true when
  // the output contained `text`. The program is waited for; past `timeoutMs` (scaled) our own
  // child is ended, by its process id. `result`, when given, receives how it ended.
  static bool Run_Process_Wait_Text(const std::vector<std::string>& argv, const std::string& text, int timeoutMs,
                                    platform::ProcessResult* result = nullptr);

  // The extraction folder ("<program folder>\extra Temp") and TestLog.txt.
  static CString Extraction_Folder();
  static CString Test_Log_Path();

  // ---- state the callback shares (atomics: the page's, the worker's and the engine's threads)
  std::atomic<bool> m_bEngineInitPending{true};
  const bool m_bUsbAutoEnable = true;
  std::atomic<bool> m_bDeviceEnabled{false};
  // Set at the end of every run; the location rule enables a device only after it.
  std::atomic<int> m_bDownloadRequested{0};
  // The last unpacking of the package: 0 none yet, 1 done, -1 failed. A package that could not
  // be unpacked is not handed to the engine: its kept partition groups are unknown.
  std::atomic<int> m_nLastExtraction{0};

 private:
  struct PageOp {
    enum Kind { kLogLine, kProgress, kStatusText, kResult } kind;
    CString text;
    int value = 0;
  };

  void OnEvent(const char* text);
  // A line to the device list and TestLog.txt, while the page exists; a result line stops the
  // engine and ends the download on the page.
  void AppendTestLog(const CString& text);
  void QueueOp(PageOp::Kind kind, const CString& text, int value = 0);
  void PostToPage();
  // The stop sequence, on the control thread: an engine may not take stop and unregister from
  // inside its own callback.
  void RequestStopFromCallback();
  void ControlLoop();
  void WaitStopsDone();
  bool Extract_Package(std::string& jsonBytes);
  bool Unpack_Package(std::string& jsonBytes);
  void Unbind();
  bool Fail(const CString& text);

  mutable std::mutex m_mutex;  // the binding, the group list and the last error
  platform::Module m_module;
  struct {
    int (*engine_init)() = nullptr;
    void (*engine_exit)() = nullptr;
    int (*engine_register_cb)(void (*)(const char*), void*) = nullptr;
    int (*download_init)(const char*) = nullptr;
    int (*engine_unregister_cb)() = nullptr;
    int (*download_start)(const char*) = nullptr;
    int (*download_stop)() = nullptr;
    int (*download_enable_device)(const char*) = nullptr;
    void* release_list_products = nullptr;
    void* release_generate = nullptr;
  } m_api;
  bool m_bEngineInitialised = false;  // for the destructor's exit
  BrantleGroupList m_groups;
  CRunFrame m_Run{*this};  // the last error (under m_mutex)

  std::mutex m_pageMutex;  // the page's queue
  std::deque<PageOp> m_pageOps;
  std::mutex m_logMutex;  // TestLog.txt

  std::mutex m_ctlMutex;  // the control thread
  std::condition_variable m_ctlWake;
  std::thread m_ctlThread;
  int m_nStopsPending = 0;
  bool m_bCtlQuit = false;
};
