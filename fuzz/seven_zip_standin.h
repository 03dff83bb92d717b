// A 7-Zip stand-in for the targets that read what 7-Zip reports: an executable "7z" in the
// process's folder, made the program folder, so that the unpacking finds it beside the program.
// "7z l ... <package>" prints the package file itself when its name ends in ".listing" (the
// input is the listing), else an empty listing; "7z x ... -o<folder> ... <package>" copies the
// package file into the folder as download.json and reports success as 7-Zip does.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace fuzz {

inline void InstallSevenZipStandIn() {
  const std::string script =
      "#!/bin/sh\n"
      "command=$1\n"
      "out=\n"
      "for a in \"$@\"; do case \"$a\" in -o*) out=${a#-o} ;; esac; package=$a; done\n"
      "case \"$command\" in\n"
      "  l) case \"$package\" in *.listing) cat \"$package\" ;; esac ;;\n"
      "  x) cp \"$package\" \"$out/download.json\" && echo \"Everything is Ok\" ;;\n"
      "esac\n";
  const std::string path = WriteFile("7z", reinterpret_cast<const uint8_t*>(script.data()), script.size());
  if (chmod(path.c_str(), 0700) != 0) std::abort();
  platform::SetProgramFolder(CString(platform::Utf8ToWide(Folder()).c_str()));
}

}  // namespace fuzz
