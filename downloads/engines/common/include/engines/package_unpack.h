// Unpacking a firmware package from outside with 7-Zip: into a fresh folder of this user only,
// with the archive's listing checked first, so that no entry lands outside the folder and no
// link is unpacked (none is followed). 7-Zip runs from an argument vector, never a shell; the
// unpacking counts only when 7-Zip ends by itself with exit code 0 and its verdict "Everything is
// Ok" (one killed at its time limit has failed). A failed unpacking leaves no folder behind.
#pragma once

#include <string>

#include "platform/cstring.h"

enum class UnpackResult {
  kOk,
  kNoTool,      // no 7-Zip beside the program or on PATH
  kNotStarted,  // 7-Zip could not be started
  kFailed,      // the folder, the listing, a refused entry or the extraction failed
};

// 7z ("7z.exe" beside the program), else 7zz, else empty.
std::string FindSevenZipTool();

// Unpacks `package` into `folder` (both Windows form); `folder` and everything in it is removed
// first. `limitMs` bounds the whole unpacking, listing and extraction together (platform clock;
// negative: no limit). `error` says why it failed, in the engines' "FAIL, ..." form.
UnpackResult UnpackPackage(const CString& package, const CString& folder, int limitMs, CString& error);
