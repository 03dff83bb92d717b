// CLodDownloader: the run and the target's bring-up under its host interface.
#include "engines/lod_downloader.h"

namespace {

constexpr DWORD kProbeAddress = 0x01A24004;
constexpr DWORD kChipIdAddress = 0x01A24000;
constexpr DWORD kHostWindow = 0x01A000A0;
constexpr DWORD kUnlockAddress = 0xA1A25000;
constexpr DWORD kEbcPointer = 0x81C00278;
constexpr DWORD kEbcMagic = 0xB0075EC7;
constexpr DWORD kSupportedChip = 0x8809;

}  // namespace

// False means that a stop request cut the wait short; callers must then give up the step.
bool CLodDownloader::Pause(uint64_t ms) {
  if (m_Run.Pause(ms)) return true;
  m_Run.Stopped();
  return false;
}

// Runs the whole download and returns 0 for success or 1 for failure. Every failure after the
// setup goes through `fail`, which closes the port and frees the buffers before the text is sent,
// so the port is already released when the listener sees the result.
int CLodDownloader::Run_Download() {
  Send_Status_Text(L"Waiting......");
  m_Run.ResetStop();
  m_strLastError.Empty();
  m_dwBytesDone = 0;
  auto fail = [this](const CString& text) {
    m_pLink->Close();
    Free_Buffers();
    Send_Status_Text(text);
    m_Run.ResetStop();
    return 1;
  };
  if (!m_Util.Check_Com_Port_Exist(m_nComPort)) {
    m_Run.Failf(L"FAIL, Confirm com port %d fail!", m_nComPort);
    return fail(m_strLastError);
  }
  // Removes a packet or received bytes left by an earlier run before the port is opened.
  Free_Buffers();
  Send_Status_Text(L"Open com port......");
  // The link was made for XON/XOFF with 0x11 and 0x13; the page's COM number and baud go in here.
  if (!m_pLink->Open(m_nComPort, m_nBaud)) {
    m_strLastError = m_pLink->Error();
    return fail(m_strLastError);
  }
  struct Step {
    const wchar_t* status;
    bool (CLodDownloader::*run)();
  };
  // The order matters: host mode is entered only after the port has answered and the lock step is
  // through, and the first failing step ends the run.
  const Step bringUp[] = {
      {L"Probe port......", &CLodDownloader::Probe_Port},
      {L"Lock XCPU......", &CLodDownloader::Lock_XCPU},
      {L"Enter Host Mode......", &CLodDownloader::Enter_Host_Mode},
      {L"Config Ebc Ram......", &CLodDownloader::Config_Ebc_Ram},
  };
  for (const Step& step : bringUp) {
    Send_Status_Text(step.status);
    if (!(this->*step.run)()) return fail(m_strLastError);
  }
  Send_Status_Text(L"Read Chip ID......");
  DWORD id = 0;
  if (!Read_Chip_ID(id)) return fail(m_strLastError);
  // An unknown chip is turned away here, before the loader or any firmware has been sent to it.
  if (id != kSupportedChip) {
    m_Run.Failf(L"FAIL, Do not support HW %04X", static_cast<unsigned>(id));
    return fail(m_strLastError);
  }
  Send_Status_Text(L"Download ramrun file......");
  // The loader goes first; the access info is read and the firmware sent only once it has been
  // downloaded.
  if (!DL_RAMRUN_LOD_FILE(m_RamRun)) return fail(m_strLastError);
  Send_Status_Text(L"Read FPC Access Info......");
  if (!Read_FPC_Access_Info(m_FpcAccessInfo)) return fail(m_strLastError);
  Send_Status_Text(L"Download fw file......");
  if (!DL_FW_LOD_FILE(m_Fw)) return fail(m_strLastError);
  m_pLink->Close();
  Free_Buffers();
  Send_Status_Text(L"PASS, FW upgrade success.");
  m_Run.ResetStop();
  return 0;
}

// Makes up to five reads of two seconds each, so a silent port takes about ten seconds to fail. An
// unexpected word is noted but does not end the attempts. Each new query clears the error, so the
// text left at the end belongs to the last attempt.
bool CLodDownloader::Probe_Port() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (m_Run.Stopped()) return false;
    DWORD word = 0;
    if (!Read_DWORD(kProbeAddress, word, 2)) continue;
    if (word == 0x09120711 || word == 0xFFFFFFFF || word == 0x10090911) return true;
    m_Run.Failf(L"FAIL, Probe port read data 0x%X;", static_cast<unsigned>(word));
  }
  return false;
}

// The write helper replaces the packet layer's text with one naming the register and value. What
// is read from register 0 is not used: the step needs only a one-byte reply before it goes on, and
// then gives the target two seconds.
bool CLodDownloader::Lock_XCPU() {
  auto writeReg = [this](DWORD reg, BYTE value) {
    if (Write_REG(reg, value)) return true;
    return m_Run.Failf(L"FAIL, Lock XCPU, Write reg, 0x%X, 0x%X!", static_cast<unsigned>(reg), static_cast<unsigned>(value));
  };
  if (!writeReg(3, 0x80)) return false;
  BYTE value = 0;
  if (!Read_REG(0, value, 3)) return m_Run.Failf(L"FAIL, Lock XCPU, Read reg, 0x%X!", 0u);
  if (!writeReg(0, 0x08) || !writeReg(3, 0x80)) return false;
  return Pause(2000);
}

bool CLodDownloader::Enter_Host_Mode() {
  auto writeWord = [this](DWORD address, DWORD value) {
    if (Write_DWORD(address, value)) return true;
    return m_Run.Failf(L"FAIL, Enter host mode, Write dword, 0x%08X, 0x%08X!", static_cast<unsigned>(address),
                       static_cast<unsigned>(value));
  };
  auto writeReg = [this](DWORD reg, BYTE value) {
    if (Write_REG(reg, value)) return true;
    return m_Run.Failf(L"FAIL, Enter host mode, Write reg, 0x%08X, 0x%02X!", static_cast<unsigned>(reg),
                       static_cast<unsigned>(value));
  };
  // Two writes to the same address, which must stay in this order and come before the host window
  // is changed.
  if (!writeWord(kUnlockAddress, 0x66) || !writeWord(kUnlockAddress, 0x99)) return false;
  DWORD v = 0;
  if (!Read_DWORD(kHostWindow, v, 2)) return false;
  // Sets bits 17 and 19 and keeps the others: 0x00000001 becomes 0x000A0001. The value read stays
  // in `v` because the last line of the method writes it back.
  if (!writeWord(kHostWindow, v | 0x000A0000)) return false;
  if (!Pause(1000) || !writeReg(0, 0x05) || !Pause(1000)) return false;
  if (!writeReg(3, 0x80) || !writeReg(1, 0x02) || !writeReg(5, 0xFD)) return false;
  // The link is not cleared after the register writes, as the target's message may already have
  // come while they were being sent.
  if (!Read_Rsp_Pkt(5)) {
    // After a stop request the text already set is kept instead of being replaced by "no data".
    if (m_Run.StopRequested()) return false;
    return m_Run.Fail(L"FAIL, Enter host mode, no data!");
  }
  BYTE id = 0;
  std::vector<BYTE> data;
  int count = 0;
  bool entered = false;
  // Other frames are dropped until one with id 0x00 and bytes 01 00 00 FF turns up. The count is
  // tested before the data is indexed, so shorter frames do no harm.
  while (!entered && Parse_Read_Pkt(id, data, count))
    entered = id == 0x00 && count == 4 && data[0] == 0x01 && data[1] == 0x00 && data[2] == 0x00 && data[3] == 0xFF;
  if (!entered) return m_Run.Fail(L"FAIL, Enter host mode, no right data!");
  return writeWord(kHostWindow, v);
}

// Copies two settings that the target may hold in memory into two of its registers. Finding none
// is a success, not an error. The first read's value is not used, but the read must succeed.
bool CLodDownloader::Config_Ebc_Ram() {
  DWORD word = 0, p = 0;
  if (!Read_DWORD(kHostWindow, word, 2)) return false;
  if (!Read_DWORD(kEbcPointer, p, 2)) return false;
  // Accepts a pointer into the 64 KiB from 0x81C00000 or from 0xA1C00000. Any other value is not
  // followed.
  bool inWindow = (p > 0x81BFFFFF && p < 0x81C10000) || (p > 0xA1BFFFFF && p < 0xA1C10000);
  if (!inWindow) return true;
  DWORD magic = 0, a = 0, b = 0;
  // With p = 0x81C00300 the magic is at 0x81C00304 and the two values at 0x81C00308 and
  // 0x81C0030C. Without the magic the values are not read at all.
  if (!Read_DWORD(p + 4, magic, 2)) return false;
  if (magic != kEbcMagic) return true;
  if (!Read_DWORD(p + 8, a, 2) || !Read_DWORD(p + 12, b, 2)) return false;
  for (auto [address, value] : {std::pair<DWORD, DWORD>{0x01A0440C, a}, {0x01A04418, b}}) {
    if (!Write_DWORD(address, value))
      return m_Run.Failf(L"FAIL, Config ebc ram, Write dword, 0x%08X, 0x%08X!", static_cast<unsigned>(address),
                         static_cast<unsigned>(value));
  }
  return true;
}

bool CLodDownloader::Read_Chip_ID(DWORD& id) {
  DWORD word = 0;
  if (!Read_DWORD(kChipIdAddress, word, 3)) {
    if (m_Run.StopRequested()) return false;
    return m_Run.Failf(L"FAIL, Read chip id, Read dword, 0x%08X", static_cast<unsigned>(kChipIdAddress));
  }
  // The chip number is the upper half of the word: 0x88090000 gives 0x8809.
  id = word >> 16;
  return true;
}
