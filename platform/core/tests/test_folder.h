// A temporary folder that is "beside the program" for one test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "platform/utf.h"

// The program folder is one setting for the process, so two of these alive together would displace
// each other.
class TempProgramFolder {
 public:
  TempProgramFolder() {
    folder_ = platform::MakeTempFolder(L"coretest");
    platform::SetProgramFolder(folder_);
  }
  ~TempProgramFolder() {
    // Reset before the tree is removed, so the setting does not name a deleted folder.
    platform::SetProgramFolder(CString());
    platform::RemoveTree(folder_);
  }
  const CString& path() const { return folder_; }
  std::string native() const { return platform::WideToUtf8(folder_.view()); }
  CString Win(const wchar_t* leaf) const { return folder_ + L"\\" + leaf; }
  std::string Native(const std::string& leaf) const { return native() + "/" + leaf; }

 private:
  CString folder_;
};
