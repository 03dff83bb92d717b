// The MCU machine of a slot: the .srec file line by line over AT+MCUBIN.
#include "ostrel/OstrelDlg.h"
#include "platform/paths.h"
#include "SlotSteps.h"
#include "StepText.h"
#include "util/commonutil.h"

using namespace ostrel;

namespace {

// The steps of one slot's MCU machine, one per waiting state.
class McuSteps : public SlotSteps {
 public:
  using SlotSteps::SlotSteps;

  // The line after line `i` (0-based), once its pause has passed.
  void SendAfter(int i) {
    // `i` is the index of the line just confirmed, so m_nLineIndex must be one more. After index 4
    // it is 5; the line sent is m_lines[5], which the command, the bar and the status call number
    // 6.
    if (state != kSending || s.m_nLineIndex != i + 1) return;
    if (d.Send(k, LineCommand(i + 1), true)) {
      d.ArmSlotTimer(k, 5000);
      s.m_progress.SetPos(i + 2);
      d.SetStatus(k, Numbered(L"Send: %d", i + 2));
    } else {
      SendFail();
    }
  }

  // The index counts from 0 and the number in the command from 1, so index 0 gives
  // "AT+MCUBIN=1,1," and the first line. The index is not checked here: callers must keep it below
  // the line count.
  CString LineCommand(int index) const {
    CString command;
    command.Format(L"AT+MCUBIN=1,%d,", index + 1);
    return command + Wide(s.m_lines[static_cast<size_t>(index)]);
  }

 private:
  int Count() const { return static_cast<int>(s.m_lines.size()); }

  void BootReady() override {
    d.AddRow(L"Check Device Status", L"Done", L"Device status ready");
    AskVersion(L"Doing");
  }

  void AskNewVersion() override {
    state = kAskingNewVersion;
    // If sending fails, the timer tries again after 500 ms, since McuTimerStep asks the same
    // question in this state.
    if (!d.Send(k, L"AT+MCUCMD=1", true)) d.ArmSlotTimer(k, 500);
  }

  void NewVersion(const std::string& text) override {
    // A bare "OK" is accepted as an answer too, and whatever arrived is shown whole in the version
    // field.
    if (Has(text, "Mcuv") || Has(text, "Mcub") || Has(text, "MCUR") || Has(text, "McuR") || Has(text, "OK")) {
      state = kNewVersionAnswered;
      s.m_editVersion.SetWindowText(Wide(text));
    }
  }

  bool CloseWithLineEnd() const override { return true; }

  void Wake(const std::string& text) override {
    if (!Has(text, "OK")) return;
    d.AddRow(L"Wake up device", L"Done", L"Wake up success");
    if (d.m_strFilePath.Find(L"PB218WKT") >= 0)
      state = kAwaitingBanner;
    else
      AskVersion(L"Done");
  }

  // `rowState` is only the text of the list row: "Done" straight after the wake-up, "Doing" when
  // the boot loader's banner came first.
  void AskVersion(const wchar_t* rowState) {
    state = kAskingVersion;
    if (d.Send(k, L"AT+MCUCMD=16", true))
      d.AddRow(L"MCU Version", rowState, L"Read Version");
    else
      state = kFailed;
  }

  void Version(const std::string& text) override {
    if (!Has(text, "Mcu_") && !Has(text, "MCU_")) return;
    const CString version = Wide(text);
    s.m_editVersion.SetWindowText(version);
    s.m_strDeviceVersion = version;
    std::string bytes;
    if (FileNameOf(d.m_strFilePath).Find(L".srec") < 0 || !platform::ReadFileBytes(d.m_strFilePath, bytes)) {
      d.SetStatus(k, L"FILE ERROR");
      // The state remains kAskingVersion. A second later McuTimerStep finds no case for it and
      // EndRunByState ends the run with "Stop", so "FILE ERROR" is readable until then.
      d.ArmSlotTimer(k, 1000);
      return;
    }
    s.m_lines = TextLines(bytes);
    // The model key is taken from the file's first line, and the device's version reply has to
    // contain it. This refuses a file for another model before anything is sent to the boot
    // loader.
    const std::string code =
        atupgrade::ModelKey(s.m_lines.empty() ? std::string() : s.m_lines[0], atupgrade::HexReading::BlankEndsPair);
    if (!Has(text, code.c_str())) {
      d.SetStatus(k, L"MCU Version not support", kYellow);
      state = kFailed;
      return;
    }
    state = kAskingSubEdition;
    if (!d.Send(k, L"AT+CSUB", true)) state = kFailed;
  }

  void SubEdition(const std::string& text) override {
    if (!Has(text, "R")) return;
    COstrelDlg::ReadSubEdition(s, text);
    state = kSleepOff;
    if (!d.Send(k, L"AT+ESLP=0", true)) {
      // The short timer brings the failed state to EndRunByState, which ends the run with "Fail".
      d.ArmSlotTimer(k, 200);
      state = kFailed;
    }
  }

  void ModelCheck() override {
    const std::string fileToken = UpToUnderscore(CStringToStdString(FileNameOf(d.m_strFilePath)));
    const std::string versionToken = UpToUnderscore(CStringToStdString(s.m_strDeviceVersion));
    switch (McuModelCheck(s.m_strSubEdition, fileToken, versionToken)) {
      case ModelVerdict::RefusedSilently:
        state = kFailed;
        break;
      case ModelVerdict::Refused:
        d.SetStatus(k, L"Upgrade file not support", kYellow);
        state = kFailed;
        break;
      case ModelVerdict::Allowed:
        state = kAnnounced;
        // Announces how many lines will follow; the last one's confirmation is recognised by the
        // same count. If no answer comes, McuTimerStep repeats this command with its line end.
        if (d.Send(k, Numbered(L"AT+MCUBIN=0,%d", Count()), true))
          d.SetStatus(k, L"Send firmware to device", kGreen);
        else
          state = kFailed;
        break;
    }
  }

  void Announce(const std::string& text) override {
    if (Has(text, "Ready OK")) {
      state = kSending;
      if (s.m_nLineIndex >= Count()) return;
      if (d.Send(k, LineCommand(s.m_nLineIndex), true)) {
        // The range is the line count because SendAfter sets one-based positions: with 10 lines,
        // the last call has i = 8 and sets the bar to 10.
        s.m_progress.SetRange32(0, Count());
        s.m_progress.SetStep(1);
      } else {
        state = kFailed;
      }
    } else if (Has(text, "ERROR")) {
      d.SetStatus(k, L"AT+MCUBIN Not Support");
      state = kFailed;
    }
  }

  void Transfer(const std::string& text) override {
    const int i = s.m_nLineIndex;
    if (atupgrade::IsLineAck(text, i + 1)) {
      s.m_nLineIndex = i + 1;
      if (i + 1 >= Count()) return;  // "Download OK" is to follow
      // No line is outstanding during the pause, so the timer must not fire and send one early;
      // SendAfter arms it again with the next line.
      d.KillSlotTimer(k);
      COstrelDlg* dlg = &d;
      const int slot = k;
      // `i` is captured by value, so SendAfter can compare it with the slot's present m_nLineIndex
      // and drop a call that comes too late.
      d.PauseThen(k, 10, [dlg, slot, i] { McuSteps(*dlg, slot).SendAfter(i); });
    } else if (Has(text, "Download OK")) {
      s.m_progress.SetPos(0);
      state = kUpgrading;
      d.KillSlotTimer(k);
      if (d.Send(k, L"AT+MCUBIN=2", true)) {
        d.SetStatus(k, L"Upgrading");
      } else {
        d.SetStatus(k, L"Upgrade Send Fail");
        state = kFailed;
        s.m_btnStart.EnableWindow(TRUE);
      }
    } else if (Has(text, "Error")) {
      // After the last confirmation there is no line left to repeat, and LineCommand would index
      // past the end of m_lines.
      if (i >= Count()) return;
      // These repeats and those of McuTimerStep share one counter, so 50 is the limit for both
      // together.
      if (s.m_nLineResends < kLineResendLimit && d.Send(k, LineCommand(i), true))
        ++s.m_nLineResends;
      else
        SendFail();
    } else if (Has(text, "Failed")) {
      d.SetStatus(k, L"Upgrade file error!");
      state = kFailed;
      s.m_btnStart.EnableWindow(TRUE);
    }
  }

  void SendFail() {
    d.SetStatus(k, L"Send Fail");
    state = kFailed;
    s.m_btnStart.EnableWindow(TRUE);
  }

  void Upgrade(const std::string& text) override {
    const std::string last = "+MCUBIN:Updated Line" + std::to_string(Count());
    // Tested before the general "Updated Line" branch, which would match this text as well. With
    // 120 lines it is "+MCUBIN:Updated Line120"; it only stops the timer, and the run goes on when
    // "+MCUBIN:Update OK" arrives.
    if (Has(text, "OK") && Has(text, last.c_str())) {
      d.KillSlotTimer(k);
    } else if (Has(text, "+MCUBIN:Update OK")) {
      state = kUpdated;
      d.ArmSlotTimer(k, 1000);
    } else if (Has(text, "+MCUBIN:Updated Line") && Has(text, "OK")) {
      d.KillSlotTimer(k);
      d.SetStatus(k, Wide(text));
      // "+MCUBIN:Updated Line37 OK" gives 37. The bar still has the range of the transfer, the
      // line count, so the line number can be used as it is.
      s.m_progress.SetPos(DigitsAsNumber(text));
    } else if (Has(text, "Error") || Has(text, "+MCUBIN:Update Failed")) {
      d.SetStatus(k, L"Upgrade Fail");
      s.m_btnStart.EnableWindow(TRUE);
      state = kFailed;
      // Leaves "Upgrade Fail" on show for 3 s before the timer ends the run.
      d.ArmSlotTimer(k, 3000);
    }
  }
};

}  // namespace

void COstrelDlg::McuUpgradeStep(int k, const char* received) { McuSteps(*this, k).Reply(received); }

void COstrelDlg::McuTimerStep(UINT_PTR id) {
  const int k = TimedSlot(id);
  if (k == 0) return;
  PortSlot& s = Slot(k);
  int& state = State(k);
  const int n = static_cast<int>(s.m_lines.size());
  // This table can serve a slot with either kind of file: the flag chooses between the MCU and the
  // BLE commands in the cases below.
  const bool mcu = s.m_bMcuFile;
  switch (state) {
    case kAnnounced:
      ResendReady(k, Numbered(L"AT+MCUBIN=0,%d", n), true);
      break;
    case kSending:
      if (!mcu) {
        FinishSlot(false, L"Send timeout", k);
      } else if (s.m_nLineIndex >= n) {
        FinishSlot(false, L"Send timeout", k);
      } else if (s.m_nLineResends < kLineResendLimit &&
                 Send(k, McuSteps(*this, k).LineCommand(s.m_nLineIndex), true)) {
        ++s.m_nLineResends;
      }
      break;
    case kUpgrading:
      Send(k, mcu ? L"AT+MCUBIN=2" : L"AT+BLEBIN=2", true);
      break;
    case kUpdated:
      state = kAskingNewVersion;
      if (!Send(k, mcu ? L"AT+MCUCMD=1" : L"AT+BLUENRG=17", true)) state = kFailed;
      ArmSlotTimer(k, 200);
      break;
    // An MCU slot asks again and stays in this state, so the question is repeated every second
    // until a reply changes it. If sending fails, the state becomes kFailed and the next timer
    // ends the run.
    case kAskingNewVersion:
      // Every command of this table goes out with its line end, a BLE slot's too.
      if (!Send(k, mcu ? L"AT+MCUCMD=1" : L"AT+MCUCMD=14", true)) state = kFailed;
      ArmSlotTimer(k, 1000);
      break;
    case kNewVersionAnswered:
      Send(k, L"AT+MCUCMD=14", true);
      // Set whether or not the command went out: the update itself was reported done in kUpdated,
      // so 500 ms later EndRunByState reports "Success".
      state = kClosed;
      ArmSlotTimer(k, 500);
      break;
    default:
      EndRunByState(k);
      break;
  }
}
