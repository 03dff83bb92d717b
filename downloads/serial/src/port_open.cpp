#include "serial/port_open.h"

#include "platform/portdir.h"

PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber,
                                const std::function<bool(platform::SerialHandle&)>& configure) {
  if (!handle.Open(platform::ComPortDevicePath(comNumber), true)) return PortOpenStep::DeviceFailed;
  if (!configure(handle)) {
    handle.Close();
    return PortOpenStep::ConfigFailed;
  }
  // Bytes that came before the line was set up are not the device's answer to anything.
  handle.FlushRx();
  handle.FlushTx();
  return PortOpenStep::Opened;
}

PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber, const platform::LineSettings& settings) {
  return OpenConfiguredPort(handle, comNumber, [&](platform::SerialHandle& h) { return h.Configure(settings); });
}
