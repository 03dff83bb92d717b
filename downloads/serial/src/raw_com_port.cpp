/*
 * Drives one serial port whose reads return at once with what is queued. Open builds the line
 * settings from the members and must succeed before data can flow. Write and Read turn a negative
 * handle result into text in m_strLastError.
 */
#include "serial/raw_com_port.h"

#include "serial/port_open.h"

CRawComPort::CRawComPort() = default;

CRawComPort::~CRawComPort() { Close(); }

bool CRawComPort::Open() {
  if (m_bOpen) return true;
  m_strLastError.Clear();
  platform::LineSettings s = EightBitLine(m_nBaud, platform::LineSettings::Parity::None, false, false);
  // Here 1 selects CTS and 2 selects XON/XOFF. LineSettingsFromCodes gives these two numbers the
  // opposite roles, so a flow code cannot be passed between the two classes unchanged.
  if (m_nFlowType == 1) {
    s.ctsOnly = true;
    s.rts = true;
  } else if (m_nFlowType == 2) {
    s.xonXoff = true;
    s.xonChar = m_cXonChar;
    s.xoffChar = m_cXoffChar;
  }
  // The 4096-byte queues and the event mask have no Linux counterpart; reads return at once
  // with what is queued, a write may take 1 ms per byte plus one second.
  m_bOpen = OpenConfiguredPort(m_handle, m_nPort, s, m_strLastError, L"FAIL, Open com port %d failed!",
                               L"FAIL, Set comm state fail!") == PortOpenStep::Opened;
  return m_bOpen;
}

void CRawComPort::Close() {
  if (IsOpen()) m_handle.Close();
  m_bOpen = false;
}

bool CRawComPort::Write(const BYTE* bytes, DWORD count) {
  long w = m_handle.WriteAll(bytes, count, static_cast<long>(count) + 1000);
  if (w < 0) {
    m_strLastError.FromCode(L"FATL, WriteFile Error = %d", m_handle.lastError());
    return false;
  }
  return true;
}

bool CRawComPort::Read(BYTE* buffer, DWORD count, DWORD& got) {
  long k = m_handle.ReadNow(buffer, count);
  if (k < 0) {
    got = 0;
    m_strLastError.FromCode(L"FAIL, ReadFile Error = %d", m_handle.lastError());
    return false;
  }
  got = static_cast<DWORD>(k);
  return true;
}

unsigned CRawComPort::GetRxCount() {
  if (!m_handle.IsOpen()) return 0;
  int n = m_handle.RxQueued();
  // Pending line errors also give 0, so a zero count does not prove that the queue is empty.
  if (n < 0 || m_handle.TakeLineErrors() != 0) return 0;
  return static_cast<unsigned>(n);
}

void CRawComPort::PurgeRx() { m_handle.FlushRx(); }
