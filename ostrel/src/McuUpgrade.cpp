// The MCU machine of a slot: the .srec file line by line over AT+MCUBIN.
#include <climits>

#include "controls/DailyLog.h"
#include "ostrel/OstrelDlg.h"
#include "platform/paths.h"
#include "StepText.h"
#include "util/commonutil.h"

using namespace ostrel;

namespace {

CString LineCommand(const PortSlot& s, int index) {
  CString command;
  command.Format(L"AT+MCUBIN=1,%d,", index + 1);
  return command + Wide(s.m_lines[static_cast<size_t>(index)]);
}

}  // namespace

namespace ostrel {

namespace {
ModelVerdict ModelCheck(const std::string& sub, const std::string& fileToken, const std::string& versionToken,
                        bool ble) {
  if (sub.empty()) return ModelVerdict::Refused;  // no SubEdition read in this run
  if (Has(sub, "RM27P")) return ModelVerdict::RefusedSilently;
  const bool allowed = Has(sub, fileToken.c_str()) || Has(sub, "HX421NRA") ||
                       (ble && (Has(sub, "HX426NRA") || Has(sub, "HX471NRA"))) || Has(sub, "RM27") || Has(sub, "TK653") ||
                       (Has(sub, "VNE-642") && Has(sub, "TK642")) || (Has(sub, "_KVO") && Has(sub, "TK61B")) ||
                       Has(sub, "TK418W") || Has(versionToken, fileToken.c_str());
  return allowed ? ModelVerdict::Allowed : ModelVerdict::Refused;
}
}  // namespace

ModelVerdict McuModelCheck(const std::string& sub, const std::string& fileToken, const std::string& versionToken) {
  return ModelCheck(sub, fileToken, versionToken, false);
}

ModelVerdict BleModelCheck(const std::string& sub, const std::string& fileToken, const std::string& versionToken) {
  return ModelCheck(sub, fileToken, versionToken, true);
}

std::string McuModelCode(const std::string& firstLine) {
  const std::string data = firstLine.size() > 10 ? firstLine.substr(8, firstLine.size() - 10) : std::string();
  const std::string header = DecodeHexText(data);
  const size_t mcu = header.find("Mcu");
  const size_t from = mcu == std::string::npos ? 2 : mcu + 3;
  return from < header.size() ? header.substr(from, 3) : std::string();
}

bool IsLineAck(const std::string& text, int number) {
  // The whole number: "11 OK" does not acknowledge line 1.
  const std::string ack = std::to_string(number) + " OK";
  for (size_t at = text.find(ack); at != std::string::npos; at = text.find(ack, at + 1))
    if (at == 0 || text[at - 1] < '0' || text[at - 1] > '9') return true;
  return false;
}

int DigitsAsNumber(const std::string& text) {
  long long n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') n = std::min<long long>(n * 10 + (c - '0'), INT_MAX);
  return static_cast<int>(n);
}

}  // namespace ostrel

void COstrelDlg::McuUpgradeStep(int k, const char* received) {
  PortSlot& s = Slot(k);
  int& state = State(k);
  const std::string text(received);
  WriteDailyLog(received, Numbered(L"MCU%d", k));
  const int n = static_cast<int>(s.m_lines.size());
  switch (state) {
    case 2:
      if (!Has(text, "OK")) break;
      AddRow(L"Wake up device", L"Done", L"Wake up success");
      if (m_strFilePath.Find(L"PB218WKT") >= 0) {
        state = 4;
        break;
      }
      state = 6;
      if (Send(k, L"AT+MCUCMD=16", true))
        AddRow(L"MCU Version", L"Done", L"Read Version");
      else
        state = 17;
      break;
    case 4:
      if (!Has(text, "MUPD READY")) break;
      state = 6;
      AddRow(L"Check Device Status", L"Done", L"Device status ready");
      if (Send(k, L"AT+MCUCMD=16", true))
        AddRow(L"MCU Version", L"Doing", L"Read Version");
      else
        state = 17;
      break;
    case 6: {
      if (!Has(text, "Mcu_") && !Has(text, "MCU_")) break;
      const CString version = Wide(text);
      s.m_editVersion.SetWindowText(version);
      s.m_strDeviceVersion = version;
      std::string bytes;
      if (FileNameOf(m_strFilePath).Find(L".srec") < 0 || !platform::ReadFileBytes(m_strFilePath, bytes)) {
        SetStatus(k, L"FILE ERROR");
        ArmSlotTimer(k, 1000);
        break;
      }
      s.m_lines = TextLines(bytes);
      const std::string code = McuModelCode(s.m_lines.empty() ? std::string() : s.m_lines[0]);
      if (!Has(text, code.c_str())) {
        SetStatus(k, L"MCU Version not support", kYellow);
        state = 17;
        break;
      }
      state = 7;
      if (!Send(k, L"AT+CSUB", true)) state = 17;
      break;
    }
    case 7:
      if (!Has(text, "R")) break;
      if (Has(text, "SubEdition:")) {
        char value[65] = {};
        GetValueAfterKey(text.c_str(), "SubEdition:", value, sizeof value);
        s.m_strSubEdition = value;
      }
      state = 9;
      if (!Send(k, L"AT+ESLP=0", true)) {
        ArmSlotTimer(k, 200);
        state = 17;
      }
      break;
    case 9: {
      if (!Has(text, "OK")) break;
      const std::string fileToken = UpToUnderscore(CStringToStdString(FileNameOf(m_strFilePath)));
      const std::string versionToken = UpToUnderscore(CStringToStdString(s.m_strDeviceVersion));
      switch (McuModelCheck(s.m_strSubEdition, fileToken, versionToken)) {
        case ModelVerdict::RefusedSilently:
          state = 17;
          break;
        case ModelVerdict::Refused:
          SetStatus(k, L"Upgrade file not support", kYellow);
          state = 17;
          break;
        case ModelVerdict::Allowed:
          state = 10;
          if (Send(k, Numbered(L"AT+MCUBIN=0,%d", n), true))
            SetStatus(k, L"Send firmware to device", kGreen);
          else
            state = 17;
          break;
      }
      break;
    }
    case 10:
      if (Has(text, "Ready OK")) {
        state = 11;
        if (s.m_nLineIndex < n) {
          if (Send(k, LineCommand(s, s.m_nLineIndex), true)) {
            s.m_progress.SetRange32(0, n);
            s.m_progress.SetStep(1);
          } else {
            state = 17;
          }
        }
      } else if (Has(text, "ERROR")) {
        SetStatus(k, L"AT+MCUBIN Not Support");
        state = 17;
      }
      break;
    case 11: {
      const int i = s.m_nLineIndex;
      if (IsLineAck(text, i + 1)) {
        s.m_nLineIndex = i + 1;
        if (i + 1 < n) {
          KillSlotTimer(k);
          PauseThen(k, 10, [this, k, i] {
            PortSlot& slot = Slot(k);
            if (State(k) != 11 || slot.m_nLineIndex != i + 1) return;
            if (Send(k, LineCommand(slot, i + 1), true)) {
              ArmSlotTimer(k, 5000);
              slot.m_progress.SetPos(i + 2);
              SetStatus(k, Numbered(L"Send: %d", i + 2));
            } else {
              SetStatus(k, L"Send Fail");
              State(k) = 17;
              slot.m_btnStart.EnableWindow(TRUE);
            }
          });
        }
      } else if (Has(text, "Download OK")) {
        s.m_progress.SetPos(0);
        state = 12;
        KillSlotTimer(k);
        if (Send(k, L"AT+MCUBIN=2", true)) {
          SetStatus(k, L"Upgrading");
        } else {
          SetStatus(k, L"Upgrade Send Fail");
          state = 17;
          s.m_btnStart.EnableWindow(TRUE);
        }
      } else if (Has(text, "Error")) {
        if (i < n) {
          if (s.m_nLineResends < kLineResendLimit && Send(k, LineCommand(s, i), true)) {
            ++s.m_nLineResends;
          } else {
            SetStatus(k, L"Send Fail");
            state = 17;
            s.m_btnStart.EnableWindow(TRUE);
          }
        }
      } else if (Has(text, "Failed")) {
        SetStatus(k, L"Upgrade file error!");
        state = 17;
        s.m_btnStart.EnableWindow(TRUE);
      }
      break;
    }
    case 12: {
      const std::string last = "+MCUBIN:Updated Line" + std::to_string(n);
      if (Has(text, "OK") && Has(text, last.c_str())) {
        KillSlotTimer(k);
      } else if (Has(text, "+MCUBIN:Update OK")) {
        state = 13;
        ArmSlotTimer(k, 1000);
      } else if (Has(text, "+MCUBIN:Updated Line") && Has(text, "OK")) {
        KillSlotTimer(k);
        SetStatus(k, Wide(text));
        s.m_progress.SetPos(DigitsAsNumber(text));
      } else if (Has(text, "Error") || Has(text, "+MCUBIN:Update Failed")) {
        SetStatus(k, L"Upgrade Fail");
        s.m_btnStart.EnableWindow(TRUE);
        state = 17;
        ArmSlotTimer(k, 3000);
      }
      break;
    }
    case 13:
      state = 14;
      if (!Send(k, L"AT+MCUCMD=1", true)) ArmSlotTimer(k, 500);
      break;
    case 14:
      if (Has(text, "Mcuv") || Has(text, "Mcub") || Has(text, "MCUR") || Has(text, "McuR") || Has(text, "OK")) {
        state = 15;
        s.m_editVersion.SetWindowText(Wide(text));
      }
      break;
    case 15:
      Send(k, L"AT+MCUCMD=14", true);
      state = 16;
      break;
    case 16:
      break;
    default:
      state = 17;
      break;
  }
}

void COstrelDlg::McuTimerStep(UINT_PTR id) {
  const int k = TimerSlot(id);
  if (k == 0) return;
  PortSlot& s = Slot(k);
  int& state = State(k);
  const int n = static_cast<int>(s.m_lines.size());
  const bool mcu = s.m_bMcuFile;
  switch (state) {
    case 1:
    case 4:
      break;
    case 10: {
      const int before = s.m_nReadyResends++;
      if (before < kReadyResendLimit && Send(k, Numbered(L"AT+MCUBIN=0,%d", n), true))
        ArmSlotTimer(k, 200);
      else
        FinishSlot(false, L"Send timeout", k);
      break;
    }
    case 11:
      if (!mcu) {
        FinishSlot(false, L"Send timeout", k);
      } else if (s.m_nLineIndex >= n) {
        FinishSlot(false, L"Send timeout", k);
      } else if (s.m_nLineResends < kLineResendLimit && Send(k, LineCommand(s, s.m_nLineIndex), true)) {
        ++s.m_nLineResends;
      }
      break;
    case 12:
      Send(k, mcu ? L"AT+MCUBIN=2" : L"AT+BLEBIN=2", true);
      break;
    case 13:
      state = 14;
      if (!Send(k, mcu ? L"AT+MCUCMD=1" : L"AT+BLUENRG=17", true)) state = 17;
      ArmSlotTimer(k, 200);
      break;
    case 14:
      if (!(mcu ? Send(k, L"AT+MCUCMD=1", true) : Send(k, L"AT+MCUCMD=14", false))) state = 17;
      ArmSlotTimer(k, 1000);
      break;
    case 15:
      Send(k, L"AT+MCUCMD=14", mcu);
      state = 16;
      ArmSlotTimer(k, 500);
      break;
    default:
      EndRunByState(k);
      break;
  }
}
