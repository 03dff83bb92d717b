// The fourteen exports: each finds its slot and runs the slot's operation in its frame.
#include "Station.h"

using merrowby::SlotContext;

// Names keep their C++ mangling, since nothing here is extern "C". A changed parameter type
// therefore changes the symbol a dlsym caller has to look up: (int, char*, int) ends
// MERROWBY_UPDATE_PIN_TEST's name in "iPci".
#define MERROWBY_EXPORT __attribute__((visibility("default")))

namespace {

// Null becomes an empty string, so callers may pass null for any text that goes through here.
CString T(const wchar_t* text) { return CString(text ? text : L""); }

}  // namespace

MERROWBY_EXPORT void MERROWBY_INIT_FIRST() { merrowby::InitFirst(); }

MERROWBY_EXPORT void MERROWBY_FREE_ALL() { merrowby::FreeAll(); }

// The slot is given the caller's pointer, so the struct has to outlive the slot's use of it. An
// unknown slot is ignored without a word.
MERROWBY_EXPORT void MERROWBY_LOAD_ARG(int slot, tagVesk_PROG_ARG* arg) {
  if (SlotContext* s = merrowby::Slot(slot)) {
    s->caller = arg;
    s->reporting = true;
  }
}

// Connects nothing: the four texts only wait in the slot for a later Connect_Server.
MERROWBY_EXPORT void MERROWBY_LOAD_SERVER_PARAMS(int slot, const wchar_t* server, const wchar_t* database,
                                                 const wchar_t* user, const wchar_t* password) {
  if (SlotContext* s = merrowby::Slot(slot)) {
    s->server = T(server);
    s->database = T(database);
    s->user = T(user);
    s->password = T(password);
  }
}

// A successful connect stays open for the caller, who ends it with MERROWBY_DISCON_SERVER in the
// same mode; in Sentry mode the station lock is held until then.
MERROWBY_EXPORT bool MERROWBY_CONN_SERVER(int slot, int mode) {
  SlotContext* s = merrowby::Slot(slot);
  return s && merrowby::Connect_Server(*s, mode);
}

MERROWBY_EXPORT void MERROWBY_DISCON_SERVER(int slot, int mode) {
  if (SlotContext* s = merrowby::Slot(slot)) {
    // The recordset goes first, while the connection it was opened on still exists.
    s->db.Close_Recordset();
    merrowby::Disconnect_Server(*s, mode);
  }
}

MERROWBY_EXPORT bool MERROWBY_FIND_MO_STD_CONN(int slot, int mode, const wchar_t* mo, tagSQL_RECORD_SET_S* out) {
  SlotContext* s = merrowby::Slot(slot);
  return s && out && merrowby::FindMoStd(*s, mode, T(mo), out);
}

MERROWBY_EXPORT int MERROWBY_FIND_IMEI_STD_CONN(int slot, int mode, const wchar_t* suffix, const wchar_t* imei,
                                                tagSQL_RECORD_SET_S* out) {
  SlotContext* s = merrowby::Slot(slot);
  // Refused before anything is connected; a failed connect gives the same -1.
  if (!s || !out) return -1;
  int result = -1;
  if (merrowby::Connect_Server(*s, mode)) result = merrowby::FindImeiStd(*s, T(suffix), T(imei), out);
  // Runs after a failed connect too, so Disconnect_Server has to cope with a slot that never got
  // its connection or its lock.
  merrowby::Disconnect_Server(*s, mode);
  return result;
}

MERROWBY_EXPORT bool MERROWBY_UPDATE_IMEI_STD_CONN(int slot, int mode, const wchar_t* suffix, const wchar_t* imei,
                                                   tagSQL_RECORD_SET_S* rec) {
  SlotContext* s = merrowby::Slot(slot);
  if (!s || !rec) return false;
  // The row found by `imei` is written with the record's own IMEI: a record of another device
  // would move that row to another key. Such a record is refused.
  if (rec->count < 1 || rec->items[0].value != T(imei)) {
    CString text;
    // An empty record prints as IMEI() because items[0] is read only when count is at least 1. The
    // T(imei) temporary lives until the whole Format call ends, which keeps its GetString pointer
    // valid.
    text.Format(L"ERROR, UPDATE_SQL_IMEI_STD, 记录的IMEI(%s)与要刷新的IMEI(%s)不一致!",
                rec->count < 1 ? L"" : rec->items[0].value.GetString(), T(imei).GetString());
    // This path returns before connecting, so there is no lock or connection to give back.
    s->lastError = text;
    s->Report(text);
    return false;
  }
  // The && keeps the update from running without a connection.
  bool ok = merrowby::Connect_Server(*s, mode) && merrowby::UpdateImeiStd(*s, T(suffix), T(imei), rec);
  merrowby::Disconnect_Server(*s, mode);
  return ok;
}

MERROWBY_EXPORT bool MERROWBY_UPLOAD_HISTORY_STD_CONN(int slot, int mode, const wchar_t* imei, bool pass,
                                                      const wchar_t* station, const wchar_t* info1,
                                                      const wchar_t* info2, const wchar_t* info3) {
  SlotContext* s = merrowby::Slot(slot);
  if (!s) return false;
  bool ok = merrowby::Connect_Server(*s, mode) &&
            merrowby::UploadHistory(*s, T(imei), pass, T(station), T(info1), T(info2), T(info3));
  merrowby::Disconnect_Server(*s, mode);
  return ok;
}

MERROWBY_EXPORT bool MERROWBY_UPDATE_HISTORY_STD_CONN(int slot, int mode, const wchar_t* imei, const wchar_t* sn,
                                                      bool pass, const wchar_t* station, const wchar_t* info1,
                                                      const wchar_t* info2, const wchar_t* info3) {
  SlotContext* s = merrowby::Slot(slot);
  if (!s) return false;
  bool ok = merrowby::Connect_Server(*s, mode) &&
            merrowby::UpdateHistory(*s, T(imei), T(sn), pass, T(station), T(info1), T(info2), T(info3));
  merrowby::Disconnect_Server(*s, mode);
  return ok;
}

// Takes no slot: serverType picks the server, and a caller's own slot settings play no part.
MERROWBY_EXPORT int MERROWBY_UPDATE_PIN_TEST(int serverType, char* imei, int pass) {
  return merrowby::UpdatePinTest(serverType, imei, pass);
}

MERROWBY_EXPORT int MERROWBY_GET_STATUS_IDX(const wchar_t* name) { return merrowby::StatusIndex(name); }

MERROWBY_EXPORT void MERROWBY_GET_STATUS_NAME(int index, CString* name) { merrowby::StatusName(index, name); }
