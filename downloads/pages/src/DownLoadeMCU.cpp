#include "pages/DownLoadeMCU.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dialogres.h"
#include "platform/paths.h"
#include "util/commonutil.h"

using namespace platform::ui;

DownLoadeMCU* g_pDownLoadeMCU = nullptr;

namespace {

const CAtUpgradePage::Frame kFrame = {
    IDC_MCU_COMBO_COM, IDC_MCU_COMBO_BAUD, IDC_MCU_EDIT_IMAGE, IDC_MCU_BUTTON_LOAD, IDC_MCU_EDIT_VERSION,
    IDC_MCU_STATUS, IDC_MCU_BUTTON_START, IDC_MCU_LIST, IDC_MCU_PROGRESS, IDC_MCU_EDIT_ELAPSED,
    L"ComPort", L"Baudrate", L"MCU", L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||",
    true, &DownLoadeMCU::PageLineCallback};

const DialogResource kPage(AtVersionPageTemplate(IDD_DOWNLOAD_MCU, kFrame));

// The text up to its first underscore (the whole text without one).
CString UpToUnderscore(const CString& text) {
  const int cut = text.Find(L'_');
  return cut < 0 ? text : text.Left(cut);
}

}  // namespace

BEGIN_MESSAGE_MAP(DownLoadeMCU, CAtUpgradePage)
  AT_UPGRADE_PAGE_MESSAGES(IDC_MCU_COMBO_COM, IDC_MCU_BUTTON_LOAD, IDC_MCU_BUTTON_START)
END_MESSAGE_MAP()

DownLoadeMCU::DownLoadeMCU(CWnd* pParent) : CAtUpgradePage(IDD_DOWNLOAD_MCU, kFrame, pParent) {
  g_pDownLoadeMCU = this;
}

DownLoadeMCU::~DownLoadeMCU() {
  ShutDown();
  if (g_pDownLoadeMCU == this) g_pDownLoadeMCU = nullptr;
}

void DownLoadeMCU::PageLineCallback(int*, char* text) {
  if (g_pDownLoadeMCU) g_pDownLoadeMCU->QueueReply(text);
}

std::string DownLoadeMCU::DecodeHexText(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = digit(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string DownLoadeMCU::ModelKey(const std::string& firstLine) {
  const std::string data = firstLine.size() >= 10 ? firstLine.substr(8, firstLine.size() - 10) : std::string();
  const std::string header = DecodeHexText(data);
  const size_t mcu = header.find("Mcu");
  const size_t from = mcu == std::string::npos ? 2 : mcu + 3;
  return from < header.size() ? header.substr(from, 3) : std::string();
}

bool DownLoadeMCU::IsLineAck(const std::string& text, unsigned number) {
  // The whole number at a line's start: "11 OK" does not acknowledge line 1.
  const std::string ack = std::to_string(number) + " OK";
  for (size_t at = text.find(ack); at != std::string::npos; at = text.find(ack, at + 1))
    if (at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n') return true;
  return false;
}

int DownLoadeMCU::ModelVerdict(const std::string& sub, const std::string& fileToken, const std::string& versionToken) {
  if (Has(sub, "RM27P")) return kRefusedSilently;
  const bool accepted = Has(sub, fileToken.c_str()) || Has(sub, "HX421NRA") || Has(sub, "RM27") || Has(sub, "TK653") ||
                        (Has(sub, "VNE-642") && Has(sub, "TK642")) || (Has(sub, "_KVO") && Has(sub, "TK61B")) ||
                        Has(sub, "TK418W") || Has(versionToken, fileToken.c_str());
  return accepted ? kAccepted : kRefused;
}

void DownLoadeMCU::ClearRunLists() { m_lines.clear(); }

void DownLoadeMCU::ResetRunCounters() {
  m_bPortOpen = 0;
  m_nWakeResends = 0;
  m_nModeResends = 0;
  m_nStartResends = 0;
  m_nLineResends = 0;
  m_nLineIndex = 0;
}

long long DownLoadeMCU::ProgressMark() const {
  return (static_cast<long long>(m_nLineIndex) << 20) | const_cast<CProgressCtrl&>(m_progress).GetPos();
}

CString DownLoadeMCU::StateTimeoutText(int state) const {
  switch (state) {
    case 1: return TimeoutText(L"Wake up", state);
    case 2: return TimeoutText(L"Echo", state);
    case 4: return TimeoutText(L"Upgrade mode", state);
    case 6: return TimeoutText(L"MCU version", state);
    case 7: return TimeoutText(L"Firmware version", state);
    case 9: return TimeoutText(L"Sleep off", state);
    case 10: return TimeoutText(L"Notice to begin", state);
    case 11: return TimeoutText(L"Send data", state);
    case 12: return TimeoutText(L"Upgrading", state);
    case 13: return TimeoutText(L"Update done", state);
    case 14: return TimeoutText(L"Restart", state);
    case 15: return TimeoutText(L"Check MCU", state);
    default: return TimeoutText(L"Run", state);
  }
}

void DownLoadeMCU::StartRun(const CString& fileName) {
  m_nLineIndex = 0;
  if (fileName.Find(L".srec") < 0) {
    MessageBox(L"The file Error!");
    return;
  }
  m_lines = ReadTextLines(m_strFirmwarePath);
  m_editVersion.SetWindowText(L"");
  m_btnStart.EnableWindow(FALSE);
  m_progress.SetRange32(0, LineCount() & 0xFFFF);  // a 16-bit range
  m_progress.SetStep(1);
  m_nState = 1;
  OpenPagePort();
  Send(L"AT+ESLP=0", true);
  ArmStepTimer(2000);
}

bool DownLoadeMCU::SendLine(unsigned index) {
  CString command;
  command.Format(L"AT+MCUBIN=1,%d,%s", static_cast<int>(index + 1), Wide(m_lines[index]).GetString());
  return Send(command, true);
}

CString DownLoadeMCU::ResendRowText() const {
  CString text;
  text.Format(L"Line: {%d} Resend data {%d} times", static_cast<int>(m_nLineIndex + 1), m_nLineResends);
  return text;
}

void DownLoadeMCU::CheckVersion(const std::string& text) {
  const CString version = Wide(text);
  InsertRow(L"MCU Version", L"Done", version);
  AdvanceRow();
  m_editVersion.SetWindowText(version);
  m_strDeviceVersion = version;
  const std::string key = ModelKey(m_lines.empty() ? std::string() : m_lines.front());
  // A file that names no model (an empty key) fits no device.
  if (key.empty() || !Has(text, key.c_str())) {
    SetStatus(L"MCU Version not support", kYellow);
    m_nState = 17;
    return;
  }
  m_nState = 7;
  InsertRow(L"Firmware Version", L"Doing", L"");
  AdvanceRow();
  if (!Send(L"AT+CSUB", true)) m_nState = 17;
}

void DownLoadeMCU::CheckModel() {
  const std::string fileToken = CStringToStdString(UpToUnderscore(FileNameOf(m_strFirmwarePath)));
  const std::string versionToken = CStringToStdString(UpToUnderscore(m_strDeviceVersion));
  const int verdict = ModelVerdict(m_szSubEdition, fileToken, versionToken);
  if (verdict == kRefusedSilently) {
    m_nState = 17;
    return;
  }
  if (verdict == kRefused) {
    m_nState = 17;
    SetStatus(L"Upgrade file not support", kYellow);
    return;
  }
  m_nState = 10;
  if (Send(Format(L"AT+MCUBIN=0,%d", LineCount()), true)) {
    SetStatus(L"Send firmware to device", kGreen);
    InsertRow(L"Notice to begin", L"Doing", Format(L"Data: %d", LineCount()));
    AdvanceRow();
  } else {
    m_nState = 17;
  }
}

void DownLoadeMCU::HandleReply(const char* reply) {
  const std::string text(reply);
  const unsigned count = static_cast<unsigned>(m_lines.size());
  switch (m_nState) {
    case 1:
      if (!Has(text, "OK")) break;
      m_nState = 2;
      InsertRow(L"Wake up device", L"Done", L"Wake up success");
      AdvanceRow();
      if (!Send(L"ATE1", true)) m_nState = 17;
      break;
    case 2:
      if (!Has(text, "OK")) break;
      InsertRow(L"Wake up device", L"Done", L"Wake up success");
      AdvanceRow();
      if (m_strFirmwarePath.Find(L"PB218WKT") >= 0) {
        m_nState = 4;
        break;
      }
      m_nState = 6;
      if (Send(L"AT+MCUCMD=16", true)) {
        InsertRow(L"MCU Version", L"Done", L"Read Version");
        AdvanceRow();
      } else {
        m_nState = 17;
      }
      break;
    case 4:
      if (!Has(text, "MUPD READY")) break;
      m_nState = 6;
      InsertRow(L"Check Device Status", L"Done", L"Device status ready");
      AdvanceRow();
      if (Send(L"AT+MCUCMD=16", true)) {
        InsertRow(L"MCU Version", L"Doing", L"Read Version");
        AdvanceRow();
      } else {
        m_nState = 17;
      }
      break;
    case 6:
      if (Has(text, "Mcu_") || Has(text, "MCU_")) CheckVersion(text);
      break;
    case 7:
      if (Has(text, "Mcuv") || Has(text, "Mcub") || Has(text, "MCUR") || Has(text, "McuR")) {
        // A late version reply.
        InsertRow(L"MCU Version", L"Done", Wide(text));
        AdvanceRow();
        m_editVersion.SetWindowText(Wide(text));
        m_strDeviceVersion = Wide(text);
      } else if (Has(text, "R")) {
        InsertRow(L"Firmware Version", L"Done", Wide(text));
        AdvanceRow();
        if (Has(text, "SubEdition:")) {
          std::memset(m_szSubEdition, 0, sizeof m_szSubEdition);
          GetValueAfterKey(text.c_str(), "SubEdition:", m_szSubEdition, sizeof m_szSubEdition);
        }
        m_nState = 9;
        if (!Send(L"AT+ESLP=0", true)) {
          m_nState = 17;
          ArmStepTimer(200);
        }
      }
      break;
    case 9:
      if (Has(text, "OK")) CheckModel();
      break;
    case 10:
      if (Has(text, "Ready OK")) {
        InsertRow(L"Notice to begin", L"Done", Wide(text));
        AdvanceRow();
        m_nState = 11;
        if (count > 0) {
          if (SendLine(0))
            InsertRow(L"Send data", L"Doing", L"Line: 1");
          else
            m_nState = 17;
        }
      } else if (Has(text, "ERROR")) {
        m_nState = 17;
        SetStatus(L"AT+MCUBIN Not Support");
      }
      break;
    case 11:
      if (m_nLineIndex < count && IsLineAck(text, m_nLineIndex + 1)) {
        ++m_nLineIndex;
        if (m_nLineIndex >= count) break;  // "Download OK" is to follow
        KillStepTimer();
        PauseThen(10, [this] {
          if (m_nState != 11) return;
          if (SendLine(m_nLineIndex)) {
            ArmStepTimer(5000);
            ReplaceRow(L"Send data", L"Doing", Format(L"Line: %d", static_cast<int>(m_nLineIndex + 1)));
            m_progress.SetPos(static_cast<int>(m_nLineIndex + 1));
          } else {
            m_nState = 17;
            SetStatus(L"Send Fail");
            m_btnStart.EnableWindow(TRUE);
          }
        });
      } else if (Has(text, "Download OK")) {
        AdvanceRow();
        InsertRow(L"Send data", L"Done", Wide(text));
        m_progress.SetPos(0);
        m_nState = 12;
        KillStepTimer();
        if (Send(L"AT+MCUBIN=2", true)) {
          SetStatus(L"Upgrading");
          AdvanceRow();
          InsertRow(L"Upgrading", L"Doing", L"Start Upgrade");
          AdvanceRow();
        } else {
          m_nState = 17;
          SetStatus(L"Send Fail");
          m_btnStart.EnableWindow(TRUE);
        }
      } else if (Has(text, "Error")) {
        if (m_nLineIndex >= count) break;
        if (m_nLineResends < 50 && SendLine(m_nLineIndex)) {
          ++m_nLineResends;
          InsertRow(L"Send data", L"Doing", ResendRowText());
        } else {
          m_nState = 17;
          SetStatus(L"Send Fail");
          m_btnStart.EnableWindow(TRUE);
        }
      } else if (Has(text, "Failed")) {
        SetStatus(L"Upgrade file error!");
        m_nState = 17;
        m_btnStart.EnableWindow(TRUE);
      }
      break;
    case 12: {
      CStringA last;
      last.Format("+MCUBIN:Updated Line%d", static_cast<int>(count));
      if (Has(text, "OK") && Has(text, last.GetString())) {
        KillStepTimer();
        ReplaceRow(L"Upgrading", L"Done", Wide(text));
      } else if (Has(text, "+MCUBIN:Update OK")) {
        m_nState = 13;
        ArmStepTimer(1000);
      } else if (Has(text, "+MCUBIN:Updated Line") && Has(text, "OK")) {
        KillStepTimer();
        ReplaceRow(L"Upgrading", L"Doing", Wide(text));
        std::string digits;
        for (char c : text)
          if (c >= '0' && c <= '9') digits.push_back(c);
        m_progress.SetPos(digits.empty() ? 0 : static_cast<int>(std::strtol(digits.substr(0, 9).c_str(), nullptr, 10)));
      } else if (Has(text, "Error") || Has(text, "+MCUBIN:Update Failed")) {
        SetStatus(L"Upgrade Fail");
        m_nState = 17;
        m_btnStart.EnableWindow(TRUE);
        ArmStepTimer(3000);
      }
      break;
    }
    case 13:
      m_nState = 14;
      if (!Send(L"AT+MCUCMD=1", false)) ArmStepTimer(500);
      break;
    case 14:
      if (Has(text, "Mcuv") || Has(text, "Mcub") || Has(text, "MCUR") || Has(text, "McuR") || Has(text, "OK")) {
        AdvanceRow();
        InsertRow(L"Upgraded", L"Done", L"Check MCU");
        m_nState = 15;
      } else if (Has(text, "RDY")) {
        InsertRow(L"Wait for boot", L"Done", L"Boot up");
        AdvanceRow();
      }
      break;
    case 15:
      Send(L"AT+MCUCMD=14", true);
      m_nState = 16;
      break;
    case 16:
      break;
    default:
      m_nState = 17;
      break;
  }
}

void DownLoadeMCU::TimerStep() {
  const unsigned count = static_cast<unsigned>(m_lines.size());
  switch (m_nState) {
    case 1:
    case 4: {
      int& counter = m_nState == 1 ? m_nWakeResends : m_nModeResends;
      const CString command = m_nState == 1 ? L"AT+ESLP=0" : L"AT+MCUCMD=98";
      const CString failure = m_nState == 1 ? L"Wakeup fail" : L"Send timeout";
      if (counter < 100) {
        ++counter;
        if (Send(command, true)) {
          ReplaceRow(L"Wake up device", L"Doing", Format(L"Send %d times", counter));
          ArmStepTimer(200);
          break;
        }
      }
      FinishRun(false, failure);
      break;
    }
    case 10:
      if (m_nStartResends < 4) {
        ++m_nStartResends;
        if (Send(Format(L"AT+MCUBIN=0,%d", LineCount()), true)) {
          ArmStepTimer(200);
          break;
        }
      }
      FinishRun(false, L"Send timeout");
      break;
    case 11:
      if (m_nLineIndex < count) {
        if (m_nLineResends < 50 && SendLine(m_nLineIndex)) {
          ++m_nLineResends;
          InsertRow(L"Send data", L"Doing", ResendRowText());
        }
      } else {
        FinishRun(false, L"Send timeout");
      }
      break;
    case 12:
      Send(L"AT+MCUBIN=2", true);
      break;
    default:
      UpgradedTimerStep({L"AT+MCUCMD=1", true, true, L"AT+MCUCMD=1", true, true, 500});
      break;
  }
}
