// Serial port enumeration: the ports of the machine as the port directory lists them, with their
// friendly names, a USB flag and a description; busy ports can be left out.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct SerialPortEntry {
  std::string DevicePath;    // the path that opens the port
  std::string PortName;      // COMn; empty when found through the device interfaces
  std::string FriendlyName;  // the device's friendly name; the COM name when there is none
  int UsbDevice = 0;         // 1 when the port sits on USB
  std::string Description;   // the device description, derived from the friendly name
};

// A failure of the enumeration, with its text.
class SerialEnumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Empties the list and fills it; throws SerialEnumError on failure (the list may be partly filled).
void Enumerate_Serial_Ports(std::vector<SerialPortEntry>& list, bool ignoreBusy);
// The present serial devices of the port directory (the way a current system takes).
void Enum_Ports_SetupApi(std::vector<SerialPortEntry>& list);
// The fixed names COM1 to COM16.
void Enum_Ports_Com_Names(std::vector<SerialPortEntry>& list);
// The old enumeration tree of the registry, which Linux does not have: always fails.
void Enum_Ports_Registry(std::vector<SerialPortEntry>& list);
