/*
 * Opens a serial device, configures it and empties its buffers as one step, telling the caller
 * which stage failed. The overload taking a function does the work; the one taking settings wraps
 * them in such a function, and the last one also records the failure in a PortError.
 */
#include "serial/port_open.h"

#include "platform/portdir.h"

platform::LineSettings EightBitLine(uint32_t baud, platform::LineSettings::Parity parity, bool dtr, bool rts) {
  platform::LineSettings s;
  s.baud = baud;
  s.dataBits = 8;
  s.parity = parity;
  s.stopBits = platform::LineSettings::StopBits::One;
  s.dtr = dtr;
  s.rts = rts;
  return s;
}

PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber,
                                const std::function<bool(platform::SerialHandle&)>& configure) {
  if (!handle.Open(platform::ComPortDevicePath(comNumber), true)) return PortOpenStep::DeviceFailed;
  if (!configure(handle)) {
    // A device that cannot be configured is not left open, so on any failure the caller has
    // nothing to close.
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

PortOpenStep OpenConfiguredPort(platform::SerialHandle& handle, int comNumber, const platform::LineSettings& settings,
                                PortError& error, const wchar_t* openFailure, const wchar_t* configFailure) {
  const PortOpenStep step = OpenConfiguredPort(handle, comNumber, settings);
  const DWORD code = static_cast<DWORD>(handle.lastError());
  // The open message is a format that may use the port number, while the configuration message is
  // stored as it stands. On success the error store is left unchanged.
  if (step == PortOpenStep::DeviceFailed) error.FormatCode(code, openFailure, comNumber);
  if (step == PortOpenStep::ConfigFailed) error.Set(configFailure, code);
  return step;
}
