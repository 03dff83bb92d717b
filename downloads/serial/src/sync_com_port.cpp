/*
 * Talks to a serial device on the caller's own thread, for command and reply exchanges. Replies
 * are taken in two ways: ReadText and ReadBytes go straight to the handle, while Read_Byte_Sync
 * gathers input in m_RxBuff, where Query_Tgt_CHAR searches and ReadRxBuffer and GetRxText look.
 * Open allocates that buffer and Close frees it. Failures of the device leave their text in
 * m_strError.
 */
#include "serial/sync_com_port.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/port_open.h"

namespace {

constexpr DWORD kAccumulatorSize = 6144;

uint64_t whole_seconds() { return platform::NowMs() / 1000; }

}  // namespace

CSyncComPort::CSyncComPort() { m_util.PKT_BUFF_INIT(m_RxBuff); }

CSyncComPort::~CSyncComPort() { Close(); }

bool CSyncComPort::Open(int readTimeoutMs) {
  // Parity checking off, the parity setting kept.
  const platform::LineSettings s = EightBitLine(m_nBaud, platform::LineSettings::Parity::Keep, true, true);
  const PortOpenStep step = OpenConfiguredPort(m_handle, m_nPort, s, m_strError, L"FAIL, Open com port %d failed!",
                                               L"FAIL, Could not set comm state!");
  if (step == PortOpenStep::ConfigFailed) Close();
  if (step != PortOpenStep::Opened) return false;
  m_nReadTimeout = readTimeoutMs;
  m_util.PKT_BUFF_CALLOC(m_RxBuff, kAccumulatorSize);
  m_bOpen = 1;
  return true;
}

void CSyncComPort::Close() {
  // Either sign of an open port is enough, so the buffer is freed even if the handle is already
  // closed. A second Close does nothing.
  if (m_handle.IsOpen() || m_bOpen) {
    m_handle.Close();
    m_util.PKT_BUFF_FREE(m_RxBuff);
    m_bOpen = 0;
  }
}

bool CSyncComPort::WriteAT(const CString& command) {
  CString line;
  line.Format(L"%s\r", command.GetString());
  // Four bytes per wide character leave room for multi-byte results. "AT" is three characters with
  // its CR, which gives 3 * 4 + 8 = 20 bytes.
  std::vector<char> ansi(static_cast<size_t>(line.GetLength()) * 4 + 8);
  int length = 0;
  if (!m_util.Wide_To_Ansi(line.GetString(), ansi.data(), length, static_cast<int>(ansi.size()))) {
    m_strError.FromCode(L"WriteFile Error = %d", 87);  // not representable: an invalid parameter
    return false;
  }
  const size_t n = std::strlen(ansi.data());
  if (m_handle.WriteAll(ansi.data(), n, -1) < 0) {
    m_strError.FromCode(L"WriteFile Error = %d", m_handle.lastError());
    return false;
  }
  return true;
}

// Takes a reply as complete once two looks 50 ms apart find the same nonzero count. Counts of 0,
// 4, 9, 9 lead to a read of 9 bytes at the fourth look. The caller's buffer needs room for
// maxBytes + 1 wide characters.
bool CSyncComPort::ReadText(wchar_t* buffer, int& length, int maxBytes) {
  const uint64_t start = whole_seconds();
  DWORD previous = 0;
  for (;;) {
    // Whole seconds make this limit coarse: a start at 10.9 s counts as 10, so the wait ends at
    // 12.0 s, after 1.1 s.
    if (whole_seconds() - start >= 2) return false;
    DWORD n = GetRxCount();
    if (n > 0 && n == previous) {
      const DWORD want = std::min<DWORD>(n, static_cast<DWORD>(maxBytes));
      std::vector<char> work(want + 8, 0);
      DWORD got = 0;
      if (!ReadBytes(reinterpret_cast<BYTE*>(work.data()), want, got) || got == 0) return false;
      work[got] = 0;
      m_util.Ansi_To_Wide(work.data(), buffer, length, maxBytes + 1);
      return true;
    }
    if (n > 0) previous = n;
    platform::SleepMs(50);
  }
}

bool CSyncComPort::QueryAT(const CString& command, wchar_t* buffer, int& length, int maxBytes) {
  if (!WriteAT(command)) return false;
  return ReadText(buffer, length, maxBytes);
}

bool CSyncComPort::WriteBytes(const BYTE* bytes, DWORD count) {
  if (m_handle.WriteAll(bytes, count, -1) < 0) {
    m_strError.FromCode(L"FATL, WriteFile Error = %d", m_handle.lastError());
    return false;
  }
  return true;
}

bool CSyncComPort::ReadBytes(BYTE* buffer, DWORD count, DWORD& got) {
  const DWORD timeout = static_cast<DWORD>(m_nReadTimeout);
  long k = m_handle.ReadTimed(buffer, count, {0, 0, timeout});
  if (k < 0) {
    got = 0;
    m_strError.FromCode(L"FAIL, ReadFile Error = %d", m_handle.lastError());
    return false;
  }
  got = static_cast<DWORD>(k);
  return true;
}

bool CSyncComPort::WriteWideAsBytes(const wchar_t* chars, int count) {
  m_handle.FlushRx();
  m_handle.FlushTx();
  std::vector<BYTE> bytes(static_cast<size_t>(std::max(count, 0)));
  // Only the low byte of each character is sent, so 0x0141 goes out as 0x41.
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<BYTE>(chars[i] & 0xFF);
  if (m_handle.WriteAll(bytes.data(), bytes.size(), -1) < 0) {
    m_strError.FromCode(L"WriteFile Error = %d", m_handle.lastError());
    return false;
  }
  return true;
}

// The buffer must hold count + 1 wide characters, as a full read puts the terminator at
// buffer[count]. Each byte becomes one character of the same value, with no code page conversion.
bool CSyncComPort::Read_Byte_Data(wchar_t* buffer, DWORD& got, DWORD count) {
  std::vector<BYTE> bytes(count + 1);
  const DWORD timeout = static_cast<DWORD>(m_nReadTimeout);
  long k = m_handle.ReadTimed(bytes.data(), count, {0, 0, timeout});
  if (k < 0) {
    got = 0;
    m_strError.FromCode(L"FAIL, Read_Byte_Data, ReadFile Error = %d", m_handle.lastError());
    return false;
  }
  for (long i = 0; i < k; ++i) buffer[i] = bytes[static_cast<size_t>(i)];
  buffer[k] = 0;
  got = static_cast<DWORD>(k);
  return true;
}

void CSyncComPort::PurgeRx() { m_handle.FlushRx(); }

void CSyncComPort::PurgeTx() { m_handle.FlushTx(); }

DWORD CSyncComPort::GetRxCount() {
  if (!m_handle.IsOpen()) return 0;
  int n = m_handle.RxQueued();
  if (n < 0 || m_handle.TakeLineErrors() != 0) return 0;
  return static_cast<DWORD>(n);
}

bool CSyncComPort::Read_Byte_Sync() {
  const DWORD n = GetRxCount();
  if (n == 0) return true;
  BYTE* work = nullptr;
  m_util.MEM_CALLOC_BYTE(work, static_cast<int>(n + 8));
  if (!work) return false;
  bool ok = true;
  DWORD got = 0;
  // The result can be ignored because a failed read sets got to 0, and n is not 0 here, so the
  // comparison below catches it.
  ReadBytes(work, n, got);
  if (got != n) {
    m_strError.Format(L"ERROR, Read_Byte_Sync, Read byte fail, E = %d, R = %d!", n, got);
    ok = false;
  } else if (!m_util.PKT_BUFF_ADD_DATA(m_RxBuff, work, n)) {
    m_strError.Set(L"FAIL, Read_Byte_Sync, COM buff add byte error!");
    ok = false;
  }
  m_util.MEM_FREE_BYTE(work);
  return ok;
}

// Earlier input is cleared first, so an old reply cannot match. Input then gathers in m_RxBuff
// across the looks, which lets a target split over two reads be found. Even a limit of 0 gives one
// look.
bool CSyncComPort::Query_Tgt_CHAR(const CString& command, const CString& target, int limitSeconds) {
  ClearRx();
  const CStringA want(target);
  const uint64_t start = whole_seconds();
  WriteAT(command);
  do {
    platform::SleepMs(5);
    Read_Byte_Sync();
    if (m_RxBuff.ucp_Buff && std::strstr(reinterpret_cast<const char*>(m_RxBuff.ucp_Buff), want.GetString()))
      return true;
  } while (whole_seconds() - start < static_cast<uint64_t>(limitSeconds));
  m_strError.Set(L"FAIL, Query_Tgt_CHAR, Time out!");
  return false;
}

void CSyncComPort::ClearRx() {
  // Input can wait in two places, the device queue and m_RxBuff, and both must be emptied.
  PurgeRx();
  m_util.PKT_BUFF_DEL_ALL(m_RxBuff);
}

void CSyncComPort::DropRx(DWORD count) { m_util.PKT_BUFF_DEL_DATA(m_RxBuff, count); }

bool CSyncComPort::ReadRxBuffer(BYTE*& bytes, DWORD& length) {
  bool ok = Read_Byte_Sync();
  // The caller gets the port's own buffer, not a copy, and must not free it. DropRx, ClearRx and
  // Close act on the same buffer.
  bytes = m_RxBuff.ucp_Buff;
  length = m_RxBuff.Data_Length;
  return ok;
}

void CSyncComPort::GetRxText(CString& text) {
  text.Empty();
  if (m_RxBuff.ucp_Buff)
    text = CString(CStringA(reinterpret_cast<const char*>(m_RxBuff.ucp_Buff), static_cast<int>(m_RxBuff.Data_Length)));
}
