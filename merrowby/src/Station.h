// The library's four connection slots and the operations behind its exports.
#pragma once

#include "TableNames.h"

namespace merrowby {

struct SlotContext {
  tagVesk_PROG_ARG* caller = nullptr;
  CString lastError;
  TableNames db;
  CString server;
  CString database;
  CString user;
  CString password;
  CString stationUser;
  bool reporting = false;
  // The mode of the open connection (0 when none): a disconnect gives back only what its own
  // mode took.
  int connectedMode = 0;

  void Report(const CString& text) const;
};

// Slot 1 to 4, or null for any other number.
SlotContext* Slot(int slot);

void InitFirst();
void FreeAll();
bool Connect_Server(SlotContext& s, int mode);
void Disconnect_Server(SlotContext& s, int mode);
bool ConnectWithRetry(SlotContext& s);
bool AcquireSentry(SlotContext& s);
void ReleaseSentry(SlotContext& s);

// Field lists.
void PrepareSentry(tagSQL_RECORD_SET_S& rs);
void PrepareMoStd(tagSQL_RECORD_SET_S& rs);
void PrepareImeiStd(tagSQL_RECORD_SET_S& rs);
void PrepareHistoryStd(tagSQL_RECORD_SET_S& rs);

bool FindMoStd(SlotContext& s, int mode, const CString& mo, tagSQL_RECORD_SET_S* out);
int FindImeiStd(SlotContext& s, const CString& suffix, const CString& imei, tagSQL_RECORD_SET_S* out);
bool UpdateImeiStd(SlotContext& s, const CString& suffix, const CString& imei, tagSQL_RECORD_SET_S* rec);
bool UploadHistory(SlotContext& s, const CString& imei, bool pass, const CString& station, const CString& info1,
                   const CString& info2, const CString& info3);
bool UpdateHistory(SlotContext& s, const CString& imei, const CString& sn, bool pass, const CString& station,
                   const CString& info1, const CString& info2, const CString& info3);
CString Get_Update_Time(SlotContext& s);
bool Load_Sql_Str_HISTORY_STD(SlotContext& s, tagSQL_RECORD_SET_S& rs, bool pass, const CString& station,
                              const CString& info1, const CString& time, const CString& info2, const CString& info3);

int StatusIndex(const wchar_t* name);
void StatusName(int index, CString* name);
int UpdatePinTest(int serverType, const char* imei, int pass);

}  // namespace merrowby
