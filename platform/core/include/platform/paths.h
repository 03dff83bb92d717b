// Paths at the file-system boundary.
//
// Inside the suite, paths keep their Windows form ("C:\\x\\LOG\\a.txt" is not used, but
// "<folder>\\LOG\\a.txt" is). Every call that touches the file system maps the path here:
// '\' becomes '/', a name that does not exist as written is looked up without regard to case in
// its folder (the files come from Windows), "X.exe" names the program X and "X.dll" names
// libX.so.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

namespace platform {

// The folder of the running executable, without a trailing separator. Tests point it at their
// own temporary folder with SetProgramFolder; an empty text restores the real folder.
CString ProgramFolder();
void SetProgramFolder(const CString& folder);

// The native path of a Windows-form path (see above). Never fails: a path that does not exist
// maps to its best native form (separators turned, existing parts matched without case).
std::string NativePath(const CString& winPath);
// The same for a narrow (UTF-8) path.
std::string NativePathA(const std::string& winPath);

// File helpers, all taking Windows-form paths.
bool PathExists(const CString& path);
bool IsFolder(const CString& path);
bool IsFile(const CString& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool CreateFolder(const CString& path);
// Removes a file or an empty folder.
bool RemovePath(const CString& path);
// Removes a folder with everything in it (or a file). True when nothing is left.
bool RemoveTree(const CString& path);
bool CopyFileTo(const CString& from, const CString& to, bool overwrite = true);
bool MovePath(const CString& from, const CString& to);
// Size of a file in bytes, -1 when it does not exist.
long long FileSize(const CString& path);
// Opens a file by a Windows-form path with a C mode ("rb", "wb", ...). A file opened for writing
// whose name has no case-insensitive match is created with the name as written.
FILE* OpenFile(const CString& path, const char* mode);
// Reads and writes a whole file; false on any failure.
bool ReadFileBytes(const CString& path, std::string& bytes);
bool WriteFileBytes(const CString& path, const std::string& bytes);

struct FolderItem {
  CString name;  // the name as stored on disk
  bool folder = false;
  long long size = 0;
};
// Items of a folder whose names match the wildcard ('*' and '?', without regard to case), sorted
// by name. The pattern may be a folder ("dir") or a folder and a pattern ("dir\\*.bin").
std::vector<FolderItem> ListFolder(const CString& folder, const CString& pattern = L"*");
// True when `name` matches a '*'/'?' wildcard without regard to case.
bool WildcardMatch(const CString& pattern, const CString& name);

// Folder part of a path ("a\\b\\c.txt" -> "a\\b"), and the last part ("c.txt"); both separators.
CString PathFolder(const CString& path);
CString PathLeaf(const CString& path);
// Joins two parts with one '\'.
CString PathJoin(const CString& a, const CString& b);

// A new unique temporary folder (native /tmp), for tests and work files; empty on failure.
CString MakeTempFolder(const CString& prefix = L"suite");

}  // namespace platform

// Win32: the path of the executable (hModule must be null). Returns the length copied, cut to
// size - 1 characters and always terminated; 0 when size is 0.
DWORD GetModuleFileName(HANDLE hModule, wchar_t* buffer, DWORD size);
DWORD GetModuleFileNameW(HANDLE hModule, wchar_t* buffer, DWORD size);
DWORD GetModuleFileNameA(HANDLE hModule, char* buffer, DWORD size);
