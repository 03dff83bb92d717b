// CDmssDownloader: the run, the download sequence and the port waits.
#include <algorithm>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "platform/winformat.h"

// The port and baud of the next open; the link of the comm type sets the rest of the line (the
// threaded port: no flow control, 8 data bits, one stop bit, no parity, DTR and RTS on).
void CDmssDownloader::Set_Com_Params() {
  // Open parameters are only stored here: COM_PORT_OPEN hands m_nLinkPort and m_nLinkBaud to the
  // link, so a link that is already open keeps its old settings until it is closed and opened
  // again.
  m_nLinkPort = m_nComPort;
  m_nLinkBaud = static_cast<uint32_t>(m_nBaud);
}

// Counts from the next COM_PORT_OPEN on. To change the rate of an open port, follow it with
// Pause_Com_Port and reopen set to true.
void CDmssDownloader::Set_Baud_Rate(int baud) { m_nLinkBaud = static_cast<uint32_t>(baud); }

void CDmssDownloader::Send_Dload_Type() { m_Run.Notify(WM_DL_DLOAD_PORT, static_cast<WPARAM>(m_nDlType)); }

namespace {

// How often a wait for the port looks for it between two of its status rounds.
constexpr uint64_t kPortLookMs = 50;

}  // namespace

// A round of 800 ms adds a dot to the status; within it the port is looked for every 50 ms.
bool CDmssDownloader::Wait_Com_Port(int comPort, int seconds) {
  uint64_t start = CRunFrame::Now();
  CString text;
  // The port is looked for before the stop and the time limit are tested, so a port that is there
  // wins even when the time is up. The limit itself is tested once a round and can be overrun by
  // about one round.
  for (int round = 0;; ++round) {
    if (m_Util.Check_Com_Port_Exist(comPort)) return true;
    if (m_Run.StopRequested()) return m_Run.Fail(L"Operation has been stopped!");
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Failf(L"FAIL, Confirm dynamic com port %d timeout!", comPort);
    // Every tenth round starts the text afresh, so the line holds at most ten dots.
    if (round % 10 == 0) text = CString(platform::FormatW(L"Detect dynamic com port %d", comPort));
    text += L" .";
    Send_Status_Text(text);
    platform::Deadline roundEnd(800);
    // The last pause is cut to what is left of the round. When Pause returns false the round ends
    // early, and the stop test at the top of the next one decides.
    while (!roundEnd.Expired() && m_Run.Pause(std::min(kPortLookMs, roundEnd.LeftMs())))
      if (m_Util.Check_Com_Port_Exist(comPort)) return true;
  }
}

// The module re-enumerates its port meanwhile: the pause is its time to go away and come back.
bool CDmssDownloader::Pause_Com_Port(const CString& label, int milliseconds, bool reopen) {
  // Closed before the pause, so that no handle is held on the port while it disappears.
  if (reopen) COM_PORT_CLOSE();
  CString text = label;
  // Ten equal steps make up the pause, with a stop test before each: 4500 gives ten steps of 450
  // ms, and 0 gives only the dots and the port check below.
  for (int i = 0; i < 10; ++i) {
    if (m_Run.Stopped()) return false;
    text += L" .";
    Send_Status_Text(text);
    m_Run.Pause(static_cast<uint64_t>(milliseconds / 10));
  }
  if (!Wait_Com_Port(m_nComPort, 30)) {
    // Replaces the time-out text of Wait_Com_Port; after a stop request its "stopped" text is
    // kept.
    if (!m_Run.StopRequested()) m_Run.Failf(L"FAIL, Confirm dynamic com port:%d", m_nComPort);
    return false;
  }
  // Opens with the baud set last by Set_Baud_Rate. On failure the text stays in m_strLastError
  // without being sent, and callers append a tag such as [2nd Open] before they report it.
  if (reopen && !COM_PORT_OPEN()) {
    m_strLastError = Get_Com_Port_Error();
    return false;
  }
  return true;
}

int CDmssDownloader::Run_Download() {
  // Nothing leaves the worker's run as an exception (a failed allocation for a module's claimed
  // sizes, a library error): it ends the run as a failure with its text.
  try {
    return Run_Download_Steps();
  } catch (const std::exception& e) {
    m_strLastError.Format(L"FAIL, Run_Download, %S", e.what());
  } catch (...) {
    m_strLastError = L"FAIL, Run_Download, unexpected error";
  }
  COM_PORT_CLOSE();
  m_Run.ResetStop();
  Send_Status_Text(m_strLastError);
  return 1;
}

int CDmssDownloader::Run_Download_Steps() {
  Send_Status_Text(L"Waiting......");
  m_Run.ResetStop();
  m_strLastError.Empty();
  // -1 stands for a port kind not yet known. A run without a download leaves it so, and
  // Restart_And_Reset then has to find it out itself.
  m_nPortKind = -1;
  // Each way out of the steps goes through here, so a stop request does not outlive the run it was
  // meant for.
  auto finish = [this](int result) {
    m_Run.ResetStop();
    return result;
  };
  if (!Wait_Com_Port(m_nComPort, 25)) {
    Send_Status_Text(m_strLastError);
    return finish(1);
  }
  // The backup has to come first: the same m_QcnB slot is handed to RESTORE_QCN after the
  // download.
  if (m_bBackup && !BACKUP_QCN(m_QcnB)) return finish(1);
  if (m_bDownload && Download_Firmware() != 0) return finish(1);
  if (m_bRestore || m_bQcnARestore) {
    // Only a download ends with a reset of the module, so only then is there a restart of 20 s to
    // sit out. Download_Firmware has closed the port, hence no reopening.
    if (m_bDownload && !Pause_Com_Port(L"Restart", 20000, false)) {
      m_strLastError += L" [Restart]";
      Send_Status_Text(m_strLastError);
      return finish(1);
    }
    if (!RESTORE_QCN(m_QcnB, m_QcnA)) return finish(1);
    Restart_And_Reset();
    if (!Pause_Com_Port(L"Restart", 4500, false)) {
      m_strLastError += L" [Restart]";
      Send_Status_Text(m_strLastError);
      return finish(1);
    }
  }
  Send_Status_Text(L"Successfully");
  return finish(0);
}

int CDmssDownloader::Download_Firmware() {
  // Keeps a failure from being reported twice: failText sends its text itself, while a plain
  // fail() sends what the failed step left in m_strLastError.
  bool statusSent = false;
  auto fail = [this, &statusSent]() {
    if (!statusSent) Send_Status_Text(m_strLastError);
    COM_PORT_CLOSE();
    m_Util.PKT_BUFF_FREE(m_TxBuff);
    m_Util.PKT_BUFF_FREE(m_RxBuff);
    return 1;
  };
  auto failText = [&](const CString& text) {
    m_strLastError = text;
    Send_Status_Text(text);
    statusSent = true;
    return fail();
  };

  Send_Progress(0);
  m_bSmallWrite = 0;
  Send_Status_Text(L"Open com port......");
  Set_Baud_Rate(m_nBaud);
  if (!COM_PORT_OPEN()) return failText(CString(platform::FormatW(L"%s [1st Open]", Get_Com_Port_Error().GetString())));

  // 0 leaves the type open as -1, to be settled by the pings below; 1 and 2 fix it and so skip the
  // mode switch.
  switch (m_nCtrlDlType) {
    case 0: m_nDlType = -1; break;
    case 1:
    case 2: m_nDlType = m_nCtrlDlType; break;
    default: return failText(L"Error, Ctrl dl type is wrong!");
  }
  switch (m_nCtrlDloadPort) {
    case 0:
      if (!Ping_DLoad_Port(m_nPortKind, m_nDlType)) return fail();
      break;
    case 1:
    case 2: m_nPortKind = m_nCtrlDloadPort; break;
    default: return failText(L"Error, Ctrl dload port is wrong!");
  }

  // A type still open means the module must first be switched, by a way that depends on the port
  // kind: 1 takes Switch_To_DL_Mode, 2 the UART variant.
  if (m_nDlType == -1) {
    if (m_nPortKind == 1) {
      if (!Switch_To_DL_Mode(2)) return fail();
      if (!Pause_Com_Port(L"DIAG Switching", 4500, true)) {
        m_strLastError += L" [Diag Open]";
        return fail();
      }
    } else if (m_nPortKind == 2) {
      // The UART switch command goes out at 115200 and the rest of the download at m_nBaud, so the
      // port is reopened once before the command and once after it.
      Set_Baud_Rate(115200);
      Pause_Com_Port(L"Reopen com to change baudrate......", 0, true);
      if (!Switch_To_DL_Mode_Uart(3)) return fail();
      Set_Baud_Rate(m_nBaud);
      if (!Pause_Com_Port(L"UART Switching", 4000, true)) {
        m_strLastError += L" [Uart Open]";
        return fail();
      }
    } else {
      return failText(L"Error, dload port is wrong!");
    }
  }
  if (m_nDlType == -1 && !Ping_Downloader(m_nDlType)) return fail();

  Send_Dload_Type();
  // The total is built anew for each download. The hex file joins it further down, in the branch
  // that picks the file by download type.
  m_dwBytesDone = 0;
  m_dwBytesTotal = 0;
  for (const DmssFileSlot& s : m_Images)
    if (s.present) m_dwBytesTotal += s.size;
  m_dwBytesTotal += m_Partition.size;
  if (m_bEfs && m_Efs.present) m_dwBytesTotal += m_Efs.size;

  int w = 0;
  if (!READ_DMSS_HW_INFO(w)) return fail();
  if (w == 0x4000 || w == 0x1000 || w == 0x100) {
    m_bSmallWrite = 0;
  } else if (w == 0x200) {
    m_bSmallWrite = 1;
  } else {
    return failText(CString(platform::FormatW(L"ERROR, Flash block size [ 0x%X ] is wrong!", w)));
  }
  // Caps the size handed to Send_Hex_File at 0x3F9 (1017): 0x4000 and 0x1000 are cut to it, 0x200
  // and 0x100 pass unchanged. It must follow the block size test, which needs the value as read.
  w = std::min(w, 0x3F9);

  if (m_nDlType == 1) {
    m_dwBytesTotal += m_HexE.size;
    if (!Send_Hex_File(m_HexE, w)) return fail();
  } else if (m_nDlType == 2) {
    m_dwBytesTotal += m_HexN.size;
    if (!Send_Hex_File(m_HexN, w)) return fail();
  } else {
    return failText(L"ERROR, DL type is wrong!");
  }

  // The stream commands below need a fresh connection after the hex file: close, wait, reopen.
  if (!Pause_Com_Port(L"Detect", 4500, true)) {
    m_strLastError += L" [2nd Open]";
    return fail();
  }
  DWORD block = 0;
  if (!Send_Stream_Cmd_Hello(10, 2, block)) return fail();
  // The size from the hello exchange is an upper bound for image pieces, itself held to 1024
  // bytes: 0x800 becomes 0x400, 0x200 stays.
  block = std::min<DWORD>(block, 0x400);
  Send_Stream_Cmd_Close(-1);
  // The result of the close does not count, so a text it may have left is removed before the next
  // step.
  m_strLastError.Empty();
  if (!Send_Stream_Cmd_Security_Mode(0)) return fail();
  // Written with 1 before the partition table and with 0 only after the last image, so a download
  // that breaks off in between never reaches the second write.
  if (!Send_Write_DLoad_Flag(1, 1)) return fail();
  if (!Send_Partition_Table(m_Partition)) return fail();
  if (!Send_Mbn_Images(static_cast<int>(block))) return fail();
  if (m_bEfs && m_Efs.present && !Send_Efs_Image(1024)) return fail();
  if (!Send_Write_DLoad_Flag(0, 1)) return fail();
  if (!Send_Stream_Cmd_Reset()) return fail();

  COM_PORT_CLOSE();
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_FREE(m_RxBuff);
  Send_Status_Text(m_nDlType == 1 ? L"PASS, FW download success." : L"PASS, FW upgrade success.");
  return 0;
}

int CDmssDownloader::Restart_And_Reset() {
  int result = 1;
  m_bSmallWrite = 0;
  Set_Baud_Rate(m_nBaud);
  if (!COM_PORT_OPEN()) {
    Send_Status_Text(CString(platform::FormatW(L"%s [Open]", Get_Com_Port_Error().GetString())));
  } else {
    bool ok = true;
    switch (m_nCtrlDlType) {
      case 0: m_nDlType = -1; break;
      case 1:
      case 2: m_nDlType = m_nCtrlDlType; break;
      default: ok = m_Run.Fail(L"Error, Ctrl dl type is wrong!");
    }
    // After a download the port kind is already known and is used again; only a run without one
    // pings or takes the chosen kind here.
    if (ok && m_nPortKind == -1) {
      switch (m_nCtrlDloadPort) {
        case 0: ok = Ping_DLoad_Port(m_nPortKind, m_nDlType); break;
        case 1:
        case 2: m_nPortKind = m_nCtrlDloadPort; break;
        default: ok = m_Run.Fail(L"Error, Ctrl dload port is wrong!");
      }
    }
    if (ok) ok = Send_Stream_Cmd_Reset();
    if (!ok) Send_Status_Text(m_strLastError);
    result = ok ? 0 : 1;
  }
  // Reached on success and on failure alike, a failed open included, so the caller finds the port
  // closed and both buffers freed.
  COM_PORT_CLOSE();
  m_Util.PKT_BUFF_FREE(m_TxBuff);
  m_Util.PKT_BUFF_FREE(m_RxBuff);
  return result;
}
