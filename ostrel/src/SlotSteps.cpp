/*
 * Chooses the step for a report by the slot's state and leaves its work to the derived machine,
 * which moves the dialog's own state on through a shared reference.
 */
#include "SlotSteps.h"

namespace ostrel {

void SlotSteps::Reply(const std::string& text) {
  switch (state) {
    case kWaking: Wake(text); break;
    case kAwaitingBanner:
      // Other text is ignored and the slot keeps waiting.
      if (Has(text, "MUPD READY")) BootReady();
      break;
    case kAskingVersion: Version(text); break;
    case kAskingSubEdition: SubEdition(text); break;
    case kSleepOff:
      if (Has(text, "OK")) ModelCheck();
      break;
    case kAnnounced: Announce(text); break;
    case kSending: Transfer(text); break;
    case kUpgrading: Upgrade(text); break;
    case kUpdated: AskNewVersion(); break;
    case kAskingNewVersion: NewVersion(text); break;
    default:  // 15, 16 and a state without a step
      d.CloseStep(k, CloseWithLineEnd());
      break;
  }
}

}  // namespace ostrel
