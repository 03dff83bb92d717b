// Opening a port class's device: the device path of COMn from the port directory, an exclusive
// open, the line settings, and both queues emptied.
#pragma once

#include <functional>

#include "platform/serialhandle.h"
#include "serial/port_error.h"

enum class PortOpenStep {
  Opened,
  DeviceFailed,  // absent, busy or refused: the errno code is in the handle's lastError()
  ConfigFailed,  // the device would not take the settings; it has been closed again
};

// Eight data bits and one stop bit, without flow control.
platform::LineSettings EightBitLine(uint32_t baud, platform::LineSettings::Parity parity, bool dtr, bool rts);

// `configure` applies the settings to the open handle and says whether it took them.
PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber,
                                const std::function<bool(platform::SerialHandle&)>& configure);
// The same with a settings record.
PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber, const platform::LineSettings& settings);
// The same, recording a failure in `error` with the handle's errno: `openFailure` is a wide
// format given the COM number, `configFailure` a text.
PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber, const platform::LineSettings& settings,
                                PortError& error, const wchar_t* openFailure, const wchar_t* configFailure);
