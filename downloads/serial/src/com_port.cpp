/*
 * Joins a record of settings, callbacks and ring buffers to a threaded port core. Open binds the
 * core to the current record and starts it; the core then reports back through the listener
 * methods, which pass received data, sent data and line events on to whichever callbacks are set.
 * Modem line states are remembered between events so that the owner window hears only of changes.
 * The record has to be filled in before Open, and must not be cleared while the port is open.
 */
#include "serial/com_port.h"

#include <cstring>

#include "platform/services.h"

namespace {

const ThreadedPortPolicy kPolicy = {
    "CComPort",
    256,      // reads of at most 256 bytes, sized to the ring's room
    false,
    500,      // the writer's pieces
    false,    // a refused append is dropped silently (the reads are sized so that none is)
    nullptr,  // writer failures go to the debug log only
    nullptr,
};

}  // namespace

void ComPortInfo::Clear() {
  nPort = nBaud = nFlowType = nDataBits = nStopBits = nParity = bDTR = bRTS = 0;
  pfnText = nullptr;
  pfnReceive = nullptr;
  pfnSend = nullptr;
  pfnModem = nullptr;
  pfnError = nullptr;
  pUser = nullptr;
  hComm = nullptr;
  bReadPending = 0;
  // The two rings are wiped under their own mutexes, while the fields above are plain assignments,
  // so the port has to be closed before this runs.
  for (ComBuffer* b : {&recvBuffer, &sendBuffer}) {
    std::lock_guard<std::mutex> lock(b->mutex);
    std::memset(b->data, 0, sizeof b->data);
    b->size = 0;
    b->length = 0;
  }
}

CComPort::CComPort() : m_pInfo(&m_info), core_(kPolicy, *this, m_info) {}

CComPort::~CComPort() {
  // The core holds a reference to this object as its listener, so it is stopped before the members
  // go away.
  if (IsOpen()) Close();
}

void CComPort::Text(LPCWSTR text) {
  if (m_pInfo->pfnText) m_pInfo->pfnText(m_pInfo, text);
}

// --- rings ------------------------------------------------------------------------------------

bool CComPort::Buffer_Init(ComBuffer& b) { return ComRing::Init(b); }
int CComPort::Buffer_FreeSpace(ComBuffer& b) { return ComRing::FreeSpace(b); }
int CComPort::Buffer_Put(ComBuffer& b, const BYTE* bytes, int n) { return ComRing::Put(b, bytes, n); }
int CComPort::Buffer_Get(ComBuffer& b, BYTE* out, int n) { return ComRing::Get(b, out, n); }

// --- open and close ---------------------------------------------------------------------------

bool CComPort::ConfigureDcb(platform::SerialHandle& handle, int baud, int flowType) {
  const ComPortInfo* p = m_pInfo;
  PortLineCodes codes;
  codes.baud = static_cast<uint32_t>(baud);
  // Just the low byte of the record's value counts as the number of data bits.
  codes.dataBits = p->nDataBits & 0xFF;
  codes.parity = p->nParity;
  codes.stopBits = p->nStopBits;
  codes.flowType = flowType;
  codes.dtr = p->bDTR;
  codes.rts = p->bRTS;
  platform::LineSettings s;
  // The device is touched only if the codes translate into valid settings; a bad code fails here
  // and leaves the handle as it was.
  return LineSettingsFromCodes(codes, s) && handle.Configure(s);
}

bool CComPort::Configure(platform::SerialHandle& handle) {
  return ConfigureDcb(handle, m_pInfo->nBaud, m_pInfo->nFlowType);
}

int CComPort::Open() {
  ComPortInfo* p = m_pInfo;
  // Opening an open port succeeds without applying changed settings; those need a Close first.
  if (p->hComm.load()) return 1;
  // m_pInfo can be pointed at another record between sessions, so the core is bound again before
  // each start.
  core_.Bind(*p);
  const ThreadedPortCore::OpenResult r = core_.Open(p->nPort);
  CString text;
  switch (r.step) {
    case ThreadedPortCore::OpenStep::Opened: return 1;
    case ThreadedPortCore::OpenStep::DeviceFailed:
      text.Format(L"Open \\\\.\\COM%d Failed, Error:%08x", p->nPort, r.error);
      break;
    case ThreadedPortCore::OpenStep::ConfigFailed: text = L"Set COM DCB Failed"; break;
    case ThreadedPortCore::OpenStep::EventFailed: text.Format(L"CreateEvent %s failed", r.eventName); break;
    case ThreadedPortCore::OpenStep::ReadThreadFailed: text = L"CreateEvent hReadThread failed"; break;
    case ThreadedPortCore::OpenStep::WriteThreadFailed: text = L"CreateEvent hWriteThread failed"; break;
  }
  // The failure is kept in the core's error store as well as sent to the text callback, so it can
  // still be read when no callback is set.
  core_.error().Set(text, static_cast<DWORD>(r.error));
  Text(text);
  return 0;
}

int CComPort::Close() {
  core_.Close();
  return 1;
}

int CComPort::Read(BYTE* out, int maxCount) { return core_.Read(out, maxCount); }

int CComPort::Write(const BYTE* bytes, int count) { return core_.Write(bytes, count); }

void CComPort::RequestBreak() { core_.RequestBreak(); }

// --- line events ------------------------------------------------------------------------------

void CComPort::ReportModemStatus(DWORD mask) {
  // The line states are updated first, then the texts go out, and the modem callback comes last,
  // so it sees states that are already current.
  ComPortInfo* p = m_pInfo;
  const DWORD status = core_.ModemStatus();
  bool changed = false;
  auto track = [&](DWORD ev, DWORD bit, int32_t& state) {
    // A line whose event is not in the mask keeps its last known state. With EV_CTS in the mask,
    // MS_CTS_ON set and a stored state of 0, v becomes 1, changed turns true and 1 is stored.
    if (!(mask & ev)) return;
    int32_t v = (status & bit) ? 1 : 0;
    if (v != state) changed = true;
    state = v;
  };
  track(EV_CTS, MS_CTS_ON, m_nCtsState);
  track(EV_RLSD, MS_RLSD_ON, m_nDcdState);
  track(EV_RING, MS_RING_ON, m_nRingState);
  ForEachLineEventText(mask, status, [this](LPCWSTR text) { Text(text); }, [&] {
    if (changed && m_hOwnerWnd) {
      CStringA text;
      text.Format(" DCD:%d  CTS:%d  RI:%d", m_nDcdState, m_nCtsState, m_nRingState);
      // SendMessage returns only after the window has handled the message, which is what lets a
      // pointer into this local string be passed. The window must copy the text if it wants to
      // keep it.
      SendMessage(m_hOwnerWnd, WM_COMPORT_MODEM_STATUS, reinterpret_cast<WPARAM>(text.GetString()), 0);
    }
  });
  if (p->pfnModem) p->pfnModem(p, mask, status);
}

void CComPort::ReportCommErrors() {
  ComPortInfo* p = m_pInfo;
  const DWORD errors = core_.TakeLineErrors();
  ForEachCommErrorName(errors, [this](const wchar_t* name) { Text(name); });
  // The callback runs even when errors is 0, so it has to test the bits itself.
  if (p->pfnError) p->pfnError(p, errors);
}

// --- the core's listener ----------------------------------------------------------------------

bool CComPort::WatchLines() {
  const ComPortInfo* p = m_pInfo;
  // One interested party is enough: a text, modem or error callback, or an owner window.
  return p->pfnText || p->pfnModem || p->pfnError || m_hOwnerWnd;
}

// A mask of 0 updates no stored state, but still hands the modem callback the status the lines
// have at the start.
void CComPort::ReaderStarted() { ReportModemStatus(0); }

void CComPort::Received() {
  ComPortInfo* p = m_pInfo;
  // Data goes to its callback before the line event, so a modem or error callback runs after the
  // receiver has had its chance to empty the ring.
  if (p->pfnReceive) p->pfnReceive(p);
  if (p->pfnModem || p->pfnError) {  // the received-character line event
    ReportModemStatus(EV_RXCHAR);
    ReportCommErrors();
  }
}

void CComPort::Sent(int count, const BYTE* bytes) {
  if (m_pInfo->pfnSend) m_pInfo->pfnSend(m_pInfo, count, bytes);
}

void CComPort::LineEvents(DWORD mask) {
  ReportModemStatus(mask);
  ReportCommErrors();
}
