/*
 * Tests how COM ports are listed from ComPorts.ini and from a sysfs tree, and how COM names are
 * parsed. The fixture makes a temporary program folder, a pseudo terminal that serves as a real
 * device path, and a symbolic link to it that can be removed and restored. Each test writes its
 * own ini text and then asks for the ports; the discovery test also builds a small device tree in
 * the same folder.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/utf.h"

using namespace platform;

namespace {
class PortDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder(L"portdir");
    SetProgramFolder(folder_);
    // The master stays open for the whole test, because the slave's path disappears when it is
    // closed.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    pts_ = ptsname(master_);
    link_ = WideToUtf8(folder_.view()) + "/com7-link";
    ASSERT_EQ(symlink(pts_.c_str(), link_.c_str()), 0);
  }
  // The discovery roots and program folder are global to the process, so they are put back here
  // even when a test stops at a failed ASSERT.
  void TearDown() override {
    SetPortDiscoveryRoots("", "");
    if (master_ >= 0) close(master_);
    SetProgramFolder(CString());
    RemoveTree(folder_);
  }
  void WriteIni(const std::string& text) {
    std::ofstream(WideToUtf8(folder_.view()) + "/ComPorts.ini", std::ios::binary) << text;
  }
  CString folder_;
  int master_ = -1;
  std::string pts_, link_;
};
}  // namespace

// The sections come as 7, 3, 9, X, but the list is sorted by number: 3, then 7. COM9 is left out
// because its path does not exist, and COMX because it has no number. COM3 is listed only if the
// text after ';' is cut from its path, and without a FriendlyName it gets a default one.
TEST_F(PortDirTest, ListsEntriesOfComPortsIniInOrder) {
  WriteIni("[Discovery]\r\nAuto=0\r\n[COM7]\r\nDevice=" + link_ +
           "\r\nFriendlyName=Orvex Modem Device (COM7)\r\nHardwareId=USB\\VID_2ECC&PID_3017\r\n"
           "[COM3]\r\nDevice=" + pts_ + "   ; the pty itself\r\nUsb=0\r\n"
           "[COM9]\r\nDevice=/dev/does-not-exist\r\n[COMX]\r\nDevice=" + pts_ + "\r\n");
  auto ports = ListComPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 3);
  EXPECT_EQ(ports[0].friendlyName, L"Serial Port (COM3)");
  EXPECT_FALSE(ports[0].usb);
  EXPECT_EQ(ports[1].number, 7);
  EXPECT_EQ(ports[1].devicePath, link_);
  EXPECT_EQ(ports[1].friendlyName, L"Orvex Modem Device (COM7)");
  EXPECT_EQ(ports[1].hardwareId, L"USB\\VID_2ECC&PID_3017");
  EXPECT_TRUE(ports[1].usb);
  EXPECT_TRUE(ComPortExists(7));
  EXPECT_FALSE(ComPortExists(9));
  EXPECT_EQ(ComPortDevicePath(7), link_);
  EXPECT_EQ(ComPortDevicePath(9), "");
}

// The COM name is added when missing, not repeated when already there, and put after a default
// text when the name is empty.
TEST_F(PortDirTest, FriendlyNamesEndWithTheComName) {
  struct Case {
    const char* given;
    const wchar_t* listed;
  } cases[] = {{"Orvex Modem Device", L"Orvex Modem Device (COM7)"},
               {"Orvex Modem Device (COM7)", L"Orvex Modem Device (COM7)"},
               {"", L"Serial Port (COM7)"}};
  for (const auto& c : cases) {
    WriteIni("[Discovery]\nAuto=0\n[COM7]\nDevice=" + link_ + "\nFriendlyName=" + c.given + "\n");
    auto ports = ListComPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].friendlyName, c.listed) << c.given;
  }
}

// The ini file stays the same throughout, so existence has to be checked against the path at each
// call and not remembered.
TEST_F(PortDirTest, PortVanishesWithItsDevicePathAndComesBack) {
  WriteIni("[Discovery]\nAuto=0\n[COM7]\nDevice=" + link_ + "\nFriendlyName=Sim (COM7)\n");
  EXPECT_TRUE(ComPortExists(7));
  ASSERT_EQ(unlink(link_.c_str()), 0);
  EXPECT_FALSE(ComPortExists(7));
  ASSERT_EQ(symlink(pts_.c_str(), link_.c_str()), 0);
  EXPECT_TRUE(ComPortExists(7));
}

TEST_F(PortDirTest, NamesOfPorts) {
  struct Case {
    const wchar_t* name;
    int number;
  } cases[] = {{L"COM12", 12}, {L"com3", 3}, {L"\\\\.\\COM200", 200}, {L"COM", 0}, {L"COM1x", 0}, {L"LPT1", 0}, {L"COM999", 0}};
  for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.number) << WideToUtf8(c.name);
}

// The ports found depend on the machine, so only the form of each name is checked; an empty list
// passes too.
TEST_F(PortDirTest, MissingFileStillDiscovers) {
  // No ComPorts.ini: only discovered ports, each ending in its COM name.
  for (const auto& p : ListComPorts()) {
    CString tail;
    tail.Format(L"(COM%d)", p.number);
    EXPECT_EQ(p.friendlyName.Right(tail.GetLength()), tail);
  }
}

namespace {
void MakeDirs(const std::string& p) { ASSERT_TRUE(CreateFolder(CString(p.c_str()))); }
// Ends the text with a newline, as sysfs attributes do, so the code under test has to trim what it
// reads.
void Put(const std::string& p, const std::string& text) { std::ofstream(p) << text << "\n"; }
}  // namespace

// A small copy of the sysfs layout of two USB serial devices.
TEST_F(PortDirTest, DiscoversUsbSerialDevicesFromSysfs) {
  const std::string root = WideToUtf8(folder_.view()) + "/sys";
  const std::string usb = root + "/devices/usb1";
  MakeDirs(usb + "/1-2/1-2:1.2/ttyUSB3");
  Put(usb + "/1-2/idVendor", "2ecc");
  Put(usb + "/1-2/idProduct", "3017");
  Put(usb + "/1-2/product", "Orvex Modem");
  Put(usb + "/1-2/1-2:1.2/bInterfaceNumber", "02");
  MakeDirs(root + "/drivers/option");
  ASSERT_EQ(symlink((root + "/drivers/option").c_str(), (usb + "/1-2/1-2:1.2/ttyUSB3/driver").c_str()), 0);
  MakeDirs(usb + "/1-5/1-5:1.0");
  Put(usb + "/1-5/idVendor", "1a86");
  Put(usb + "/1-5/idProduct", "7523");
  Put(usb + "/1-5/1-5:1.0/bInterfaceNumber", "00");
  const std::string tty = root + "/class/tty";
  // Of these five only ttyUSB3 and ttyACM1 should be listed: ttyS0 and ttyUSBx get no device link.
  for (const char* name : {"ttyUSB3", "ttyACM1", "ttyUSB7", "ttyS0", "ttyUSBx"}) MakeDirs(tty + "/" + name);
  // This link leads to the port folder below the interface, the next one to the interface itself,
  // so the IDs must be found from either depth.
  ASSERT_EQ(symlink((usb + "/1-2/1-2:1.2/ttyUSB3").c_str(), (tty + "/ttyUSB3/device").c_str()), 0);
  ASSERT_EQ(symlink((usb + "/1-5/1-5:1.0").c_str(), (tty + "/ttyACM1/device").c_str()), 0);
  ASSERT_EQ(symlink((usb + "/1-5/1-5:1.0").c_str(), (tty + "/ttyUSB7/device").c_str()), 0);
  const std::string dev = root + "/dev";
  MakeDirs(dev);
  Put(dev + "/ttyUSB3", "");
  Put(dev + "/ttyACM1", "");  // ttyUSB7 has no device node: absent
  SetPortDiscoveryRoots(tty, dev);

  auto ports = ListComPorts();
  ASSERT_EQ(ports.size(), 2u);
  // ttyUSB3 becomes COM103 and ttyACM1 COM201. The IDs are written in lower case above and
  // expected in upper case, with the interface number as MI_02.
  EXPECT_EQ(ports[0].number, 103);
  EXPECT_EQ(ports[0].devicePath, dev + "/ttyUSB3");
  EXPECT_EQ(ports[0].friendlyName, L"Orvex Modem (COM103)");
  EXPECT_EQ(ports[0].hardwareId, L"USB\\VID_2ECC&PID_3017&MI_02");
  EXPECT_EQ(ports[0].service, L"option");
  EXPECT_EQ(ports[0].locationInfo, L"1-2");
  EXPECT_TRUE(ports[0].usb);
  EXPECT_EQ(ports[1].number, 201);
  // Device 1-5 has no product file, so the general name is used.
  EXPECT_EQ(ports[1].friendlyName, L"USB Serial Device (COM201)");
  EXPECT_EQ(ports[1].hardwareId, L"USB\\VID_1A86&PID_7523&MI_00");

  // A section for the same device gives it the station's number and name.
  WriteIni("[COM5]\nDevice=" + dev + "/ttyUSB3\nFriendlyName=Orvex Modem Device\n");
  // The section replaces number and name but keeps the hardware ID found in sysfs; the device is
  // listed once, so COM103 is gone. ttyACM1 has no section and stays COM201.
  ports = ListComPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 5);
  EXPECT_EQ(ports[0].friendlyName, L"Orvex Modem Device (COM5)");
  EXPECT_EQ(ports[0].hardwareId, L"USB\\VID_2ECC&PID_3017&MI_02");
  EXPECT_EQ(ports[1].number, 201);
  EXPECT_FALSE(ComPortExists(103));

  // Discovery off: only the sections.
  WriteIni("[Discovery]\nAuto=0\n[COM5]\nDevice=" + dev + "/ttyUSB3\n");
  ports = ListComPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].number, 5);
  // With discovery off nothing is filled in from sysfs, and the section gives no HardwareId.
  EXPECT_EQ(ports[0].hardwareId, L"");
  SetPortDiscoveryRoots("", "");
}
