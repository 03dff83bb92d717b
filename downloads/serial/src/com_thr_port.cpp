/*
 * Offers the threaded port core through an object that is its own record: settings, callbacks and
 * rings are members, and the callbacks receive the object itself. The constructor hands the core
 * this object twice, once as listener and once as record, so no binding step is needed before
 * Open. Data calls go straight to the core, while the listener methods turn its reports into
 * callbacks. Open reports failure through its result and the stored error text, not through the
 * text callback.
 */
#include "serial/com_thr_port.h"

namespace {

// These values set how the shared core behaves for this class: read and write piece sizes, how a
// refused append is shown, and the texts for the two kinds of writer failure.
const ThreadedPortPolicy kPolicy = {
    "CComThrPort",
    512,   // reads of what the driver holds, at most 512 bytes
    true,
    1100,  // the writer's pieces
    true,  // a refused append shows its box (the reads are sized so that none is refused)
    L"FAIL, WriteFile else error",
    L"FAIL, WriteFile result_count != count",
};

}  // namespace

CComThrPort::CComThrPort() : core_(kPolicy, *this, *this) {
  recvBuffer.id = 2;
  sendBuffer.id = 1;
}

CComThrPort::~CComThrPort() {
  // The core refers to this object both as listener and as record, so it has to stop while the
  // members still exist.
  if (IsOpen()) Close();
}

CString CComThrPort::GetLastErrorText() const { return core_.error().Text(); }

void CComThrPort::Text(LPCWSTR text) {
  if (pfnText) pfnText(this, text);
}

// --- rings ------------------------------------------------------------------------------------

bool CComThrPort::Buffer_Init(ThrComBuffer& b) { return ComRing::Init(b); }
bool CComThrPort::Buffer_Add(ThrComBuffer& b, const BYTE* bytes, int count) { return ComRing::Add(b, bytes, count); }
// Takes bytes out through the ring's Get, so the result is an int count, whereas Buffer_Add
// reports a plain yes or no.
int CComThrPort::Buffer_Take(ThrComBuffer& b, BYTE* out, int count) { return ComRing::Get(b, out, count); }
int CComThrPort::Buffer_FreeRoom(ThrComBuffer& b) { return ComRing::FreeSpace(b); }

int CComThrPort::GetRxCount() { return core_.RxCount(); }
void CComThrPort::DropRx(int count) { core_.DropRx(count); }
void CComThrPort::ClearRxBuffer() { core_.ClearRx(); }
bool CComThrPort::WaitRx(int count, int timeoutMs) { return core_.WaitRx(count, timeoutMs); }
int CComThrPort::Read(BYTE* out, int count) { return core_.Read(out, count); }
int CComThrPort::GetDriverRxCount() { return core_.DriverRxCount(); }
bool CComThrPort::WriteDirect(const BYTE* bytes, DWORD count) { return core_.WriteDirect(bytes, count); }

// --- open and close ---------------------------------------------------------------------------

bool CComThrPort::ConfigDcb() {
  // The handle comes from the core, so this can also be called on an open port to apply changed
  // settings. Without a handle it returns false and changes nothing.
  platform::SerialHandle* h = core_.handle();
  if (!h) return false;
  PortLineCodes codes;
  codes.baud = nBaud;
  codes.dataBits = nDataBits;
  codes.parity = nParity;
  codes.stopBits = nStopBits;
  codes.flowType = nFlowType;
  codes.dtr = bDTR;
  codes.rts = bRTS;
  platform::LineSettings s;
  return LineSettingsFromCodes(codes, s) && h->Configure(s);
}

// The argument is ignored because ConfigDcb fetches the handle itself. This relies on the core
// already exposing its handle when it asks for configuration; otherwise the result is false and
// Open fails.
bool CComThrPort::Configure(platform::SerialHandle&) { return ConfigDcb(); }

bool CComThrPort::Open() {
  // An open port counts as success, and changed fields are not applied here; ConfigDcb does that.
  if (hComm.load()) return true;
  const ThreadedPortCore::OpenResult r = core_.Open(nPort);
  PortError& error = core_.error();
  switch (r.step) {
    case ThreadedPortCore::OpenStep::Opened: return true;
    case ThreadedPortCore::OpenStep::DeviceFailed:
      // The device failure is the one case that stores the system error code with the text. The
      // other cases go through Format, which stores code 0.
      error.FormatCode(static_cast<DWORD>(r.error), L"FAIL, Open thr com %d failed, error:0x%X!", nPort, r.error);
      break;
    case ThreadedPortCore::OpenStep::ConfigFailed: error.Format(L"FAIL, Config com %d state failed!", nPort); break;
    case ThreadedPortCore::OpenStep::EventFailed:
      error.Format(L"FAIL, COM:%d, CreateEvent %s failed!", nPort, r.eventName);
      break;
    case ThreadedPortCore::OpenStep::ReadThreadFailed:
      error.Format(L"FAIL, COM:%d, CreateEvent hReadThread failed!", nPort);
      break;
    case ThreadedPortCore::OpenStep::WriteThreadFailed:
      error.Format(L"FAIL, COM:%d, CreateEvent hWriteThread failed!", nPort);
      break;
  }
  return false;
}

void CComThrPort::Close() { core_.Close(); }

// --- line events ------------------------------------------------------------------------------

void CComThrPort::ReportModemStatus(DWORD mask) {
  const DWORD status = core_.ModemStatus();
  // The second callable is empty because this class has no window to notify about changed lines.
  ForEachLineEventText(mask, status, [this](LPCWSTR text) { Text(text); }, [] {});
  if (pfnModem) pfnModem(this, mask, status);
}

void CComThrPort::ReportCommErrors() {
  const DWORD errors = core_.TakeLineErrors();
  ForEachCommErrorName(errors, [this](const wchar_t* name) { Text(name); });
  // Called for an error value of 0 too, so the callback must check the bits.
  if (pfnError) pfnError(this, errors);
}

// --- the core's listener ----------------------------------------------------------------------

void CComThrPort::Received() {
  // The callback gets no data, just the port; it fetches the bytes itself, for example with Read.
  if (pfnReceive) pfnReceive(this);
}

void CComThrPort::Sent(int count, const BYTE* bytes) {
  if (pfnSend) pfnSend(this, count, bytes);
}
