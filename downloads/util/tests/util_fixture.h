// Test fixture: a temporary folder beside the program, a pseudo terminal that can be entered in
// ComPorts.ini under a COM number through a symlink, and a recorder of message boxes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/services.h"
#include "platform/utf.h"

class UtilFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = platform::MakeTempFolder(L"utiltest");
    ASSERT_FALSE(folder_.IsEmpty());
    platform::SetProgramFolder(folder_);
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(platform::WideToUtf8(r.text.view()));
      return IDOK;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previous_);
    platform::SetPortDiscoveryRoots("", "");
    for (int fd : masters_) close(fd);
    platform::SetProgramFolder(CString());
    platform::RemoveTree(folder_);
  }
  std::string Native(const std::string& leaf) const { return platform::WideToUtf8(folder_.view()) + "/" + leaf; }
  CString Win(const wchar_t* leaf) const { return folder_ + L"\\" + leaf; }

  // A new pseudo terminal; returns the path of a symlink to its far end.
  std::string NewPtyLink(const std::string& name) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(m, 0);
    grantpt(m);
    unlockpt(m);
    masters_.push_back(m);
    std::string link = Native(name);
    EXPECT_EQ(symlink(ptsname(m), link.c_str()), 0);
    return link;
  }
  // ComPorts.ini with discovery off and the given sections.
  void WritePorts(const std::string& sections) {
    std::ofstream(Native("ComPorts.ini"), std::ios::binary) << "[Discovery]\r\nAuto=0\r\n" << sections;
  }
  static std::string Port(int n, const std::string& device, const std::string& friendly) {
    return "[COM" + std::to_string(n) + "]\r\nDevice=" + device + "\r\nFriendlyName=" + friendly + "\r\n";
  }

  CString folder_;
  std::vector<std::string> boxes_;
  std::vector<int> masters_;
  platform::MessageBoxHandler previous_;
};
