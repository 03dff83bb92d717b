/*
 * Builds the options for a simulated USB modem port, opens a port with its receive handler and
 * line rate, and adds up the CPU time a simulated device uses in its port's pump and its own
 * thread.
 */
#include "sim/simdevice.h"

#include <pthread.h>
#include <time.h>

#include <stdexcept>

namespace sim {

SimPortOptions UsbModemPortOptions(const std::string& folder, const std::string& friendlyName, int comNumber) {
  SimPortOptions o;
  o.folder = folder;
  o.friendlyName = CString((friendlyName + " (COM" + std::to_string(comNumber) + ")").c_str());
  o.hardwareId = L"USB\\VID_2ECC&PID_3017";
  o.usb = true;
  return o;
}

std::unique_ptr<SimPort> OpenSimulatorPort(int comNumber, const SimPortOptions& options, int baud,
                                           SimPort::Handler onReceive) {
  std::unique_ptr<SimPort> port;
  SimPortOptions o = options;
  o.onReceive = std::move(onReceive);  // before the port is registered: no byte goes past it
  try {
    port = std::make_unique<SimPort>(comNumber, o);
  } catch (const std::exception&) {
    // A throw from the SimPort constructor, such as no pty to be had, becomes a null pointer that
    // the caller must test.
    return nullptr;
  }
  port->SetReceiveBaud(baud);
  return port;
}

double SimulatorCpuSeconds(const SimPort* port, const std::thread& thread) {
  double seconds = port ? port->CpuSeconds() : 0;
  clockid_t id;
  timespec ts{};
  // A thread that is not joinable has no handle to ask, so its share counts as zero, like a null
  // port's.
  if (thread.joinable() && pthread_getcpuclockid(const_cast<std::thread&>(thread).native_handle(), &id) == 0 &&
      clock_gettime(id, &ts) == 0)
    seconds += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  return seconds;
}

}  // namespace sim
