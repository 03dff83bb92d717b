// CDmssDownloader: loads a Qualcomm-style module from its firmware folder over one serial port,
// first with the DMSS download protocol (the RAM programmer, an Intel HEX file) and then with
// the streaming download protocol (partition table and images), with NV backup and restore over
// AT commands (.qqb files) or through the QMSL library (.qcn files).
//
// It runs on the BB page's worker thread (CDownloadEngine) in its run frame (m_Run), which
// reports to the page's window with SendMessage: WM_DL_STATUS_TEXT, WM_DL_PROGRESS and
// WM_DL_DLOAD_PORT (download_messages.h). Every wait ends on a stop request, so RequestStop()
// ends a run without killing its thread. The bytes go over a download link (download_link.h)
// made for the comm type; the frames are HDLC-style (hdlc.h).
#pragma once

#include <memory>
#include <string>

#include "engines/download_engine.h"
#include "engines/download_link.h"
#include "engines/download_messages.h"
#include "engines/run_frame.h"
#include "platform/cstring.h"
#include "platform/module.h"
#include "platform/wintypes.h"
#include "util/downloadutil.h"

// A firmware file slot.
struct DmssFileSlot {
  CString name;
  CString path;
  DWORD size = 0;
  BYTE present = 0;
};

// What a frame reader awaits: the reply code, the minimum frame length (bytes in front of the
// closing flag, CRC included, still escaped), how many replies and the read time in seconds.
struct DmssRspRecord {
  BYTE code = 0;
  int minLength = 0;
  int count = 1;
  int seconds = 2;
};

// What a pattern reader awaits: up to 32 bytes compared byte for byte, how often, read time.
struct DmssPatternRecord {
  BYTE bytes[32] = {};
  int length = 0;
  int count = 1;
  int seconds = 3;
};

// The data of the two write senders: bytes still to send, the target address of the first, the
// end flag (no more data will be added) and the flush flag (the data that follows goes to another
// address, so what is held is sent whole first).
struct DmssWindow {
  PKT_BUFF data;
  DWORD address = 0;
  bool end = false;
  bool flush = false;
};

// The engine fields that the BB page writes before a run.
struct DmssDownloadSettings : DownloadTarget {
  int m_nComPort = 0;
  int m_nBaud = 0;
  int m_nCommType = 0;          // 0 CSyncComPort, 1 CComThrPort ([QCM] COMM_SY_OV)
  BYTE m_bDownload = 0;         // write the firmware
  BYTE m_bEfs = 0;              // also write the EFS image
  BYTE m_bQcnARestore = 0;      // restore clrUserData.qcn after the flash
  BYTE m_bBackup = 0;           // back up the NV items to the QCN-B file first
  BYTE m_bRestore = 0;          // restore the NV items of the QCN-B file after the flash
  int m_nCtrlDlType = 0;        // 0 probe; 1 or 2 force
  int m_nCtrlDloadPort = 0;     // 0 probe; 1 DIAG port; 2 UART port
  CString m_strNvDefinitionPath;
  DmssFileSlot m_QcnB{L"QCN-B", L"", 0, 0};
};

class CDmssDownloader : public DmssDownloadSettings, public CDownloadEngine {
 public:
  CDmssDownloader();
  ~CDmssDownloader() override;
  CDmssDownloader(const CDmssDownloader&) = delete;
  CDmssDownloader& operator=(const CDmssDownloader&) = delete;

  // Run (on the worker thread)
  void Set_Com_Params();
  void Set_Baud_Rate(int baud);
  int Run_Download();
  int Run_Download_Steps();
  int Download_Firmware();
  int Restart_And_Reset();
  bool Wait_Com_Port(int comPort, int seconds);
  bool Pause_Com_Port(const CString& label, int milliseconds, bool reopen);
  void Send_Dload_Type();

  // CDownloadEngine: Run_Download with the settings and files the page has prepared.
  bool Run() override { return Run_Download() == 0; }
  // Asks every wait to end ("Operation has been stopped!"); safe from any thread.
  void RequestStop() override { m_Run.RequestStop(); }
  void SetMessageTarget(HWND owner, int portIndex) override {
    m_hOwner = owner;
    m_nPortIndex = portIndex;
  }
  CString LastError() const override { return m_strLastError; }

  // Firmware folder
  bool Check_Fw_Folder(const CString& chosenFile);
  bool Get_File_Directory(const CString& path, CString& folder);
  bool Get_Mbn_File_Index(const CString& name, int& index);
  bool Check_Fw_Contents();
  bool Load_Fw_Images();
  bool Get_File_Size(const CString& path, DWORD& size);
  bool Send_Hex_File(const DmssFileSlot& slot, int maxPerFrame);
  int Extract_Hex_Data(const BYTE* chunk, int n, PKT_BUFF& leftover, DmssWindow& record);
  int Parse_Hex_Record(const BYTE* text, int n, DmssWindow& record);
  DWORD Hex_Text_To_Value(const BYTE* chars, int n);
  bool Send_Partition_Table(const DmssFileSlot& slot);
  bool Send_Mbn_Images(int maxPerFrame);
  bool Send_Efs_Image(int maxPerFrame);
  bool Send_Mbn_File(const DmssFileSlot& slot, int maxPerFrame);

  // Commands
  bool Switch_To_DL_Mode(int seconds);
  bool Switch_To_DL_Mode_Uart(int seconds);
  bool Ping_DLoad_Port(int& portKind, int& dlType);
  bool Ping_Downloader(int& dlType);
  bool READ_DMSS_HW_INFO(int& maxWrite);
  bool Send_Dmss_Cmd_No_OP(int seconds);
  bool Send_Hex_Pkt_Data(DmssWindow& window, int maxPerFrame);
  bool Send_Dmss_Cmd_Go(WORD segment, WORD offset);
  bool Send_Stream_Cmd_Hello(int seconds, int parameterSet, DWORD& blockSize);
  bool Send_Stream_Cmd_Security_Mode(BYTE mode);
  bool Send_Stream_Cmd_Partition_Table(const BYTE* bytes, int n);
  bool Send_Stream_Cmd_Open_Multi_Image(BYTE type);
  bool Send_Mbn_Pkt_Data(DmssWindow& window, int maxPerFrame);
  bool Send_Stream_Cmd_Close(int seconds);
  bool Send_Stream_Cmd_Reset();
  bool Send_Write_DLoad_Flag(BYTE flag, int seconds);
  bool Get_Mbn_Open_Multi_Image_Type(const CString& slotName, BYTE& type);
  bool Get_Streaming_Info(DWORD& blockSize);
  // Builders: the request frame in the transmit buffer.
  bool Build_Write32_Pkt(DmssWindow& window, int maxPerFrame);
  bool Build_Stream_Write_Pkt(DmssWindow& window, int maxPerFrame);
  bool Build_Partition_Pkt(const BYTE* bytes, int n);
  void Build_Simple_Pkt(const BYTE* body, int n, int capacity);

  // Transport
  bool COM_PORT_OPEN();
  void COM_PORT_CLOSE();
  CString Get_Com_Port_Error();
  [[nodiscard]] bool WRITE_MULTI_BYTE(const BYTE* bytes, int n);
  // WRITE_MULTI_BYTE of an exchange's request; a failed write fails the run with the port's
  // write failure text.
  [[nodiscard]] bool Write_Or_Fail(const BYTE* bytes, int n);
  bool READ_BYTE(BYTE** bytes, int* count);
  void Clear_Com_Rx_Buffer();
  // The reply readers, one per framing over whichever link the comm type made: a reply frame
  // by its code, and a byte pattern counted in place.
  bool READ_PKT_RSP(const DmssRspRecord& rsp, PKT_BUFF& out, int seconds);
  bool READ_PKT_RSP_V2(const DmssPatternRecord& pattern, int seconds);
  static WORD Calc_Crc16(const BYTE* bytes, int n, bool escaped);
  bool Add_Pkt_Byte(PKT_BUFF& buffer, BYTE b, bool escape);
  bool Remove_Pkt_Escape(const BYTE* bytes, int n, PKT_BUFF& out);
  WORD Take_Pkt_Crc(PKT_BUFF& buffer);
  bool Send_Pkt_Wait_Rsp(PKT_BUFF& tx, const DmssRspRecord& rsp, PKT_BUFF& rx, int totalSeconds);
  bool Send_Pkt_Wait_Pattern(const BYTE* request, int n, const DmssPatternRecord& pattern, int totalSeconds);
  bool Query_Rsp_Bytes(const BYTE* bytes, int n, BYTE** out, int* count, int seconds);
  void Send_Status_Text(const CString& text);
  void Send_Progress(double fraction);
  bool DEL_BYTE(int n);
  // Diagnostics that no step calls: a byte run in hexadecimal and a 32-bit value, each shown in
  // a message box (and returned), and the printable characters (codes 32 to 125) of a byte run.
  CString Show_Hex_Bytes(const BYTE* bytes, int n);
  CString Show_Dword_Value(DWORD value);
  static CString Get_Printable_Text(const BYTE* bytes, int n);

  // NV backup and restore over AT commands
  bool BACKUP_QCN(DmssFileSlot slot);
  bool RESTORE_QCN(DmssFileSlot qcnB, DmssFileSlot qcnA);
  bool BACKUP_QCN_IN_AT(DmssFileSlot slot);
  bool RESTORE_QCN_IN_AT(DmssFileSlot slot);
  bool Send_AT_In_AT(int seconds);
  bool Read_Nv_Max_Item_Max_Len_In_AT(int& maxItem, int& maxLength);
  bool Read_Nv_Item_Data_In_AT(int item, int index, char* text, int& count);
  bool Read_Nv_Item_Params_In_AT(int item, int& kind, int& length);
  bool Get_AT_Nv_Item_Data(int& item, int& index, char* text, int capacity, int& count);
  bool Get_AT_Nv_Item_Params(int& item, int& kind, int& length);
  bool Write_Nv_Item_Data_In_AT(int item, int index, const CStringA& hexText, bool* refused = nullptr);

  // NV backup and restore through QMSL
  bool INIT_LIB(int comPort);
  void EXIT_LIB();
  bool Enter_FTM_Mode();
  bool Enter_Online_Mode();
  bool Load_Nv_Definition_File(const CString& path);
  bool Backup_Qcn_By_Qmsl(DmssFileSlot slot);
  bool Restore_Qcn_By_Qmsl(DmssFileSlot qcnB, DmssFileSlot qcnA);
  bool Restore_Qcn_File_By_Qmsl(DmssFileSlot slot);
  bool QLIB_IsPhoneConnected_Check();
  bool QLIB_ConfigureTimeOut_Check(unsigned long id, unsigned long value);
  bool QLIB_GetPhoneOperatingMode_Check(unsigned long* mode);
  bool QLIB_IsFTM_Mode_Check(unsigned char* mode);
  bool QLIB_DIAG_CONTROL_F_Check(int mode);
  bool QLIB_FTM_SET_COMMAND_CODE_Check(short code);

  // The run frame: stop request, time checks, failure text and the messages to the page.
  CRunFrame m_Run{*this};

  // State a caller (the page, a test) may read. The last error is the run frame's.
  CString& m_strLastError = m_Run.lastError;
  int m_nDlType = -1;
  int m_nPortKind = 0;
  BYTE m_bSmallWrite = 0;
  DWORD m_dwBytesDone = 0;
  DWORD m_dwBytesTotal = 0;

  DmssFileSlot m_HexE{L"hex_e", L"", 0, 0};
  DmssFileSlot m_HexN{L"hex_n", L"", 0, 0};
  DmssFileSlot m_Partition{L"partition", L"", 0, 0};
  DmssFileSlot m_Efs{L"cefs", L"", 0, 0};
  DmssFileSlot m_QcnA{L"QCN-A", L"", 0, 0};
  DmssFileSlot m_Images[4];

  // Tests and fuzz targets: the engine talks over `link` as over the port link of `commType`
  // (0 or 1), with that type's texts.
  void Use_Link(std::unique_ptr<CDownloadLink> link, int commType);

 private:
  struct ReaderTexts;
  // The link of the current comm type, made when it is first needed or the type has changed
  // while it was closed; null for an unknown type.
  CDownloadLink* Link();
  static const ReaderTexts& Texts_Of(int commType);
  // The link, or null after the box and the failure text of an unknown comm type.
  CDownloadLink* Link_Or_Fail(const wchar_t* failure);
  // Waits until `count` bytes are held, within what is left of a read of `seconds` from
  // `start`, in slices short enough to see a stop request.
  void Wait_Rx(int count, uint64_t start, int seconds);
  // Waits at most `ms` for bytes beyond those held.
  void Wait_For_More(int ms);
  // Writes the frame in the transmit buffer, spending the window's budget of failed writes.
  bool Write_Tx_Frame(int& budget, const wchar_t* step);
  // READ_PKT_RSP_V2; `inOrder` counts the pattern as the replies to frames in the order they
  // were sent: no more matches than asked, a whole other frame in between ends the count, and on
  // success the bytes through the last match are taken out (what follows answers later frames).
  bool Read_Pattern(const DmssPatternRecord& pattern, int seconds, bool inOrder);
  // The first `count` of the ACKs still owed for write 32-bit frames (" [Send_Hex_Pkt_Data]").
  bool Collect_Write_Acks(int count);
  void Reset_Hex_State();
  bool Qmsl_Bind();
  void Qmsl_Release();
  bool Hold_Contains(const char* text, BYTE* held, int count) const;

  std::unique_ptr<CDownloadLink> m_pLink;
  int m_nLinkType = -1;
  const ReaderTexts* m_pTexts = nullptr;
  // Port and baud of the next open (Set_Com_Params, Set_Baud_Rate).
  int m_nLinkPort = 0;
  uint32_t m_nLinkBaud = 0;

  CDownloadUtil m_Util;
  PKT_BUFF m_TxBuff;
  PKT_BUFF m_RxBuff;

  // HEX reading state
  DmssWindow m_HexData;
  bool m_bHexFileRead = false;
  WORD m_wHexExtHigh = 0;
  DWORD m_dwHexSegmentBase = 0;  // an extended segment address record's segment times 16
  bool m_bHexExtSeen = false;
  bool m_bHexLoadFixed = false;
  WORD m_wStartHigh = 0, m_wStartLow = 0;
  bool m_bStartSeen = false;
  bool m_bHexEof = false;
  // Write 32-bit frames sent whose ACK has not been collected yet: at most the previous window's
  // and the current one's.
  int m_nWriteAcksOwed = 0;
  // Image reading state
  DmssWindow m_MbnData;

  // QMSL
  platform::Module m_Qmsl;
  void* m_hQmsl = nullptr;
  struct QmslApi;
  QmslApi* m_pApi = nullptr;
};
