// Reads the image store file of a download package back by image name. Sorting its images into
// FBF sets is the package download's work (PrepareFbfSets, plinthor/builder/fbf_sets.h).
//
// The file comes from outside: every length and offset is checked against the file before it
// is used, and a malformed file is refused with a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <string>

#include "plinthor/store/package_store.h"

class PackageReader {
 public:
  PackageReader() = default;
  ~PackageReader() { Close(); }
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  bool LoadDirectory(const std::wstring& path, std::list<std::wstring>& names);
  bool Seek(const std::wstring& name, uint32_t offset);
  int Read(const std::wstring& name, void* buffer, size_t count);
  bool Reopen();
  void Close();

  uint64_t GetImageSize(const std::wstring& name) const;
  bool GetSegmentTable(const std::wstring& name, SegmentTable& table) const;
  const std::wstring& GetPath() const { return Path; }
  // The reason of the last refusal.
  const std::wstring& LastError() const { return Error; }
  void ClearError() { Error.clear(); }
  // Keeps the reason of a refusal and logs it; false.
  bool Refuse(const std::wstring& text);

 private:

  FILE* File = nullptr;
  int64_t StreamPos = -1;  // where File stands after the last read, -1 when unknown
  std::map<std::wstring, SegmentTable, Utf16NameLess> Segments;
  std::map<std::wstring, uint64_t, Utf16NameLess> Positions;
  std::wstring Path;
  std::wstring Error;
};
