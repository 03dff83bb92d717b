// SetupAPI, the configuration manager and newdev over the simulated system (winsystem.h).
//
// INF files are read for real: ASCII/UTF-8 or UTF-16LE with a byte-order mark; sections and
// keys without regard to case; fields split at commas, quoted texts ("" is a quote), ';'
// comments, '\' at a line's end continuing it, %key% replaced from [Strings] (%% is a '%').
// An INF of style INF_STYLE_WIN4 has a [Version] section with a Signature of "$Windows NT$",
// "$Chicago$" or "$Windows 95$".
//
// The driver store is the system root's Windows\inf folder: a staged INF is a copy named
// oemN.inf, with its original name, source and DriverVer recorded in the registry under
// HKLM\SYSTEM\DriverDatabase\DriverInfFiles\oemN.inf.
//
// Devices of the enumerator USB are the keys under HKLM\SYSTEM\CurrentControlSet\Enum\USB:
// each listing adds the devices present in the device tree (System.ini UsbDevices, laid out as
// sysfs's /sys/bus/usb/devices: a folder per device with idVendor, idProduct, bcdDevice and
// optionally serial, and a folder "<device>:<config>.<n>" per interface with bInterfaceNumber).
// A device is present while its folder is in the tree; its key stays when it goes (an absent
// device, as Windows keeps one). A device with several interfaces also has one child device per
// interface (hardware IDs with &MI_nn). A device's key holds HardwareID and ConfigFlags (0 when
// it is first seen) and, once a driver is installed, InfPath, DriverDesc, DeviceDesc and
// DriverVer.
// A device whose ConfigFlags hold CONFIGFLAG_REINSTALL gets, when it is present at a listing,
// the staged INF of the latest DriverVer that serves one of its hardware IDs.
#pragma once

#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/winsystem.h"

typedef void* HINF;
typedef void* HDEVINFO;
typedef DWORD DEVINST;
typedef DWORD DEVNODE;
typedef DWORD CONFIGRET;
typedef UINT DI_FUNCTION;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

// ----- INF files -----------------------------------------------------------------------------

#define INF_STYLE_NONE 0x0u
#define INF_STYLE_OLDNT 0x1u
#define INF_STYLE_WIN4 0x2u

#define ERROR_GENERAL_SYNTAX 0xE0000003u
#define ERROR_WRONG_INF_STYLE 0xE0000100u
#define ERROR_SECTION_NOT_FOUND 0xE0000101u
#define ERROR_LINE_NOT_FOUND 0xE0000102u
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define ERROR_NO_COMPAT_DRIVERS 0xE0000228u
#define ERROR_NO_CATALOG_FOR_OEM_INF 0xE000022Fu
#define ERROR_IN_WOW64 0xE0000235u
#define ERROR_INF_IN_USE_BY_DEVICES 0xE000023Du
#define ERROR_INVALID_CLASS_INSTALLER 0xE000020Du
#define ERROR_NO_CLASSINSTALL_PARAMS 0xE0000215u
#define ERROR_INVALID_USER_BUFFER 1784L

struct INFCONTEXT {
  HINF Inf;
  HINF CurrentInf;
  UINT Section;
  UINT Line;
};
typedef INFCONTEXT* PINFCONTEXT;

// A path with a folder is opened as it is; a bare name is looked up in the system's INF
// folder (C:\Windows\inf). INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND, or
// ERROR_WRONG_INF_STYLE when the file is not of the asked style.
HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR infClass, DWORD infStyle, UINT* errorLine);
void SetupCloseInfFile(HINF inf);
// The first line of the section (with the key, when one is given, compared without regard to
// case); FALSE with ERROR_LINE_NOT_FOUND when the section has none (or does not exist).
BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, PINFCONTEXT context);
BOOL SetupFindNextLine(const INFCONTEXT* contextIn, PINFCONTEXT contextOut);
BOOL SetupFindNextMatchLineA(const INFCONTEXT* contextIn, LPCSTR key, PINFCONTEXT contextOut);
DWORD SetupGetFieldCount(const INFCONTEXT* context);
// Field n of the line (0 is the key; a line without a key gives its first value). `requiredSize` gets the
// characters needed with the terminator; ERROR_INSUFFICIENT_BUFFER when they do not fit,
// ERROR_INVALID_PARAMETER when the line has no such field.
BOOL SetupGetStringFieldA(const INFCONTEXT* context, DWORD fieldIndex, LPSTR buffer, DWORD size,
                          LPDWORD requiredSize);
BOOL SetupGetLineTextA(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer,
                       DWORD size, LPDWORD requiredSize);

// ----- the driver store ------------------------------------------------------------------------

#define SPOST_NONE 0u
#define SPOST_PATH 1u
#define SPOST_URL 2u

#define SP_COPY_DELETESOURCE 0x0000001u
#define SP_COPY_REPLACEONLY 0x0000002u
#define SP_COPY_NEWER_OR_SAME 0x0000004u
#define SP_COPY_NEWER_ONLY 0x0010000u
#define SP_COPY_NOOVERWRITE 0x0000008u
#define SP_COPY_OEMINF_CATALOG_ONLY 0x0040000u

#define SUOI_FORCEDELETE 0x0001u

// Stages an INF as C:\Windows\inf\oemN.inf (N the lowest number free) and gives that full
// path, with `destinationFilePart` pointing at its file name. An INF whose staged copy is
// byte for byte the same is not staged twice: the call gives the existing copy. Failures:
// ERROR_FILE_NOT_FOUND (no source; with SP_COPY_REPLACEONLY, not staged), ERROR_WRONG_INF_STYLE,
// ERROR_NO_CATALOG_FOR_OEM_INF (no CatalogFile key in [Version]), ERROR_FILE_EXISTS (a staged
// copy of the same original name is newer, by DriverVer, under SP_COPY_NEWER_ONLY, or exists at
// all under SP_COPY_NOOVERWRITE; the destination then names that copy),
// ERROR_INSUFFICIENT_BUFFER.
BOOL SetupCopyOEMInfA(LPCSTR sourceInfFileName, LPCSTR oemSourceMediaLocation, DWORD oemSourceMediaType,
                      DWORD copyStyle, LPSTR destinationInfFileName, DWORD destinationInfFileNameSize,
                      LPDWORD requiredSize, LPSTR* destinationInfFileNameComponent);
// Takes a staged INF (a bare oemN.inf name) out of the store. ERROR_INVALID_PARAMETER for
// another name, ERROR_FILE_NOT_FOUND when not staged, ERROR_INF_IN_USE_BY_DEVICES when a
// device uses it and SUOI_FORCEDELETE is not given.
BOOL SetupUninstallOEMInfA(LPCSTR infFileName, DWORD flags, void* reserved);

// ----- devices ---------------------------------------------------------------------------------

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_COMPATIBLEIDS 0x00000002u
#define SPDRP_CONFIGFLAGS 0x0000000Au

#define CONFIGFLAG_DISABLED 0x00000001u
#define CONFIGFLAG_REMOVED 0x00000002u
#define CONFIGFLAG_MANUAL_INSTALL 0x00000004u
#define CONFIGFLAG_IGNORE_BOOT_LC 0x00000008u
#define CONFIGFLAG_NET_BOOT 0x00000010u
#define CONFIGFLAG_REINSTALL 0x00000020u
#define CONFIGFLAG_FAILEDINSTALL 0x00000040u

#define DIF_SELECTDEVICE 0x00000001u
#define DIF_INSTALLDEVICE 0x00000002u
#define DIF_REMOVE 0x00000005u
#define DI_REMOVEDEVICE_GLOBAL 0x00000001u
#define DI_REMOVEDEVICE_CONFIGSPECIFIC 0x00000002u

#define CR_SUCCESS 0x00000000u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_DEVNODE 0x00000005u
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_BUFFER_SMALL 0x0000001Au

#define DN_DRIVER_LOADED 0x00000002u
#define DN_STARTED 0x00000008u
#define DN_HAS_PROBLEM 0x00000400u
#define CM_PROB_FAILED_INSTALL 28u

#define INSTALLFLAG_FORCE 0x00000001u
#define INSTALLFLAG_READONLY 0x00000002u
#define INSTALLFLAG_NONINTERACTIVE 0x00000004u

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
};
typedef SP_CLASSINSTALL_HEADER* PSP_CLASSINSTALL_HEADER;

struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;
  DWORD HwProfile;
};

// The set of every known device of the enumerator (only "USB" has devices here); with
// DIGCF_PRESENT only those present. INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfo);
// SPDRP_HARDWAREID (REG_MULTI_SZ), SPDRP_DEVICEDESC (REG_SZ) and SPDRP_CONFIGFLAGS (REG_DWORD);
// ERROR_INVALID_DATA when the device has no such property.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                                       LPDWORD propertyRegDataType, LPBYTE buffer, DWORD bufferSize,
                                       LPDWORD requiredSize);
BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                                       const BYTE* buffer, DWORD bufferSize);
BOOL SetupDiSetClassInstallParamsA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                   PSP_CLASSINSTALL_HEADER params, DWORD paramsSize);
// DIF_REMOVE with the remove parameters set deletes the device's key; a present device comes
// back, without a driver, at the next listing (as after a scan for hardware changes).
BOOL SetupDiCallClassInstaller(DI_FUNCTION installFunction, HDEVINFO set, PSP_DEVINFO_DATA deviceInfo);

// CR_NO_SUCH_DEVNODE for an absent device.
CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problemNumber, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Device_IDA(DEVINST devInst, LPSTR buffer, ULONG bufferLen, ULONG flags);
// Nothing is ever pending: WAIT_OBJECT_0 at once.
DWORD CMP_WaitNoPendingInstallEvents(DWORD timeoutMs);

// Installs the staged INF on every present device with the hardware ID (without regard to
// case). ERROR_FILE_NOT_FOUND (no such INF), ERROR_NO_COMPAT_DRIVERS (the INF does not serve the
// ID on this architecture), ERROR_NO_SUCH_DEVINST (no such device present), ERROR_NO_MORE_ITEMS
// (without INSTALLFLAG_FORCE, every device has a driver of a later DriverVer), ERROR_IN_WOW64 (a
// 32-bit process on a 64-bit system).
BOOL UpdateDriverForPlugAndPlayDevicesA(HWND parent, LPCSTR hardwareId, LPCSTR fullInfPath,
                                        DWORD installFlags, BOOL* rebootRequired);

namespace platform::setup {

// The registry key of a device ("HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\" + its
// instance ID).
std::string DeviceKeyPath(const std::string& instanceId);

// One parsed INF, for the layer's own readers and for checks: the values of a line are its
// fields after the key, with strings replaced.
struct InfLine {
  bool hasKey = false;
  std::vector<std::string> fields;  // fields[0] is the key ("" without one)
};
struct InfSection {
  std::string name;
  std::vector<InfLine> lines;
};
struct InfData {
  std::vector<InfSection> sections;
  const InfSection* Find(const std::string& name) const;
  // Field 1 of the first line of the section with the key; empty when there is none.
  std::string Value(const std::string& section, const std::string& key) const;
};
// Parses INF text (any of the encodings above). Never fails: what cannot be read is passed over.
InfData ParseInfText(const std::string& bytes);

}  // namespace platform::setup
