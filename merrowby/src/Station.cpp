/*
 * Works behind the library's exports on four slot contexts, each with its own settings, station
 * name, database object and error text. InitFirst must run first, since it sets the station name
 * that the sentry lock compares. FindMoStd and UpdatePinTest connect and disconnect by themselves,
 * while the IMEI and history operations expect a slot on which Connect_Server has already
 * succeeded. A record is prepared with its column names, filled by a search through s.db, changed
 * in place and written back. Finds answer 8 for a row and 9 for no row, and failure texts go to
 * the caller through Report.
 */
#include "Station.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace merrowby {
namespace {

// Slot numbers start at 1, so slot 1 is element 0 and slot 4 is element 3.
SlotContext g_slots[4];

const wchar_t kTimeout[] = L"FAIL, 连接SQL服务器超时!";

// Whole seconds of the platform clock, as a wall clock of one-second resolution reads them.
uint64_t Seconds() { return platform::NowMs() / 1000; }

// The status look-ups and the PIN test speak through this box, as they have no caller's record to
// report to; the slot operations use SlotContext::Report.
void Box(const CString& text) {
  platform::MessageBoxRequest request;
  request.text = text;
  request.caption = L"Merrowby";
  request.type = MB_OK;
  platform::ShowMessageBox(request);
}

// Names the fixed columns, then Reserved_1 onwards, and sets count to their sum, which must not
// pass the 45 items of the record. Fixed items keep whatever value they had; just the reserved
// values are emptied, so a record used twice still carries old fixed values until a read replaces
// them.
void Prepare(tagSQL_RECORD_SET_S& rs, const wchar_t* const* names, int fixed, int reserved, bool clearAfter) {
  int n = 0;
  for (; n < fixed; ++n) rs.items[n].name = names[n];
  for (int k = 1; k <= reserved; ++k, ++n) {
    rs.items[n].name.Format(L"Reserved_%d", k);
    rs.items[n].value.Empty();
  }
  rs.count = n;
  rs.keyName = rs.items[0].name;
  // The item after the last one in use is blanked as an end mark; the bound keeps a completely
  // full record from writing past the array.
  if (clearAfter && n < 45) {
    rs.items[n].name.Empty();
    rs.items[n].value.Empty();
  }
}

// The suffix picks one of several IMEI tables: UpdatePinTest passes "4G", which is appended to the
// common table name.
CString ImeiTable(const SlotContext& s, const CString& suffix) { return s.db.IMEI_STD_ + suffix; }

// The folder of this library, for Merrowby.ini.
}  // namespace

// Silent unless reporting is on and both the record and its callback are set, so operations may
// call it without checking. InitFirst leaves reporting off.
void SlotContext::Report(const CString& text) const {
  if (reporting && caller && caller->callback) caller->callback(text.GetString(), caller->user);
}

SlotContext* Slot(int slot) { return slot >= 1 && slot <= 4 ? &g_slots[slot - 1] : nullptr; }

// Resets reporting, the COM mode and the station name of the four slots. Server settings and open
// connections are left as they are.
void InitFirst() {
  for (auto& s : g_slots) {
    s.reporting = false;
    s.db.comMode = 2;
  }
  char name[64] = {};
  // The buffer is zeroed and longer than the 60 passed here, so a host name that is cut without a
  // terminator still ends properly. A failed call leads to "No Name".
  if (gethostname(name, 60) != 0) name[0] = '\0';
  name[63] = '\0';
  CString station = name[0] ? CString(platform::Utf8ToWide(name).c_str()) : CString(L"No Name");
  // Upper case is required: AcquireSentry and GiveBackSentry raise the stored holder to upper case
  // and compare it with this name as it stands.
  station.MakeUpper();
  for (auto& s : g_slots) s.stationUser = station;
}

// Closes the recordset before the connection it was opened on. Settings, station name and
// reporting stay, so a slot can connect again afterwards.
void FreeAll() {
  for (auto& s : g_slots) {
    s.db.Close_Recordset();
    if (s.db.HasConnection() && s.db.connected) {
      s.db.Disable_ADO_Connect();
      s.db.connected = false;
    }
    s.connectedMode = 0;
  }
}

// Mode 1 connects and takes the sentry row, mode 2 just connects, and any other mode fails without
// a text. A server name of two characters or fewer counts as missing.
bool Connect_Server(SlotContext& s, int mode) {
  if (s.server.GetLength() <= 2) {
    s.Report(L"ERROR, 无服务器名数据!");
    return false;
  }
  s.db.Init_OLE_COM();
  bool ok = false;
  if (mode == 1) ok = AcquireSentry(s);
  else if (mode == 2) ok = ConnectWithRetry(s);
  // Only the first successful connect records its mode. If a plain slot is asked for mode 1,
  // AcquireSentry returns true at once because it is connected, the record stays 2, and the later
  // disconnect leaves the sentry row alone.
  if (ok && s.connectedMode == 0) s.connectedMode = mode;
  return ok;
}

// The limit is checked before an attempt, not during it: with a start at second 100, attempts may
// begin up to second 109, and the last one still runs to its own end.
bool ConnectWithRetry(SlotContext& s) {
  if (s.db.connected) return true;
  const uint64_t start = Seconds();
  while (Seconds() - start < 10) {
    if (s.db.Enable_ADO_Connect(s.server, s.database, s.user, s.password)) {
      s.db.connected = true;
      return true;
    }
    // A login the server refused for its credentials is not tried again: each try is one more
    // failed login against the station's account, which a server may lock.
    if (s.db.LoginRefused()) break;
    // Not at once again: a short pause spares a server that is starting or overloaded.
    platform::SleepMs(500);
  }
  s.Report(kTimeout);
  s.db.Close_Recordset();
  if (s.db.connected) {
    s.db.Disable_ADO_Connect();
    s.db.connected = false;
  }
  return false;
}

// Each round connects, reads the sentry row and then decides: free means try to take it, held
// under this station's name means go on, held by another means wait. On success the connection
// stays open, because it is needed both for the work and for giving the row back.
bool AcquireSentry(SlotContext& s) {
  if (s.db.connected) return true;
  tagSQL_RECORD_SET_S rs;
  PrepareSentry(rs);
  bool seenOther = false;
  CString holder;
  const uint64_t start = Seconds();
  for (;;) {
    // Checked at the head of every round, so the immediate re-read after a lost take is bounded by
    // the same ten seconds as the waiting.
    if (Seconds() - start >= 10) {
      if (seenOther) {
        s.db.lastError.Format(L"FAIL, SQL服务器正被 %s 占用中!", holder.GetString());
        s.Report(s.db.lastError);
      } else {
        s.Report(kTimeout);
      }
      break;
    }
    // Unlike ConnectWithRetry, a failed connect ends the attempt at once. When the round follows a
    // lost take the connection is still open, and this call simply reuses it.
    if (!s.db.Enable_ADO_Connect(s.server, s.database, s.user, s.password)) {
      s.Report(L"FAIL, Enable SQL 服务器失败");
      s.Report(s.db.lastError);
      break;
    }
    if (!s.db.Read_First_Recordset(s.db.Sentry, &rs)) {
      s.Report(L"FAIL, 读取\"哨兵\"系统数据失败!");
      break;
    }
    // The busy text names the holder read last, a read after a lost take among them.
    holder = rs.items[1].value;
    holder.MakeUpper();
    CString enable = rs.items[0].value;
    enable.MakeUpper();
    if (enable == L"YES") {
      // Taken in one conditional write: only while the row is still free.
      int taken = s.db.TakeSentry(s.stationUser);
      if (taken == 1) {
        s.db.connected = true;
        return true;
      }
      if (taken < 0) {
        s.Report(L"FAIL, 编辑\"哨兵\"系统数据失败!");
        break;
      }
      seenOther = true;  // another station took it since the read: read again
      continue;
    }
    // A row that still names this station, for instance after a run that ended without giving it
    // back, counts as held. Otherwise the station would wait for itself until the time ran out.
    if (holder == s.stationUser) {
      s.db.connected = true;
      return true;
    }
    seenOther = true;
    // The connection is dropped while waiting, so a queue of stations does not occupy the server.
    // With calls that took no time, pauses of 1.5 seconds would allow seven rounds, at 0, 1.5 and
    // so on up to 9 seconds.
    s.db.Disable_ADO_Connect();
    platform::SleepMs(1500);
  }
  s.db.Close_Recordset();
  // A connection opened for a failed attempt is not left behind for the next one.
  if (s.db.HasConnection()) s.db.Disable_ADO_Connect();
  return false;
}

void ReleaseSentry(SlotContext& s) {
  if (!s.db.HasConnection() || !s.db.connected) return;
  // Given back only by its holder: a station that does not hold the row changes nothing.
  s.db.GiveBackSentry(s.stationUser);
  // The row is given back through this same connection, so closing has to come second.
  s.db.Disable_ADO_Connect();
  s.db.connected = false;
}

// Decides by the mode recorded at connect as well as by the mode named here. The sentry row is
// given back just for mode 1 on a slot that was not connected plainly; a mode other than 1 or 2
// changes nothing.
void Disconnect_Server(SlotContext& s, int mode) {
  if (mode == 1 && s.connectedMode != 2) {
    ReleaseSentry(s);
  } else if (mode == 1 || mode == 2) {
    // A plain connection ends plainly, whatever mode its disconnect names.
    if (s.db.HasConnection() && s.db.connected) {
      s.db.Disable_ADO_Connect();
      s.db.connected = false;
    }
  }
  // Cleared only once the connection is really down, so that a call with an unknown mode does not
  // lose the record of how the slot was connected.
  if (!s.db.connected) s.connectedMode = 0;
}

// Item 0 is the free flag and item 1 the holder, the positions AcquireSentry reads.
void PrepareSentry(tagSQL_RECORD_SET_S& rs) {
  static const wchar_t* names[] = {L"OP_Enable", L"OP_User"};
  rs.tag = 1;
  Prepare(rs, names, 2, 5, true);
  // Prepare empties the reserved values but not the fixed ones, so the holder in item 1 has to be
  // cleared here. The bound 7 is 2 fixed plus 5 reserved items.
  for (int i = 1; i < 7; ++i) rs.items[i].value.Empty();
}

// Gives 25 + 10 = 35 items in use, within the 45 of the record.
void PrepareMoStd(tagSQL_RECORD_SET_S& rs) {
  static const wchar_t* names[] = {L"MO", L"Status", L"Model_Product", L"Tool_Option", L"PCB_Ver", L"OC", L"PN",
                                   L"Produ_Type", L"BOM", L"SMT_Files", L"SW", L"Produ_Property", L"Quan_Order",
                                   L"Quan_Ship", L"Quan_Scrap", L"SN_HEAD", L"IMEI_TAC", L"IMEI_Start", L"IMEI_End",
                                   L"Factory", L"Update_Date", L"OP_User", L"CF_User", L"Remark", L"Create_Date"};
  Prepare(rs, names, 25, 10, true);
}

// Other code addresses these items by position: UpdateImeiStd stamps item 7, Update_Date, and
// UpdatePinTest writes item 15. Inserting or reordering a name means changing those numbers too.
void PrepareImeiStd(tagSQL_RECORD_SET_S& rs) {
  static const wchar_t* names[] = {L"IMEI", L"SN", L"MO", L"Carton_Numb", L"Status", L"Factory", L"Customer",
                                   L"Update_Date"};
  Prepare(rs, names, 8, 10, true);
}

// Load_Sql_Str_HISTORY_STD relies on items 2, 3 and 4 being FAIL_REC, TH_1 and TH_2.
void PrepareHistoryStd(tagSQL_RECORD_SET_S& rs) {
  static const wchar_t* names[] = {L"IMEI", L"SN", L"FAIL_REC", L"TH_1", L"TH_2"};
  Prepare(rs, names, 5, 20, false);
}

// A complete round trip: connect, search, disconnect. A connection the slot already had is used
// and then closed as well, so the caller must connect again before further work.
bool FindMoStd(SlotContext& s, int mode, const CString& mo, tagSQL_RECORD_SET_S* out) {
  if (mo.IsEmpty()) {
    s.Report(L"ERROR, 无工单名数据!");
    return false;
  }
  if (!Connect_Server(s, mode)) {
    Disconnect_Server(s, mode);
    return false;
  }
  PrepareMoStd(*out);
  int r = s.db.Find_Recordset_Unique_Item_Data(s.db.MO_STD, L"MO", mo, out);
  CString text;
  if (r == 9) {
    text.Format(L"ERROR, FIND_READ_SQL_MO_STD, 访问MO_STD找%s, 无MO数据!", mo.GetString());
    s.Report(text);
  } else if (r != 8) {
    text.Format(L"ERROR, FIND_READ_SQL_MO_STD, 访问MO_STD找%s, 失败!", mo.GetString());
    s.Report(text);
    s.Report(s.db.lastError);
  }
  Disconnect_Server(s, mode);
  return r == 8;
}

// Needs a connected slot. A missing row is left in s.db.lastError without a report, since the
// caller may treat it as a normal answer; other failures are reported. When no row is found, the
// fixed values in `out` remain those the caller passed in.
int FindImeiStd(SlotContext& s, const CString& suffix, const CString& imei, tagSQL_RECORD_SET_S* out) {
  PrepareImeiStd(*out);
  const CString table = ImeiTable(s, suffix);
  int r = s.db.Find_Recordset_Unique_Item_Data(table, L"IMEI", imei, out);
  if (r == 9) {
    s.db.lastError.Format(L"ERROR, FIND_READ_SQL_IMEI_STD, 访问%s表找%s, 无IMEI数据!", table.GetString(), imei.GetString());
  } else if (r != 8) {
    CString text;
    text.Format(L"ERROR, FIND_READ_SQL_IMEI_STD, 访问%s表失败!", table.GetString());
    s.Report(text);
    s.Report(s.db.lastError);
  }
  return r;
}

// Writes back every item in use, not just changed ones, so `rec` should be a row read by
// FindImeiStd. The caller's record itself gets the new time in item 7. If no row has this IMEI,
// one is added from `rec`.
bool UpdateImeiStd(SlotContext& s, const CString& suffix, const CString& imei, tagSQL_RECORD_SET_S* rec) {
  const CString table = ImeiTable(s, suffix);
  rec->items[7].value = Get_Update_Time(s);
  if (!s.db.Update_Recordset_Unique_Item_Data(table, rec->items[0].name, imei, *rec)) {
    CString text;
    text.Format(L"ERROR, UPDATE_SQL_IMEI_STD, 访问%s表刷新%s数据失败!", table.GetString(), imei.GetString());
    s.Report(text);
    return false;
  }
  return true;
}

// Prefers the server's clock, so that stations whose own clocks differ write comparable times. The
// local fallback joins date and time with an underscore, where RewriteServerTime puts two spaces.
CString Get_Update_Time(SlotContext& s) {
  CString text;
  if (s.db.Get_Sql_Server_Time(text) == 0) return text;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  text.Format(L"%04d-%02d-%02d_%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
              tm.tm_sec);
  return text;
}

// Appends one bracketed result to the history text and keeps FAIL_REC as "station,count" of
// failures in a row. From an empty record, a fail at ST1 gives "ST1,1", another "ST1,2", a fail at
// ST2 then "ST2,1", and a pass empties it. A station name must hold no comma: "A,B" would be
// stored as "A,B,1" and rejected next time as three pieces.
bool Load_Sql_Str_HISTORY_STD(SlotContext& s, tagSQL_RECORD_SET_S& rs, bool pass, const CString& station,
                              const CString& info1, const CString& time, const CString& info2, const CString& info3) {
  CString entry;
  entry.Format(pass ? L"[%s,PASS,%s,%s,%s,%s]" : L"[%s,FAIL,%s,%s,%s,%s]", station.GetString(), info1.GetString(),
               time.GetString(), info2.GetString(), info3.GetString());
  CString& failRec = rs.items[2].value;
  CString& th1 = rs.items[3].value;
  CString& th2 = rs.items[4].value;
  // The length is tested before appending, so TH_1 may end one entry beyond 7000: at 6990, an
  // entry of 40 still goes there and makes 7030, and the next one goes to TH_2.
  if (th1.GetLength() < 7000) th1 += entry;
  else th2 += entry;

  // Splits FAIL_REC at its commas and drops empty pieces. The pieces are copies, which matters
  // because `f` refers to the very text that is rewritten below.
  std::vector<CString> pieces;
  int pos = 0;
  const std::wstring& f = failRec.str();
  while (pos <= static_cast<int>(f.size())) {
    size_t comma = f.find(L',', static_cast<size_t>(pos));
    size_t end = comma == std::wstring::npos ? f.size() : comma;
    if (end > static_cast<size_t>(pos)) pieces.emplace_back(f.substr(static_cast<size_t>(pos), end - static_cast<size_t>(pos)));
    if (comma == std::wstring::npos) break;
    pos = static_cast<int>(comma) + 1;
  }
  if (pieces.empty()) {
    if (pass) failRec.Empty();
    else failRec.Format(L"%s,1", station.GetString());
  } else if (pieces.size() == 2) {
    if (pass) failRec.Empty();
    else if (pieces[0] == station)
      failRec.Format(L"%s,%d", station.GetString(), static_cast<int>(std::wcstol(pieces[1].GetString(), nullptr, 10)) + 1);
    else
      failRec.Format(L"%s,1", station.GetString());
  } else {
    // One piece, or more than two, is not a form written here for a name without commas. The new
    // entry is already in `rs` by now, but WriteHistory stops on false, so the row in the database
    // stays unchanged.
    s.lastError.Format(L"ERROR, Load_Sql_Str_HISTORY_STD, %s的fail记录(%s)异常!", rs.items[0].value.GetString(),
                       failRec.GetString());
    s.Report(s.lastError);
    return false;
  }
  return true;
}

namespace {

// The HISTORY_STD row of `imei` could not be searched: the step's text and the database's.
bool HistoryFindFailed(SlotContext& s, const wchar_t* step, const CString& imei) {
  s.lastError.Format(L"ERROR, %s, 访问HISTORY_STD找%s, 失败!", step, imei.GetString());
  s.Report(s.lastError);
  s.Report(s.db.lastError);
  return false;
}

// This station's results filled into the HISTORY_STD row `rs` and the row written back, edited
// in place or (with `orAdd`) added when there was none.
bool WriteHistory(SlotContext& s, tagSQL_RECORD_SET_S& rs, const wchar_t* step, const CString& imei, bool orAdd,
                  bool pass, const CString& station, const CString& info1, const CString& info2, const CString& info3) {
  CString time = Get_Update_Time(s);
  if (!Load_Sql_Str_HISTORY_STD(s, rs, pass, station, info1, time, info2, info3)) {
    s.Report(s.lastError);
    return false;
  }
  // The row is searched again for writing. If it vanished since the first search, the edit fails,
  // while the update adds it anew.
  const bool written = orAdd ? s.db.Update_Recordset_Unique_Item_Data(s.db.HISTORY_STD, L"IMEI", imei, rs)
                             : s.db.Edit_Recordset_Unique_Item_Data(s.db.HISTORY_STD, L"IMEI", imei, rs);
  if (!written) {
    s.lastError.Format(L"ERROR, %s, 访问HISTORY_STD表编辑%s数据失败!", step, imei.GetString());
    s.Report(s.lastError);
    return false;
  }
  return true;
}

}  // namespace

// Accepts just an IMEI that already has a history row; UpdateHistory is the variant that starts
// one. Both need a connected slot.
bool UploadHistory(SlotContext& s, const CString& imei, bool pass, const CString& station, const CString& info1,
                   const CString& info2, const CString& info3) {
  tagSQL_RECORD_SET_S rs;
  PrepareHistoryStd(rs);
  int r = s.db.Find_Recordset_Unique_Item_Data(s.db.HISTORY_STD, L"IMEI", imei, &rs);
  if (r == 9) {
    s.lastError.Format(L"ERROR, UPLOAD_SQL_HISTORY_STD, 访问HISTORY_STD找%s, 无历史数据!", imei.GetString());
    s.Report(s.lastError);
    return false;
  }
  if (r != 8) return HistoryFindFailed(s, L"UPLOAD_SQL_HISTORY_STD", imei);
  return WriteHistory(s, rs, L"UPLOAD_SQL_HISTORY_STD", imei, false, pass, station, info1, info2, info3);
}

bool UpdateHistory(SlotContext& s, const CString& imei, const CString& sn, bool pass, const CString& station,
                   const CString& info1, const CString& info2, const CString& info3) {
  tagSQL_RECORD_SET_S rs;
  PrepareHistoryStd(rs);
  int r = s.db.Find_Recordset_Unique_Item_Data(s.db.HISTORY_STD, L"IMEI", imei, &rs);
  if (r == 9) {
    // Starts the new row with its key, SN and empty histories. For a row that exists, `sn` is
    // ignored and the stored SN is written back.
    rs.items[0].value = imei;
    rs.items[1].value = sn;
    rs.items[2].value.Empty();
    rs.items[3].value.Empty();
    rs.items[4].value.Empty();
  } else if (r != 8) {
    return HistoryFindFailed(s, L"UPDATE_SQL_HISTORY_STD", imei);
  }
  return WriteHistory(s, rs, L"UPDATE_SQL_HISTORY_STD", imei, true, pass, station, info1, info2, info3);
}

namespace {

struct Status {
  int number;
  const wchar_t* name;
};
const Status kStatuses[] = {
    {0, L"ERROR"},        {1, L"Disable"},      {2, L"Generate"},      {3, L"Confirmed"},   {4, L"Release"},
    {5, L"Run"},          {6, L"Finish_IMEI"},  {7, L"Finish_Pack"},   {8, L"Close"},       {20, L"IMEI_NO"},
    {21, L"IMEI_GEN"},    {22, L"IMEI_WRITE"},  {23, L"IMEI_CHECK"},   {24, L"IMEI_PACK"},  {25, L"IMEI_SHIP"},
    {31, L"CARTON_PACK"}, {32, L"CARTON_SHIP"}, {33, L"CARTON_CANCEL"}, {41, L"SI_RELEASE"}, {42, L"SI_RUN"},
    {43, L"SI_CLOSE"},    {50, L"GPS_SN_NO"},   {51, L"GPS_SN_GEN"},   {52, L"GPS_DL"},     {53, L"GPS_TEST_1"},
    {54, L"GPS_TEST_2"},  {55, L"GPS_TEST_3"},  {56, L"GPS_FIX_CNO"},  {57, L"GPS_PACK"},   {58, L"GPS_SHIP"},
};

}  // namespace

// Answers 0 for any name without a status number, so 0 always means failure here. A null name is
// treated as empty text and matches nothing.
int StatusIndex(const wchar_t* name) {
  const CString text(name ? name : L"");
  // "ERROR" names no status that can be looked up: it gives the box, as an unknown name does.
  for (const auto& st : kStatuses)
    if (st.number != 0 && text == st.name) return st.number;
  Box(L"ERROR, Get_Status_Index, It is error!");
  return 0;
}

// Unlike StatusIndex, this accepts 0 and gives "ERROR" without a box. An unknown number gives
// "NDF" and the box, which appears even when `name` is null.
void StatusName(int index, CString* name) {
  for (const auto& st : kStatuses) {
    if (st.number == index) {
      if (name) *name = st.name;
      return;
    }
  }
  if (name) *name = L"NDF";
  Box(L"ERROR, Get_Status_Name, It is NDF!");
}

// Answers 1 only when the record was found and written, otherwise 0 after a box naming the step
// that failed.
int UpdatePinTest(int serverType, const char* imei, int pass) {
  // A context of its own: the caller's slot 1 (settings, station name, reporting) stays as it is.
  SlotContext pin;
  pin.db.comMode = 2;
  pin.stationUser = L"pin_test_pc";
  pin.reporting = false;
  const CString ini(platform::Utf8ToWide(LibraryFolder() + "/Merrowby.ini").c_str());
  const auto settings = platform::ReadIniFile(ini);
  CString address;
  if (serverType == 1) address = platform::IniValue(settings, L"PinTest", L"LanServer");
  else if (serverType == 2) address = platform::IniValue(settings, L"PinTest", L"PublicServer");
  else {
    Box(L"FAIL, IP类型错误!");
    return 0;
  }
  // A missing address must stay empty: ",1433" alone has five characters and would pass the length
  // test in Connect_Server.
  pin.server = address.IsEmpty() ? CString() : address + L",1433";
  pin.database = L"IMEI";
  pin.user = platform::IniValue(settings, L"PinTest", L"User");
  pin.password = platform::IniValue(settings, L"PinTest", L"Password");
  int result = 0;
  if (!Connect_Server(pin, 2)) {
    Box(L"FAIL, 连接数据库服务器失败!");
  } else {
    std::wstring wide = platform::Utf8ToWide(imei ? imei : "");
    if (wide.size() > 127) wide.resize(127);
    tagSQL_RECORD_SET_S rec;
    if (FindImeiStd(pin, L"4G", CString(wide.c_str()), &rec) != 8) {
      Box(L"FAIL, 数据库中没有此IMEI记录!");
    } else {
      // Reserved_8 sits at 8 fixed columns + 8 - 1 = 15. Any `pass` other than 1 is recorded as a
      // failure.
      rec.items[15].value = pass == 1 ? L"PASS_PIN_TEST" : L"FAIL_PIN_TEST";  // Reserved_8
      if (!UpdateImeiStd(pin, L"4G", CString(wide.c_str()), &rec)) Box(L"FAIL, 上传数据库记录失败!");
      else result = 1;
    }
  }
  Disconnect_Server(pin, 2);
  return result;
}

}  // namespace merrowby
