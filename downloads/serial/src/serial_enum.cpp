/*
 * Builds a list of serial ports with readable descriptions. Enumerate_Serial_Ports replaces the
 * caller's list with what the platform reports, can drop ports that fail a trial open, and then
 * fills in missing texts.
 */
#include "serial/serial_enum.h"

#include "platform/cstring.h"
#include "platform/portdir.h"
#include "platform/serialhandle.h"

namespace {

// "\\.\COMn" names the port COMn of the directory; anything else is a device path as it is.
std::string open_path(const std::string& devicePath) {
  const int number = platform::ComPortNumber(CString(devicePath.c_str()));
  if (devicePath.rfind("\\\\.\\", 0) == 0 && number > 0) return platform::ComPortDevicePath(number);
  return devicePath;
}

}  // namespace

void Enum_Ports_SetupApi(std::vector<SerialPortEntry>& list) {
  for (const platform::ComPortEntry& e : platform::ListComPorts()) {
    if (e.friendlyName.IsEmpty()) continue;  // a device without a friendly name is left out
    SerialPortEntry entry;
    entry.DevicePath = e.devicePath;
    entry.FriendlyName = CStringA(e.friendlyName).GetString();
    const CStringA location(e.locationInfo);
    entry.UsbDevice = (e.usb || location.Left(3) == "USB") ? 1 : 0;
    list.push_back(entry);
  }
}

void Enum_Ports_Com_Names(std::vector<SerialPortEntry>& list) {
  // These names are made up without asking the system, so an entry does not mean that the port
  // exists.
  for (int n = 1; n <= 16; ++n) {
    SerialPortEntry entry;
    entry.PortName = "COM" + std::to_string(n);
    entry.DevicePath = "\\\\.\\" + entry.PortName;
    list.push_back(entry);
  }
}

void Enum_Ports_Registry(std::vector<SerialPortEntry>&) { throw SerialEnumError("Could not read from HKLM\\Enum"); }

void Enumerate_Serial_Ports(std::vector<SerialPortEntry>& list, bool ignoreBusy) {
  list.clear();
  Enum_Ports_SetupApi(list);  // a current system: major version 5 or higher
  // The header has no increment: an erase moves the next entry into slot i, so i advances only
  // past an entry that stays.
  for (size_t i = 0; i < list.size();) {
    SerialPortEntry& e = list[i];
    if (ignoreBusy) {
      platform::SerialHandle probe;
      if (!probe.Open(open_path(e.DevicePath), true)) {
        list.erase(list.begin() + static_cast<long>(i));
        continue;
      }
    }
    if (e.FriendlyName.empty()) e.FriendlyName = e.PortName;
    if (e.Description.empty()) {
      e.Description = e.FriendlyName;
      const size_t open = e.Description.find(" (");
      const size_t close = e.Description.find(')');
      // "USB Serial (COM3)" becomes "USB Serial". "A (B) C" stays whole, because its bracket does
      // not end the text.
      if (open != std::string::npos && open > 0 && close != std::string::npos && close == e.Description.size() - 1)
        e.Description = e.Description.substr(0, open);
    }
    ++i;
  }
}
