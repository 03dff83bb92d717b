#include "pages/DownLoadBLE.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "platform/dialogres.h"
#include "platform/paths.h"
#include "util/commonutil.h"

using namespace platform::ui;

DownLoadBLE* g_pDownLoadBLE = nullptr;

namespace {

const CAtUpgradePage::Frame kFrame = {
    IDC_BLE_COMBO_COM, IDC_BLE_COMBO_BAUD, IDC_BLE_EDIT_IMAGE, IDC_BLE_BUTTON_LOAD, IDC_BLE_EDIT_VERSION,
    IDC_BLE_STATUS, IDC_BLE_BUTTON_START, IDC_BLE_LIST, IDC_BLE_PROGRESS, IDC_BLE_EDIT_ELAPSED,
    L"ComPort", L"Baudrate", L"BLE", L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||",
    true, &DownLoadBLE::PageLineCallback};

const DialogResource kPage(AtVersionPageTemplate(IDD_DOWNLOAD_BLE, kFrame));

// The value after `key` up to the line end, blanks dropped, at most 64 characters.
CString ValueAfter(const std::string& text, const char* key) {
  char value[65] = {};
  GetValueAfterKey(text.c_str(), key, value, sizeof value);
  return CAtUpgradePage::Wide(value);
}

}  // namespace

BEGIN_MESSAGE_MAP(DownLoadBLE, CAtUpgradePage)
  AT_UPGRADE_PAGE_MESSAGES(IDC_BLE_COMBO_COM, IDC_BLE_BUTTON_LOAD, IDC_BLE_BUTTON_START)
END_MESSAGE_MAP()

DownLoadBLE::DownLoadBLE(CWnd* pParent) : CAtUpgradePage(IDD_DOWNLOAD_BLE, kFrame, pParent) { g_pDownLoadBLE = this; }

DownLoadBLE::~DownLoadBLE() {
  ShutDown();
  if (g_pDownLoadBLE == this) g_pDownLoadBLE = nullptr;
}

void DownLoadBLE::PageLineCallback(int*, char* text) {
  if (g_pDownLoadBLE) g_pDownLoadBLE->QueueReply(text);
}

int DownLoadBLE::TransmittedPercent(const std::string& text) {
  static const std::regex number("[0-9]+");
  std::vector<double> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator() && numbers.size() < 2;
       ++it)
    numbers.push_back(std::strtod(it->str().c_str(), nullptr));
  if (numbers.size() < 2 || numbers[1] == 0) return -1;
  return static_cast<int>(std::floor(numbers[0] / numbers[1] * 100));
}

int DownLoadBLE::ModelVerdict(const std::string& sub, const std::string& fileToken, const std::string& versionToken) {
  if (Has(sub, "RM27P")) return kRefusedSilently;
  const bool allowed = Has(sub, fileToken.c_str()) || Has(sub, "HX421NRA") || Has(sub, "HX426NRA") ||
                       Has(sub, "HX471NRA") || Has(sub, "RM27") || Has(sub, "TK653") ||
                       (Has(sub, "VNE-642") && Has(sub, "TK642")) || (Has(sub, "_KVO") && Has(sub, "TK61B")) ||
                       Has(sub, "TK418W") || Has(versionToken, fileToken.c_str());
  return allowed ? kAccepted : kRefused;
}

void DownLoadBLE::ResetRunCounters() {
  m_bPortOpen = 0;
  m_nBlockIndex = 0;
  m_nLineResends = 0;
  m_nCmdResends = 0;
}

long long DownLoadBLE::ProgressMark() const {
  return (static_cast<long long>(m_nBlockIndex) << 20) | const_cast<CProgressCtrl&>(m_progress).GetPos();
}

CString DownLoadBLE::StateTimeoutText(int state) const {
  switch (state) {
    case 2: return TimeoutText(L"Wake up", state);
    case 4: return TimeoutText(L"Device status", state);
    case 5: return TimeoutText(L"MCU version", state);
    case 6: return TimeoutText(L"BLE version", state);
    case 7: return TimeoutText(L"Firmware version", state);
    case 9: return TimeoutText(L"Sleep off", state);
    case 10: return TimeoutText(L"Notice to begin", state);
    case 11: return TimeoutText(L"Send data", state);
    case 12: return TimeoutText(L"Upgrading", state);
    case 13: return TimeoutText(L"Upgraded", state);
    case 14: return TimeoutText(L"Check BLE", state);
    case 15: return TimeoutText(L"Verified", state);
    default: return TimeoutText(L"Run", state);
  }
}

void DownLoadBLE::StartRun(const CString& fileName) {
  m_nBlockIndex = 0;
  if (fileName.Find(L".gbl") < 0) {
    MessageBox(L"The file Error!");
    return;
  }
  // The file is read by its own path: no narrow copy that a long name would not fit.
  const long long size = platform::FileSize(m_strFirmwarePath);
  if (size < 0) {
    std::printf("open error!\n");
    std::fflush(stdout);
    return;
  }
  m_llFileSize = size;
  m_nBlockCount = static_cast<int>(size / 256 + (size % 256 ? 1 : 0));
  m_editVersion.SetWindowText(L"");
  m_btnStart.EnableWindow(FALSE);
  OpenPagePort();
  m_nState = 2;
  Send(L"AT+ESLP=0", true);
  ArmStepTimer(5000);
}

bool DownLoadBLE::SendBlock(int index) {
  std::string block;
  ReadBlockHexWithCrc(m_strFirmwarePath, m_llFileSize, block, static_cast<long long>(index) * 256);
  CString command;
  command.Format(L"AT+BLEBIN=1,%d,%s", index + 1, Wide(block).GetString());
  return Send(command, true);
}

void DownLoadBLE::FailAfter200() {
  ArmStepTimer(200);
  m_nState = 17;
}

void DownLoadBLE::FailWith(const CString& message) {
  m_nState = 17;
  SetStatus(message, kYellow);
  ArmStepTimer(200);
  m_btnStart.EnableWindow(TRUE);
}

void DownLoadBLE::HandleVersion(const std::string& text) {
  InsertRow(L"BLE Version", L"Done", Wide(text));
  AdvanceRow();
  if (Has(text, "VERSION:")) {
    m_editVersion.SetWindowText(ValueAfter(text, "VERSION:"));
    m_strBleVersion = Wide(text);
  }
  m_nState = 7;
  InsertRow(L"Firmware Version", L"Doing", L"");
  AdvanceRow();
  if (!Send(L"AT+CSUB", true)) m_nState = 17;
}

void DownLoadBLE::CheckModel() {
  const CString name = FileNameOf(m_strFirmwarePath);
  const int underscore = name.Find(L'_');
  const std::string fileToken = CStringToStdString(underscore < 0 ? name : name.Left(underscore));
  // The second field of the version text split at ':' (empty without one).
  std::string versionToken;
  const std::string version = CStringToStdString(m_strBleVersion);
  const size_t colon = version.find(':');
  if (colon != std::string::npos) {
    const size_t next = version.find(':', colon + 1);
    versionToken = version.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  }
  const int verdict = ModelVerdict(m_szSubEdition, fileToken, versionToken);
  if (verdict == kRefusedSilently) {
    FailAfter200();
    return;
  }
  if (verdict == kRefused) {
    FailWith(L"Upgrade file not support");
    return;
  }
  m_nState = 10;
  if (Send(Format(L"AT+BLEBIN=0,%d", m_nBlockCount), false)) {
    SetStatus(L"Send firmware to device", kGreen);
    InsertRow(L"Notice to begin", L"Doing", Format(L"Data: %d", m_nBlockCount));
    AdvanceRow();
  } else {
    FailAfter200();
  }
}

void DownLoadBLE::HandleReply(const char* reply) {
  const std::string text(reply);
  switch (m_nState) {
    case 2:
      if (!Has(text, "OK")) break;
      InsertRow(L"Wake up device", L"Done", L"Wake up success");
      AdvanceRow();
      if (m_strFirmwarePath.Find(L"PB218WKT") >= 0) {
        m_nState = 4;
        break;
      }
      {
        auto askVersion = [this] {
          if (m_nState != 2) return;
          m_nState = 6;
          if (Send(L"AT+BLUENRG=17", true)) {
            InsertRow(L"BLE Version", L"Doing", L"Read Version");
            AdvanceRow();
          } else {
            m_nState = 17;
          }
        };
        // The BLE chip is given a second to come up; replies wait meanwhile.
        if (Send(L"AT+BLUENRG=1", true))
          PauseThen(1000, askVersion);
        else
          askVersion();
      }
      break;
    case 4:
      if (!Has(text, "MUPD READY")) break;
      m_nState = 5;
      InsertRow(L"Check Device Status", L"Done", L"Device status ready");
      AdvanceRow();
      if (Send(L"AT+BLUENRG=17", true)) {
        InsertRow(L"MCU Version", L"Doing", L"Read Version");
        AdvanceRow();
      } else {
        m_nState = 17;
      }
      break;
    case 5:  // the version asked after the boot report is taken as on the ordinary path
    case 6:
      if (Has(text, "ble") || Has(text, "BLE") || Has(text, "BLe") || Has(text, "Ble") || Has(text, "VERSION:"))
        HandleVersion(text);
      break;
    case 7:
      if (Has(text, "ble") || Has(text, "BlE") || Has(text, "BLe") || Has(text, "Ble")) {
        InsertRow(L"VERSION:", L"Done", Wide(text));
        AdvanceRow();
        m_editVersion.SetWindowText(Wide(text));
        m_strBleVersion = Wide(text);
      } else if (Has(text, "R")) {
        InsertRow(L"Firmware Version", L"Done", Wide(text));
        AdvanceRow();
        if (Has(text, "SubEdition:")) {
          std::memset(m_szSubEdition, 0, sizeof m_szSubEdition);
          GetValueAfterKey(text.c_str(), "SubEdition:", m_szSubEdition, sizeof m_szSubEdition);
        }
        if (Send(L"AT+ESLP=0", true))
          m_nState = 9;
        else
          FailAfter200();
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
        if (m_nBlockCount > 0) {
          if (SendBlock(0)) {
            m_progress.SetRange32(0, m_nBlockCount & 0xFFFF);  // a 16-bit range
            m_progress.SetStep(1);
          } else {
            FailAfter200();
          }
        }
      } else if (Has(text, "ERROR")) {
        m_nState = 17;
        SetStatus(L"Upgrade file not support", kYellow);
        m_btnStart.EnableWindow(TRUE);
      }
      break;
    case 11: {
      CStringA ack;
      ack.Format("+BLEBIN:Line%d OK", m_nBlockIndex + 1);
      if (Has(text, ack.GetString())) {
        ++m_nBlockIndex;
        if (m_nBlockIndex >= m_nBlockCount) break;  // "Download OK" is to follow
        KillStepTimer();
        PauseThen(40, [this] {
          if (m_nState != 11) return;
          if (SendBlock(m_nBlockIndex)) {
            ArmStepTimer(5000);
            ReplaceRow(L"Send data", L"Doing", Format(L"Line: %d", m_nBlockIndex + 1));
            m_progress.SetPos(m_nBlockIndex + 1);
          } else {
            FailWith(L"Send Fail");
          }
        });
      } else if (Has(text, "Download OK")) {
        AdvanceRow();
        InsertRow(L"Send data", L"Done", Wide(text));
        m_progress.SetPos(0);
        m_nState = 12;
        m_progress.SetRange32(0, 100);
        m_progress.SetStep(1);
        if (Send(L"AT+BLEBIN=2", true)) {
          SetStatus(L"Upgrading");
          AdvanceRow();
          InsertRow(L"Upgrading", L"Doing", L"Start Upgrade");
        } else {
          FailWith(L"Send Fail");
        }
      } else if (Has(text, "Error") || Has(text, "ERROR")) {
        if (m_nBlockIndex < m_nBlockCount && m_nLineResends < 50 && SendBlock(m_nBlockIndex)) {
          ++m_nLineResends;
          CString row;
          row.Format(L"Line: {%d} Resend data {%d} times", m_nBlockIndex + 1, m_nLineResends);
          ReplaceRow(L"Send data", L"Doing", row);
          m_progress.SetPos(m_nBlockIndex + 1);
        } else {
          FailWith(L"Send Fail");
        }
      } else if (Has(text, "Failed")) {
        FailWith(L"Upgrade file error!");
      }
      break;
    }
    case 12:
      if (Has(text, "OK") && !Has(text, "Transmitted[")) ArmStepTimer(5000);
      if (Has(text, "OK") && Has(text, "Transmitted[")) {
        ReplaceRow(L"Upgrading", L"Done", Wide(text));
      } else if (Has(text, "+BLEBIN:Update OK")) {
        m_nState = 13;
        ArmStepTimer(1000);
      } else if (Has(text, "Transmitted")) {
        KillStepTimer();
        ReplaceRow(L"Upgrading", L"Doing", Wide(text));
        const int percent = TransmittedPercent(text);
        if (percent >= 0) m_progress.SetPos(percent);
      } else if (Has(text, "Error") || Has(text, "+BLEBIN:Update Failed")) {
        FailWith(L"Upgrade Fail");
      }
      break;
    case 13:
      if (Send(L"AT+BLUENRG=17", true))
        InsertRow(L"Upgraded", L"Doing", L"Upgrade");
      else
        ArmStepTimer(500);
      m_nState = 14;
      break;
    case 14:
      if (Has(text, "BLE") || Has(text, "Ble") || Has(text, "blE") || Has(text, "BLe") || Has(text, "VERSION:")) {
        AdvanceRow();
        InsertRow(L"Upgraded", L"Done", L"Check BLE");
        if (Has(text, "VERSION:")) m_editVersion.SetWindowText(ValueAfter(text, "VERSION:"));
        m_bVersionSeen = true;
        if (Has(text, "OK")) {
          m_bVersionSeen = m_bOkSeen = false;
          m_nState = 15;
        }
      } else if (Has(text, "OK")) {
        m_bOkSeen = true;
        if (m_bVersionSeen) {
          m_bVersionSeen = m_bOkSeen = false;
          AdvanceRow();
          InsertRow(L"Upgraded", L"Done", L"Upgrade successful");
          m_nState = 15;
        }
      } else if (!m_bOkSeen && Has(text, "RDY")) {
        InsertRow(L"Wait for boot", L"Done", L"Boot up");
        AdvanceRow();
      }
      break;
    case 15:
      Send(L"AT+MCUCMD=14", false);
      m_nState = 16;
      break;
    case 16:
      break;
    default:
      m_nState = 17;
      break;
  }
}

void DownLoadBLE::TimerStep() {
  switch (m_nState) {
    case 4:
      break;
    case 10: {
      const int before = m_nCmdResends++;
      if (before < 4 && Send(Format(L"AT+BLEBIN=0,%d", m_nBlockCount), false))
        ArmStepTimer(200);
      else
        FinishRun(false, L"Send timeout");
      break;
    }
    case 11:
      FinishRun(false, L"Send timeout");
      break;
    case 12:
      Send(L"AT+BLEBIN=2", true);
      break;
    default:
      UpgradedTimerStep({L"AT+BLUENRG=17", true, false, L"AT+MCUCMD=14", false, false, 300});
      break;
  }
}
