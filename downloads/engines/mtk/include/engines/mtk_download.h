// CMtkDownload: loads a module with a MediaTek baseband through MediaTek's libraries: the flash
// library brom.dll (download agent, scatter file and ROM images, the flash call), META_DLL.dll
// and META_APP.dll (NV clearing in META mode) and SLA_Challenge.dll (the security answer), all
// loaded from the program's folder and taken by ordinal (mtk_libraries.cpp holds the tables).
//
// The page calls the load operations on its user-interface thread when a firmware set is loaded
// and Run (Run_Download) on its worker thread; the download agent and ROM list handles are
// process-wide, and one lock keeps a load from overlapping a run. The run may first prepare the
// module with AT commands on its serial port (CSyncComPort), then flashes, then clears NV files
// through META or counts a short confirmation up. Everything reaches the page as
// WM_DL_STATUS_TEXT and WM_DL_PROGRESS_STEP (0 to 100 within a phase), sent through the run
// frame. RequestStop writes 9876 into the stop field that the libraries watch by address.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engines/download_engine.h"
#include "engines/download_messages.h"
#include "engines/run_frame.h"
#include "mtk/mtk_records.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "serial/sync_com_port.h"
#include "util/downloadutil.h"

// The engine fields that the BB page writes before a load or a run.
struct MtkDownloadSettings : DownloadTarget {
  int m_nComPort = 0;       // the download port; the dynamic search replaces it
  int m_nBaudCode = 0;      // 1 = 921600, 2 = 460800, ... 8 = 9600
  int m_nBbChip = 254;      // Params_Main.ini BB_CHIP
  int m_nExtClock = 254;    // Params_Main.ini EXT_CLOCK
  int m_nCommMethod = 0;    // 0 fixed port, 1 dynamic port (2: USB for loading and META only)
  int m_nOpType = 0;        // 1 flash, then clear NV through META; 2 flash with formatting; else flash
  BYTE m_bPowState = 0;     // 1: the AT pre-steps before flashing
  BYTE m_bUsbDownloadWithoutBattery = 0;
};

class CMtkDownload : public MtkDownloadSettings, public CDownloadEngine {
 public:
  static constexpr int kMaxRoms = 35;
  static constexpr int kNvTypeSlots = 50;
  static constexpr int kNvTypeBytes = 32;
  static constexpr int kMaxListedFiles = 500;
  static constexpr int kStopValue = 9876;

  CMtkDownload();
  ~CMtkDownload() override;
  CMtkDownload(const CMtkDownload&) = delete;
  CMtkDownload& operator=(const CMtkDownload&) = delete;

  // CDownloadEngine
  bool Run() override { return Run_Download() == 0; }
  void RequestStop() override;
  void SetMessageTarget(HWND owner, int portIndex) override {
    m_hOwner = owner;
    m_nPortIndex = portIndex;
  }
  CString LastError() const override { return m_strError; }

  // ---- loading (user-interface thread), in the page's order ----
  bool Load_DA_File(const CString& path);
  bool Load_Scat(const CString& scatterPath);
  bool Get_Bin_Module_Flash_Name();
  bool Get_Module_Name(const CString& baseName);
  bool Load_Bin();
  void Set_Debug_Log(bool on);
  bool Load_Nv_Type_File(int type, const CString& folder);
  bool Init_Meta_Handle();
  bool Release_DA_Handle();
  bool Release_DL_Handle();
  void Release_Meta_Handle();
  void Send_Status(const CString& text);
  void Send_Progress(int value);

  // ---- run (worker thread) ----
  int Run_Download();
  int Download_Fixed_Port();
  int Download_Dynamic_Port();
  bool Search_Dynamic_Com_Port(int& comPort);
  bool Disable_Sleep();
  bool Close_Battery();
  bool Read_Battery();
  bool Check_Battery_Switch();
  bool Reset_BB();
  bool Read_SN(char (&sn)[64]);
  static bool Serial_Number_Is_Valid(const char* sn);
  bool Quick_Pre_Steps_Fixed();
  bool Quick_Pre_Steps_Dynamic();

  // ---- the flash call ----
  void Fill_Com_Setting(COM_PORT_SETTING& setting);
  void Fill_Flash_Download_Arg(FLASHTOOL_ARG& arg, FLASHTOOL_RESULT& result, int portMode);
  void Fill_DL_Arg(FLASHTOOL_DOWNLOAD_ARG& arg, FLASHTOOL_DOWNLOAD_RESULT& result);
  bool Flash_Download(int portMode);
  bool Check_Flash_Tool_Result(int result);

  // ---- NV clearing through META ----
  bool Enter_Meta_Mode(int bbChip, int extClock);
  bool Enter_Meta_Mode_Uart(int bbChip, int extClock);
  bool Enter_Meta_Mode_Usb();
  void Fill_Meta_Usb_Req(META_ConnectByUSB_Req& req);
  bool Search_Plome_Com_Port(int& metaComPort);
  bool Check_Meta_Result(int result, const wchar_t* step);
  int Find_Nv_Files(const char* folder, std::vector<std::string>& list, int& count);
  bool Clear_Nv_Files();
  bool End_Meta_Mode();

  // The stop field as the libraries see it.
  int Stop_Field() const;

  // The run frame: pauses that a stop ends, time checks, the messages to the page.
  CRunFrame m_Run{*this};

  // State the page and tests read.
  int m_nMetaComPort = 0;
  BYTE m_bRunning = 0;
  CString& m_strError = m_Run.lastError;
  ROM_SETTING m_RomSetting{};
  WORD m_wRomCount = 0;
  Rom_Info m_RomInfo[kMaxRoms]{};
  Rom_Info_Ex m_RomInfoEx[kMaxRoms]{};
  BOOTLOADER_INFO m_BootloaderInfo{};
  DL_INFO_EX m_DlInfo{};
  CString m_strModuleName;
  int m_nGpsRomEnable = 1;
  int m_nNvTypeCount = 0;
  char m_szNvTypes[kNvTypeSlots][kNvTypeBytes]{};
  int m_nMetaHandle = 0;
  char m_szScatterPath[260]{};
  // BB_CHIP and EXT_CLOCK as the flash argument record holds them after the flash.
  int m_nFlashBbChip = 0;
  int m_nFlashExtClock = 0;

 private:
  bool Bind();
  bool Battery_Step(const wchar_t* command, const char* expected);
  bool At_Query(const wchar_t* command, const char* expected);
  bool Open_At_Port(int baud);
  bool Stop_Seen() const { return Stop_Field() == kStopValue; }
  void Set_Stop_Field(int value);
  void Confirm_Count_Up();
  bool After_Flash(int metaPauseMs);
  // A library's text for a result code, at most 255 bytes of it, as wide text.
  CString Library_Text(const char* text);
  bool Read_Com_List(int* list, int& count, const wchar_t* failText, const wchar_t* overloadText);

  int m_nStopField = 0;  // shared with the libraries by address: atomic access only
  std::atomic<bool> m_bStopRequest{false};
  CDownloadUtil m_Util;
  CSyncComPort m_AtPort;
  std::mutex m_csDynamicSearch;
  std::mutex m_csMetaSearch;
};
