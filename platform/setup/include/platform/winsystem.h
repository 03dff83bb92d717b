// The simulated Windows system under which the driver installer runs.
//
// Windows keeps drivers, devices and settings in places Linux does not have: the driver store,
// the registry and the system folders. This layer keeps them under a system root folder, which
// stands for the drive "C:\": Windows-form paths on drive C: map below it, so
// "C:\Windows\inf\oem3.inf" is <root>/Windows/inf/oem3.inf. The root is, in order of precedence,
// the one set by SetSystemRoot (the programs' --system-root option), the key Root of section
// [System] in Setup.ini beside the program (relative to the program folder), or the folder
// SystemRoot beside the program.
//
// The simulated system's own settings are in System.ini in the root, section [System]:
// Version (what RtlGetNtVersionNumbers reports, major.minor.build; default 10.0.19045),
// Architecture (the processor: 0 x86, 6 Itanium, 9 x64; default 9) and UsbDevices (the device
// tree present USB devices are read from; default /sys/bus/usb/devices). Every setting is read
// afresh at each use.
#pragma once

#include <string>

#include "platform/module.h"
#include "platform/wintypes.h"

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_DATA 13L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_MORE_FILES 18L

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

namespace platform::setup {

// The system root as a native path (created with its folders Windows\inf,
// Windows\System32\drivers and Windows\SysWOW64\drivers on first use).
std::string SystemRoot();
// Names the root (a native or Windows-form path); an empty text returns to the settings.
void SetSystemRoot(const std::string& root);
// Takes "--system-root=DIR" and "--system-root DIR" out of a command line and sets the root;
// the other arguments keep their order. Returns the new argument count.
int TakeSystemRootOption(int argc, char** argv);

// The native path of a Windows-form path: drive C: is the system root, other drives are
// folders named by their letter in it; paths without a drive map as platform/core maps them.
std::string SystemPath(const std::string& winPath);

struct SystemSettings {
  DWORD major = 10, minor = 0, build = 19045;
  WORD architecture = PROCESSOR_ARCHITECTURE_AMD64;
  std::string usbDevices = "/sys/bus/usb/devices";
};
SystemSettings ReadSystemSettings();

// Makes the next `times` calls of the named function (such as "SetupUninstallOEMInfA") fail
// with `error`, as a system that refuses them would; for tests. ClearFailures ends every plan.
void FailCall(const std::string& function, DWORD error, int times = 1);
void ClearFailures();
// True (and the last error set) when a planned failure of `function` is due now.
bool PlannedFailure(const char* function);

}  // namespace platform::setup

// The calling thread's last error, as Windows keeps it.
DWORD GetLastError();
void SetLastError(DWORD error);

// ----- processor and version ---------------------------------------------------------------

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

// Both report the configured architecture: the programs are native 64-bit processes.
void GetSystemInfo(LPSYSTEM_INFO info);
void GetNativeSystemInfo(LPSYSTEM_INFO info);

// The module of the system's own procedures for "ntdll.dll" and "kernel32.dll" (with or
// without the extension, any case), whose exports GetProcAddress finds; null for other names.
HMODULE GetModuleHandleA(LPCSTR moduleName);

// ntdll's version query: the configured version; the build number carries 0xF0000000 as on
// Windows (a free build).
extern "C" void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);
typedef void (*RtlGetNtVersionNumbersFn)(DWORD*, DWORD*, DWORD*);

// ----- files ---------------------------------------------------------------------------------

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

// The file functions over SystemPath. Failures set the last error: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND (the target folder is missing), ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED.
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
BOOL DeleteFileA(LPCSTR fileName);
// FILE_ATTRIBUTE_READONLY takes the write permission away; other attributes give it back.
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);
DWORD GetFileAttributesA(LPCSTR fileName);
// The entries of a folder matching a '*'/'?' pattern without regard to case, in name order,
// with "." and ".." where the pattern matches them. INVALID_HANDLE_VALUE and
// ERROR_FILE_NOT_FOUND when nothing matches.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE find);
