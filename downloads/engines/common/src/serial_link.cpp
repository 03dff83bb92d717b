// The two serial adapters of the download link: see download_link.h.
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "engines/download_link.h"
#include "platform/clock.h"
#include "serial/com_thr_port.h"
#include "serial/sync_com_port.h"

namespace {

// Comm type 0: the blocking port. What the driver has received is drained into the port's
// packet buffer whenever the engine looks; a wait polls the device until more has come.
class CSyncLink : public CDownloadLink {
 public:
  bool Open(int comPort, uint32_t baud) override {
    port_.m_nPort = comPort;
    port_.m_nBaud = baud;
    return port_.Open(100);
  }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.m_bOpen != 0; }
  bool Write(const BYTE* bytes, int n) override { return port_.WriteBytes(bytes, static_cast<DWORD>(n)); }
  bool Held(BYTE** bytes, int* count) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    bool ok = port_.ReadRxBuffer(p, n);
    *bytes = p;
    *count = static_cast<int>(n);
    return ok;
  }
  int Take(BYTE* out, int n) override {
    BYTE* held = nullptr;
    int count = 0;
    Held(&held, &count);
    int k = std::min(std::max(n, 0), count);
    if (k > 0) std::memcpy(out, held, static_cast<size_t>(k));
    port_.DropRx(static_cast<DWORD>(k));
    return k;
  }
  void Drop(int n) override { port_.DropRx(static_cast<DWORD>(std::max(n, 0))); }
  void Clear() override { port_.ClearRx(); }
  bool WaitHeld(int count, int timeoutMs) override {
    platform::Deadline deadline(static_cast<uint64_t>(std::max(timeoutMs, 0)));
    for (;;) {
      BYTE* held = nullptr;
      int n = 0;
      Held(&held, &n);
      if (n >= count) return true;
      if (!port_.m_handle.IsOpen() || deadline.Expired()) return false;
      int left = platform::RealMs(static_cast<int>(deadline.LeftMs()));
      int revents = port_.m_handle.Wait(POLLIN, left);
      // A device that has gone (hung up) has nothing more to give: its wait is spent idle.
      if (revents < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        if (port_.GetRxCount() == 0) {
          platform::SleepMs(deadline.LeftMs());
          Held(&held, &n);
          return n >= count;
        }
      }
    }
  }
  CString Error() const override { return port_.GetLastErrorText(); }

 private:
  CSyncComPort port_;
};

// Comm type 1: the threaded port. Its reader thread fills the receive ring, whose front the
// engine looks at in place; a wait is the port's WaitRx on the reader's signal.
class CThreadedLink : public CDownloadLink {
 public:
  bool Open(int comPort, uint32_t baud) override {
    port_.nPort = comPort;
    port_.nBaud = baud;
    port_.nFlowType = 0;
    port_.nDataBits = 8;
    port_.nStopBits = 0;
    port_.nParity = 0;
    port_.bDTR = 1;
    port_.bRTS = 1;
    writeFailed_ = false;
    return port_.Open();
  }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  // WriteDirect tells of a failure only by its result: the link names it, in the words of the
  // port's own writer.
  bool Write(const BYTE* bytes, int n) override {
    writeFailed_ = !port_.WriteDirect(bytes, static_cast<DWORD>(n));
    return !writeFailed_;
  }
  bool Held(BYTE** bytes, int* count) override {
    *bytes = port_.recvBuffer.data;
    *count = port_.GetRxCount();
    return true;
  }
  int Take(BYTE* out, int n) override { return port_.Read(out, n); }
  // A reader that found the ring full waits for a Read to make room: the empty Read after a
  // drop wakes it.
  void Drop(int n) override {
    port_.DropRx(n);
    port_.Read(nullptr, 0);
  }
  void Clear() override {
    port_.ClearRxBuffer();
    port_.Read(nullptr, 0);
  }
  bool WaitHeld(int count, int timeoutMs) override {
    if (!port_.IsOpen()) return port_.GetRxCount() >= count;
    return port_.WaitRx(count, std::max(timeoutMs, 0));
  }
  CString Error() const override { return writeFailed_ ? CString(L"FAIL, WriteFile else error") : port_.GetLastErrorText(); }

 private:
  CComThrPort port_;
  bool writeFailed_ = false;  // the last Write failed
};

}  // namespace

std::unique_ptr<CDownloadLink> MakeSerialLink(int commType) {
  switch (commType) {
    case 0: return std::make_unique<CSyncLink>();
    case 1: return std::make_unique<CThreadedLink>();
    default: return nullptr;
  }
}
