// CDmssDownloader: the firmware folder, the Intel HEX programmer and the images.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/winformat.h"

namespace {

// Finds and measures the files of a firmware folder, then streams them to the module through the
// DMSS and streaming commands. Check_Fw_Folder fills the file slots, which Check_Fw_Contents and
// Load_Fw_Images then rely on. Send_Hex_File reads the programmer as text, parses it into the
// window m_HexData, sends that and starts the code; its parser state lives in members and is reset
// for each file. The partition table goes out as one packet, and the images pass through m_MbnData
// between an open and a close command.
CString Progress_Text(const CString& name, DWORD done, DWORD size) {
  double percent = size ? done * 100.0 / size : 100.0;
  return CString(platform::FormatW(L"Download %s ( %d / %d ) ...... %.1f%%", name.GetString(), static_cast<int>(done),
                                   static_cast<int>(size), percent));
}

// Hex_Text_To_Value reads any other character as 0, so the checksum loop needs this test to refuse
// damaged text.
bool Is_Hex_Digit(BYTE c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Cuts at the last separator of either kind: C:\fw\a.hex gives C:\fw, without a trailing
// separator. A bare file name fails and leaves folder unchanged.
bool CDmssDownloader::Get_File_Directory(const CString& path, CString& folder) {
  int slash = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
  if (slash < 0) return false;
  folder = path.Left(slash);
  return true;
}

// The index is the image's place in m_Images, so this order must match the names in
// Check_Fw_Folder. Send_Mbn_Images also sends in this order.
bool CDmssDownloader::Get_Mbn_File_Index(const CString& name, int& index) {
  static const wchar_t* const kNames[4] = {L"DBL", L"FSBL", L"OSBL", L"AMSS"};
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) {
      index = i;
      return true;
    }
  }
  return m_Run.Failf(L"FAIL, Get %s.mbn file index error!", name.GetString());
}

// Sorts the files beside the chosen one into slots, by name in capitals. The slots named here are
// emptied first, so nothing remains from an earlier folder; m_QcnB is not touched. Files that are
// neither hex nor mbn are passed over, but an mbn file with an unknown name fails the whole
// folder.
bool CDmssDownloader::Check_Fw_Folder(const CString& chosenFile) {
  m_HexE = DmssFileSlot{L"hex_e", L"", 0, 0};
  m_HexN = DmssFileSlot{L"hex_n", L"", 0, 0};
  m_Partition = DmssFileSlot{L"partition", L"", 0, 0};
  m_Efs = DmssFileSlot{L"cefs", L"", 0, 0};
  m_QcnA = DmssFileSlot{L"QCN-A", L"", 0, 0};
  static const wchar_t* const kImageNames[4] = {L"DBL", L"FSBL", L"OSBL", L"AMSS"};
  for (int i = 0; i < 4; ++i) m_Images[i] = DmssFileSlot{kImageNames[i], L"", 0, 0};

  auto fail = [this](const CString& text) {
    m_strLastError = text;
    Send_Status_Text(text);
    return false;
  };
  CString folder;
  if (!Get_File_Directory(chosenFile, folder)) return fail(L"Error, Get file directory fail!");

  DmssFileSlot hex[2];
  int hexCount = 0;
  for (const platform::FolderItem& item : platform::ListFolder(folder, L"*")) {
    if (item.folder || item.name == L"." || item.name == L"..") continue;
    CString upper = item.name;
    upper.MakeUpper();
    CString path = CString(platform::FormatW(L"%s\\%s", folder.GetString(), item.name.GetString()));
    if (upper.Find(L".HEX") >= 0) {
      // The array has two places, so a third hex file must be refused before it is stored.
      if (hexCount == 2) return fail(L"Error, There are more than 2 hex file!");
      upper.Replace(L".HEX", L"");
      hex[hexCount++] = DmssFileSlot{upper, path, 0, 0};
    } else if (upper.Find(L".MBN") >= 0) {
      upper.Replace(L".MBN", L"");
      if (upper == L"PARTITION") {
        if (m_Partition.present) return fail(L"ERROR, There are more than 1 partition file!");
        m_Partition = DmssFileSlot{upper, path, 0, 1};
      } else if (upper.Find(L"EFS") >= 0) {
        if (m_Efs.present) return fail(L"ERROR, There are more than 1 efs file!");
        m_Efs = DmssFileSlot{upper, path, 0, 1};
      } else {
        int index = 0;
        if (!Get_Mbn_File_Index(upper, index)) return fail(m_strLastError);
        m_Images[index] = DmssFileSlot{upper, path, 0, 1};
      }
    }
  }
  if (hexCount != 2) return fail(L"Please Import The Correct Files First!");
  // Only the length tells the two programmers apart: of EABC and ABC, the longer becomes m_HexE
  // and the other m_HexN. Equal lengths leave no way to choose.
  if (hex[0].name.GetLength() == hex[1].name.GetLength()) return fail(L"Error, The name of hex file is wrong!");
  int e = hex[0].name.GetLength() > hex[1].name.GetLength() ? 0 : 1;
  m_HexE = hex[e];
  m_HexN = hex[1 - e];
  m_HexE.present = m_HexN.present = 1;

  // This file comes from the program's own folder, not the firmware folder, and its absence fails
  // the check whatever options are set.
  CString qcn = CString(platform::FormatW(L"%s\\clrUserData.qcn", platform::ProgramFolder().GetString()));
  if (!platform::IsFile(qcn)) return fail(L"ERROR, NOT FIND the QCN file!");
  m_QcnA.path = qcn;
  m_QcnA.present = 1;
  return true;
}

// Compares the chosen options with the slots found, so it must run after Check_Fw_Folder. Just the
// first missing file is reported.
bool CDmssDownloader::Check_Fw_Contents() {
  auto fail = [this](const wchar_t* text) {
    m_strLastError = text;
    Send_Status_Text(text);
    return false;
  };
  if (m_bDownload && !m_Partition.present) return fail(L"ERROR, FW does not contain partition file!");
  if (m_bEfs && !m_Efs.present) return fail(L"ERROR, FW does not contain efs file!");
  if (m_bQcnARestore && !m_QcnA.present) return fail(L"ERROR, FW does not contain qcn-a file!");
  if ((m_bBackup || m_bRestore) && !m_QcnB.present) return fail(L"ERROR, FW does not contain qcn-b file!");
  return true;
}

bool CDmssDownloader::Get_File_Size(const CString& path, DWORD& size) {
  CRunFile file;
  if (!file.Open(path, "rb")) return false;
  bool ok = fseek(file.get(), 0, SEEK_END) == 0;
  // A failed seek or ftell gives a negative value, and size is then left as it was.
  long n = ok ? ftell(file.get()) : -1;
  if (n < 0) return false;
  size = static_cast<DWORD>(n);
  return true;
}

// Only the sizes are read here; the contents are read when each file is sent. The partition table
// and both programmers are measured whatever the options are, the EFS image only when it is wanted
// and present.
bool CDmssDownloader::Load_Fw_Images() {
  std::vector<DmssFileSlot*> slots;
  for (DmssFileSlot& s : m_Images)
    if (s.present) slots.push_back(&s);
  slots.push_back(&m_Partition);
  slots.push_back(&m_HexE);
  slots.push_back(&m_HexN);
  if (m_bEfs && m_Efs.present) slots.push_back(&m_Efs);
  for (DmssFileSlot* s : slots) {
    if (!Get_File_Size(s->path, s->size)) {
      m_Run.Failf(L"FAIL, Load %s file failed!", s->name.GetString());
      Send_Status_Text(m_strLastError);
      return false;
    }
  }
  return true;
}

// ---- the HEX programmer

void CDmssDownloader::Reset_Hex_State() {
  m_Util.PKT_BUFF_FREE(m_HexData.data);
  m_HexData.address = 0;
  m_HexData.end = false;
  m_HexData.flush = false;
  m_bHexFileRead = false;
  m_wHexExtHigh = 0;
  m_dwHexSegmentBase = 0;
  m_bHexExtSeen = false;
  m_bHexLoadFixed = false;
  m_wStartHigh = m_wStartLow = 0;
  m_bStartSeen = false;
  m_bHexEof = false;
  m_nWriteAcksOwed = 0;
}

// Reads digits with the highest first: 1A2B gives 0x1A2B, or 6699. More than 8 digits would push
// the first ones out of the result.
DWORD CDmssDownloader::Hex_Text_To_Value(const BYTE* chars, int n) {
  DWORD v = 0;
  for (int i = 0; i < n; ++i) {
    BYTE c = chars[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 0;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  return v;
}

// Checks one record and applies it to the window or to the address state. Returns 0 when it is
// used or passed over, 1 for a wrong length, 2 when it must be offered again after a send, 3 for a
// wrong checksum and 4 for the end record.
int CDmssDownloader::Parse_Hex_Record(const BYTE* text, int n, DmssWindow& record) {
  int length = 0;
  // Stops at the line end, so the length covers the record alone. Letters beyond F are counted
  // too, and such a record then fails at the checksum step.
  while (length < n && (text[length] == ':' || (text[length] >= '0' && text[length] <= '9') ||
                        (text[length] >= 'A' && text[length] <= 'Z') || (text[length] >= 'a' && text[length] <= 'z')))
    ++length;
  int count = length >= 3 ? static_cast<int>(Hex_Text_To_Value(text + 1, 2)) : -1;
  // Colon, count, address, type and checksum take 1 + 2 + 4 + 2 + 2 = 11 characters, and each data
  // byte takes 2 more. A record of 16 bytes has 43.
  int expected = 2 * count + 11;
  if (count < 0 || length != expected) {
    m_Run.Failf(L"FAIL, The length of hex record is wrong! ( %d / %d / %d )", length, expected, n);
    return 1;
  }
  // Every record's checksum is verified: a damaged programmer must never reach the module.
  BYTE sum = 0;
  for (int i = 1; i < length; i += 2) {
    if (!Is_Hex_Digit(text[i]) || !Is_Hex_Digit(text[i + 1])) {
      m_Run.Fail(L"FAIL, The checksum of hex record is wrong!");
      return 3;
    }
    sum = static_cast<BYTE>(sum + Hex_Text_To_Value(text + i, 2));
  }
  // The checksum byte is part of the sum, which must come to 0 in 8 bits: 00 00 00 01 FF adds up
  // to 0x100, which leaves 0.
  if (sum != 0) {
    m_Run.Fail(L"FAIL, The checksum of hex record is wrong!");
    return 3;
  }
  int type = static_cast<int>(Hex_Text_To_Value(text + 7, 2));
  switch (type) {
    case 0: {
      // At most one of the two bases is nonzero, because setting one clears the other. A high half
      // of 0x0080 with offset 0x1000 gives 0x00801000.
      DWORD address = (DWORD(m_wHexExtHigh) << 16) + m_dwHexSegmentBase + Hex_Text_To_Value(text + 3, 4);
      if (!m_bHexLoadFixed || record.data.Data_Length == 0) {
        record.address = address;
        // Address plus held length is the next address expected. With 256 bytes held at 0x1000
        // that is 0x1100, and it stays 0x1100 after 128 bytes are sent, as the address is then
        // 0x1080 with 128 held.
        m_bHexLoadFixed = true;
      } else if (address != record.address + record.data.Data_Length) {
        // The data goes on at another address: what is held is sent whole first, and this record
        // then starts a new run of write frames at its own address.
        record.flush = true;
        return 2;
      }
      // A record that cannot fit even the empty buffer would be kept back for ever.
      if (record.data.Data_Length == 0 && static_cast<DWORD>(count) >= record.data.Total_Size) {
        m_Run.Failf(L"FAIL, The hex record is longer than the data buffer! ( %d / %d )", count,
                    static_cast<int>(record.data.Total_Size));
        return 1;
      }
      if (static_cast<DWORD>(count) + record.data.Data_Length >= record.data.Total_Size) {
        // The text is only a note: code 2 makes Extract_Hex_Data keep the record, and it is parsed
        // again once frames have left the window.
        m_strLastError = L"WARNING, The buffer of real hex record is full!";
        return 2;
      }
      std::vector<BYTE> data(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) data[static_cast<size_t>(i)] = static_cast<BYTE>(Hex_Text_To_Value(text + 9 + 2 * i, 2));
      m_Util.PKT_BUFF_ADD_DATA(record.data, data.data(), static_cast<DWORD>(count));
      return 0;
    }
    case 1:
      m_bHexEof = true;
      return 4;
    case 2:
      // An extended segment address: data goes on at the segment times 16 (it replaces any
      // linear base, as a linear address replaces it).
      if (count >= 2) {
        // Segment 0x1000 becomes the base 0x10000.
        m_dwHexSegmentBase = Hex_Text_To_Value(text + 9, 4) << 4;
        m_wHexExtHigh = 0;
      }
      return 0;
    case 4:
      // Every extended linear address counts, so data above 64 KiB lands where the file puts it.
      if (count >= 2) {
        m_wHexExtHigh = static_cast<WORD>(Hex_Text_To_Value(text + 9, 4));
        m_dwHexSegmentBase = 0;
        m_bHexExtSeen = true;
      }
      return 0;
    case 5:
      if (count >= 4) {
        // The eight digits are split into the halves that the GO command takes as segment and
        // offset.
        m_wStartHigh = static_cast<WORD>(Hex_Text_To_Value(text + 9, 4));
        m_wStartLow = static_cast<WORD>(Hex_Text_To_Value(text + 13, 4));
        m_bStartSeen = true;
      }
      return 0;
    // Other types, type 3 among them, have no effect once length and checksum are right. Only type
    // 5 therefore supplies the run address that Send_Hex_File requires.
    default:
      return 0;
  }
}

// Joins the text left from the last call with the new chunk and parses it record by record. A
// record is known to be whole when the next colon follows or the file has been read to its end;
// until then it is kept in leftover. Returns 0, or -1 after an error.
int CDmssDownloader::Extract_Hex_Data(const BYTE* chunk, int n, PKT_BUFF& leftover, DmssWindow& record) {
  PKT_BUFF work;
  m_Util.PKT_BUFF_INIT(work);
  m_Util.PKT_BUFF_CALLOC(work, leftover.Data_Length + static_cast<DWORD>(n) + 8);
  struct Freer {
    CDownloadUtil& u;
    PKT_BUFF& b;
    ~Freer() { u.PKT_BUFF_FREE(b); }
  } freer{m_Util, work};
  if (leftover.Data_Length > 0 && !m_Util.PKT_BUFF_ADD_DATA(work, leftover.ucp_Buff, leftover.Data_Length)) {
    m_Run.Fail(L"FAIL, Extract_Hex_Data, Add byte 1 error!");
    return -1;
  }
  if (n > 0 && !m_Util.PKT_BUFF_ADD_DATA(work, chunk, static_cast<DWORD>(n))) {
    m_Run.Fail(L"FAIL, Extract_Hex_Data, Add byte 2 error!");
    return -1;
  }
  // Emptied only after its text is in work, because keep fills the same buffer again with what
  // this call cannot use.
  if (leftover.Data_Length > 0) m_Util.PKT_BUFF_DEL_ALL(leftover);
  const BYTE* t = work.ucp_Buff;
  int length = static_cast<int>(work.Data_Length);
  auto keep = [&](int from, const wchar_t* error) {
    if (length - from > 0 && !m_Util.PKT_BUFF_ADD_DATA(leftover, t + from, static_cast<DWORD>(length - from))) {
      m_Run.Fail(error);
      return false;
    }
    return true;
  };
  // Marks the colon of the record being collected. Text before the first colon is dropped as soon
  // as one is found.
  int start = -1;
  for (int i = 0; i < length; ++i) {
    if (t[i] != ':') continue;
    if (start < 0) {
      start = i;
      continue;
    }
    switch (Parse_Hex_Record(t + start, i - start, record)) {
      case 0: start = i; break;
      // The refused record and everything behind it are kept, so the order of the file is
      // preserved when they are parsed again.
      case 2: return keep(start, L"FAIL, Extract_Hex_Data, Add byte 3 error!") ? 0 : -1;
      // Text behind the end record is dropped.
      case 4: return 0;
      default: return -1;
    }
  }
  if (start < 0) {
    // Once the whole file is read, bytes without a record start can never become one.
    if (m_bHexFileRead) return 0;
    return keep(0, L"FAIL, Extract_Hex_Data, Add byte 5 error!") ? 0 : -1;
  }
  // The last record may have been cut by the end of the chunk, so it waits for more text.
  if (!m_bHexFileRead) return keep(start, L"FAIL, Extract_Hex_Data, Add byte 5 error!") ? 0 : -1;
  switch (Parse_Hex_Record(t + start, length - start, record)) {
    case 0:
    case 4: return 0;
    case 2: return keep(start, L"FAIL, Extract_Hex_Data, Add byte 4 error!") ? 0 : -1;
    default: return -1;
  }
}

// Reads, parses and sends in turns, then starts the programmer. The loop goes on after the last
// read, with no new text, until the leftover records are parsed and the window is empty.
bool CDmssDownloader::Send_Hex_File(const DmssFileSlot& slot, int maxPerFrame) {
  // Counted in characters of text, as a multiple of the frame size: at 256 bytes per frame the
  // chunk is 1280, 2560 or 3840.
  int chunk = m_bSmallWrite ? maxPerFrame * 5 : (m_nPortKind == 2 ? maxPerFrame * 10 : maxPerFrame * 15);
  Reset_Hex_State();
  CRunFile file;
  if (!file.Open(slot.path, "rb")) return m_Run.Failf(L"FAIL, Open %s.hex file failed!", slot.name.GetString());
  DWORD size = file.Size();

  std::vector<BYTE> text(static_cast<size_t>(chunk) + 8);
  PKT_BUFF leftover;
  m_Util.PKT_BUFF_INIT(leftover);
  m_Util.PKT_BUFF_CALLOC(leftover, static_cast<DWORD>(chunk) * 2 + 1024);
  // Hex text needs two characters for each data byte, so one chunk yields less than half its
  // length; the rest is room for a tail held from before.
  m_Util.PKT_BUFF_CALLOC(m_HexData.data, static_cast<DWORD>(chunk) + 8);
  struct Freer {
    CDownloadUtil& u;
    // Both buffers are freed on each way out of this method, including the early returns on errors
    // and stops.
    PKT_BUFF& a;
    PKT_BUFF& b;
    ~Freer() {
      u.PKT_BUFF_FREE(a);
      u.PKT_BUFF_FREE(b);
    }
  } freer{m_Util, leftover, m_HexData.data};

  DWORD readSoFar = 0;
  do {
    if (m_Run.Stopped()) return false;
    std::fill(text.begin(), text.end(), 0);
    int n = 0;
    if (!m_bHexFileRead) {
      n = static_cast<int>(fread(text.data(), 1, static_cast<size_t>(chunk), file.get()));
      if (ferror(file.get())) return m_Run.Fail(L"FAIL, Read hex file failed!");
      readSoFar += static_cast<DWORD>(n);
      Send_Status_Text(Progress_Text(slot.name, readSoFar, size));
      m_dwBytesDone += static_cast<DWORD>(n);
      Send_Progress(m_dwBytesTotal ? static_cast<double>(m_dwBytesDone) / m_dwBytesTotal : 0.0);
      // A read of nothing also ends the file, so the loop cannot hang if fewer bytes come than the
      // size promised.
      if (readSoFar >= size || n == 0) m_bHexFileRead = true;
    }
    if (!m_bHexEof && Extract_Hex_Data(text.data(), n, leftover, m_HexData) != 0) return false;
    // The whole file is read and parsed and held no end record: what it gave is sent, then it
    // is refused.
    const bool noEndRecord = m_bHexFileRead && !m_bHexEof && leftover.Data_Length == 0;
    // The end flag lets the last short frame go out.
    m_HexData.end = m_bHexEof || noEndRecord;
    if (m_HexData.data.Data_Length > 0 && !Send_Hex_Pkt_Data(m_HexData, maxPerFrame)) return false;
    // Nothing more will be sent: every write is acknowledged before the programmer is judged
    // or started (a window with the end flag has collected them already).
    if (m_HexData.end && !Collect_Write_Acks(m_nWriteAcksOwed)) return false;
    if (noEndRecord) return m_Run.Fail(L"FAIL, Hex file does not have end record!");
  } while (m_HexData.data.Data_Length > 0 || !m_bHexEof || !m_bHexFileRead);

  file.Close();
  // Every write has been acknowledged by now, so GO follows at once (no pause: the module has
  // nothing left to finish).
  if (!m_bStartSeen) return m_Run.Fail(L"FAIL, Hex file does not have run address!");
  return Send_Dmss_Cmd_Go(m_wStartHigh, m_wStartLow);
}

// ---- partition table and images

bool CDmssDownloader::Send_Partition_Table(const DmssFileSlot& slot) {
  CRunFile file;
  if (!file.Open(slot.path, "rb")) return m_Run.Fail(L"FAIL, Open partition table file failed!");
  DWORD size = file.Size();
  // The extra bytes are not sent; the packet gets the file size as its length.
  std::vector<BYTE> bytes(size + 8);
  if (fread(bytes.data(), 1, size, file.get()) != size) return m_Run.Fail(L"FAIL, Read pt file failed!");
  Send_Status_Text(Progress_Text(slot.name, size, size));
  m_dwBytesDone += size;
  Send_Progress(m_dwBytesTotal ? static_cast<double>(m_dwBytesDone) / m_dwBytesTotal : 0.0);
  return Send_Stream_Cmd_Partition_Table(bytes.data(), static_cast<int>(size));
}

// Sends the present images in array order, each as open, data and close. The first step that fails
// ends the run, and the image then stays without its close command.
bool CDmssDownloader::Send_Mbn_Images(int maxPerFrame) {
  for (DmssFileSlot& slot : m_Images) {
    if (!slot.present) continue;
    BYTE type = 0;
    if (!Get_Mbn_Open_Multi_Image_Type(slot.name, type) || !Send_Stream_Cmd_Open_Multi_Image(type) ||
        !Send_Mbn_File(slot, maxPerFrame) || !Send_Stream_Cmd_Close(2))
      return false;
  }
  return true;
}

// The type is given directly, because the lookup by name knows the four images only.
bool CDmssDownloader::Send_Efs_Image(int maxPerFrame) {
  return Send_Stream_Cmd_Open_Multi_Image(0x09) && Send_Mbn_File(m_Efs, maxPerFrame) && Send_Stream_Cmd_Close(2);
}

// Streams one file to addresses counted from 0. A file of 2500 bytes at 1024 per frame goes out as
// 1024, 1024 and 452 bytes, at addresses 0, 1024 and 2048.
bool CDmssDownloader::Send_Mbn_File(const DmssFileSlot& slot, int maxPerFrame) {
  // The chunk is a whole number of frames, so a full read leaves no tail in the window. It also
  // sets how many frames go out before their replies are awaited: 5, 15 or 30.
  int chunk = m_bSmallWrite ? maxPerFrame * 5 : (m_nPortKind == 2 ? maxPerFrame * 15 : maxPerFrame * 30);
  m_Util.PKT_BUFF_FREE(m_MbnData.data);
  m_MbnData.address = 0;
  m_MbnData.end = false;
  m_MbnData.flush = false;
  CRunFile file;
  if (!file.Open(slot.path, "rb")) return m_Run.Failf(L"FAIL, Open %s.mbn file failed!", slot.name.GetString());
  DWORD size = file.Size();
  m_Util.PKT_BUFF_CALLOC(m_MbnData.data, static_cast<DWORD>(chunk) + 1024);
  struct Freer {
    CDownloadUtil& u;
    PKT_BUFF& b;
    ~Freer() { u.PKT_BUFF_FREE(b); }
  } freer{m_Util, m_MbnData.data};
  std::vector<BYTE> buffer(static_cast<size_t>(chunk));
  DWORD readSoFar = 0;
  bool fileRead = false;
  do {
    if (m_Run.Stopped()) return false;
    if (!fileRead) {
      size_t n = fread(buffer.data(), 1, static_cast<size_t>(chunk), file.get());
      if (ferror(file.get())) return m_Run.Fail(L"FAIL, Read mbn file failed!");
      if (n > 0 && !m_Util.PKT_BUFF_ADD_DATA(m_MbnData.data, buffer.data(), static_cast<DWORD>(n)))
        return m_Run.Fail(L"FAIL, Read mbn file failed!");
      readSoFar += static_cast<DWORD>(n);
      Send_Status_Text(Progress_Text(slot.name, readSoFar, size));
      m_dwBytesDone += static_cast<DWORD>(n);
      Send_Progress(m_dwBytesTotal ? static_cast<double>(m_dwBytesDone) / m_dwBytesTotal : 0.0);
      // Judged by size as well as by an empty read: the last data then already carries the end
      // flag, and no empty window follows, which Send_Mbn_Pkt_Data would refuse.
      if (readSoFar >= size || n == 0) fileRead = true;
    }
    m_MbnData.end = fileRead;
    if (!Send_Mbn_Pkt_Data(m_MbnData, maxPerFrame)) return false;
  } while (m_MbnData.data.Data_Length > 0 || !fileRead);
  return true;
}
