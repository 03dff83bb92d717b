// A temporary program folder with a system root and a device tree laid out as sysfs, for the
// tests of the setup layer and of the programs over it.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/setupapi.h"
#include "platform/utf.h"
#include "platform/winreg.h"

class SetupSandbox {
 public:
  SetupSandbox() {
    folder = platform::WideToUtf8(platform::MakeTempFolder(L"setup").view());
    platform::SetProgramFolder(W(folder));
    platform::setup::SetSystemRoot(folder + "/root");
    SetSystem("6.1.7601", 9);
    mkdir((folder + "/devices").c_str(), 0755);
  }
  ~SetupSandbox() {
    platform::setup::ClearFailures();
    platform::setup::SetSystemRoot("");
    platform::SetProgramFolder(L"");
    platform::RemoveTree(W(folder));
  }
  SetupSandbox(const SetupSandbox&) = delete;
  SetupSandbox& operator=(const SetupSandbox&) = delete;

  static CString W(const std::string& s) { return CString(platform::Utf8ToWide(s).c_str()); }

  // The simulated system's version and processor; its devices are the sandbox's tree.
  void SetSystem(const std::string& version, int arch) {
    Write("root/System.ini", "[System]\r\nVersion=" + version + "\r\nArchitecture=" + std::to_string(arch) +
                                 "\r\nUsbDevices=" + folder + "/devices\r\n");
  }
  void Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    platform::CreateFolder(W(path.substr(0, path.rfind('/'))));
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream f(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // A device folder as sysfs has it, with its interface folders.
  void Plug(const std::string& name, const char* vid, const char* pid, const char* serial = nullptr,
            int interfaces = 1) {
    Write("devices/" + name + "/idVendor", std::string(vid) + "\n");
    Write("devices/" + name + "/idProduct", std::string(pid) + "\n");
    Write("devices/" + name + "/bcdDevice", "0318\n");
    if (serial) Write("devices/" + name + "/serial", std::string(serial) + "\n");
    for (int i = 0; i < interfaces; ++i) {
      char n[16];
      snprintf(n, sizeof(n), "%02x", i);
      Write("devices/" + name + ":1." + std::to_string(i) + "/bInterfaceNumber", std::string(n) + "\n");
    }
  }
  void Unplug(const std::string& name) {
    for (const auto& item : platform::ListFolder(W(folder + "/devices")))
      if (platform::WideToUtf8(item.name.view()).rfind(name, 0) == 0) platform::RemoveTree(W(folder + "/devices/") + item.name);
  }
  // A text value of HKEY_LOCAL_MACHINE, "-" when the key or the value is missing.
  std::string RegText(const std::string& key, const char* name) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "-";
    char buf[512] = {0};
    DWORD size = sizeof(buf) - 1;
    const LSTATUS r = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::string(buf, strnlen(buf, size)) : "-";
  }

  std::string folder;
};
