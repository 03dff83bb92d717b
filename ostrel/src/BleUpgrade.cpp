// The BLE machine of a slot: the .gbl file in blocks of 256 bytes, each as hex text and CRC-8.
#include <cstdio>
#include <regex>

#include "controls/DailyLog.h"
#include "ostrel/OstrelDlg.h"
#include "platform/paths.h"
#include "StepText.h"
#include "util/commonutil.h"

using namespace ostrel;

namespace {

CString LogTag(int k) { return k == 1 ? CString(L"BLE") : Numbered(L"BLE%d", k); }

}  // namespace

namespace ostrel {

int TransmittedPercent(const std::string& text) {
  static const std::regex number("[0-9]+");
  const std::string head = text.substr(0, 2047);
  long long values[2] = {};
  int found = 0;
  for (auto it = std::sregex_iterator(head.begin(), head.end(), number); it != std::sregex_iterator() && found < 2;
       ++it) {
    const std::string digits = it->str();
    long long v = 0;
    for (char c : digits) v = std::min<long long>(v * 10 + (c - '0'), 1LL << 40);
    values[found++] = v;
  }
  if (found < 2 || values[1] == 0) return -1;  // no amount and total to divide
  const long long percent = values[0] * 100 / values[1];
  return static_cast<int>(std::clamp<long long>(percent, 0, 100));
}

}  // namespace ostrel

std::string COstrelDlg::ReadBlockHexWithCrc(const std::string& path, long long offset, long long fileSize) {
  FILE* f = platform::OpenFile(CString(Wide(path)), "rb");
  if (!f) return std::string();
  const long long left = fileSize - offset;
  const size_t length = static_cast<size_t>(std::clamp<long long>(left, 0, 256));
  BYTE block[256] = {};
  size_t got = 0;
  if (length > 0 && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) got = std::fread(block, 1, length, f);
  std::fclose(f);
  return BlockHexWithCrc(block, got);
}

void COstrelDlg::BleUpgradeStep(int k, const char* received) {
  PortSlot& s = Slot(k);
  int& state = State(k);
  const std::string text(received);
  WriteDailyLog(received, LogTag(k));
  auto sendBlock = [this, k](int number) {
    PortSlot& slot = Slot(k);
    const std::string block = ReadBlockHexWithCrc(slot.m_strFilePathA, static_cast<long long>(number - 1) * 256,
                                                  slot.m_llFileSize);
    return Send(k, Numbered(L"AT+BLEBIN=1,%d,", number) + Wide(block), true);
  };
  auto fail = [this, k, &s](const wchar_t* status) {
    SetStatus(k, status, kYellow);
    State(k) = 17;
    ArmSlotTimer(k, 200);
    s.m_btnStart.EnableWindow(TRUE);
  };
  switch (state) {
    case 2:
      if (!Has(text, "OK")) break;
      if (m_strFilePath.Find(L"PB218WKT") >= 0) {
        state = 4;
        break;
      }
      {
        auto versionQuery = [this, k] {
          if (State(k) != 2) return;
          State(k) = 6;
          if (!Send(k, L"AT+BLUENRG=17", true)) State(k) = 17;
        };
        if (Send(k, L"AT+BLUENRG=1", true))
          PauseThen(k, 1000, versionQuery);
        else
          versionQuery();
      }
      break;
    case 4:
      if (!Has(text, "MUPD READY")) break;
      state = 6;
      if (!Send(k, L"AT+BLUENRG=17", true)) state = 17;
      break;
    case 6: {
      if (!Has(text, "VERSION:")) break;
      char value[65] = {};
      GetValueAfterKey(text.c_str(), "VERSION:", value, sizeof value);
      s.m_editVersion.SetWindowText(Wide(value));
      s.m_strDeviceVersion = Wide(text);
      if (FileNameOf(m_strFilePath).Find(L".gbl") < 0) {
        MessageBox(L"The file Error!");
        break;
      }
      s.m_strFilePathA = CStringToStdString(m_strFilePath);
      FILE* f = platform::OpenFile(m_strFilePath, "rb");
      if (!f) break;
      std::fseek(f, 0, SEEK_END);
      s.m_llFileSize = std::max<long long>(std::ftell(f), 0);
      std::fclose(f);
      s.m_nBlockCount = static_cast<int>(s.m_llFileSize / 256 + (s.m_llFileSize % 256 ? 1 : 0));
      state = 7;
      if (!Send(k, L"AT+CSUB", true)) state = 17;
      break;
    }
    case 7:
      if (Has(text, "ble") || Has(text, "BlE") || Has(text, "BLe") || Has(text, "Ble")) {
        s.m_editVersion.SetWindowText(Wide(text));
        s.m_strDeviceVersion = Wide(text);
        break;
      }
      if (!Has(text, "R")) break;
      if (Has(text, "SubEdition:")) {
        char value[65] = {};
        GetValueAfterKey(text.c_str(), "SubEdition:", value, sizeof value);
        s.m_strSubEdition = value;
      }
      if (Send(k, L"AT+ESLP=0", true)) {
        state = 9;
      } else {
        ArmSlotTimer(k, 200);
        state = 17;
      }
      break;
    case 9: {
      if (!Has(text, "OK")) break;
      const std::string fileToken = UpToUnderscore(CStringToStdString(FileNameOf(m_strFilePath)));
      const std::string device = CStringToStdString(s.m_strDeviceVersion);
      const size_t first = device.find(':');
      std::string versionToken;
      if (first != std::string::npos) {
        const size_t second = device.find(':', first + 1);
        versionToken = device.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      }
      switch (BleModelCheck(s.m_strSubEdition, fileToken, versionToken)) {
        case ModelVerdict::RefusedSilently:
          ArmSlotTimer(k, 200);
          state = 17;
          break;
        case ModelVerdict::Refused:
          fail(L"Upgrade file not support");
          break;
        case ModelVerdict::Allowed:
          state = 10;
          if (Send(k, Numbered(L"AT+BLEBIN=0,%d", s.m_nBlockCount), false)) {
            SetStatus(k, L"Send firmware to device", kGreen);
          } else {
            ArmSlotTimer(k, 200);
            state = 17;
          }
          break;
      }
      break;
    }
    case 10:
      if (Has(text, "Ready OK")) {
        state = 11;
        if (s.m_nLineIndex >= s.m_nBlockCount) break;
        if (sendBlock(1)) {
          s.m_progress.SetRange32(0, s.m_nBlockCount);
          s.m_progress.SetStep(1);
        } else {
          ArmSlotTimer(k, 200);
          state = 17;
        }
      } else if (Has(text, "ERROR")) {
        SetStatus(k, L"Upgrade file not support", kYellow);
        state = 17;
        s.m_btnStart.EnableWindow(TRUE);
      }
      break;
    case 11: {
      const int number = s.m_nLineIndex + 1;
      const std::string confirmation = "+BLEBIN:Line" + std::to_string(number) + " OK";
      if (Has(text, confirmation.c_str())) {
        s.m_nLineIndex = number;
        if (s.m_nLineIndex < s.m_nBlockCount) {
          KillSlotTimer(k);
          PauseThen(k, 40, [this, k, number, sendBlock, fail] {
            PortSlot& slot = Slot(k);
            if (State(k) != 11 || slot.m_nLineIndex != number) return;
            if (sendBlock(number + 1)) {
              ArmSlotTimer(k, 5000);
              slot.m_progress.SetPos(number + 1);
              SetStatus(k, Numbered(L"Send: %d", number + 1));
            } else {
              fail(L"Send Fail");
            }
          });
        }
      } else if (Has(text, "Download OK")) {
        s.m_progress.SetPos(0);
        state = 12;
        s.m_progress.SetRange32(0, 100);
        s.m_progress.SetStep(1);
        if (Send(k, L"AT+BLEBIN=2", true))
          SetStatus(k, L"Upgrading");
        else
          fail(L"Send Fail");
      } else if ((Has(text, "Error") || Has(text, "ERROR")) && s.m_nLineIndex < s.m_nBlockCount) {
        if (s.m_nLineResends < kLineResendLimit && sendBlock(number)) {
          ++s.m_nLineResends;
          s.m_progress.SetPos(number);
        } else {
          fail(L"Send Fail");
        }
      } else if (Has(text, "Failed")) {
        fail(L"Upgrade file error!");
      }
      break;
    }
    case 12: {
      const bool ok = Has(text, "OK"), report = Has(text, "Transmitted[");
      if (ok && !report) ArmSlotTimer(k, 5000);
      if (ok && report) {
        SetStatus(k, Wide(text));
      } else if (Has(text, "+BLEBIN:Update OK")) {
        state = 13;
        ArmSlotTimer(k, 1000);
      } else if (Has(text, "Transmitted")) {
        KillSlotTimer(k);
        SetStatus(k, Wide(text));
        const int percent = TransmittedPercent(text);
        if (percent >= 0) s.m_progress.SetPos(percent);
      } else if (Has(text, "Error") || Has(text, "+BLEBIN:Update Failed")) {
        fail(L"Upgrade Fail");
      }
      break;
    }
    case 13:
      if (!Send(k, L"AT+BLUENRG=17", true)) ArmSlotTimer(k, 500);
      state = 14;
      break;
    case 14:
      if (Has(text, "VERSION:")) {
        char value[65] = {};
        GetValueAfterKey(text.c_str(), "VERSION:", value, sizeof value);
        s.m_editVersion.SetWindowText(Wide(value));
      }
      if (Has(text, "OK")) state = 15;
      break;
    case 15:
      Send(k, L"AT+MCUCMD=14", false);
      state = 16;
      break;
    case 16:
      break;
    default:
      state = 17;
      break;
  }
}

void COstrelDlg::BleTimerStep(UINT_PTR id) {
  const int k = TimerSlot(id);
  if (k == 0) return;
  PortSlot& s = Slot(k);
  int& state = State(k);
  switch (state) {
    case 1:
    case 4:
      break;
    case 10: {
      const int before = s.m_nReadyResends++;
      if (before < kReadyResendLimit && Send(k, Numbered(L"AT+BLEBIN=0,%d", s.m_nBlockCount), false))
        ArmSlotTimer(k, 200);
      else
        FinishSlot(false, L"Send timeout", k);
      break;
    }
    case 11:
      FinishSlot(false, L"Send timeout", k);
      break;
    case 12:
      Send(k, L"AT+BLEBIN=2", true);
      break;
    case 13:
      state = 14;
      if (!Send(k, L"AT+BLUENRG=17", true)) state = 17;
      ArmSlotTimer(k, 200);
      break;
    case 14:
      state = 16;
      if (!Send(k, L"AT+MCUCMD=14", false)) state = 17;
      ArmSlotTimer(k, 1000);
      break;
    case 15:
      Send(k, L"AT+MCUCMD=14", false);
      state = 16;
      ArmSlotTimer(k, 200);
      break;
    default:
      EndRunByState(k);
      break;
  }
}
