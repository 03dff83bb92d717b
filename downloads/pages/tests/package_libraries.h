// The libraries a program folder of the suite holds for the BB page's package engine, which loads
// them when the page is made: the download library and the download driver, copied from the build.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline void InstallPackageLibraries(const std::string& nativeFolder) {
  for (const char* name : {"libPlinthor.so", "libOvxdlDownLoad.so"}) {
    std::ifstream in(std::string(SUITE_OUT_DIR) + "/" + name, std::ios::binary);
    std::ofstream(nativeFolder + "/" + name, std::ios::binary | std::ios::trunc) << in.rdbuf();
  }
}
