/*
 * Takes the frame slot's device through one firmware upgrade over a serial port, in blocking steps
 * that sleep between a write and its read. RunOpen goes in a fixed order: open the port, read the
 * serial number, find the file by it, check start, send the data lines, load the firmware and
 * compare the version. The first step that fails ends the run, and Run closes the port on both
 * outcomes. Progress goes out through m_view, while m_serialNumber and m_file stay behind for the
 * caller to copy.
 */
#include "wendle/FrameUpgrade.h"

#include <cstdio>

#include "platform/clock.h"
#include "util/commonutil.h"
#include "wendle/frame.h"

namespace wendle {

namespace {

// Counts bytes as they come off the port, before Unescape, so an escaped pair takes two of the 23.
constexpr int kReplyBytes = 23;

CString Wide(const std::string& text) {
  CString wide;
  AppendAnsiText(wide, text.c_str());
  return wide;
}

}  // namespace

// The format must hold exactly one %s. A result longer than 511 characters is cut.
void FrameUpgrader::Show(const char* format, const std::string& text) {
  char line[512];
  std::snprintf(line, sizeof line, format, text.c_str());
  m_view.ShowStatus(Wide(line));
}

// Sends the frame up to `attempts` times, with one read after each full wait; a failed write goes
// to the next attempt without waiting. The result is the last reply read, even one that was not
// accepted, so callers must check it; it is empty when nothing came. Six attempts at 3000 ms can
// hold the thread for about 18 seconds.
std::vector<uint8_t> FrameUpgrader::Exchange(const std::vector<uint8_t>& frame, int attempts, int waitMs, int count,
                                             bool (*done)(const std::string& text)) {
  std::vector<uint8_t> reply;
  for (int i = 0; i < attempts; ++i) {
    if (!m_port.Write(frame.data(), static_cast<int>(frame.size()))) continue;
    platform::SleepMs(static_cast<uint64_t>(waitMs));
    std::vector<uint8_t> raw(static_cast<size_t>(count));
    const int k = m_port.Read(raw.data(), count);
    if (k <= 0) continue;
    reply = Unescape(raw.data(), static_cast<size_t>(k));
    // Without `done`, a first byte other than 00 is enough. With it, the text always covers 8
    // bytes, so its first characters can be indexed even for a short reply.
    if (done ? done(ReplyText(reply, 8)) : reply[0] != 0) break;
  }
  return reply;
}

bool FrameUpgrader::ReadSnByFrame(std::string& serialNumber) {
  const std::vector<uint8_t> reply = Exchange(FrameBytes(kReadSnFrame), 4, 500, 12);
  if (reply.empty() || reply[0] == 0) return false;
  m_view.ShowStatus(L"Read SN pass");
  serialNumber = SerialNumberOf(reply);
  m_view.ShowSerialNumber(Wide(serialNumber));
  return true;
}

bool FrameUpgrader::Run(int comNumber, int baud, const CString& folder) {
  // Port and baud must be set before RunOpen, because Open reads them and changes nothing on a
  // port that is already open.
  m_port.m_nPort = comNumber;
  m_port.m_nBaud = baud;
  const bool ok = RunOpen(folder);
  m_port.Close();
  return ok;
}

bool FrameUpgrader::RunOpen(const CString& folder) {
  m_view.ShowStatus(L"connect decice2");
  if (!m_port.Open()) {
    m_view.ShowStatus(L"connect fail!");
    return false;
  }
  m_view.ShowStatus(L"connect success!");

  // Cleared first, so a run that fails to read the number does not report the one of the run
  // before.
  m_serialNumber.clear();
  if (!ReadSnByFrame(m_serialNumber)) {
    m_view.ShowStatus(L"CheckSN fail!");
    return false;
  }
  // The slot's file is the one of the serial number just read, as for the CAN slots.
  m_file = FrmFile{};
  const std::vector<CString> paths = FindFrmFiles(Wide(m_serialNumber), folder);
  // With no match, several matches or a file that does not open, m_file stays empty and the D line
  // test below ends the run.
  if (paths.size() == 1) ReadFrmFile(paths[0], m_file);
  m_view.SetProgressRange(static_cast<int>(m_file.lines.size()));
  if (m_file.dLine.find(m_serialNumber) == std::string::npos) {
    m_view.ShowStatus(L"CheckSN fail!");
    return false;
  }
  m_view.ShowStatus(L"CheckSN success!");

  std::vector<uint8_t> reply = Exchange(FrameBytes(kCheckStartFrame), 6, 3000, kReplyBytes);
  std::string text = ReplyText(reply, 8);
  // Without blanks a byte takes two characters, so offset 6 is the fourth byte. Missing bytes read
  // as 00, so no reply fails here by itself.
  if (WithoutBlanks(text).substr(6, 2) != "01") {
    Show("Check start fail: %s", text);
    return false;
  }
  Show("Check start success: %s", text);

  for (size_t i = 0; i < m_file.lines.size(); ++i) {
    const std::string frameText = DataFrameText(m_file.lines[i]);
    CMySerial::SerialDebugLog("%s", frameText.c_str());
    const std::vector<uint8_t> frame = FrameBytes(frameText);
    std::vector<uint8_t> answer;
    // A line gets up to 4 writes with 3 short reads after each. The loop ends at the first answer
    // that does not start with 00.
    for (int write = 0; write < 4 && (answer.empty() || answer[0] == 0); ++write) {
      if (!m_port.Write(frame.data(), static_cast<int>(frame.size()))) continue;
      for (int read = 0; read < 3; ++read) {
        platform::SleepMs(10);
        std::vector<uint8_t> raw(kReplyBytes);
        const int k = m_port.Read(raw.data(), kReplyBytes);
        if (k > 0 && raw[0] != 0) {
          answer = Unescape(raw.data(), static_cast<size_t>(k));
          break;
        }
      }
    }
    text = ReplyText(answer, 8);
    CMySerial::SerialDebugLog("%s", text.c_str());
    // A frame the device never answered has not been taken.
    if (answer.empty() || answer[0] == 0 || text.substr(12, 2) != "00") {
      m_view.ShowStatus(L"Upgrade file fail");
      return false;
    }
    m_view.SetProgress(static_cast<int>(i));
  }

  reply = Exchange(FrameBytes(kLoadFirmwareFrame), 4, 1000, kReplyBytes);
  text = ReplyText(reply, 8);
  const CString compact = Wide(WithoutBlanks(text));
  CMySerial::SerialDebugLog("%s", text.c_str());
  // The test for an empty reply is needed here: its missing bytes would read as 00, which is the
  // success code.
  if (reply.empty() || WithoutBlanks(text).substr(6, 2) != "00") {
    Show("Check start fail2: %s", text);
    m_view.ShowStatus(L"Load Firmware FAIL2");
    m_view.InsertRow(0, L"Load Firmware FAIL2", L"Done", compact);
    return false;
  }
  Show("Load Firmware success2: %s", text);
  m_view.InsertRow(0, L"Load Firmware success2", L"Done", compact);
  platform::SleepMs(3000);

  reply = Exchange(FrameBytes(kReadVersionFrame), 4, 3000, kReplyBytes,
                   [](const std::string& t) { return t[0] == 'F' || t[1] == '5'; });
  text = ReplyText(reply, 8);
  CMySerial::SerialDebugLog("%s", text.c_str());
  const std::string version = VersionTextOf(WithoutBlanks(text));
  m_view.ShowStatus(Wide(version));
  // The version only has to occur somewhere in the V line; the rest of that line is not compared.
  if (m_file.vLine.find(version) != std::string::npos) {
    m_view.InsertRow(1, L"Check ver success2", L"Done", Wide(version));
    m_view.ShowStatus(L"Upgrade file SUCCESS2");
    return true;
  }
  m_view.ShowStatus(L"Check ver FAIL2");
  m_view.InsertRow(1, L"Check ver FAIL2", L"Done", Wide(version));
  return false;
}

}  // namespace wendle
