// CLodDownloader: loads a module from two .lod files through its chip's host interface over one
// serial line with XON/XOFF flow control: bring-up (probe, XCPU lock, host mode, EBC RAM, chip
// id), the RAM-run loader written into RAM and started, then the firmware fed through the
// loader's flash programmer (erase, program through three RAM buffers and two command slots, an
// FCS check of every 32 KiB block, end).
//
// Packets: start byte 0xAD, a 16-bit length (high byte first), the marker 0xFF, a command or
// id, a 32-bit address (requests only, least significant byte first), data and an XOR check.
// Every byte after the start byte that is 0x11, 0x13 or 0x5C goes as 0x5C and 0xFF minus the
// byte, so the flow-control characters never stand in a packet.
//
// It runs on the BB page's worker thread (CDownloadEngine) in its run frame (m_Run), which sends
// WM_DL_STATUS_TEXT and WM_DL_PROGRESS to the page's window. Every wait ends on a stop request.
// The bytes go over a raw-port download link (raw_link.h) whose store is the receive buffer.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engines/download_engine.h"
#include "engines/download_link.h"
#include "engines/run_frame.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "util/downloadutil.h"

constexpr int kLodMaxPhases = 200;
constexpr int kLodMaxFcs = 300;
// The loading pass holds one phase in a buffer of this many words.
constexpr DWORD kLodPhaseBufferDwords = 65536;
// The most words one request carries: its 16-bit length counts data + 6 bytes.
constexpr DWORD kLodMaxPacketDwords = (0xFFFF - 6) / 4;

// One .lod file as loaded.
struct LodFileSlot {
  explicit LodFileSlot(const wchar_t* name = L"") : cs_Name(name) {}
  CString cs_Name;
  CString cs_Path;
  DWORD dw_File_Size = 0;
  DWORD dw_Data_Offset = 0;  // bytes before the first '@'
  DWORD dw_Phase_Quan = 0;
  DWORD dwr_Phase_Addr[kLodMaxPhases] = {};
  DWORD dwr_Phase_Dword_Quan[kLodMaxPhases] = {};
  DWORD dw_Fcs_Quan = 0;
  DWORD dwr_Fcs[kLodMaxFcs] = {};  // FCS of each 32 KiB block, all phases in order
  DWORD dw_Lod_Type = 0;           // 1 LF, 2 CR LF
};

// Where the flash programmer keeps its command slots and RAM buffers.
struct FpcAccessInfo {
  DWORD dw_Cmd_Area = 0;
  DWORD dwr_Cmd_Slot[2] = {};
  DWORD dwr_Ram_Buf[3] = {};
  DWORD dw_Buf_Dword_Quan = 0;
};

// The record written into a command slot.
struct FpcCmdInfo {
  DWORD dw_Cmd = 0;
  DWORD dw_Flash_Addr = 0;
  DWORD dw_Ram_Addr = 0;
  DWORD dw_Size = 0;
  DWORD dw_Fcs = 0;
};

enum FpcCmd : DWORD { fpc_none = 0, fpc_program = 1, fpc_erase_sector = 2, fpc_end = 4, fpc_check_fcs = 5 };

constexpr DWORD EVENT_FLASH_PROG_READY = 0x000000F0;

// The failure texts of one transfer pass's file reading.
struct LodPassTexts;

// The engine fields that the BB page writes before a run, and reads after a failed load.
struct LodDownloadSettings : DownloadTarget {
  int m_nComPort = 0;
  DWORD m_nBaud = 0;
  LodFileSlot m_RamRun{L"RamRun"};
  LodFileSlot m_Fw{L"FW"};
  CString m_strProgramFolder;
  CString m_strFlashMode;
  DWORD m_dwBytesTotal = 0;
};

class CLodDownloader : public LodDownloadSettings, public CDownloadEngine {
 public:
  CLodDownloader();
  ~CLodDownloader() override;
  CLodDownloader(const CLodDownloader&) = delete;
  CLodDownloader& operator=(const CLodDownloader&) = delete;

  // CDownloadEngine: Run_Download with the files the page has loaded.
  bool Run() override { return Run_Download() == 0; }
  void RequestStop() override { m_Run.RequestStop(); }
  void SetMessageTarget(HWND owner, int portIndex) override {
    m_hOwner = owner;
    m_nPortIndex = portIndex;
  }
  CString LastError() const override { return m_strLastError; }

  // The page's loading of a chosen firmware file: its flash mode, the RAM-run loader that
  // Params_Main.ini names for that mode ("%s\ramrun\%s.lod" in the program folder), both files
  // loaded, the bytes total. False with the failure in the last error.
  bool Load_Firmware(const CString& fwPath, const CString& programFolder);
  // Its two halves, for a page that lists the two files between them: the slots named (the
  // flash mode read, the loader found in Params_Main.ini), then both files loaded.
  bool Name_Lod_Files(const CString& fwPath, const CString& programFolder);
  bool Load_Lod_Files();
  // Replaces the raw-port link (a link held in memory for the reply readers' fuzz target).
  void Use_Link(std::unique_ptr<CDownloadLink> link) { m_pLink = std::move(link); }

  // ---- run and bring-up
  int Run_Download();
  bool Probe_Port();
  bool Lock_XCPU();
  bool Enter_Host_Mode();
  bool Config_Ebc_Ram();
  bool Read_Chip_ID(DWORD& id);

  // ---- transfer passes
  bool DL_RAMRUN_LOD_FILE(LodFileSlot slot);
  bool Read_FPC_Access_Info(FpcAccessInfo& info);
  bool DL_FW_LOD_FILE(LodFileSlot slot);

  // ---- files
  bool Load_Lod_File_Params(const CString& path);
  bool Load_Lod_File(LodFileSlot& slot);
  bool Calc_Lod_Fcs(const BYTE* data, DWORD length, LodFileSlot& slot);
  // 0 all read, -1 no file, 1 read error, 2 nothing read, 5 fewer bytes than asked.
  int Read_File(FILE* file, BYTE* buffer, DWORD count, DWORD& got, bool progress);
  // Words of the data lines in `text` (NUL-terminated), at most `capacity`.
  void Trans_Dword_Data(const char* text, DWORD* words, DWORD capacity, DWORD& count);
  bool Get_Flash_Index(int& index);
  bool Get_Spi_Flash_Name(int index, CString& name);
  bool Get_Module_Name();

  // ---- protocol
  bool Write_Pkt_Byte(PKT_BUFF& buffer, BYTE b, bool escape);
  bool PKT_CMD_LOAD_BYTE(const BYTE* data, DWORD length, DWORD address, BYTE command, PKT_BUFF& buffer);
  bool PKT_CMD_LOAD_DWORD(const DWORD* words, DWORD count, DWORD address, BYTE command, PKT_BUFF& buffer);
  bool WRITE_PKT(const PKT_BUFF& buffer);
  bool READ_PKT();
  bool Query_Pkt(const PKT_BUFF& buffer, int seconds);
  bool Read_Rsp_Pkt(int seconds);
  // Takes the first valid frame out of the receive store.
  bool Parse_Read_Pkt(BYTE& id, std::vector<BYTE>& data, int& count);
  bool Read_DWORD(DWORD address, DWORD& word, int seconds);
  bool Read_REG(DWORD reg, BYTE& value, int seconds);
  bool Write_DWORD(DWORD address, DWORD word);
  bool Write_DWORD_BLOCK(DWORD address, const DWORD* words, DWORD count);
  bool Write_REG(DWORD reg, BYTE value);
  bool Wait_Dword(BYTE id, DWORD word, int seconds);
  void Send_Status_Text(const CString& text) { m_Run.Status(text); }
  void Send_Progress(double fraction) { m_Run.Progress(fraction); }
  static DWORD Calc_Fcs(const BYTE* data, DWORD length);
  // Where the first valid frame lies in `bytes`: from `begin` (its start byte; the bytes before
  // it are garbage) to `end` (behind its check), with its id and data; false when none is whole.
  static bool Find_Frame(const BYTE* bytes, int n, int& begin, int& end, BYTE& id, std::vector<BYTE>* data);

  // The run frame: stop request, time checks, failure text and the messages to the page.
  CRunFrame m_Run{*this};
  CString& m_strLastError = m_Run.lastError;

  DWORD m_dwBytesDone = 0;
  FpcAccessInfo m_FpcAccessInfo;
  // The transmit buffer of the latest packet built.
  PKT_BUFF m_TxBuff;

 private:
  bool Held_Has_Frame();
  // A read request (command 0x02 or 0x04) and its reply of id 0x03 with `count` data bytes.
  bool Query_Read(BYTE command, DWORD address, int count, std::vector<BYTE>& data, int seconds);
  // The header skipped, or the phase line of phase i read and checked against the slot; the
  // failure texts are the pass's own ("ramrun" or "fw").
  bool Skip_Lod_Header(FILE* file, const LodFileSlot& slot, const LodPassTexts& texts);
  bool Read_Phase_Line(FILE* file, const LodFileSlot& slot, DWORD i, const LodPassTexts& texts);
  // Issues a command into the current slot (the firmware pass): waits first for the slot's
  // previous command once two are out.
  bool Issue_Fpc_Cmd(const FpcCmdInfo& cmd, int& slot, int& issued, const wchar_t* waitText, const wchar_t* commandText);
  bool Write_Fpc_Cmd(int slot, const FpcCmdInfo& cmd);
  void Free_Buffers();
  // A fixed pause; false (with the stop text) when a stop request ended it.
  bool Pause(uint64_t ms);

  CDownloadUtil m_Util;
  std::unique_ptr<CDownloadLink> m_pLink;
};
