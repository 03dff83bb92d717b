// The BLE machine of a slot: the .gbl file in blocks of 256 bytes, each as hex text and CRC-8.
#include <cstdio>

#include "ostrel/OstrelDlg.h"
#include "platform/paths.h"
#include "SlotSteps.h"
#include "StepText.h"
#include "util/commonutil.h"

using namespace ostrel;

namespace {

// The steps of one slot's BLE machine, one per waiting state.
class BleSteps : public SlotSteps {
 public:
  using SlotSteps::SlotSteps;

  // The version question once the chip has had its second.
  void AskVersion() {
    // Wake calls this directly or after a pause of a second. The run may have ended or moved on
    // during the pause, and then the question must not be sent.
    if (state != kWaking) return;
    state = kAskingVersion;
    if (!d.Send(k, L"AT+BLUENRG=17", true)) state = kFailed;
  }

  // The block after block `number`, once its pause has passed.
  void SendAfter(int number) {
    // A pause that ends late does nothing unless `number` is still the last confirmed block. With
    // block 3 confirmed, `number` and m_nLineIndex are both 3 and block 4 goes out.
    if (state != kSending || s.m_nLineIndex != number) return;
    if (SendBlock(number + 1)) {
      // Gives the chip 5 s to confirm the block; if the timer fires in this state, BleTimerStep
      // ends the run with "Send timeout".
      d.ArmSlotTimer(k, 5000);
      s.m_progress.SetPos(number + 1);
      d.SetStatus(k, Numbered(L"Send: %d", number + 1));
    } else {
      Fail(L"Send Fail");
    }
  }

 private:
  void BootReady() override {
    state = kAskingVersion;
    if (!d.Send(k, L"AT+BLUENRG=17", true)) state = kFailed;
  }

  void AskNewVersion() override {
    // The state changes even when sending fails. The timer then carries the run on: in this state
    // BleTimerStep sends the closing command.
    if (!d.Send(k, L"AT+BLUENRG=17", true)) d.ArmSlotTimer(k, 500);
    state = kAskingNewVersion;
  }

  void NewVersion(const std::string& text) override {
    // The version and the "OK" are looked for separately because they may come in different
    // reports; only "OK" moves the state on.
    if (Has(text, "VERSION:")) s.m_editVersion.SetWindowText(ValueAfter(text, "VERSION:"));
    if (Has(text, "OK")) state = kNewVersionAnswered;
  }

  // Agrees with BleTimerStep, which also sends the closing command without a line end.
  bool CloseWithLineEnd() const override { return false; }

  static CString ValueAfter(const std::string& text, const char* key) {
    char value[65] = {};
    GetValueAfterKey(text.c_str(), key, value, sizeof value);
    return Wide(value);
  }

  // Block numbers start at 1, so block 3 begins at byte 512. The cast comes before the
  // multiplication to keep the offset in 64 bits. The block is fetched by path each time while the
  // size was taken once in Version, so the file must not change during a run.
  bool SendBlock(int number) {
    const std::string block =
        COstrelDlg::ReadBlockHexWithCrc(s.m_strFilePathA, static_cast<long long>(number - 1) * 256, s.m_llFileSize);
    return d.Send(k, Numbered(L"AT+BLEBIN=1,%d,", number) + Wide(block), true);
  }

  // Shows the reason and lets the user start again at once. The 200 ms timer then finds state
  // kFailed, and BleTimerStep ends the run through EndRunByState.
  void Fail(const wchar_t* status) {
    d.SetStatus(k, status, kYellow);
    state = kFailed;
    d.ArmSlotTimer(k, 200);
    s.m_btnStart.EnableWindow(TRUE);
  }

  // The same ending as Fail, but the status text stays as it was and the start button is left
  // alone.
  void FailAfter200() {
    d.ArmSlotTimer(k, 200);
    state = kFailed;
  }

  void Wake(const std::string& text) override {
    if (!Has(text, "OK")) return;
    if (d.m_strFilePath.Find(L"PB218WKT") >= 0) {
      state = kAwaitingBanner;
      return;
    }
    if (d.Send(k, L"AT+BLUENRG=1", true)) {
      // The dialog and the slot number are captured, not `this`: BleUpgradeStep builds this object
      // as a temporary, and it is gone when the pause ends.
      COstrelDlg* dlg = &d;
      const int slot = k;
      d.PauseThen(k, 1000, [dlg, slot] { BleSteps(*dlg, slot).AskVersion(); });
    } else {
      AskVersion();
    }
  }

  void Version(const std::string& text) override {
    if (!Has(text, "VERSION:")) return;
    s.m_editVersion.SetWindowText(ValueAfter(text, "VERSION:"));
    // The whole reply is kept, not just the value shown in the edit field, because ModelCheck
    // splits it at its colons.
    s.m_strDeviceVersion = Wide(text);
    if (FileNameOf(d.m_strFilePath).Find(L".gbl") < 0) {
      d.MessageBox(L"The file Error!");
      return;
    }
    s.m_strFilePathA = CStringToStdString(d.m_strFilePath);
    FILE* f = platform::OpenFile(d.m_strFilePath, "rb");
    if (!f) return;
    std::fseek(f, 0, SEEK_END);
    // ftell returns -1 on failure, which is held at 0 here so that the block count cannot become
    // negative.
    s.m_llFileSize = std::max<long long>(std::ftell(f), 0);
    std::fclose(f);
    // Rounds up so that a short last block is counted: 1000 bytes give 3 + 1 = 4 blocks, and 1024
    // bytes give 4 as well.
    s.m_nBlockCount = static_cast<int>(s.m_llFileSize / 256 + (s.m_llFileSize % 256 ? 1 : 0));
    state = kAskingSubEdition;
    if (!d.Send(k, L"AT+CSUB", true)) state = kFailed;
  }

  void SubEdition(const std::string& text) override {
    // A reply that names the BLE chip only refreshes the version. The state stays, so the next
    // reply is still examined for the SubEdition.
    if (Has(text, "ble") || Has(text, "BlE") || Has(text, "BLe") || Has(text, "Ble")) {
      s.m_editVersion.SetWindowText(Wide(text));
      s.m_strDeviceVersion = Wide(text);
      return;
    }
    if (!Has(text, "R")) return;
    COstrelDlg::ReadSubEdition(s, text);
    if (d.Send(k, L"AT+ESLP=0", true))
      state = kSleepOff;
    else
      FailAfter200();
  }

  void ModelCheck() override {
    const std::string fileToken = UpToUnderscore(CStringToStdString(FileNameOf(d.m_strFilePath)));
    // The second field of the version text split at ':' (empty without one).
    const std::string device = CStringToStdString(s.m_strDeviceVersion);
    const size_t first = device.find(':');
    std::string versionToken;
    if (first != std::string::npos) {
      const size_t second = device.find(':', first + 1);
      // "A:B:C" and "A:B" both give "B", and a text without a colon leaves the token empty. The
      // file's token ends at its first underscore: TK653_bench.gbl gives "TK653".
      versionToken = device.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    switch (BleModelCheck(s.m_strSubEdition, fileToken, versionToken)) {
      case ModelVerdict::RefusedSilently:
        FailAfter200();
        break;
      case ModelVerdict::Refused:
        Fail(L"Upgrade file not support");
        break;
      case ModelVerdict::Allowed:
        state = kAnnounced;
        if (d.Send(k, Numbered(L"AT+BLEBIN=0,%d", s.m_nBlockCount), false))
          d.SetStatus(k, L"Send firmware to device", kGreen);
        else
          FailAfter200();
        break;
    }
  }

  void Announce(const std::string& text) override {
    if (Has(text, "Ready OK")) {
      state = kSending;
      if (s.m_nLineIndex >= s.m_nBlockCount) return;
      if (SendBlock(1)) {
        s.m_progress.SetRange32(0, s.m_nBlockCount);
        s.m_progress.SetStep(1);
      } else {
        FailAfter200();
      }
    } else if (Has(text, "ERROR")) {
      d.SetStatus(k, L"Upgrade file not support", kYellow);
      state = kFailed;
      s.m_btnStart.EnableWindow(TRUE);
    }
  }

  void Transfer(const std::string& text) override {
    // m_nLineIndex counts the confirmed blocks, so the one awaited is the next. With 3 confirmed
    // the text looked for is "+BLEBIN:Line4 OK"; the blank and "OK" after the number keep a report
    // on block 40 from matching.
    const int number = s.m_nLineIndex + 1;
    const std::string confirmation = "+BLEBIN:Line" + std::to_string(number) + " OK";
    if (Has(text, confirmation.c_str())) {
      s.m_nLineIndex = number;
      if (s.m_nLineIndex >= s.m_nBlockCount) return;  // "Download OK" is to follow
      // Stopped for the length of the pause, so that it cannot fire while no block is outstanding;
      // SendAfter arms it again.
      d.KillSlotTimer(k);
      COstrelDlg* dlg = &d;
      const int slot = k;
      d.PauseThen(k, 40, [dlg, slot, number] { BleSteps(*dlg, slot).SendAfter(number); });
    } else if (Has(text, "Download OK")) {
      s.m_progress.SetPos(0);
      state = kUpgrading;
      // The bar counted blocks until now. From here it shows the per cent of the "Transmitted"
      // reports, so its range becomes 0 to 100.
      s.m_progress.SetRange32(0, 100);
      s.m_progress.SetStep(1);
      if (d.Send(k, L"AT+BLEBIN=2", true))
        d.SetStatus(k, L"Upgrading");
      else
        Fail(L"Send Fail");
    } else if ((Has(text, "Error") || Has(text, "ERROR")) && s.m_nLineIndex < s.m_nBlockCount) {
      // The limit of 50 is for the transfer as a whole: confirming a block does not set the
      // counter back.
      if (s.m_nLineResends < kLineResendLimit && SendBlock(number)) {
        ++s.m_nLineResends;
        s.m_progress.SetPos(number);
      } else {
        Fail(L"Send Fail");
      }
    } else if (Has(text, "Failed")) {
      Fail(L"Upgrade file error!");
    }
  }

  void Upgrade(const std::string& text) override {
    const bool ok = Has(text, "OK"), report = Has(text, "Transmitted[");
    // The chip has accepted the command, and unless a report follows within 5 s BleTimerStep sends
    // AT+BLEBIN=2 again. For "+BLEBIN:Update OK" this timer is replaced below by one of a second,
    // as both have the slot's id.
    if (ok && !report) d.ArmSlotTimer(k, 5000);
    if (ok && report) {
      d.SetStatus(k, Wide(text));
    } else if (Has(text, "+BLEBIN:Update OK")) {
      state = kUpdated;
      d.ArmSlotTimer(k, 1000);
    } else if (Has(text, "Transmitted")) {
      // The chip is at work, so the timer that would repeat the update command is stopped.
      d.KillSlotTimer(k);
      d.SetStatus(k, Wide(text));
      const int percent = TransmittedPercent(text);
      if (percent >= 0) s.m_progress.SetPos(percent);
    } else if (Has(text, "Error") || Has(text, "+BLEBIN:Update Failed")) {
      Fail(L"Upgrade Fail");
    }
  }
};

}  // namespace

void COstrelDlg::BleUpgradeStep(int k, const char* received) { BleSteps(*this, k).Reply(received); }

void COstrelDlg::BleTimerStep(UINT_PTR id) {
  // TimedSlot has already stopped the timer, so a state that needs another call has to arm it
  // again.
  const int k = TimedSlot(id);
  if (k == 0) return;
  PortSlot& s = Slot(k);
  int& state = State(k);
  switch (state) {
    case kAnnounced:
      ResendReady(k, Numbered(L"AT+BLEBIN=0,%d", s.m_nBlockCount), false);
      break;
    case kSending:
      FinishSlot(false, L"Send timeout", k);
      break;
    case kUpgrading:
      Send(k, L"AT+BLEBIN=2", true);
      break;
    case kUpdated:
      // The reply to this question is not needed for success. If none comes within 200 ms, the
      // timer sends the closing command from kAskingNewVersion; otherwise it does so from
      // kNewVersionAnswered. Both lead to kClosed, which EndRunByState reports as "Success".
      state = kAskingNewVersion;
      if (!Send(k, L"AT+BLUENRG=17", true)) state = kFailed;
      ArmSlotTimer(k, 200);
      break;
    case kAskingNewVersion:
      state = kClosed;
      if (!Send(k, L"AT+MCUCMD=14", false)) state = kFailed;
      ArmSlotTimer(k, 1000);
      break;
    case kNewVersionAnswered:
      Send(k, L"AT+MCUCMD=14", false);
      state = kClosed;
      ArmSlotTimer(k, 200);
      break;
    default:
      EndRunByState(k);
      break;
  }
}
