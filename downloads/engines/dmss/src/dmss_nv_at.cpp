// CDmssDownloader: NV backup and restore over AT commands (.qqb files), and the dispatchers that
// choose between AT commands and the QMSL library.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/winformat.h"

namespace {

// Number of item numbers queried together; BACKUP_QCN_IN_AT sends the commands of one batch
// without waiting for each reply and matches the replies by item number.
constexpr int kBatch = 20;
// One .qqb record: the marker byte 0x26, two bytes of item number and a block of 128, so 1 + 2 +
// 128 = 131. The backup writes these parts separately, and the restore reads them back as one
// piece.
constexpr int kRecord = 131;

// Compares bytes within `count`, so the data needs no terminating zero and may contain zero bytes.
// A text longer than the data gives nullptr, because the loop never starts.
const BYTE* Find(const BYTE* held, int count, const char* text) {
  int n = static_cast<int>(std::strlen(text));
  for (int i = 0; i + n <= count; ++i)
    if (std::memcmp(held + i, text, static_cast<size_t>(n)) == 0) return held + i;
  return nullptr;
}

// The characters between `"+QNVR: \""` and the next quote; false without the key or the quote.
bool Quoted_Text(const BYTE* held, int count, char* text, int capacity, int& n) {
  const BYTE* key = Find(held, count, "+QNVR: \"");
  if (key == nullptr) return false;
  const BYTE* from = key + 8;
  const BYTE* end = held + count;
  const BYTE* quote = static_cast<const BYTE*>(std::memchr(from, '"', static_cast<size_t>(end - from)));
  if (quote == nullptr) return false;
  n = static_cast<int>(quote - from);
  // `n` keeps the full length even when the copy is cut: 600 characters with a capacity of 512
  // copy 511 and still report 600. The caller can therefore detect and reject an overlong value.
  int copy = std::min(n, capacity - 1);
  std::memcpy(text, from, static_cast<size_t>(copy));
  text[copy] = 0;
  return true;
}

}  // namespace

// ---- dispatchers

bool CDmssDownloader::BACKUP_QCN(DmssFileSlot slot) {
  // The last four characters decide the route, compared in lower case so that ".QQB" and ".qqb"
  // count the same. A path shorter than an extension is refused before Right(4) is used.
  CString path = slot.path;
  path.MakeLower();
  if (path.GetLength() < 4) return m_Run.Fail(L"ERROR, BACKUP_QCN, QCN file path is wrong!");
  CString tail = path.Right(4);
  bool at;
  if (tail == L".qcn") {
    at = false;
  } else if (tail == L".qqb") {
    at = true;
  } else {
    Set_Baud_Rate(115200);
    if (!COM_PORT_OPEN()) {
      m_Run.Failf(L"%s, BACKUP_QCN, Detect port open!", Get_Com_Port_Error().GetString());
      Send_Status_Text(m_strLastError);
      return false;
    }
    at = Send_AT_In_AT(2);
    // The port must be free again here, because BACKUP_QCN_IN_AT opens it itself and the QMSL
    // route makes its own connection to it.
    COM_PORT_CLOSE();
    path += at ? L".qqb" : L".qcn";
  }
  DmssFileSlot chosen{slot.name, path, slot.size, slot.present};
  return at ? BACKUP_QCN_IN_AT(chosen) : Backup_Qcn_By_Qmsl(chosen);
}

// The route follows one deciding slot: qcnA when m_bQcnARestore is set, otherwise qcnB.
bool CDmssDownloader::RESTORE_QCN(DmssFileSlot qcnB, DmssFileSlot qcnA) {
  bool useA = m_bQcnARestore != 0;
  DmssFileSlot deciding = useA ? qcnA : qcnB;
  // With neither restore flag set the path stays empty and fails the length check below, so the
  // call ends in an error and not in a restore nobody asked for.
  CString path = (useA || m_bRestore) ? deciding.path : CString();
  path.MakeLower();
  bool ok;
  if (path.GetLength() < 4) {
    ok = m_Run.Fail(L"ERROR, RESTORE_QCN, QCN file path is wrong!");
  } else {
    CString tail = path.Right(4);
    bool at = tail == L".qqb";
    bool decided = at || tail == L".qcn";
    ok = true;
    if (!decided) {
      Set_Baud_Rate(115200);
      if (!COM_PORT_OPEN()) {
        ok = m_Run.Failf(L"%s, RESTORE_QCN, Detect port open", Get_Com_Port_Error().GetString());
      } else {
        at = Send_AT_In_AT(4);
        COM_PORT_CLOSE();
        path += at ? L".qqb" : L".qcn";
      }
    }
    if (ok) {
      // The other fields are copied unchanged; the path is the one completed above, so a slot
      // given without an extension now names a real file type.
      DmssFileSlot chosen{deciding.name, path, deciding.size, deciding.present};
      if (at) {
        ok = RESTORE_QCN_IN_AT(chosen);
      } else if (useA) {
        // The QMSL restore takes both slots and looks at the two flags itself. The deciding slot
        // is replaced by `chosen` in its own position, so the order B, A must be kept.
        ok = Restore_Qcn_By_Qmsl(qcnB, chosen);
      } else {
        ok = Restore_Qcn_By_Qmsl(chosen, qcnA);
      }
    }
  }
  if (!ok) Send_Status_Text(m_strLastError);
  return ok;
}

// ---- AT exchanges

bool CDmssDownloader::Send_AT_In_AT(int seconds) {
  Send_Status_Text(L"Send at in at......");
  uint64_t start = CRunFrame::Now();
  // ATE1 also turns on command echo, and Get_AT_Nv_Item_Data depends on that echo to learn which
  // item a reply belongs to.
  const char command[] = "ATE1\r\n";
  for (;;) {
    if (m_Run.Stopped()) return false;
    BYTE* held = nullptr;
    int count = 0;
    Query_Rsp_Bytes(reinterpret_cast<const BYTE*>(command), 6, &held, &count, 1);
    if (count > 1 && Find(held, count, "OK")) return true;
    // The time is checked after the query, so at least one query is made whatever the limit is.
    if (CRunFrame::Elapsed(start, seconds)) return m_Run.Fail(L"FAIL, Send_AT_In_AT, Query byte timeout!");
  }
}

namespace {

// Adds a decimal digit to a number read from the module; false when the number would pass
// `limit`: a reply whose numbers are out of range is refused, never wrapped.
bool AddDigit(long& value, BYTE c, long limit = INT_MAX) {
  const int digit = c - '0';
  // The test comes before the multiplication, so nothing overflows even where long has 32 bits.
  // With the limit 2147483647 and the value 214748364, digit 7 passes, since (2147483647 - 7) / 10
  // is 214748364; digit 8 gives 214748363 and is refused, leaving the value unchanged.
  if (value > (limit - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

}  // namespace

// Asks for the supported ranges and picks three numbers out of the reply: the first item, the last
// item and the greatest length. The first one is needed to keep the count right but is not handed
// back.
bool CDmssDownloader::Read_Nv_Max_Item_Max_Len_In_AT(int& maxItem, int& maxLength) {
  Send_Status_Text(L"Read Nv max item and len......");
  const char command[] = "AT+QNVR=?\r\n";
  BYTE* held = nullptr;
  int count = 0;
  Query_Rsp_Bytes(reinterpret_cast<const BYTE*>(command), static_cast<int>(std::strlen(command)), &held, &count, 3);
  if (m_Run.Stopped()) return false;
  if (count == 0) return m_Run.Fail(L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, No data!");
  const BYTE* key = Find(held, count, "+QNVR: (");
  if (!Find(held, count, "OK") || key == nullptr) return m_Run.Fail(L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, No right data!");
  long values[3] = {0, 0, 0};
  int ended = 0;
  long current = 0;
  bool digits = false;
  for (const BYTE* p = key + 8; p < held + count && ended < 3; ++p) {
    BYTE c = *p;
    if (c >= '0' && c <= '9') {
      if (!AddDigit(current, c)) return m_Run.Fail(L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, No right data!");
      digits = true;
      continue;
    }
    // Each number has its own closing character. In `+QNVR: (0-1234),128` the '-' closes 0, the
    // ')' closes 1234 and the line end closes 128, giving maxItem 1234 and maxLength 128. Other
    // characters, such as the comma, are passed over.
    bool ender = (ended == 0 && c == '-') || (ended == 1 && c == ')') || (ended == 2 && (c == '\r' || c == '\n'));
    if (ender && digits) {
      values[ended++] = current;
      current = 0;
      digits = false;
    }
    // A line end after two numbers stops the scan, so digits on a later line are not taken for the
    // missing length; the count check below then reports 2.
    if ((c == '\r' || c == '\n') && ended >= 2) break;
  }
  if (ended != 3) return m_Run.Failf(L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, Data count (%d) is wrong!", ended);
  maxItem = static_cast<int>(values[1]);
  maxLength = static_cast<int>(values[2]);
  return true;
}

// Takes one complete echo and its reply out of the receive buffer. `AT+QNVR=10,0`, a line end and
// `+QNVR: "0A1B"` give item 10, index 0 and count 4. An incomplete reply is not deleted, so a
// later call can parse it again from its echo.
bool CDmssDownloader::Get_AT_Nv_Item_Data(int& item, int& index, char* text, int capacity, int& count) {
  BYTE* held = nullptr;
  int n = 0;
  READ_BYTE(&held, &n);
  if (held == nullptr || n == 0) return false;
  const BYTE* echo = Find(held, n, "AT+QNVR=");
  if (echo == nullptr) return false;
  int gotItem = -1, gotIndex = -1;
  // -1 means that no digit has been seen, which keeps a missing number apart from a real 0. An
  // echo such as `AT+QNVR=,0` thus leaves gotItem at -1 and is refused.
  long current = -1;
  bool outOfRange = false;
  const BYTE* p = echo + 8;
  const BYTE* end = held + n;
  bool lineEnd = false;
  for (; p < end; ++p) {
    BYTE c = *p;
    if (c >= '0' && c <= '9') {
      if (current < 0) current = 0;
      // The scan goes on to the line end even after an overflow, so that the damaged echo can be
      // removed as a whole.
      if (!AddDigit(current, c)) outOfRange = true;
    } else if (c == ',') {
      if (current >= 0) gotItem = static_cast<int>(current);
      current = -1;
    } else if (c == '\r' || c == '\n') {
      if (current >= 0) gotIndex = static_cast<int>(current);
      lineEnd = true;
      break;
    }
  }
  if (!lineEnd) return false;  // the echo is not complete yet
  if (gotItem < 0 || gotIndex < 0 || outOfRange) {
    // A damaged echo has to be removed, or the search above would stop at it again on the next
    // call and never reach the replies behind it.
    DEL_BYTE(static_cast<int>(p - held));
    return false;
  }
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  const BYTE* last;
  if (end - p >= 5 && std::memcmp(p, "ERROR", 5) == 0) {
    // -1 tells the backup that the module answered but has no data for this item and index; it
    // differs from 0, which stands for an empty quoted text.
    count = -1;
    text[0] = 0;
    last = p;
  } else if (end - p >= 8 && std::memcmp(p, "+QNVR: \"", 8) == 0) {
    const BYTE* from = p + 8;
    const BYTE* quote = static_cast<const BYTE*>(std::memchr(from, '"', static_cast<size_t>(end - from)));
    if (quote == nullptr) return false;  // not complete yet
    count = static_cast<int>(quote - from);
    int copy = std::min(count, capacity - 1);
    std::memcpy(text, from, static_cast<size_t>(copy));
    text[copy] = 0;
    last = quote;
  } else {
    return false;
  }
  // Deletes through the closing quote, or through the first letter of ERROR. The rest, such as
  // "RROR" or a following OK line, may stay, because the next call searches forward to the next
  // echo.
  DEL_BYTE(static_cast<int>(last - held) + 1);
  item = gotItem;
  index = gotIndex;
  Send_Status_Text(CString(platform::FormatW(L"Read Nv item %d - %d", item, index)));
  return true;
}

namespace {

// Up to four comma-separated decimal values after "+QNVR:". Returns the number read, -1 when a
// character that does not belong ends the scan (`used` then counts through it), -2 when the line
// is not complete yet.
int Scan_Params(const BYTE* from, const BYTE* end, bool skipOthers, long values[4], int& used) {
  // For ` 10,0,0,4` and a line end the result is 4 with the values 10, 0, 0, 4. `used` tells the
  // caller how many bytes were consumed, so that it can delete them.
  int count = 0;
  long current = 0;
  bool digits = false;
  const BYTE* p = from;
  for (; p < end; ++p) {
    BYTE c = *p;
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      if (!AddDigit(current, c)) {
        used = static_cast<int>(p - from) + 1;
        return -1;
      }
      digits = true;
      continue;
    }
    if (c == ',' || c == '\r' || c == '\n') {
      // An empty field counts as 0 and keeps its place, so the values after it do not move to a
      // wrong position.
      if (count < 4) values[count] = digits ? current : 0;
      ++count;
      current = 0;
      digits = false;
      // The scan ends at a line end or at the separator after the fourth value, whichever comes
      // first, so fewer than four values is a possible result that callers must check.
      if (c != ',' || count >= 4) {
        used = static_cast<int>(p - from) + 1;
        return count;
      }
      continue;
    }
    // The quoted data reply starts with the same key as the parameter reply. In strict mode its
    // quote ends the scan here with -1, and the caller can drop it; in the other mode foreign
    // characters are passed over.
    if (!skipOthers) {
      used = static_cast<int>(p - from) + 1;
      return -1;
    }
  }
  // Without a closing separator the last number may still be cut short, so even four visible
  // values are reported as incomplete.
  used = static_cast<int>(p - from);
  return -2;
}

}  // namespace

// Takes one parameter reply out of the receive buffer. The item number comes from the reply
// itself, so replies may arrive in any order. The backup loop treats false as "nothing yet" and
// keeps polling until its own time limit.
bool CDmssDownloader::Get_AT_Nv_Item_Params(int& item, int& kind, int& length) {
  BYTE* held = nullptr;
  int n = 0;
  READ_BYTE(&held, &n);
  if (held == nullptr || n == 0) return false;
  const BYTE* key = Find(held, n, "+QNVR:");
  if (key == nullptr) return false;
  long values[4] = {0, 0, 0, 0};
  int used = 0;
  int count = Scan_Params(key + 6, held + n, false, values, used);
  if (count == -2) return false;  // not complete yet
  // The deletion comes before the checks, so a reply that fails them is not found again by the
  // next call.
  DEL_BYTE(static_cast<int>(key + 6 - held) + used);
  if (count < 0) return false;
  if (count != 4) return m_Run.Failf(L"FAIL, Get_AT_Nv_Item_Params, Params count (%d) is wrong!", count);
  item = static_cast<int>(values[0]);
  kind = static_cast<int>(values[2]);
  length = static_cast<int>(values[3]);
  return true;
}

// Reads one index of one item and waits for the answer, unlike the batch phase of the backup.
bool CDmssDownloader::Read_Nv_Item_Data_In_AT(int item, int index, char* text, int& count) {
  Send_Status_Text(CString(platform::FormatW(L"Read Nv item %d - %d", item, index)));
  std::string command = platform::FormatA("AT+QNVR=%d,%d\r\n", item, index);
  BYTE* held = nullptr;
  int n = 0;
  Query_Rsp_Bytes(reinterpret_cast<const BYTE*>(command.data()), static_cast<int>(command.size()), &held, &n, 2);
  if (m_Run.Stopped()) return false;
  if (n == 0) return m_Run.Fail(L"FAIL, Read_Nv_Item_Data_In_AT, No data!");
  // ERROR counts as a successful call with count -1. The backup reads indexes upward until this
  // answer tells it that the item has no further one.
  if (Find(held, n, "ERROR")) {
    count = -1;
    return true;
  }
  if (!Find(held, n, "OK")) return m_Run.Fail(L"FAIL, Read_Nv_Item_Data_In_AT, No rsp ok data!");
  // The capacity of 512 is fixed here, so the caller's buffer must hold at least that many
  // characters.
  if (!Quoted_Text(held, n, text, 512, count)) return m_Run.Fail(L"FAIL, Read_Nv_Item_Data_In_AT, No right key data!");
  return true;
}

// A command without an index asks for an item's parameters and not its data. The third and fourth
// values of the reply are the kind and the length.
bool CDmssDownloader::Read_Nv_Item_Params_In_AT(int item, int& kind, int& length) {
  std::string command = platform::FormatA("AT+QNVR=%d\r\n", item);
  BYTE* held = nullptr;
  int n = 0;
  Query_Rsp_Bytes(reinterpret_cast<const BYTE*>(command.data()), static_cast<int>(command.size()), &held, &n, 2);
  if (m_Run.Stopped()) return false;
  if (n == 0) return m_Run.Fail(L"FAIL, Read_Nv_Item_Params_In_AT, No data!");
  if (!Find(held, n, "OK")) return m_Run.Fail(L"FAIL, Read_Nv_Item_Params_In_AT, No rsp ok data!");
  const BYTE* key = Find(held, n, "+QNVR:");
  if (key == nullptr) return m_Run.Fail(L"FAIL, Read_Nv_Item_Params_In_AT, No right key data!");
  long values[4] = {0, 0, 0, 0};
  int used = 0;
  int count = Scan_Params(key + 6, held + n, true, values, used);
  // The negative results for a broken or incomplete line are shown as 0 in the message.
  if (count != 4) return m_Run.Failf(L"FAIL, Read_Nv_Item_Params_In_AT, Params count (%d) is wrong!", count < 0 ? 0 : count);
  kind = static_cast<int>(values[2]);
  length = static_cast<int>(values[3]);
  return true;
}

// True means that the module answered, not that it stored the value: both OK and ERROR return
// true. A caller that must know the difference has to pass `refused`; a null pointer is accepted.
bool CDmssDownloader::Write_Nv_Item_Data_In_AT(int item, int index, const CStringA& hexText, bool* refused) {
  if (refused) *refused = false;
  Send_Status_Text(CString(platform::FormatW(L"Write Nv item %d - %d", item, index)));
  std::string command = platform::FormatA("AT+QNVW=%d,%d,\"%s\"\r", item, index, hexText.GetString());
  BYTE* held = nullptr;
  int n = 0;
  Query_Rsp_Bytes(reinterpret_cast<const BYTE*>(command.data()), static_cast<int>(command.size()), &held, &n, 3);
  if (m_Run.Stopped()) return false;
  if (n == 0) return m_Run.Failf(L"FAIL, Write_Nv_Item_Data_In_AT, Item(%d) index(%d) no data!", item, index);
  if (Find(held, n, "OK")) return true;
  if (Find(held, n, "ERROR")) {
    // The module's refusal of one item does not stop the restore, but it is not forgotten.
    if (refused) *refused = true;
    return true;
  }
  return m_Run.Failf(L"FAIL, Write_Nv_Item_Data_In_AT, Item(%d) index(%d) no right rsp!", item, index);
}

// ---- backup

bool CDmssDownloader::BACKUP_QCN_IN_AT(DmssFileSlot slot) {
  // `state` is 0 while the data is awaited, -1 after an ERROR and otherwise the number of hex
  // characters received. `kind` is -1 for an item without data, -2 while its parameters are
  // awaited and the module's value after that. The three phases below pass their results on
  // through these fields.
  struct Entry {
    int item = 0, index = 0, state = 0, kind = -1, length = -1;
    std::string text;
  };
  CRunFile file;
  // The backup is written beside the old one and takes its place only when it is complete, so
  // a failed backup never destroys the previous good one.
  CString temporary = slot.path + L".part";
  bool portOpen = false;
  // Common way out for errors. It reports m_strLastError, so the error must be recorded before the
  // call, and it removes the unfinished file and closes the port if they were opened.
  auto fail = [&]() {
    Send_Status_Text(m_strLastError);
    if (file) {
      file.Close();
      platform::RemovePath(temporary);
    }
    if (portOpen) COM_PORT_CLOSE();
    return false;
  };

  Send_Progress(0);
  Set_Baud_Rate(115200);
  if (!COM_PORT_OPEN()) {
    m_Run.Failf(L"%s [Backup qcn in at port open]", Get_Com_Port_Error().GetString());
    return fail();
  }
  portOpen = true;
  int maxItem = 0, maxLength = 0;
  if (!Read_Nv_Max_Item_Max_Len_In_AT(maxItem, maxLength)) return fail();
  // Item numbers are 16-bit in the .qqb records: a range past them cannot be backed up.
  if (maxItem < 1 || maxItem > 0xFFFF) {
    m_Run.Failf(L"ERROR, BACKUP_QCN_IN_AT, Max item (%d) is wrong!", maxItem);
    return fail();
  }
  if (maxLength < 1) {
    m_Run.Failf(L"ERROR, BACKUP_QCN_IN_AT, Max len (%d) is wrong!", maxLength);
    return fail();
  }
  // The file is created after the module has reported a usable range, so a failure before this
  // point leaves nothing to remove.
  if (!file.Open(temporary, "wb")) {
    m_Run.Failf(L"FAIL, BACKUP_QCN_IN_AT, Create %s.qqb file failed!", slot.name.GetString());
    return fail();
  }

  // Must not be smaller than the 512 characters that Read_Nv_Item_Data_In_AT may fill.
  std::vector<char> work(520);
  // Item numbers run from 0 to maxItem inclusive. For maxItem 45 the batches are 0 to 19, 20 to 39
  // and 40 to 45, the last with a size of 45 - 40 + 1 = 6.
  for (int first = 0; first <= maxItem; first += kBatch) {
    int size = std::min(kBatch, maxItem - first + 1);
    std::vector<Entry> entries(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) entries[static_cast<size_t>(i)].item = first + i;
    auto entryOf = [&](int item) -> Entry* {
      // A reply whose item lies outside the batch is dropped.
      if (item < first || item >= first + size) return nullptr;
      return &entries[static_cast<size_t>(item - first)];
    };

    // First phase: the data of index 0 of every item of the batch.
    Clear_Com_Rx_Buffer();
    // True for the first round, which sends the commands of the whole batch.
    bool resend = true;
    uint64_t start = CRunFrame::Now();
    for (;;) {
      if (CRunFrame::Elapsed(start, 5)) {
        m_Run.Failf(L"FAIL, BACKUP_QCN_IN_AT, Item send(%d), Read item data timeout!", size);
        return fail();
      }
      if (m_Run.Stopped()) return fail();
      for (Entry& e : entries) {
        if (resend && e.state == 0) {
          std::string command = platform::FormatA("AT+QNVR=%d,%d\r", e.item, e.index);
          if (!Write_Or_Fail(reinterpret_cast<const BYTE*>(command.data()), static_cast<int>(command.size())))
            return fail();
          m_Run.Pause(10);  // the module takes the batch's commands this far apart
        }
        int item = 0, index = 0, count = 0;
        // Replies are taken while commands are still going out, and one pass may yield several of
        // them for different items. Each goes to its entry by item number, not to `e`.
        while (Get_AT_Nv_Item_Data(item, index, work.data(), static_cast<int>(work.size()), count)) {
          Entry* target = entryOf(item);
          if (target == nullptr || index != target->index) continue;
          if (count == -1) {
            target->state = -1;
          } else if (count == 0 || count == 1) {
            // One byte needs two hex characters, so a text of 0 or 1 characters cannot be a value
            // and ends the backup.
            m_Run.Failf(L"ERROR, BACKUP_QCN_IN_AT, Item(%d, %d) data count(%d) is wrong!", item, index, count);
            return fail();
          } else {
            target->state = count;
            target->text.assign(work.data(), static_cast<size_t>(std::min(count, static_cast<int>(work.size()) - 1)));
          }
        }
        Wait_For_More(5);
      }
      if (std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.state != 0; })) break;
      // During the first second the loop just listens. After that, each further round asks again
      // for the items still in state 0, until the five-second limit ends the backup.
      resend = CRunFrame::Elapsed(start, 1);
    }

    // Second phase: kind and length of every item that answered.
    int asked = 0;
    for (Entry& e : entries) {
      if (e.state >= 2) {
        e.kind = e.length = -2;
        ++asked;
      } else {
        e.kind = e.length = -1;
      }
    }
    // A batch without any data must skip this phase: `done` is set after an accepted reply, so
    // with nothing asked the loop would run into its timeout.
    if (asked > 0) {
      Clear_Com_Rx_Buffer();
      resend = true;
      start = CRunFrame::Now();
      bool done = false;
      while (!done) {
        if (CRunFrame::Elapsed(start, 5)) {
          m_Run.Failf(L"ERROR, BACKUP_QCN_IN_AT, Read params send(%d) timeout!", asked);
          return fail();
        }
        if (m_Run.Stopped()) return fail();
        for (Entry& e : entries) {
          // -2 marks an open request. An entry leaves that state when its reply arrives, even if
          // the reply was read during another entry's turn.
          if (e.kind != -2) continue;
          if (resend) {
            std::string command = platform::FormatA("AT+QNVR=%d\r", e.item);
            if (!Write_Or_Fail(reinterpret_cast<const BYTE*>(command.data()), static_cast<int>(command.size())))
              return fail();
            m_Run.Pause(10);
          }
          int item = 0, kind = 0, length = 0;
          if (!Get_AT_Nv_Item_Params(item, kind, length)) {
            Wait_For_More(5);
            continue;
          }
          Entry* target = entryOf(item);
          // A command sent twice can be answered twice; the second reply finds the entry already
          // filled and is dropped.
          if (target == nullptr || target->kind != -2) continue;
          target->kind = kind;
          target->length = length;
          done = true;
          // Checks the batch after each accepted reply: one entry still at -2 keeps the loop
          // running, and a length that does not match the data ends the backup. A length of 4
          // requires a state of 8 hex characters.
          for (const Entry& x : entries) {
            if (x.kind == -2) done = false;
            // The length is bounded before it is doubled, so a huge length cannot wrap.
            if (x.kind >= 0 && (x.length < 0 || x.length > 128 || x.state > 256 || x.length * 2 != x.state)) {
              m_Run.Failf(L"ERROR, BACKUP_QCN_IN_AT, Item(%d), index(%d), P4(%d), HexCnt(%d), Error 1!", x.item, x.index,
                    x.length, x.state);
              return fail();
            }
          }
          if (done) break;
        }
        resend = CRunFrame::Elapsed(start, 1);
      }
    }

    // Third phase: the records, in item order.
    for (Entry& e : entries) {
      if (e.kind < 0) continue;
      // The item number is stored low byte first: item 0x1234 gives the bytes 0x34 and 0x12.
      BYTE head[3] = {0x26, static_cast<BYTE>(e.item & 0xFF), static_cast<BYTE>((e.item >> 8) & 0xFF)};
      BYTE block[128];
      // Kind 0 has a single value, which may fill the whole block of 128 bytes. Unused bytes stay
      // zero, and the length itself is not stored.
      if (e.kind == 0) {
        std::memset(block, 0, sizeof block);
        // Two characters make one byte: for "0A1B", b = 1 reads "1B" from position 2.
        for (int b = 0; b < e.length; ++b) block[b] = static_cast<BYTE>(m_Util.Hex_Str_To_Dword(e.text.c_str() + 2 * b, 2));
        if (fwrite(head, 1, 3, file.get()) != 3) {
          m_Run.Fail(L"FAIL, BACKUP_QCN_IN_AT, Write head data fail!");
          return fail();
        }
        if (fwrite(block, 1, 128, file.get()) != 128) {
          m_Run.Fail(L"FAIL, BACKUP_QCN_IN_AT, Write data 1 block fail!");
          return fail();
        }
        continue;
      }
      // Drops late replies to repeated commands before the item is read index by index.
      Clear_Com_Rx_Buffer();
      std::string text = e.text;
      int count = e.state;
      for (;;) {
        // In these records the index takes one byte of the block, so a value has at most 127
        // bytes, or 254 hex characters. Each index must also have the length reported for the
        // item, so the check is repeated for each one read.
        if (!(e.length >= 0 && e.length < 128 && count < 256 && e.length * 2 == count)) {
          m_Run.Failf(L"ERROR, BACKUP_QCN_IN_AT, Item(%d), index(%d), P4(%d), HexCnt(%d), Error 2!", e.item, e.index, e.length,
                count);
          return fail();
        }
        if (fwrite(head, 1, 3, file.get()) != 3) {
          m_Run.Fail(L"FAIL, BACKUP_QCN_IN_AT, Write head data fail!");
          return fail();
        }
        std::memset(block, 0, sizeof block);
        block[0] = static_cast<BYTE>(e.index & 0xFF);
        for (int b = 0; b < e.length; ++b) block[1 + b] = static_cast<BYTE>(m_Util.Hex_Str_To_Dword(text.c_str() + 2 * b, 2));
        if (fwrite(block, 1, 128, file.get()) != 128) {
          m_Run.Fail(L"FAIL, BACKUP_QCN_IN_AT, Write data 2 block fail!");
          return fail();
        }
        ++e.index;
        // Index 0 is already known from the first phase, so reading continues at index 1. A count
        // of -1 is the regular end of the item, while false is a real failure.
        if (!Read_Nv_Item_Data_In_AT(e.item, e.index, work.data(), count)) return fail();
        if (count == -1) break;
        if (count > 256 || count % 2) {
          m_Run.Failf(L"FAIL, BACKUP_QCN_IN_AT, Nv item %d index %d data count (%d) is wrong!", e.item, e.index, count);
          return fail();
        }
        text.assign(work.data());
      }
    }
    // For maxItem 45 the steps are 20/45, 40/45 and 45/45; the minimum keeps the last batch from
    // going past 1. maxItem was checked to be at least 1, so the division is defined.
    Send_Progress(static_cast<double>(std::min(first + kBatch, maxItem)) / maxItem);
  }

  // Buffered data may reach the disk only on closing, so a failed close counts as a failed backup
  // and the old file is kept.
  bool written = file.Close();
  if (!written || !platform::MovePath(temporary, slot.path)) {
    // The file is already closed here, so the removal is done directly and not left to fail().
    platform::RemovePath(temporary);
    m_Run.Failf(L"FAIL, BACKUP_QCN_IN_AT, Create %s.qqb file failed!", slot.name.GetString());
    return fail();
  }
  COM_PORT_CLOSE();
  Send_Status_Text(CString(platform::FormatW(L"Save nv data as %s successfully. %s", slot.name.GetString(), slot.path.GetString())));
  return true;
}

// ---- restore

bool CDmssDownloader::RESTORE_QCN_IN_AT(DmssFileSlot slot) {
  CRunFile file;
  bool portOpen = false;
  auto fail = [&]() {
    Send_Status_Text(m_strLastError);
    if (portOpen) COM_PORT_CLOSE();
    return false;
  };
  Send_Progress(0);
  Set_Baud_Rate(115200);
  if (!COM_PORT_OPEN()) {
    m_Run.Failf(L"%s, RESTORE_QCN_IN_AT", Get_Com_Port_Error().GetString());
    return fail();
  }
  portOpen = true;
  int maxItem = 0, maxLength = 0;
  if (!Read_Nv_Max_Item_Max_Len_In_AT(maxItem, maxLength)) return fail();
  // Besides being a sanity check on the reply, this keeps the division for the progress value
  // below defined.
  if (maxItem <= 0) {
    m_Run.Failf(L"ERROR, RESTORE_QCN_IN_AT, Max item(%d) is wrong!", maxItem);
    return fail();
  }
  if (maxLength <= 0) {
    m_Run.Failf(L"ERROR, RESTORE_QCN_IN_AT, Max len(%d) is wrong!", maxLength);
    return fail();
  }
  if (!file.Open(slot.path, "rb")) {
    m_Run.Failf(L"FAIL, RESTORE_QCN_IN_AT, Open %s.qqb file failed!", slot.name.GetString());
    return fail();
  }
  int last = -1, kind = 0, length = 0;
  std::vector<int> refused;
  // An item with several indexes has several records; it is listed once however many of them are
  // refused.
  auto refuse = [&refused](int item) {
    if (std::find(refused.begin(), refused.end(), item) == refused.end()) refused.push_back(item);
  };
  BYTE record[kRecord];
  // Records are written to the module as they are read. An error in the middle of the file
  // therefore stops the restore with the earlier records already written.
  for (;;) {
    size_t n = fread(record, 1, kRecord, file.get());
    // Tested before the empty read, because a read error can also return 0 bytes and would
    // otherwise pass for the end of the file.
    if (ferror(file.get())) {
      m_Run.Fail(L"FAIL, RESTORE_QCN_IN_AT, Read qqb file failed!");
      return fail();
    }
    if (n == 0) break;
    // The file must be a whole number of records. One of 300 bytes gives two records of 131 and
    // then 38 bytes, which is refused.
    if (n != kRecord) {
      m_Run.Failf(L"FAIL, RESTORE_QCN_IN_AT, Read qqb file byte(%d) is wrong!", static_cast<int>(n));
      return fail();
    }
    if (record[0] != 0x26) {
      m_Run.Failf(L"FAIL, RESTORE_QCN_IN_AT, QQB file head byte(0x%X) is wrong!", record[0]);
      return fail();
    }
    int item = record[1] | (record[2] << 8);
    // The file stores neither kind nor length, so they are asked from the connected module. The
    // backup writes the records of one item in sequence, so one query serves them all; -1 matches
    // no item number and forces the first query.
    if (item != last) {
      if (!Read_Nv_Item_Params_In_AT(item, kind, length)) return fail();
      last = item;
    }
    // A value longer than the record holds is refused, never read from beyond the record.
    if (length < 0 || (kind == 0 && length > 128) || (kind != 0 && length > 127)) {
      refuse(item);
      continue;
    }
    // The layout follows the kind: with kind 0 the value starts at byte 3, otherwise byte 3 is the
    // index and the value starts at byte 4. That leaves 131 - 4 = 127 bytes, the limit checked
    // above.
    int index = kind != 0 ? record[3] : 0;
    const BYTE* value = record + (kind != 0 ? 4 : 3);
    CStringA text;
    // Two upper-case digits for each byte, the reverse of the backup's conversion: 0x0A and 0x1B
    // become "0A1B".
    for (int b = 0; b < length; ++b) text.AppendFormat("%02X", value[b]);
    bool wasRefused = false;
    // A missing or unknown answer ends the restore, while a refusal is noted and the next record
    // follows.
    if (!Write_Nv_Item_Data_In_AT(item, index, text, &wasRefused)) return fail();
    if (wasRefused) refuse(item);
    Send_Progress(static_cast<double>(item) / maxItem);
  }
  file.Close();
  COM_PORT_CLOSE();
  // fail() may still be called below for the refused items and must not close the port a second
  // time.
  portOpen = false;
  if (!refused.empty()) {
    // Items the module refused are named, and the restore is not reported as a success.
    CString list;
    for (size_t i = 0; i < refused.size(); ++i) list.AppendFormat(i ? L", %d" : L"%d", refused[i]);
    m_Run.Failf(L"FAIL, RESTORE_QCN_IN_AT, Nv items not restored: %s", list.GetString());
    return fail();
  }
  Send_Status_Text(L"Restore nv data to module successfully");
  return true;
}
