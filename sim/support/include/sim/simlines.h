// Simulated line state for devices that have no modem lines of their own (pseudo terminals).
//
// A device simulator registers the slave device of its pseudo terminal here; a serial handle
// opened on that device (directly or through a symlink) then reads its modem status and line
// errors from this table instead of the driver. The table reaches the serial handle through its
// line-state hook, installed by the first registration; without an entry the device simply has
// no modem lines. A handle watching the lines is told of every change and injected error, as a
// driver that reports line changes would tell it. Process-wide and thread-safe.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace sim {

// Sets the modem status (Windows bits: 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 RLSD) of the device.
void SetSimulatedModemStatus(const std::string& devicePath, DWORD status);
// Adds line errors (Windows CE_* bits) that the next error check of the device reports.
void InjectSimulatedLineErrors(const std::string& devicePath, DWORD errors);
// Removes the device's entry.
void ClearSimulatedLines(const std::string& devicePath);

}  // namespace sim
