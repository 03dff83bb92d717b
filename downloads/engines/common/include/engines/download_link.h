// CDownloadLink: the byte link under a serial engine. The port is opened and closed as a whole;
// bytes are written blocking; received bytes are held in a store, oldest first, at whose front
// the engine looks, takes and drops, and a wait ends as soon as enough of them have arrived.
// The engine's reply readers stand on this once per framing, whatever port class carries it.
//
// Two adapters, chosen once when the link is made (MakeSerialLink): comm type 0 over
// CSyncComPort (the driver's bytes are drained into the port's packet buffer when the engine
// looks; a wait is a poll on the device), comm type 1 over CComThrPort (its reader thread fills
// the receive ring; a wait is WaitRx on the reader's signal).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/cstring.h"
#include "platform/wintypes.h"

class CDownloadLink {
 public:
  virtual ~CDownloadLink() = default;

  // Opens COMn at `baud`; false with Error() set.
  virtual bool Open(int comPort, uint32_t baud) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Writes all n bytes, waiting for room; false with Error() set to the write failure.
  [[nodiscard]] virtual bool Write(const BYTE* bytes, int n) = 0;
  // The held bytes, without taking them: valid until the next call that takes, drops or
  // clears. False when the port failed to hand over what it received (the bytes held still
  // stand). Bytes may be null when nothing is held.
  virtual bool Held(BYTE** bytes, int* count) = 0;
  // Copies up to n held bytes to `out` and drops them; the count taken.
  virtual int Take(BYTE* out, int n) = 0;
  virtual void Drop(int n) = 0;
  // Empties the store and what the driver still queues.
  virtual void Clear() = 0;
  // Waits until at least `count` bytes are held, at most `timeoutMs` scaled milliseconds; true
  // when they are. Returns at once when they already are, or when the port is closed.
  virtual bool WaitHeld(int count, int timeoutMs) = 0;
  // The port's last failure text.
  virtual CString Error() const = 0;
};

// The link of comm type 0 (CSyncComPort) or 1 (CComThrPort); null for any other type.
std::unique_ptr<CDownloadLink> MakeSerialLink(int commType);
