// Merrowby: the station library (libMerrowby.so) that test and production programs load to look
// up and record work orders, IMEIs and test history in the production database.
//
// Fourteen exports with C++ names, as this platform's compiler gives them to these
// declarations; texts are wide (CString is the suite's MFC-like string, header-only).
#pragma once

#include "platform/cstring.h"

// The caller's reporting record: failure texts go to `callback` with `user`.
struct tagVesk_PROG_ARG {
  void* user;
  void (*callback)(const wchar_t* text, void* user);
};

// One named column value of a row.
struct tagSQL_ITEM_S {
  CString name;
  CString value;
};

// A row as named texts: items 0 to count-1 are in use, item 0 is the key column.
struct tagSQL_RECORD_SET_S {
  int tag = 0;
  int count = 0;
  tagSQL_ITEM_S items[45];
  CString keyName;
};

// Connection modes.
enum { MERROWBY_MODE_SENTRY = 1, MERROWBY_MODE_PLAIN = 2 };

void MERROWBY_INIT_FIRST();
void MERROWBY_FREE_ALL();
void MERROWBY_LOAD_ARG(int slot, tagVesk_PROG_ARG* arg);
void MERROWBY_LOAD_SERVER_PARAMS(int slot, const wchar_t* server, const wchar_t* database, const wchar_t* user,
                                 const wchar_t* password);
bool MERROWBY_CONN_SERVER(int slot, int mode);
void MERROWBY_DISCON_SERVER(int slot, int mode);
bool MERROWBY_FIND_MO_STD_CONN(int slot, int mode, const wchar_t* mo, tagSQL_RECORD_SET_S* out);
int MERROWBY_FIND_IMEI_STD_CONN(int slot, int mode, const wchar_t* suffix, const wchar_t* imei, tagSQL_RECORD_SET_S* out);
bool MERROWBY_UPDATE_IMEI_STD_CONN(int slot, int mode, const wchar_t* suffix, const wchar_t* imei, tagSQL_RECORD_SET_S* rec);
bool MERROWBY_UPLOAD_HISTORY_STD_CONN(int slot, int mode, const wchar_t* imei, bool pass, const wchar_t* station,
                                      const wchar_t* info1, const wchar_t* info2, const wchar_t* info3);
bool MERROWBY_UPDATE_HISTORY_STD_CONN(int slot, int mode, const wchar_t* imei, const wchar_t* sn, bool pass,
                                      const wchar_t* station, const wchar_t* info1, const wchar_t* info2,
                                      const wchar_t* info3);
int MERROWBY_UPDATE_PIN_TEST(int serverType, char* imei, int pass);
int MERROWBY_GET_STATUS_IDX(const wchar_t* name);
void MERROWBY_GET_STATUS_NAME(int index, CString* name);
