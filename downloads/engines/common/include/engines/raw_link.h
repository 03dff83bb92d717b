// The download link over CRawComPort, the blocking port with a flow control of its owner's
// choice: the engine's receive store is a packet buffer of a fixed size, into which what the
// driver has queued is drained whenever the engine looks, as far as the store has room (the rest
// waits in the driver, so nothing is lost); a wait is a poll on the device.
#pragma once

#include <memory>

#include "engines/download_link.h"
#include "platform/wintypes.h"

// `flowType` as CRawComPort's (2: XON/XOFF both ways with `xon` and `xoff`); the store holds at
// most `capacity` - 1 bytes.
std::unique_ptr<CDownloadLink> MakeRawPortLink(int flowType, BYTE xon, BYTE xoff, DWORD capacity);
