// CSyncComPort: a blocking port for one device with a 6144-byte packet buffer that accumulates
// received bytes, and helpers for AT-command exchanges. Every call blocks its caller until done.
#pragma once

#include "platform/cstring.h"
#include "platform/serialhandle.h"
#include "platform/wintypes.h"
#include "serial/port_error.h"
#include "util/downloadutil.h"

class CSyncComPort {
 public:
  CSyncComPort();
  // Closes a port the owner left open, so its exclusive hold and buffer never leak.
  ~CSyncComPort();
  CSyncComPort(const CSyncComPort&) = delete;
  CSyncComPort& operator=(const CSyncComPort&) = delete;

  // Opens COMn at the baud field; each read returns after `readTimeoutMs` with what has come.
  bool Open(int readTimeoutMs);
  void Close();
  bool WriteAT(const CString& command);
  // The buffer holds maxBytes + 1 wide characters.
  bool ReadText(wchar_t* buffer, int& length, int maxBytes);
  bool QueryAT(const CString& command, wchar_t* buffer, int& length, int maxBytes);
  bool WriteBytes(const BYTE* bytes, DWORD count);
  bool ReadBytes(BYTE* buffer, DWORD count, DWORD& got);
  bool WriteWideAsBytes(const wchar_t* chars, int count);
  bool Read_Byte_Data(wchar_t* buffer, DWORD& got, DWORD count);
  void PurgeRx();
  void PurgeTx();
  DWORD GetRxCount();
  bool Read_Byte_Sync();
  bool Query_Tgt_CHAR(const CString& command, const CString& target, int limitSeconds);
  void ClearRx();
  void DropRx(DWORD count);
  bool ReadRxBuffer(BYTE*& bytes, DWORD& length);
  void GetRxText(CString& text);
  CString GetLastErrorText() const { return m_strError.Text(); }

  int m_bOpen = 0;
  int m_nPort = 0;
  uint32_t m_nBaud = 0;
  PortError m_strError;  // the last failure
  platform::SerialHandle m_handle;
  CDownloadUtil m_util;
  PKT_BUFF m_RxBuff;
  int m_nReadTimeout = 0;
};
