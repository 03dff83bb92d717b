// The reply step of a slot's machine: the MCU and the BLE machine wait in the same states, and
// each fills in what it does in them.
#pragma once

#include <string>

#include "ostrel/OstrelDlg.h"
#include "StepText.h"

namespace ostrel {

class SlotSteps {
 public:
  SlotSteps(COstrelDlg& dlg, int slot) : d(dlg), k(slot), s(dlg.Slot(slot)), state(dlg.State(slot)) {}
  virtual ~SlotSteps() = default;

  // The step for one report, by the slot's state.
  void Reply(const std::string& text);

 protected:
  virtual void Wake(const std::string& text) = 0;       // the wake-up's "OK"
  virtual void BootReady() = 0;                         // "MUPD READY"
  virtual void Version(const std::string& text) = 0;
  virtual void SubEdition(const std::string& text) = 0;
  virtual void ModelCheck() = 0;                        // the second wake-up's "OK"
  virtual void Announce(const std::string& text) = 0;   // "Ready OK" or "ERROR"
  virtual void Transfer(const std::string& text) = 0;   // the lines' or blocks' replies
  virtual void Upgrade(const std::string& text) = 0;
  virtual void AskNewVersion() = 0;                     // any text after the update
  virtual void NewVersion(const std::string& text) = 0;
  virtual bool CloseWithLineEnd() const = 0;            // "AT+MCUCMD=14" of the last reply

  COstrelDlg& d;
  const int k;
  PortSlot& s;
  int& state;
};

}  // namespace ostrel
