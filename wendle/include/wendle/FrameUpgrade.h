// The frame slot's run: read the device's serial number, find its .frm file, check start, send
// the data lines as frames, load the new firmware and check the version it reports. One
// blocking sequence on the calling thread; what it shows goes to a view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "wendle/MySerial.h"
#include "wendle/frm_file.h"

namespace wendle {

// What the run shows. A dialog hands each call on to its window thread.
class FrameSlotView {
 public:
  virtual ~FrameSlotView() = default;
  virtual void ShowStatus(const CString& text) = 0;
  virtual void ShowSerialNumber(const CString& text) = 0;
  virtual void SetProgressRange(int upper) = 0;
  virtual void SetProgress(int position) = 0;
  // A row of the step list at `position` ("Name", "State", "Value").
  virtual void InsertRow(int position, const CString& name, const CString& state, const CString& value) = 0;
};

class FrameUpgrader {
 public:
  FrameUpgrader(CMySerial& port, FrameSlotView& view) : m_port(port), m_view(view) {}

  // The whole run on the port `comNumber` at `baud`, with the file found in `folder` by the
  // serial number read. True on success. The port is closed at the end of every run, so the
  // next run opens the port selected then.
  bool Run(int comNumber, int baud, const CString& folder);
  // Reads the serial number into `serialNumber` and shows it.
  bool ReadSnByFrame(std::string& serialNumber);

  FrmFile m_file;            // the slot's D line, V line and data lines
  std::string m_serialNumber;

 private:
  bool RunOpen(const CString& folder);
  // Writes the frame, waits and reads up to `count` bytes, up to `attempts` times; stops at a
  // reply whose first byte is not 0. The reply's bytes (unescaped), empty when none came.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& frame, int attempts, int waitMs, int count,
                                bool (*done)(const std::string& text) = nullptr);
  void Show(const char* format, const std::string& text);

  CMySerial& m_port;
  FrameSlotView& m_view;
};

}  // namespace wendle
