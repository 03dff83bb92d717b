// CMtkDownload: the run, its two port modes, the search for a new port and the AT pre-steps.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engines/mtk_download.h"
#include "mtk_libraries.h"
#include "platform/winformat.h"

namespace {

constexpr int kReplyChars = 128;  // an AT step's reply buffer
constexpr int kReplyBytes = 120;  // of which this much is read
constexpr int kComListCapacity = 64;

}  // namespace

// The field is a plain int because the library takes its address; the atomic view makes access
// from several threads defined. The const_cast is there because the view is made over a non-const
// int, which is only read here.
int CMtkDownload::Stop_Field() const { return std::atomic_ref<int>(const_cast<int&>(m_nStopField)).load(); }

void CMtkDownload::Set_Stop_Field(int value) { std::atomic_ref<int>(m_nStopField).store(value); }

// Three marks for three readers: the field whose address the library holds, the flag the download
// steps test, and the run frame behind the pauses. It takes no lock, so it gets through while
// Run_Download holds its own.
void CMtkDownload::RequestStop() {
  Set_Stop_Field(kStopValue);
  m_bStopRequest = true;
  m_Run.RequestStop();
}

int CMtkDownload::Run_Download() {
  // Held for the whole run, so runs on different threads take turns even when they belong to
  // different engines.
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  // Stop marks left from earlier are cleared before any step, so a stop requested before this
  // point does not end the new run.
  Set_Stop_Field(-1);
  m_Run.ResetStop();
  m_bStopRequest = false;
  m_bRunning = 1;
  m_strError.Empty();
  int result = 1;
  if (m_nCommMethod == 0) {
    result = Download_Fixed_Port();
  } else if (m_nCommMethod == 1) {
    result = Download_Dynamic_Port();
  }
  Set_Stop_Field(-1);
  m_Run.ResetStop();
  m_bRunning = 0;
  return result;
}

bool CMtkDownload::Open_At_Port(int baud) {
  m_AtPort.m_nPort = m_nComPort;
  m_AtPort.m_nBaud = static_cast<uint32_t>(baud);
  if (m_AtPort.Open(1)) return true;
  Send_Status(m_AtPort.GetLastErrorText());
  return false;
}

// The length test comes first, so the two index reads stay inside the text. Fifteen characters
// followed by "0G" pass; an empty buffer, as Read_SN leaves after a failure, does not.
bool CMtkDownload::Serial_Number_Is_Valid(const char* sn) {
  return strnlen(sn, 64) == 17 && sn[15] == '0' && sn[16] == 'G';
}

// Shows progress only and reads nothing back from the module: ten steps of 400 ms, about four
// seconds of run clock.
void CMtkDownload::Confirm_Count_Up() {
  for (int p = 10; p <= 100; p += 10) {
    Send_Status(CString(platform::FormatW(L"Confirm FW: %d%%", p)));
    Send_Progress(p);
    m_Run.Pause(400);
  }
}

// OP_TYPE 1 clears the NV files through META once the module has had its pause; any other
// operation type counts the confirmation up.
bool CMtkDownload::After_Flash(int metaPauseMs) {
  if (m_nOpType == 1) {
    m_Run.Pause(static_cast<uint64_t>(metaPauseMs));
    // Clearing needs the module in META mode, so the || lets it start only after the entry has
    // succeeded.
    if (!Enter_Meta_Mode(m_nFlashBbChip, m_nFlashExtClock) || !Clear_Nv_Files()) return false;
    Send_Status(L"PASS, FW upgrade success.");
  } else {
    Confirm_Count_Up();
    Send_Status(L"PASS, FW download success.");
  }
  return true;
}

int CMtkDownload::Download_Fixed_Port() {
  auto fail = [this]() {
    m_AtPort.Close();
    // The exchange takes the request back as it reads it, so the stop text is sent once.
    if (m_bStopRequest.exchange(false)) Send_Status(L"Operation has been stopped!");
    return 1;
  };
  if (m_bPowState == 1) {
    Send_Status(L"Open com port......");
    if (!Open_At_Port(115200)) return fail();
    // A module that does not confirm the sleep command is not refused: the battery and reset steps
    // are skipped and the serial number is still checked. Only a stop ends the run here.
    if (Disable_Sleep()) {
      if (!Close_Battery()) return Send_Status(L"Close Battery Fail"), fail();
      if (!Read_Battery()) return Send_Status(L"Read Battery Fail"), fail();
      if (!Check_Battery_Switch()) return Send_Status(L"Read Battery Fail"), fail();
      if (!Reset_BB()) return Send_Status(L"Reset BB Fail"), fail();
    } else if (m_bStopRequest) {
      return fail();
    }
    char sn[64] = {};
    Read_SN(sn);
    if (!Serial_Number_Is_Valid(sn)) return Send_Status(L"SN Is not 0G"), fail();
    m_AtPort.Close();
  }
  Send_Status(L"Waiting......");
  if (!Flash_Download(0)) return Send_Status(m_strError), fail();
  return After_Flash(600) ? 0 : fail();
}

// The port number is found, not given: each search overwrites m_nComPort, which the AT port and
// the later META search then use.
int CMtkDownload::Download_Dynamic_Port() {
  auto fail = [this]() {
    m_AtPort.Close();
    return 1;
  };
  // A stop seen by a port search ends the run without a further text.
  auto searchFailed = [&]() {
    if (!Stop_Seen()) Send_Status(m_strError);
    return fail();
  };
  Send_Status(L"Waiting......");
  if (!Search_Dynamic_Com_Port(m_nComPort)) return searchFailed();
  if (m_bPowState == 1) {
    Send_Status(L"Open com port......");
    if (Open_At_Port(921600)) {
      // Only a module that answers this command goes through the battery and reset steps and the
      // second port search. One that does not is asked for its serial number on the port already
      // open.
      if (m_AtPort.Query_Tgt_CHAR(L"AT+CSUB", L"OK", 1)) {
        if (Disable_Sleep()) {
          if (!Close_Battery()) return Send_Status(L"Close Battery Fail"), fail();
          if (!Read_Battery()) return Send_Status(L"Read Battery Fail"), fail();
          if (!Reset_BB()) return Send_Status(L"Reset BB Fail"), fail();
        } else if (m_bStopRequest) {
          return fail();
        }
        // The old port is released before the search, which then waits for a port to be added to
        // the list.
        m_AtPort.Close();
        Send_Status(L"Search_Dynamic_Com_Port......");
        if (!Search_Dynamic_Com_Port(m_nComPort)) return searchFailed();
        // The serial number is asked on the port just found, which the module now answers on.
        if (!Open_At_Port(921600)) return fail();
      }
      char sn[64] = {};
      Read_SN(sn);
      if (!Serial_Number_Is_Valid(sn)) return Send_Status(L"SN Is not 0G"), fail();
      m_AtPort.Close();
    }
  }
  Send_Status(CString(platform::FormatW(L"Search_Dynamic_Com_Port:%d", m_nComPort)));
  Send_Status(L"Start FlashDownload......");
  if (!Flash_Download(1)) return Send_Status(m_strError), fail();
  return After_Flash(1000) ? 0 : fail();
}

bool CMtkDownload::Read_Com_List(int* list, int& count, const wchar_t* failText, const wchar_t* overloadText) {
  count = 0;
  if (!m_Util.Get_Com_Port_List(list, kComListCapacity, count)) return m_Run.Fail(failText);
  // A list that exactly fills the array cannot be told from one cut short, so 64 ports already
  // fail.
  if (count >= kComListCapacity) return m_Run.Fail(overloadText);
  return true;
}

// Each look is compared with the one before, not with the first, so ports may vanish meanwhile.
// Looks of {3, 5}, {3} and {3, 7} shrink the base to {3}, then the count grows from 1 to 2 and
// port 7 is returned.
bool CMtkDownload::Search_Dynamic_Com_Port(int& comPort) {
  std::lock_guard<std::mutex> lock(m_csDynamicSearch);
  const uint64_t start = CRunFrame::Now();
  int list1[kComListCapacity] = {}, list2[kComListCapacity] = {};
  int n1 = 0, n2 = 0;
  if (!Read_Com_List(list1, n1, L"FAIL, Get_Com_Port_List_1", L"FAIL, Get_Com_Port_List_1, com buff 1 overload!")) return false;
  for (;;) {
    m_Run.Pause(200);
    if (!Read_Com_List(list2, n2, L"FAIL, Get_Com_Port_List_2", L"FAIL, Get_Com_Port_List_2, com buff 2 overload!")) return false;
    if (n2 > n1) break;
    std::copy(list2, list2 + n2, list1);
    n1 = n2;
    if (CRunFrame::Elapsed(start, 50)) return m_Run.Fail(L"FAIL, Search_Dynamic_Com_Port_Timeout");
    if (Stop_Seen()) return false;
  }
  // When several ports are new, the first in list order wins.
  for (int i = 0; i < n2; ++i)
    if (std::find(list1, list1 + n1, list2[i]) == list1 + n1) {
      comPort = list2[i];
      return true;
    }
  // Reached only when the longer list repeats a number, for example {3} followed by {3, 3}.
  return m_Run.Fail(L"FAIL, Search_Dynamic_Com_Port_Error");
}

// One AT exchange of a step: the receive queue emptied, the command, its reply searched.
bool CMtkDownload::At_Query(const wchar_t* command, const char* expected) {
  wchar_t reply[kReplyChars] = {};
  int length = 0;
  // Without this, a late "OK" to an earlier command could be taken as the answer to this one.
  m_AtPort.PurgeRx();
  if (!m_AtPort.QueryAT(command, reply, length, kReplyBytes)) return false;
  return CString(reply).Find(CString(expected)) >= 0;
}

// Sends the command 100 times, 30 ms apart, about three seconds in all, then reads once; a single
// OK among the gathered replies is enough. A stop also gives false, so callers look at
// m_bStopRequest to tell the two apart.
bool CMtkDownload::Disable_Sleep() {
  for (int i = 0; i < 100; ++i) {
    m_AtPort.WriteAT(L"AT+ESLP=0");
    if (!m_Run.Pause(30)) return false;
  }
  wchar_t reply[kReplyChars] = {};
  int length = 0;
  if (!m_AtPort.ReadText(reply, length, kReplyBytes)) return false;
  return CString(reply).Find(L"OK") >= 0;
}

bool CMtkDownload::Close_Battery() {
  for (int i = 0; i < 2; ++i)
    if (At_Query(L"AT+MCUCMD=3", "OK")) {
      Send_Status(L"Close Battery successful");
      return true;
    }
  return false;
}

// Passes of two tries, the battery closed again between passes, within 30 seconds of the start:
// a reply that comes only after that time fails the step too.
bool CMtkDownload::Battery_Step(const wchar_t* command, const char* expected) {
  const uint64_t start = CRunFrame::Now();
  for (;;) {
    for (int i = 0; i < 2; ++i)
      if (At_Query(command, expected)) return !CRunFrame::Elapsed(start, 30);
    // The time and the stop are tested between passes, so a pass under way finishes both of its
    // tries first.
    if (CRunFrame::Elapsed(start, 30) || m_Run.Stopped()) return false;
    Close_Battery();
  }
}

bool CMtkDownload::Read_Battery() { return Battery_Step(L"AT+MCUCMD=15", "OK"); }

bool CMtkDownload::Check_Battery_Switch() { return Battery_Step(L"AT+QFCT=36", "Battery switch is OFF"); }

bool CMtkDownload::Reset_BB() {
  for (int i = 0; i < 2; ++i)
    if (At_Query(L"AT+MCUCMD=14", "OK")) return true;
  return false;
}

// Retries up to four times while the reply lacks "+EGMR:", but not once that has been seen. Each
// failure leaves sn all zero, which lets callers ignore the result and test the buffer.
bool CMtkDownload::Read_SN(char (&sn)[64]) {
  std::memset(sn, 0, sizeof sn);
  for (int attempt = 0; attempt < 4; ++attempt) {
    wchar_t reply[kReplyChars] = {};
    int length = 0;
    m_AtPort.PurgeRx();
    m_AtPort.QueryAT(L"AT+EGMR=0,5", reply, length, kReplyBytes);
    char ansi[kReplyChars * 4] = {};
    m_Util.Wide_To_Ansi(reply, ansi, length, sizeof ansi);
    if (std::strstr(ansi, "+EGMR:") == nullptr) continue;
    const char* p = std::strstr(ansi, "+EGMR: \"");
    if (p == nullptr) return false;
    // Skips the eight characters of the searched text: the six of "+EGMR:", the space and the
    // opening quote.
    p += 8;
    for (size_t n = 0; *p; ++p) {
      char c = *p;
      // Only the closing quote makes the number complete; a reply that ends early or holds another
      // sign is cleared below.
      if (c == '"') return true;
      bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (!alnum) break;
      if (n + 1 >= sizeof sn) {  // the buffer keeps 63 characters and the NUL
        std::memset(sn, 0, sizeof sn);
        Send_Status(L"FAIL, Read_SN, serial number is longer than 63 characters!");
        return false;
      }
      sn[n++] = c;
    }
    std::memset(sn, 0, sizeof sn);
    return false;
  }
  return false;
}

// Returns false only for a serial number that fails the check. A port that does not open, or a
// sleep command not confirmed, lets the caller go on.
bool CMtkDownload::Quick_Pre_Steps_Fixed() {
  Send_Status(L"Open com port......");
  if (!Open_At_Port(115200)) return true;
  if (Disable_Sleep()) {
    char sn[64] = {};
    Read_SN(sn);
    if (!Serial_Number_Is_Valid(sn)) {
      m_AtPort.Close();
      Send_Status(L"SN Is not 0G");
      return false;
    }
    m_AtPort.Query_Tgt_CHAR(L"AT+MCUCMD=14", L"OK", 1);
  }
  m_AtPort.Close();
  return true;
}

// No port found at first, or one that does not open, still gives true. Once the module has
// answered AT+CSUB, a stop, a failed second search or a failed reopening gives false, as does a
// wrong serial number on either path.
bool CMtkDownload::Quick_Pre_Steps_Dynamic() {
  Send_Status(L"Waiting......");
  if (!Search_Dynamic_Com_Port(m_nComPort)) {
    Send_Status(m_strError);
    return true;
  }
  Send_Status(L"Open com port......");
  if (!Open_At_Port(115200)) return true;
  if (m_AtPort.Query_Tgt_CHAR(L"AT+CSUB", L"OK", 1)) {
    if (!Disable_Sleep() && m_bStopRequest) {
      m_AtPort.Close();
      return false;
    }
    m_AtPort.Close();
    Send_Status(L"Search_Dynamic_Com_Port......");
    if (!Search_Dynamic_Com_Port(m_nComPort)) {
      Send_Status(m_strError);
      m_AtPort.Close();
      return false;
    }
    if (!Open_At_Port(115200)) return false;
  }
  char sn[64] = {};
  Read_SN(sn);
  if (!Serial_Number_Is_Valid(sn)) {
    m_AtPort.Close();
    return false;
  }
  m_AtPort.Query_Tgt_CHAR(L"AT+MCUCMD=14", L"OK", 1);
  m_AtPort.Close();
  return true;
}
