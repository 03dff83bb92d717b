/*
 * Thin forwarders to the platform layer that trade in standard strings, with a null narrow text
 * treated as empty.
 */
#include "plinthor_platform.h"

#include "platform/codepage.h"
#include "platform/paths.h"

namespace plinthor {

std::string NativePathOf(const std::wstring& path) { return platform::NativePath(CString(path.c_str())); }

std::wstring ProgramFolderOf() { return platform::ProgramFolder().str(); }

std::wstring AnsiTextToWide(const char* text) { return platform::OutsideTextToWide(text ? text : ""); }

}  // namespace plinthor
