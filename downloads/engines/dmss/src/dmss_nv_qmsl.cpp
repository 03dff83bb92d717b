// CDmssDownloader: NV backup and restore through the QMSL library (.qcn files). The library is
// bound when it is first needed, by absolute path from the program folder.
#include <string>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/winformat.h"
#include "qmsl/qlib.h"

// Table of the library's entry points. decltype takes each signature from the library's header, so
// calls through the pointers are type-checked like direct ones. Qmsl_Bind fills it and publishes
// it in m_pApi, and the wrappers and steps below call the library through it.
struct CDmssDownloader::QmslApi {
  decltype(&QLIB_SetLibraryMode) SetLibraryMode;
  decltype(&QLIB_SetTargetType) SetTargetType;
  decltype(&QLIB_ConnectServer) ConnectServer;
  decltype(&QLIB_FlushRxBuffer) FlushRxBuffer;
  decltype(&QLIB_IsPhoneConnected) IsPhoneConnected;
  decltype(&QLIB_SetLogFlags) SetLogFlags;
  decltype(&QLIB_DisconnectServer) DisconnectServer;
  decltype(&QLIB_DisconnectAllServers) DisconnectAllServers;
  decltype(&QLIB_ConfigureTimeOut) ConfigureTimeOut;
  decltype(&QLIB_FTM_GET_COMMAND_CODE) FtmGetCommandCode;
  decltype(&QLIB_FTM_SET_COMMAND_CODE) FtmSetCommandCode;
  decltype(&QLIB_DIAG_CONTROL_F) DiagControlF;
  decltype(&QLIB_IsFTM_Mode) IsFtmMode;
  decltype(&QLIB_GetPhoneOperatingMode) GetPhoneOperatingMode;
  decltype(&QLIB_NV_ClearNVValues) ClearNvValues;
  decltype(&QLIB_NV_LoadNVDefinitionFile) LoadNvDefinitionFile;
  decltype(&QLIB_NV_LoadNVsFromMobile) LoadNvsFromMobile;
  decltype(&QLIB_NV_WriteNVsToQCN) WriteNvsToQcn;
  decltype(&QLIB_NV_LoadNVsFromQCN) LoadNvsFromQcn;
  decltype(&QLIB_NV_WriteNVsToMobile) WriteNvsToMobile;
};

namespace {

// A path handed to the library: the native form (the file-system boundary), as ANSI text in a
// 512-byte buffer; false when it does not fit.
bool Library_Path(CDownloadUtil& util, const CString& path, char (&ansi)[512]) {
  // The array reference in the signature makes the compiler reject a buffer of another size, so
  // the limit of 512 passed here matches the real buffer.
  CString native(CStringA(platform::NativePath(path).c_str()));
  int length = 0;
  return util.Wide_To_Ansi(native.GetString(), ansi, length, 512);
}

}  // namespace

// Loads the library and looks up the entry points once; later calls return at the first line while
// the table exists.
bool CDmssDownloader::Qmsl_Bind() {
  if (m_pApi != nullptr) return true;
  CString file = CString(platform::FormatW(L"%s\\QMSL_MSVC9R.dll", platform::ProgramFolder().GetString()));
  // The library may still be loaded from an attempt whose lookup failed, or after Qmsl_Release;
  // then just the lookup is repeated.
  if (!m_Qmsl.IsLoaded() && !m_Qmsl.Load(platform::NativePath(file)))
    return m_Run.Failf(L"FAIL, Load QMSL_MSVC9R.dll failed! %S", m_Qmsl.Error().c_str());
  auto api = new QmslApi{};
  bool all = true;
  // The pointer type for the cast comes from the member being filled. A missing symbol is noted in
  // `all`, and the check after the last lookup decides.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(m_Qmsl.Symbol(name));
    if (fn == nullptr) all = false;
  };
  bind(api->SetLibraryMode, "QLIB_SetLibraryMode");
  bind(api->SetTargetType, "QLIB_SetTargetType");
  bind(api->ConnectServer, "QLIB_ConnectServer");
  bind(api->FlushRxBuffer, "QLIB_FlushRxBuffer");
  bind(api->IsPhoneConnected, "QLIB_IsPhoneConnected");
  bind(api->SetLogFlags, "QLIB_SetLogFlags");
  bind(api->DisconnectServer, "QLIB_DisconnectServer");
  bind(api->DisconnectAllServers, "QLIB_DisconnectAllServers");
  bind(api->ConfigureTimeOut, "QLIB_ConfigureTimeOut");
  bind(api->FtmGetCommandCode, "QLIB_FTM_GET_COMMAND_CODE");
  bind(api->FtmSetCommandCode, "QLIB_FTM_SET_COMMAND_CODE");
  bind(api->DiagControlF, "QLIB_DIAG_CONTROL_F");
  bind(api->IsFtmMode, "QLIB_IsFTM_Mode");
  bind(api->GetPhoneOperatingMode, "QLIB_GetPhoneOperatingMode");
  bind(api->ClearNvValues, "QLIB_NV_ClearNVValues");
  bind(api->LoadNvDefinitionFile, "QLIB_NV_LoadNVDefinitionFile");
  bind(api->LoadNvsFromMobile, "QLIB_NV_LoadNVsFromMobile");
  bind(api->WriteNvsToQcn, "QLIB_NV_WriteNVsToQCN");
  bind(api->LoadNvsFromQcn, "QLIB_NV_LoadNVsFromQCN");
  bind(api->WriteNvsToMobile, "QLIB_NV_WriteNVsToMobile");
  if (!all) {
    // An incomplete table is discarded before it reaches m_pApi, so a non-null m_pApi means that
    // each pointer in it can be called.
    delete api;
    return m_Run.Failf(L"FAIL, Load QMSL_MSVC9R.dll failed! %S", m_Qmsl.Error().c_str());
  }
  m_pApi = api;
  return true;
}

// Drops the table but leaves the library loaded. EXIT_LIB has to run first, since it needs m_pApi
// to disconnect. The delete belongs in this file, where QmslApi is defined in full.
void CDmssDownloader::Qmsl_Release() {
  delete m_pApi;
  m_pApi = nullptr;
}

// ---- checking wrappers

bool CDmssDownloader::QLIB_IsPhoneConnected_Check() {
  // In this and the following wrappers the library's result 0 means failure and is turned into an
  // error text. They use m_pApi and m_hQmsl unchecked, so INIT_LIB must have connected before.
  unsigned char r = m_pApi->IsPhoneConnected(m_hQmsl);
  return r ? true : m_Run.Failf(L"FAIL, QLIB_IsPhoneConnected, Rtn = %d;", r);
}

bool CDmssDownloader::QLIB_ConfigureTimeOut_Check(unsigned long id, unsigned long value) {
  unsigned char r = m_pApi->ConfigureTimeOut(m_hQmsl, static_cast<uint32_t>(id), static_cast<uint32_t>(value));
  return r ? true : m_Run.Failf(L"FAIL, QLIB_ConfigureTimeOut, TimeOut_ID = %d, Rtn = %d!", static_cast<int>(id), r);
}

bool CDmssDownloader::QLIB_GetPhoneOperatingMode_Check(unsigned long* mode) {
  // The library writes through a pointer to 32 bits, while unsigned long has 64 bits on some
  // platforms. The copy in and back out keeps both sides correct.
  uint32_t m = static_cast<uint32_t>(*mode);
  unsigned char r = m_pApi->GetPhoneOperatingMode(m_hQmsl, &m);
  *mode = m;
  return r ? true : m_Run.Failf(L"FAIL, QLIB_GetPhoneOperatingMode, Rtn = %d!", r);
}

bool CDmssDownloader::QLIB_IsFTM_Mode_Check(unsigned char* mode) {
  unsigned char r = m_pApi->IsFtmMode(m_hQmsl, mode);
  // The message prints the mode even after a failed call, so the caller has to give it a value
  // beforehand.
  return r ? true : m_Run.Failf(L"FAIL, QLIB_IsFTM_Mode, Mode = %d, Rtn = %d!", *mode, r);
}

bool CDmssDownloader::QLIB_DIAG_CONTROL_F_Check(int mode) {
  unsigned char r = m_pApi->DiagControlF(m_hQmsl, mode);
  return r ? true : m_Run.Failf(L"FAIL, QLIB_DIAG_CONTROL_F, Mode = %d, Rtn = %d!", mode, r);
}

bool CDmssDownloader::QLIB_FTM_SET_COMMAND_CODE_Check(short code) {
  unsigned char r = m_pApi->FtmSetCommandCode(m_hQmsl, code);
  return r ? true : m_Run.Failf(L"FAIL, QLIB_FTM_SET_COMMAND_CODE, Rtn = %d!", r);
}

// ---- steps

bool CDmssDownloader::INIT_LIB(int comPort) {
  if (!Qmsl_Bind()) return false;
  m_pApi->SetLibraryMode(0);
  m_pApi->SetTargetType(0);
  m_hQmsl = m_pApi->ConnectServer(static_cast<unsigned int>(comPort));
  if (m_hQmsl == nullptr) return m_Run.Failf(L"FAIL, INIT_LIB_%d, ConnectServer is fail!", comPort);
  m_pApi->FlushRxBuffer(m_hQmsl);
  bool connected = false;
  // Up to five tries, ending at the first success. A failed try records its own error, which the
  // timeout message below replaces.
  for (int i = 0; i < 5 && !connected; ++i) connected = QLIB_IsPhoneConnected_Check();
  if (!connected) return m_Run.Failf(L"FAIL, INIT_LIB_%d, IS_PHONE_CONNECTED is timeout!", comPort);
  m_pApi->SetLogFlags(m_hQmsl, 0);
  return true;
}

void CDmssDownloader::EXIT_LIB() {
  // The handle shows whether there is a connection. It is cleared after disconnecting, so a second
  // call, or one after a failed connect, does nothing. Enter_Online_Mode needs the handle too and
  // must therefore run before this method.
  if (m_hQmsl != nullptr && m_pApi != nullptr) {
    m_pApi->DisconnectServer(m_hQmsl);
    m_hQmsl = nullptr;
    m_pApi->DisconnectAllServers();
  }
}

// Switches the module to FTM mode and confirms it by reading the mode back. A failed library call
// ends the attempt at once; a module that still reports another mode is asked again, up to five
// times.
bool CDmssDownloader::Enter_FTM_Mode() {
  if (m_hQmsl == nullptr) return false;
  short code = 0;
  unsigned char r = m_pApi->FtmGetCommandCode(m_hQmsl, &code);
  if (r == 0) return m_Run.Failf(L"FAIL, QLIB_FTM_GET_COMMAND_CODE, Rtn = %d!", r);
  if (code != 75) return m_Run.Failf(L"ERROR, QLIB_FTM_GET_COMMAND_CODE, Command code = %d!", code);
  unsigned long mode = 0;
  QLIB_GetPhoneOperatingMode_Check(&mode);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (m_Run.Stopped()) return false;
    if (!QLIB_FTM_SET_COMMAND_CODE_Check(75) || !QLIB_DIAG_CONTROL_F_Check(3)) return false;
    m_Run.Pause(400);  // the module's time to change its operating mode
    // Preset to a value other than the 1 tested below, so a flag that the library left untouched
    // is not taken for success.
    unsigned char flag = 2;
    if (!QLIB_IsFTM_Mode_Check(&flag)) return false;
    if (flag == 1) return true;
  }
  return false;
}

bool CDmssDownloader::Enter_Online_Mode() {
  // Without a connection there is nothing to switch back.
  if (m_hQmsl == nullptr) return false;
  // Unlike Enter_FTM_Mode, this loop does not ask whether the run was stopped, so a stopped run
  // can still bring the module back to its online mode.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (!QLIB_FTM_SET_COMMAND_CODE_Check(75)) return false;
    m_Run.Pause(100);
    if (!QLIB_DIAG_CONTROL_F_Check(4)) return false;
    m_Run.Pause(400);  // the module's time to change its operating mode
    // 999 differs from the 5 tested below, so the preset cannot pass for the expected mode.
    unsigned long mode = 999;
    if (!QLIB_GetPhoneOperatingMode_Check(&mode)) return false;
    if (mode == 5) return true;
  }
  return false;
}

bool CDmssDownloader::Load_Nv_Definition_File(const CString& path) {
  Send_Status_Text(L"Clear nv values ......");
  // Clearing comes before loading, so that values left from earlier work with the library do not
  // mix with those of this run.
  unsigned char r = m_pApi->ClearNvValues(m_hQmsl);
  if (r == 0) {
    m_Run.Failf(L"FAIL, QLIB_NV_ClearNVValues, Rtn = %d;", r);
    Send_Status_Text(m_strLastError);
    return false;
  }
  Send_Status_Text(L"Load nv definition file ......");
  char ansi[512];
  if (!Library_Path(m_Util, path, ansi)) {
    m_Run.Fail(L"FAIL, QLIB_NV_LoadNVDefinitionFile, the path is too long;");
    Send_Status_Text(m_strLastError);
    return false;
  }
  uint32_t code = 0;
  // Up to three tries. Success needs both a nonzero return value and a result code of 0; the code
  // is reset each time so that an earlier error does not spoil a good try. The message after the
  // loop describes the last one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    unsigned short value = 0;
    code = 0;
    r = m_pApi->LoadNvDefinitionFile(m_hQmsl, ansi, &value, &code);
    if (r != 0 && code == 0) return true;
  }
  m_Run.Failf(L"FAIL, QLIB_NV_LoadNVDefinitionFile, Rtn = %d, ResultCode = %d;", r, static_cast<int>(code));
  Send_Status_Text(m_strLastError);
  return false;
}

// The data passes from the module into the library's memory and from there into the file. FTM mode
// and the definition file must both be in place before the values are read.
bool CDmssDownloader::Backup_Qcn_By_Qmsl(DmssFileSlot slot) {
  Send_Status_Text(L"Waiting......");
  bool connected = false;
  // Leaves the module as it was found: it is switched back to online mode if the connection was
  // made, and the library is disconnected in either case, because INIT_LIB can fail with the
  // handle already open.
  auto fail = [&]() {
    if (connected) Enter_Online_Mode();
    EXIT_LIB();
    Send_Status_Text(m_strLastError);
    return false;
  };
  if (!INIT_LIB(m_nComPort)) return fail();
  connected = true;
  if (!Enter_FTM_Mode()) return fail();
  if (!Load_Nv_Definition_File(m_strNvDefinitionPath)) return fail();
  Send_Status_Text(L"Read nv data from module");
  unsigned short value = 0;
  uint32_t code = 0;
  unsigned char r = m_pApi->LoadNvsFromMobile(m_hQmsl, &value, &code);
  // The library reports errors in two ways, by a return value of 0 and by a nonzero result code;
  // either one ends the backup.
  if (r == 0 || code != 0) {
    m_Run.Failf(L"FAIL, QLIB_NV_LoadNVsFromMobile, Rtn = %d, ResultCode = %d;", r, static_cast<int>(code));
    return fail();
  }
  char ansi[512];
  if (!Library_Path(m_Util, slot.path, ansi)) {
    m_Run.Fail(L"FAIL, QLIB_NV_WriteNVsToQCN, the path is too long;");
    return fail();
  }
  Send_Status_Text(L"Write nv data to qcn file");
  code = 0;
  r = m_pApi->WriteNvsToQcn(m_hQmsl, ansi, &code);
  if (r == 0 || code != 0) {
    m_Run.Failf(L"FAIL, QLIB_NV_WriteNVsToQCN, Rtn = %d, ResultCode = %d;", r, static_cast<int>(code));
    return fail();
  }
  // The file is already written at this point, but the backup counts as successful only when the
  // module is back in online mode.
  if (!Enter_Online_Mode()) return fail();
  EXIT_LIB();
  Send_Status_Text(CString(platform::FormatW(L"Save nv data as %s successfully. %s", slot.name.GetString(), slot.path.GetString())));
  return true;
}

// Loads one file into the library's memory and writes it on to the module. The caller must have
// connected, entered FTM mode and loaded the definitions, and it also does the cleaning up after a
// failure.
bool CDmssDownloader::Restore_Qcn_File_By_Qmsl(DmssFileSlot slot) {
  Send_Status_Text(CString(platform::FormatW(L"Load nv data from %s", slot.name.GetString())));
  char ansi[512];
  if (!Library_Path(m_Util, slot.path, ansi)) {
    m_Run.Fail(L"FAIL, QLIB_NV_LoadNVsFromQCN, the path is too long;");
    Send_Status_Text(m_strLastError);
    return false;
  }
  unsigned short value = 0;
  uint32_t code = 0;
  unsigned char r = m_pApi->LoadNvsFromQcn(m_hQmsl, ansi, &value, &code);
  if (r == 0 || code != 0) {
    m_Run.Failf(L"FAIL, QLIB_NV_LoadNVsFromQCN, Rtn = %d, ResultCode = %d;", r, static_cast<int>(code));
    Send_Status_Text(m_strLastError);
    return false;
  }
  Send_Status_Text(CString(platform::FormatW(L"Write %s nv data to module", slot.name.GetString())));
  // Reset so that the check below judges the write alone and not the load before it.
  code = 0;
  r = m_pApi->WriteNvsToMobile(m_hQmsl, &code);
  if (r == 0 || code != 0) {
    m_Run.Failf(L"FAIL, QLIB_NV_WriteNVsToMobile, Rtn = %d, ResultCode = %d;", r, static_cast<int>(code));
    Send_Status_Text(m_strLastError);
    return false;
  }
  return true;
}

bool CDmssDownloader::Restore_Qcn_By_Qmsl(DmssFileSlot qcnB, DmssFileSlot qcnA) {
  auto fail = [&]() {
    // The error is shown first, because the switch back to online mode may fail as well and record
    // a message of its own. Without a handle both calls that follow do nothing.
    Send_Status_Text(m_strLastError);
    Enter_Online_Mode();
    EXIT_LIB();
    return false;
  };
  // The order is fixed, and the first failure skips the remaining steps: connect, enter FTM mode,
  // then load the definitions.
  if (!INIT_LIB(m_nComPort) || !Enter_FTM_Mode() || !Load_Nv_Definition_File(m_strNvDefinitionPath)) return fail();
  // Each flag enables its own file, with qcnB written before qcnA over the same connection. If
  // qcnB fails, qcnA is not attempted.
  if (m_bRestore && !Restore_Qcn_File_By_Qmsl(qcnB)) return fail();
  if (m_bQcnARestore && !Restore_Qcn_File_By_Qmsl(qcnA)) return fail();
  if (!Enter_Online_Mode()) return fail();
  EXIT_LIB();
  Send_Status_Text(L"Restore nv data to module successfully");
  return true;
}
