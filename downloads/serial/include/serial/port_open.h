// Opening a port class's device: the device path of COMn from the port directory, an exclusive
// open, the line settings, and both queues emptied.
#pragma once

#include <functional>

#include "platform/serialhandle.h"

enum class PortOpenStep {
  Opened,
  DeviceFailed,  // absent, busy or refused: the errno code is in the handle's lastError()
  ConfigFailed,  // the device would not take the settings; it has been closed again
};

// `configure` applies the settings to the open handle and says whether it took them.
PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber,
                                const std::function<bool(platform::SerialHandle&)>& configure);
// The same with a settings record.
PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber, const platform::LineSettings& settings);
