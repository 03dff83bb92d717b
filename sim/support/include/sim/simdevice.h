// What puts a device simulator on the pseudo-terminal harness: its port registered as COMn,
// paced to the line's baud rate and served by the simulator, and the CPU time the simulator used.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "sim/simport.h"

namespace sim {

// The entry of a USB modem device in ComPorts.ini: "<friendlyName> (COMn)" and the modem's
// hardware id, in the native folder `folder` (empty: the program folder).
SimPortOptions UsbModemPortOptions(const std::string& folder, const std::string& friendlyName, int comNumber);

// The port COM `comNumber`, taking the host's bytes no faster than `baud` (0: unpaced) and handing
// them to `onReceive` on the harness thread; null when no pseudo terminal could be made.
std::unique_ptr<SimPort> OpenSimulatorPort(int comNumber, const SimPortOptions& options, int baud,
                                           SimPort::Handler onReceive);

// CPU seconds a simulator used: its port's harness thread and its own `thread` while that runs.
double SimulatorCpuSeconds(const SimPort* port, const std::thread& thread);

}  // namespace sim
