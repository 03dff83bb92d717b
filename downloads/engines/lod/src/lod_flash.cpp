// CLodDownloader: the RAM-run loader written and started, the programmer's access record, and
// the firmware fed through the programmer.
#include <algorithm>
#include <vector>

#include "engines/lod_downloader.h"
#include "platform/services.h"

namespace {

// Sends both parsed files to the module. DL_RAMRUN_LOD_FILE writes the loader into RAM, starts it
// and waits for its events; Read_FPC_Access_Info then finds the command slots and buffers of the
// programmer now running, and DL_FW_LOD_FILE feeds the firmware through them. That last pass reads
// m_FpcAccessInfo, so the record must be filled before it. Commands alternate between two slots
// and data rotates through three buffers, so one block can be sent while two commands are still
// being worked on.
constexpr DWORD kLoaderStart = 0x81C000A0;
constexpr DWORD kAccessPointer = 0x81C0027C;
constexpr DWORD kRamRunBlockDwords = 1024;
// The same 32 KiB as the block size in lod_file.cpp, counted in words; the two must change
// together or the block counts no longer agree.
constexpr DWORD kFcsBlockDwords = 0x2000;
constexpr int kSlotSeconds = 5;

}  // namespace

// The last two are format strings: phaseHead takes the character found, phaseAddress the address
// read and then the one expected.
struct LodPassTexts {
  const wchar_t* header;
  const wchar_t* phaseRead;
  const wchar_t* phaseHead;
  const wchar_t* phaseAddress;
};

namespace {

const LodPassTexts kRamRunTexts = {
    L"Err 1; DL ramrun lod file;", L"Err 2; DL ramrun lod file;", L"FAIL, Dl ramrun lod file, Addr head (%c) is wrong!",
    L"FAIL, Dl ramrun lod file, Addr data (0x%08X) is wrong, not 0x%08X!"};
const LodPassTexts kFwTexts = {L"Err 1; DL fw lod file;", L"Err 2; DL fw lod file;",
                                            L"FAIL, Dl fw lod file, Addr head (%c) is wrong!",
                                            L"FAIL, Dl fw lod file, Addr data (0x%08X) is wrong, not 0x%08X!"};

}  // namespace

// Reads the header instead of seeking past it, so its bytes count in the progress. The file then
// stands at the first '@'.
bool CLodDownloader::Skip_Lod_Header(FILE* file, const LodFileSlot& slot, const LodPassTexts& texts) {
  if (slot.dw_Data_Offset == 0) return true;
  std::vector<BYTE> header(slot.dw_Data_Offset);
  DWORD got = 0;
  if (Read_File(file, header.data(), slot.dw_Data_Offset, got, true) != 0) return m_Run.Fail(texts.header);
  return true;
}

// Takes '@', 8 digits and the line ending, 10 or 11 bytes. The address must equal the one stored
// at loading, which catches a file that changed since or a read that got out of step with the
// lines.
bool CLodDownloader::Read_Phase_Line(FILE* file, const LodFileSlot& slot, DWORD i, const LodPassTexts& texts) {
  char line[16] = {};
  DWORD got = 0;
  if (Read_File(file, reinterpret_cast<BYTE*>(line), slot.dw_Lod_Type + 8 + 1, got, true) != 0) return m_Run.Fail(texts.phaseRead);
  if (line[0] != '@') return m_Run.Failf(texts.phaseHead, static_cast<wchar_t>(line[0]));
  DWORD address = m_Util.Hex_Str_To_Dword(line + 1, 8);
  if (address != slot.dwr_Phase_Addr[i])
    return m_Run.Failf(texts.phaseAddress, static_cast<unsigned>(address), static_cast<unsigned>(slot.dwr_Phase_Addr[i]));
  return true;
}

// Each phase goes out in requests of at most 1024 words, so 2500 words go as 1024, 1024 and 452.
// The start writes follow only when every phase is in RAM.
bool CLodDownloader::DL_RAMRUN_LOD_FILE(LodFileSlot slot) {
  CRunFile file;
  if (!file.Open(slot.cs_Path, "rb"))
    return m_Run.Failf(L"FAIL, Dl ramrun lod file, Open %s.lod file failed!", slot.cs_Name.GetString());
  DWORD lineLength = slot.dw_Lod_Type + 8;
  // The 8 spare words let a surplus word show up as a wrong count below, and the spare zeroed
  // characters of the text end the string for Trans_Dword_Data.
  std::vector<DWORD> words(kRamRunBlockDwords + 8);
  std::vector<char> text(lineLength * kRamRunBlockDwords + 8);
  DWORD got = 0;
  if (!Skip_Lod_Header(file.get(), slot, kRamRunTexts)) return false;
  for (DWORD i = 0; i < slot.dw_Phase_Quan; ++i) {
    if (!Read_Phase_Line(file.get(), slot, i, kRamRunTexts)) return false;
    DWORD address = slot.dwr_Phase_Addr[i];
    for (DWORD left = slot.dwr_Phase_Dword_Quan[i]; left > 0;) {
      if (m_Run.Stopped()) return false;
      DWORD lines = std::min(left, kRamRunBlockDwords);
      std::fill(text.begin(), text.end(), 0);
      if (Read_File(file.get(), reinterpret_cast<BYTE*>(text.data()), lines * lineLength, got, true) != 0)
        return m_Run.Fail(L"Err 3; DL ramrun lod file;");
      DWORD count = 0;
      Trans_Dword_Data(text.data(), words.data(), static_cast<DWORD>(words.size()), count);
      if (count != lines)
        return m_Run.Failf(L"FAIL, Dl ramrun lod file, Trans dword data, %d != %d;", static_cast<int>(count), static_cast<int>(lines));
      if (!Write_DWORD_BLOCK(address, words.data(), count)) return m_Run.Fail(L"FAIL, Dl ramrun lod file, Write dword block fail!");
      address += 4 * count;
      left -= lines;
    }
  }
  file.Close();
  // Stale bytes go before the loader is started, so that none of its events can be lost.
  BYTE* held = nullptr;
  int n = 0;
  m_pLink->Held(&held, &n);
  m_pLink->Drop(n);
  if (!Write_DWORD(kLoaderStart, 0xFF))
    return m_Run.Failf(L"FAIL, Dl ramrun lod file, Write dword, 0x%08X, 0x%08X!", static_cast<unsigned>(kLoaderStart), 0xFFu);
  if (!Write_REG(5, 0xFF)) return m_Run.Failf(L"FAIL, Dl ramrun lod file, Write reg, 0x%08X, 0x%02X!", 5u, 0xFFu);
  const struct {
    DWORD word;
    const wchar_t* text;
  } events[] = {{0xFF000004, L"FAIL, Dl ramrun lod file, Wait dword, 0xFF000004;"},
                {0x00000057, L"FAIL, Dl ramrun lod file, Wait dword, 0x00000057;"},
                {EVENT_FLASH_PROG_READY, L"FAIL, Dl ramrun lod file, Wait dword, EVENT_FLASH_PROG_READY;"}};
  for (const auto& e : events) {
    // The events must come in this order. After a stop request the event's own text is not set, so
    // a stop is not reported as a timeout.
    if (!Wait_Dword(0x00, e.word, kSlotSeconds)) return m_Run.StopRequested() ? false : m_Run.Fail(e.text);
  }
  return true;
}

// Follows two pointers to the command area a. Its layout is one word, two slots of five words at
// 0x04 and 0x18, three buffer addresses at 0x2C, and the buffer size in bytes at 0x38. The slot
// addresses are computed, the buffer addresses read. On failure info may be partly filled.
bool CLodDownloader::Read_FPC_Access_Info(FpcAccessInfo& info) {
  DWORD q = 0, a = 0, word = 0;
  if (!Read_DWORD(kAccessPointer, q, 2) || !Read_DWORD(q + 0xA4, a, 2)) return false;
  info.dw_Cmd_Area = a;
  info.dwr_Cmd_Slot[0] = a + 0x04;
  info.dwr_Cmd_Slot[1] = a + 0x18;
  // The value is not used here; only a failed read counts.
  if (!Read_DWORD(a, word, 2)) return false;
  for (int b = 0; b < 3; ++b)
    if (!Read_DWORD(a + 0x2C + 4 * static_cast<DWORD>(b), info.dwr_Ram_Buf[b], 2)) return false;
  if (!Read_DWORD(a + 0x38, word, 2)) return false;
  info.dw_Buf_Dword_Quan = word / 4;
  return true;
}

// The order of the five words is the slot's layout in the module's memory, with the command word
// first.
bool CLodDownloader::Write_Fpc_Cmd(int slot, const FpcCmdInfo& cmd) {
  DWORD words[5] = {cmd.dw_Cmd, cmd.dw_Flash_Addr, cmd.dw_Ram_Addr, cmd.dw_Size, cmd.dw_Fcs};
  return Write_DWORD_BLOCK(m_FpcAccessInfo.dwr_Cmd_Slot[slot], words, 5);
}

// Slot and issued advance only on success. The first two commands go out without a wait; the third
// waits for 0xF0 and reuses slot 0, the fourth waits for 0xF1 and reuses slot 1.
bool CLodDownloader::Issue_Fpc_Cmd(const FpcCmdInfo& cmd, int& slot, int& issued, const wchar_t* waitText,
                                   const wchar_t* commandText) {
  // Two commands may be out at once: a slot is used again only after its previous command's
  // done event.
  if (issued >= 2 && !Wait_Dword(0x00, 0xF0u + static_cast<DWORD>(slot), kSlotSeconds))
    return m_Run.StopRequested() ? false : m_Run.Failf(waitText, 0xF0u + static_cast<unsigned>(slot));
  // The record goes out first with no command in it and the command word follows alone, so the
  // programmer cannot see a command before its parameters are in place.
  FpcCmdInfo record = cmd;
  record.dw_Cmd = fpc_none;
  if (!Write_Fpc_Cmd(slot, record)) return m_Run.Fail(L"FAIL, Dl fw lod file, Write fpc cmd info fpc none 0 fail!");
  if (!Write_DWORD(m_FpcAccessInfo.dwr_Cmd_Slot[slot], cmd.dw_Cmd)) return m_Run.Fail(commandText);
  ++issued;
  slot = 1 - slot;
  return true;
}

// Checks the block table before any command is sent, then erases and programs phase by phase, and
// finally has the programmer check the sums. A failure or stop after the first command leaves the
// flash partly changed.
bool CLodDownloader::DL_FW_LOD_FILE(LodFileSlot slot) {
  const FpcAccessInfo& info = m_FpcAccessInfo;
  DWORD w = info.dw_Buf_Dword_Quan;
  // A programmer without a usable buffer cannot take a block.
  if (w == 0) return m_Run.Failf(L"FAIL, Dl fw lod file, Buf dword quan is %d, It is error.", static_cast<int>(w));
  // A block is what both the buffer and one request can hold.
  DWORD block = std::min(w, kLodMaxPacketDwords);

  // The FCS table, one entry per 32 KiB of each phase, checked against the FCS values of the
  // file before anything is programmed.
  std::vector<DWORD> table;
  for (DWORD i = 0; i < slot.dw_Phase_Quan; ++i) {
    for (DWORD at = 0; at < slot.dwr_Phase_Dword_Quan[i]; at += kFcsBlockDwords) {
      DWORD entry = static_cast<DWORD>(table.size() / 3);
      // Each entry is flash offset, byte count and sum. For a phase at 0x01C00000 the offset is
      // the low 24 bits, 0xC00000, and the next block's is 0xC08000.
      table.push_back((slot.dwr_Phase_Addr[i] & 0xFFFFFF) + 4 * at);
      table.push_back(4 * std::min(kFcsBlockDwords, slot.dwr_Phase_Dword_Quan[i] - at));
      // The bound keeps the index inside the slot's array; the comparison of the two counts below
      // then rejects such a file.
      table.push_back(entry < kLodMaxFcs ? slot.dwr_Fcs[entry] : 0);
    }
  }
  DWORD entries = static_cast<DWORD>(table.size() / 3);
  if (entries != slot.dw_Fcs_Quan)
    return m_Run.Failf(L"FAIL, Dl fw lod file, Block quan is %d, FCS quan is %d, It is error.", static_cast<int>(entries),
                       static_cast<int>(slot.dw_Fcs_Quan));
  // The table is later written into a single RAM buffer, so three words per entry must fit there.
  if (table.size() > w)
    return m_Run.Failf(L"FAIL, Dl fw lod file, FCS table of %d entries does not fit a buffer of %d words!",
                       static_cast<int>(entries), static_cast<int>(w));

  CRunFile file;
  if (!file.Open(slot.cs_Path, "rb")) return m_Run.Failf(L"FAIL, Dl fw lod file, Open %s.lod file failed!", slot.cs_Name.GetString());
  DWORD lineLength = slot.dw_Lod_Type + 8;
  std::vector<DWORD> words(block + 8);
  std::vector<char> text(static_cast<size_t>(block) * lineLength + 8);
  DWORD got = 0;
  if (!Skip_Lod_Header(file.get(), slot, kFwTexts)) return false;
  // The ready event has the same value, 0xF0, as slot 0's done event, so one left over from the
  // start must not be taken for the first command's completion.
  m_pLink->Clear();

  int s = 0, issued = 0;
  DWORD buffers = 0;
  for (DWORD i = 0; i < slot.dw_Phase_Quan; ++i) {
    if (!Read_Phase_Line(file.get(), slot, i, kFwTexts)) return false;
    DWORD address = slot.dwr_Phase_Addr[i];
    // The low 24 bits of this address are 0, so its data would go to flash offset 0. Up to 8 words
    // are let through.
    if (address == 0x02000000 && slot.dwr_Phase_Dword_Quan[i] > 8) {
      m_Run.Fail(L"FAIL, Dl fw lod file, dwr_Phase_Addr == 0x02000000, error!");
      AfxMessageBox(m_strLastError, MB_OK);
      return false;
    }
    DWORD flash = address & 0xFFFFFF;
    // The erase takes a slot like any other command, so the phase's first block can be sent while
    // it runs.
    if (!Issue_Fpc_Cmd({fpc_erase_sector, flash, info.dwr_Ram_Buf[s], 0x10000, 0}, s, issued,
                       L"FAIL, Dl fw lod file, Wait for rsp-1 0x%08X timeout!",
                       L"FAIL, Dl fw lod file, Write fpc cmd info fpc erase sector 0 fail!"))
      return false;
    for (DWORD left = slot.dwr_Phase_Dword_Quan[i]; left > 0;) {
      if (m_Run.Stopped()) return false;
      DWORD lines = std::min(left, block);
      std::fill(text.begin(), text.end(), 0);
      if (Read_File(file.get(), reinterpret_cast<BYTE*>(text.data()), lines * lineLength, got, true) != 0)
        return m_Run.Fail(L"Err 3; DL fw lod file;");
      DWORD count = 0;
      Trans_Dword_Data(text.data(), words.data(), static_cast<DWORD>(words.size()), count);
      if (count != lines)
        return m_Run.Failf(L"FAIL, Dl fw lod file, Trans dword data [%d], 0x%X != 0x%X;", static_cast<int>(i + 1),
                           static_cast<unsigned>(count), static_cast<unsigned>(lines));
      // The count runs on across phases. At most the two latest commands are unfinished here, and
      // they use at most the two buffers before this one, so the third can be filled before the
      // wait in Issue_Fpc_Cmd.
      DWORD ram = info.dwr_Ram_Buf[buffers % 3];
      // The failure text is copied before formatting because Failf writes its result into the same
      // string.
      if (!Write_DWORD_BLOCK(ram, words.data(), count))
        return m_Run.Failf(L"FAIL, DL_FW_LOD_FILE, %s", CString(m_strLastError).GetString());
      if (!Issue_Fpc_Cmd({fpc_program, flash, ram, 4 * count, 0}, s, issued,
                         L"FAIL, Dl fw lod file, Wait for rsp-2 0x%08X timeout!",
                         L"FAIL, Dl fw lod file, Write fpc cmd info fpc erase sector 0 fail!"))
        return false;
      flash += 4 * count;
      ++buffers;
      left -= lines;
    }
  }
  file.Close();

  // Waits for the current slot's done event; s is held by reference, so each switch of slot below
  // changes what the next call waits for.
  auto wait = [this, &s](const wchar_t* text) {
    if (Wait_Dword(0x00, 0xF0u + static_cast<DWORD>(s), kSlotSeconds)) return true;
    return m_Run.StopRequested() ? false : m_Run.Failf(text, 0xF0u + static_cast<unsigned>(s));
  };
  // After the last command s names the slot of the older one still out. If that is slot 0, the
  // rest runs: wait 0xF0, check into slot 0, wait 0xF1 for the last program command, wait 0xF0 for
  // the check, end into slot 1, wait 0xF1.
  if (!wait(L"FAIL, Dl fw lod file, Wait for rsp-3 0x%08X timeout!")) return false;
  if (entries > 0) {
    DWORD ram = info.dwr_Ram_Buf[buffers % 3];
    if (!Write_DWORD_BLOCK(ram, table.data(), static_cast<DWORD>(table.size())))
      return m_Run.Fail(L"FAIL, Dl fw lod file, Write dword fcs block data fail!");
    // For the check the size field carries the number of table entries, not bytes. As in
    // Issue_Fpc_Cmd, the command word is written after the record.
    if (!Write_Fpc_Cmd(s, {fpc_none, 0, ram, entries, 0})) return m_Run.Fail(L"FAIL, Dl fw lod file, Write fpc cmd info, fpc_none, fail!");
    if (!Write_DWORD(info.dwr_Cmd_Slot[s], fpc_check_fcs))
      return m_Run.Fail(L"FAIL, Dl fw lod file, Write fpc cmd info, fpc_check_fcs, fail!");
    s = 1 - s;
    if (!wait(L"FAIL, Dl fw lod file, Wait for rsp-4 0x%08X timeout!")) return false;
    s = 1 - s;
    if (!wait(L"FAIL, Dl fw lod file, Wait for rsp-5 0x%08X timeout!")) return false;
    s = 1 - s;
  }
  // The end command has no parameters to put in place first, so its record is written in one step.
  if (!Write_Fpc_Cmd(s, {fpc_end, 0, 0, 0, 0})) return m_Run.Fail(L"FAIL, Dl fw lod file, Write fpc cmd info, fpc_end, fail!");
  if (!wait(L"FAIL, Dl fw lod file, Wait for rsp-6 0x%08X timeout!")) return false;
  s = 1 - s;
  // A stop request during this last second still makes the pass return false, although the
  // programmer has already reported the end.
  return Pause(1000);
}
