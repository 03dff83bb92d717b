// The image store as the store benchmarks start each run: empty, in <work>/temp, open for writing.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/utf.h"
#include "plinthor/store/package_store.h"

inline void FreshStore(PackageStore& store, const std::string& work) {
  store.Reset();
  std::filesystem::remove(work + "/temp/BinFile.bin");
  const std::wstring folder = platform::Utf8ToWide(work) + L"\\temp";
  store.Open(folder.c_str(), "wb");
  store.Close();
  store.Open(nullptr, "rb+");
  sync();
}
