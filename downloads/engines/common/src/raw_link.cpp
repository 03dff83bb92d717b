// The download link over the blocking raw port: see raw_link.h.
#include "engines/raw_link.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "serial/raw_com_port.h"
#include "util/downloadutil.h"

namespace {

// Held, Take and WaitHeld begin by draining the driver's queue into store_, while Drop works just
// on what is already there. The usual round is Open, WaitHeld until enough has come, Held to look
// at it in place, then Drop or Take to use it up and so make room. Nothing here locks store_, so
// its calls must not overlap.
class CRawPortLink : public CDownloadLink {
 public:
  CRawPortLink(int flowType, BYTE xon, BYTE xoff, DWORD capacity) {
    port_.m_nFlowType = flowType;
    port_.m_cXonChar = xon;
    port_.m_cXoffChar = xoff;
    util_.PKT_BUFF_CALLOC(store_, capacity);
  }
  ~CRawPortLink() override {
    port_.Close();
    util_.PKT_BUFF_FREE(store_);
  }

  bool Open(int comPort, uint32_t baud) override {
    port_.m_nPort = comPort;
    port_.m_nBaud = baud;
    return port_.Open();
  }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  bool Write(const BYTE* bytes, int n) override { return port_.Write(bytes, static_cast<DWORD>(std::max(n, 0))); }
  bool Held(BYTE** bytes, int* count) override {
    bool ok = Drain();
    *bytes = store_.Data_Length > 0 ? store_.ucp_Buff : nullptr;
    *count = static_cast<int>(store_.Data_Length);
    return ok;
  }
  int Take(BYTE* out, int n) override {
    Drain();
    return static_cast<int>(util_.PKT_BUFF_EXTRACT_DATA(store_, out, static_cast<DWORD>(std::max(n, 0))));
  }
  void Drop(int n) override {
    // Clamped to what is held: with 5 bytes stored, Drop(9) removes 5, and a negative n removes
    // none.
    DWORD k = std::min(static_cast<DWORD>(std::max(n, 0)), store_.Data_Length);
    if (k > 0) util_.PKT_BUFF_DEL_DATA(store_, k);
  }
  void Clear() override {
    if (store_.ucp_Buff != nullptr) util_.PKT_BUFF_DEL_ALL(store_);
    // The driver's queue is purged too, or the next Drain would bring old bytes back.
    if (port_.IsOpen()) port_.PurgeRx();
  }
  bool WaitHeld(int count, int timeoutMs) override {
    platform::Deadline deadline(static_cast<uint64_t>(std::max(timeoutMs, 0)));
    for (;;) {
      // Draining comes before the deadline test, so a timeout of 0 still finds bytes already
      // queued.
      Drain();
      if (static_cast<int>(store_.Data_Length) >= count) return true;
      if (!port_.m_handle.IsOpen() || deadline.Expired()) return false;
      // A full store takes nothing more until the engine drops some: the wait is spent idle.
      if (Room() == 0) {
        platform::SleepMs(deadline.LeftMs());
        return false;
      }
      int revents = port_.m_handle.Wait(POLLIN, platform::RealMs(static_cast<int>(deadline.LeftMs())));
      if (revents < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // Bytes queued before a hang-up are still fetched by another round. With none left, poll
        // would return at once each time, so the rest of the time is slept instead of spun away.
        if (port_.GetRxCount() == 0) {
          platform::SleepMs(deadline.LeftMs());
          Drain();
          return static_cast<int>(store_.Data_Length) >= count;
        }
      }
    }
  }
  CString Error() const override { return port_.GetLastErrorText(); }

 private:
  // One byte stays free for the closing zero: a store of 8 holding 7 has room 0. The comparison
  // comes first because the unsigned subtraction would wrap.
  DWORD Room() const {
    return store_.Total_Size > store_.Data_Length + 1 ? store_.Total_Size - store_.Data_Length - 1 : 0;
  }
  // Moves what the driver has queued into the store, as far as it has room.
  bool Drain() {
    if (!port_.m_handle.IsOpen() || store_.ucp_Buff == nullptr) return true;
    DWORD n = std::min<DWORD>(port_.GetRxCount(), Room());
    if (n == 0) return true;
    DWORD got = 0;
    bool ok = port_.Read(store_.ucp_Buff + store_.Data_Length, n, got);
    // What arrived is counted even when the read failed or fell short; the result alone tells of
    // that.
    store_.Data_Length += got;
    store_.ucp_Buff[store_.Data_Length] = 0;
    return ok && got == n;
  }

  CRawComPort port_;
  CDownloadUtil util_;
  PKT_BUFF store_;
};

}  // namespace

std::unique_ptr<CDownloadLink> MakeRawPortLink(int flowType, BYTE xon, BYTE xoff, DWORD capacity) {
  return std::make_unique<CRawPortLink>(flowType, xon, xoff, capacity);
}
