// CLodDownloader: the .lod files (flash-mode line, phases, words, the FCS of every 32 KiB
// block), the file reads with their progress, and the page's loading of a chosen firmware.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engines/lod_downloader.h"
#include "platform/winformat.h"
#include "util/inifile.h"

namespace {

// Parses .lod text into the slots that the transfer passes later work from. Load_Firmware first
// runs Name_Lod_Files, which takes the flash mode from the firmware's header and uses it to find
// the loader's path, and then Load_Lod_Files, which parses both files. A slot keeps addresses,
// word counts and block sums but not the words, so the transfer passes read the same files again
// and check them against it. The .lod reads go through Read_File, which can also advance the byte
// count behind the progress.
constexpr DWORD kFcsBlockBytes = 0x8000;

// The cast matters because isxdigit is undefined for a negative char.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// A short read returns 5 but leaves its bytes in the buffer and their number in got, so a caller
// may still use them. The byte count and the status text move on only after a full read with
// progress set; the parsing in this file passes false, so it does not count towards the transfer.
int CLodDownloader::Read_File(FILE* file, BYTE* buffer, DWORD count, DWORD& got, bool progress) {
  got = 0;
  if (file == nullptr) {
    m_strLastError = L"FAIL, Read file, Handle is invalid; ";
    return -1;
  }
  got = static_cast<DWORD>(fread(buffer, 1, count, file));
  if (got < count && ferror(file)) {
    m_strLastError = L"FAIL, Read file, Read fail; ";
    return 1;
  }
  if (got == 0 && count > 0) {
    m_strLastError = L"FAIL, Read file, Nothing response; ";
    return 2;
  }
  if (got < count) {
    m_strLastError = L"FAIL, Read file, Not enough response; ";
    return 5;
  }
  if (progress) {
    m_dwBytesDone += got;
    double share = m_dwBytesTotal > 0 ? static_cast<double>(m_dwBytesDone) / m_dwBytesTotal : 0.0;
    // The last error serves as scratch space for the status text and is emptied again, so a
    // progress line does not remain as a failure text.
    m_strLastError.Format(L"Download file ( %d / %d ) ...... %.1f%%", static_cast<int>(m_dwBytesDone),
                          static_cast<int>(m_dwBytesTotal), share * 100.0);
    Send_Status_Text(m_strLastError);
    m_strLastError.Empty();
    Send_Progress(share);
  }
  return 0;
}

// Collects a header line from its '#' and tests it when a line end, another '#' or the first '@'
// closes it. A mode line that the end of the file cuts off is therefore not found.
bool CLodDownloader::Load_Lod_File_Params(const CString& path) {
  CRunFile file;
  if (!file.Open(path, "rb")) return m_Run.Failf(L"FAIL, Load_Lod_File_Params, Open lod file failed, %s!", path.GetString());
  DWORD size = file.Size();
  std::string line;
  bool inLine = false, found = false;
  // Upper-cases the line in place, so the mode taken from it below is upper case too:
  // "#$mode=bench" yields "BENCH", the text behind the 7 characters of the tag.
  auto test = [&line]() {
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return line.find("#$MODE=") != std::string::npos;
  };
  for (DWORD i = 0; i < size && !found; ++i) {
    BYTE b = 0;
    DWORD got = 0;
    if (Read_File(file.get(), &b, 1, got, false) != 0) return m_Run.Fail(L"Err 1 load lod file params;");
    if (b == '#') {
      if (inLine && test()) {
        found = true;
      } else {
        line.assign(1, '#');
        inLine = true;
      }
    } else if (b == '\r' || b == '\n') {
      if (inLine && test()) {
        found = true;
      } else {
        line.clear();
        inLine = false;
      }
    } else if (b == '@') {
      if (inLine && test()) found = true;
      break;
    } else if (inLine) {
      line.push_back(static_cast<char>(b));
    }
  }
  file.Close();
  if (!found) return m_Run.Fail(L"FAIL, Load_Lod_File_Params, No flash mode data!");
  std::string mode = line.substr(line.find("#$MODE=") + 7);
  std::vector<wchar_t> wide(mode.size() + 1);
  int length = 0;
  m_Util.Ansi_To_Wide(mode.c_str(), wide.data(), length, static_cast<int>(wide.size()));
  m_strFlashMode = CString(wide.data());
  return true;
}

// Appends to the sums of the earlier phases, and each phase starts a new block. A phase of 0x9000
// bytes adds two sums, over 0x8000 and 0x1000 bytes; an empty one adds none. DL_FW_LOD_FILE
// divides the phases the same way and compares the totals.
bool CLodDownloader::Calc_Lod_Fcs(const BYTE* data, DWORD length, LodFileSlot& slot) {
  for (DWORD at = 0; at < length; at += kFcsBlockBytes) {
    if (slot.dw_Fcs_Quan >= kLodMaxFcs)
      return m_Run.Failf(L"FAIL, Load lod file, %s fcs quan %d is wrong!", slot.cs_Name.GetString(),
                         static_cast<int>(slot.dw_Fcs_Quan + 1));
    DWORD n = std::min(kFcsBlockBytes, length - at);
    slot.dwr_Fcs[slot.dw_Fcs_Quan++] = Calc_Fcs(data + at, n);
  }
  return true;
}

// Expects fixed-width lines: 8 hex digits and a line ending, whose kind is learnt from the first
// phase line. A '#' must close the data, since running out of file without one is an error. The
// phase count is stored only on success.
bool CLodDownloader::Load_Lod_File(LodFileSlot& slot) {
  CRunFile file;
  if (!file.Open(slot.cs_Path, "rb")) return m_Run.Failf(L"FAIL, Open %s.lod file failed!", slot.cs_Name.GetString());
  slot.dw_File_Size = file.Size();
  FILE* f = file.get();
  BYTE b = 0;
  DWORD got = 0;
  DWORD offset = 0;
  bool at = false;
  for (; offset < slot.dw_File_Size; ++offset) {
    if (Read_File(f, &b, 1, got, false) != 0) return m_Run.Fail(L"Err 1 load lod file;");
    if (b == '@') {
      at = true;
      break;
    }
  }
  if (!at) return m_Run.Fail(L"FAIL, Load lod file, does not find '@'");
  slot.dw_Data_Offset = offset;
  char line[16] = {};
  if (Read_File(f, reinterpret_cast<BYTE*>(line), 8, got, false) != 0) return m_Run.Fail(L"Err 2 load lod file;");
  DWORD phase = 0;
  slot.dwr_Phase_Addr[0] = m_Util.Hex_Str_To_Dword(line, 8);
  if (Read_File(f, &b, 1, got, false) != 0) return m_Run.Fail(L"Err 3 load lod file;");
  if (b == '\n') {
    slot.dw_Lod_Type = 1;
  } else if (b == '\r') {
    if (Read_File(f, &b, 1, got, false) != 0) return m_Run.Fail(L"Err 4 load lod file;");
    if (b != '\n') return m_Run.Fail(L"FAIL, Load lod file, Lod type 1 is wrong!");
    slot.dw_Lod_Type = 2;
  } else {
    return m_Run.Fail(L"FAIL, Load lod file, Lod type 2 is wrong!");
  }
  slot.dwr_Phase_Dword_Quan[0] = 0;
  slot.dw_Fcs_Quan = 0;
  slot.dwr_Fcs[0] = 0;
  std::vector<DWORD> words(kLodPhaseBufferDwords);
  DWORD lineLength = slot.dw_Lod_Type + 8;
  // Sums the phase still held in words. It reads the current phase index and count, so it must run
  // before either moves on.
  auto closePhase = [&]() {
    return Calc_Lod_Fcs(reinterpret_cast<const BYTE*>(words.data()), slot.dwr_Phase_Dword_Quan[phase] * 4, slot);
  };
  for (;;) {
    std::memset(line, 0, sizeof line);
    int r = Read_File(f, reinterpret_cast<BYTE*>(line), lineLength, got, false);
    // A short read (5) is accepted because the closing '#' line is shorter than a data line; the
    // zeroed buffer keeps old characters out of the test.
    if (r != 0 && r != 5) return m_Run.Fail(L"Err 5 load lod file;");
    if (line[0] == '#') break;
    if (line[0] == '@') {
      if (!closePhase()) return false;
      if (++phase >= kLodMaxPhases)
        return m_Run.Failf(L"FAIL, Load lod file, %s phase %d is wrong!", slot.cs_Name.GetString(), static_cast<int>(phase + 1));
      slot.dwr_Phase_Addr[phase] = m_Util.Hex_Str_To_Dword(line + 1, 8);
      slot.dwr_Phase_Dword_Quan[phase] = 0;
      // A phase line is one character longer than a data line because of its '@', so one byte of
      // its ending is still unread.
      if (Read_File(f, &b, 1, got, false) != 0) return m_Run.Fail(L"Err 6 load lod file;");
      continue;
    }
    // A phase that outgrows the loading buffer is refused rather than overrunning it.
    if (slot.dwr_Phase_Dword_Quan[phase] >= kLodPhaseBufferDwords)
      return m_Run.Failf(L"FAIL, Load lod file, %s phase %d is wrong!", slot.cs_Name.GetString(), static_cast<int>(phase + 1));
    words[slot.dwr_Phase_Dword_Quan[phase]++] = m_Util.Hex_Str_To_Dword(line, 8);
  }
  if (!closePhase()) return false;
  slot.dw_Phase_Quan = phase + 1;
  return true;
}

// A hex digit starts a word of up to 8 characters, and other characters are skipped singly:
// "12345678\r\n9ABCDEF0" gives two words. Digits are not checked beyond the first, so lines must
// hold full words.
void CLodDownloader::Trans_Dword_Data(const char* text, DWORD* words, DWORD capacity, DWORD& count) {
  count = 0;
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length && count < capacity;) {
    if (IsHex(text[i])) {
      words[count++] = m_Util.Hex_Str_To_Dword(text + i, static_cast<int>(std::min<size_t>(8, length - i)));
      i += 8;
    } else {
      ++i;
    }
  }
}

// The word's value is not used; a successful read gives index 0, the one index Get_Spi_Flash_Name
// accepts.
bool CLodDownloader::Get_Flash_Index(int& index) {
  DWORD word = 0;
  if (!Read_DWORD(0xA1A04410, word, 2)) return false;
  index = 0;
  return true;
}

bool CLodDownloader::Get_Spi_Flash_Name(int index, CString& name) {
  if (index != 0) return m_Run.Failf(L"FAIL, Get spi flash name, NDF, idx = %d", index);
  name = L"Flash_SPI_16M";
  return true;
}

// Looks in the file name for R, two digits, A, two digits, and keeps what stands more than two
// characters before that R. In "BOARDXXR01A05" the R at 3 does not match, the one at 7 does, and
// Left(5) gives "BOARD". The result replaces the mode that Load_Lod_File_Params set.
bool CLodDownloader::Get_Module_Name() {
  CString name = m_Fw.cs_Path.Mid(m_Fw.cs_Path.ReverseFind(L'\\') + 1);
  int dot = name.Find(L'.');
  if (dot >= 0) name = name.Left(dot);
  auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  for (int r = name.Find(L'R'); r >= 0; r = name.Find(L'R', r + 1)) {
    if (r + 5 < name.GetLength() && digit(name[r + 1]) && digit(name[r + 2]) && name[r + 3] == L'A' &&
        digit(name[r + 4]) && digit(name[r + 5])) {
      if (r < 1 || r > 63) return false;
      m_strFlashMode = name.Left(std::max(r - 2, 0));
      if (m_strFlashMode.IsEmpty()) return m_Run.Fail(L"ERROR, Lod file does not have module name!");
      return true;
    }
  }
  return false;
}

// Fresh slots drop the counts and sums of an earlier file. The header must be read before the ini
// lookup, because the flash mode names the section: [BENCH] with ramrun=RB leads to ramrun\RB.lod.
bool CLodDownloader::Name_Lod_Files(const CString& fwPath, const CString& programFolder) {
  m_strProgramFolder = programFolder;
  m_Fw = LodFileSlot(L"FW");
  m_Fw.cs_Path = fwPath;
  m_RamRun = LodFileSlot(L"RamRun");
  if (!Load_Lod_File_Params(fwPath)) return false;
  CIniFile params(programFolder + L"\\Params_Main.ini");
  CString ramRun = params.ReadString(m_strFlashMode, L"ramrun", L"");
  m_RamRun.cs_Path.Format(L"%s\\ramrun\\%s.lod", programFolder.GetString(), ramRun.GetString());
  return true;
}

// The total is in bytes of file text, not payload, because the transfer passes count the text they
// read.
bool CLodDownloader::Load_Lod_Files() {
  if (!Load_Lod_File(m_Fw) || !Load_Lod_File(m_RamRun)) return false;
  m_dwBytesTotal = m_RamRun.dw_File_Size + m_Fw.dw_File_Size;
  return true;
}

bool CLodDownloader::Load_Firmware(const CString& fwPath, const CString& programFolder) {
  return Name_Lod_Files(fwPath, programFolder) && Load_Lod_Files();
}
