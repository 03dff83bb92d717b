// The port directory: COM numbers, friendly names and hardware ids of the serial ports.
//
// It stands in for the Windows device registry (SERIALCOMM, the Ports class, the Enum tree).
// It is read afresh at every query from ComPorts.ini beside the program and, unless
// "[Discovery] Auto=0", from sysfs: /dev/ttyUSBn is COM(100+n) and /dev/ttyACMn is COM(200+n), so
// each device path keeps its number; a section whose Device is the same device takes the place
// of the discovered entry. A section of ComPorts.ini per port:
//
//   [COM5]
//   Device=/dev/pts/7            ; or a symlink to it
//   FriendlyName=Orvex Modem Device (COM5)
//   HardwareId=USB\VID_2ECC&PID_3017
//   Service=usbser               ; optional
//   LocationInfo=Port_#0001.Hub_#0002 ; optional
//   Usb=1                        ; optional
//
// A port whose device path does not exist is absent.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"

namespace platform {

struct ComPortEntry {
  int number = 0;
  std::string devicePath;
  CString friendlyName;  // ends in "(COMn)": " (COMn)" is added to a name without "(COM"
  CString hardwareId;
  CString service;
  CString locationInfo;
  bool usb = false;
};

// Ports in ascending COM numbers; a number given in ComPorts.ini wins over discovery.
std::vector<ComPortEntry> ListComPorts();
bool ComPortExists(int number);
// The device path of COMn, empty when the port is absent.
std::string ComPortDevicePath(int number);
// The entry of COMn; false when absent.
bool FindComPort(int number, ComPortEntry& entry);
// The COM number of "COM12", "\\\\.\\COM12" or "com12"; 0 when the text names no port.
int ComPortNumber(const CString& name);

// The port directory file (ComPorts.ini beside the program) as a native path.
std::string ComPortsFile();

// Tests: where discovery looks for ttys ("/sys/class/tty") and their device nodes ("/dev");
// empty texts restore these.
void SetPortDiscoveryRoots(const std::string& sysClassTty, const std::string& devFolder);

}  // namespace platform
