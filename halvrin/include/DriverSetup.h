// The steps that change the system: staging the package's INF files and pointing the matching
// USB devices at them, copying ovxdl.sys and the ADB files into the system folders, and the
// removal steps. Failures are reported in message boxes as they happen; the steps go on.
#pragma once

#include "DriverPackage.h"

// False only when an INF cannot be staged because a newer copy is staged already (the rest
// of the package is then not touched).
bool InstallInf(DriverPackage& package);
// Marks the absent devices of the hardware ID for reinstallation on their next arrival. False
// only when the device set cannot be had.
bool FlagDeviceReinstall(const CStringA& hardwareId);
// Copies adb.exe, AdbWinApi.dll and AdbWinUsbApi.dll into the system folder when the package
// has all three. False when a copy failed (each failure is shown).
bool CopyAdbTools(const DriverPackage& package);

// The removal steps give true when every part of them worked.
bool UninstallInf(const DriverPackage& package);
bool PurgeVendorOemInfs();
bool RemoveMatchingDevices(const DriverPackage& package);
// Deletes from the system's drivers folder the package's .sys files that this installer
// copied there itself (recorded when copied), never a system driver of the same name.
bool DeleteDriverFiles(const DriverPackage& package);

// The record of the driver files the installer copied, kept beside the installed version.
extern const char* const kInstalledDriverFilesValue;

// A message box of the program (OK unless given), with the program's title as caption.
int HalvrinMessageBox(const CStringA& text, UINT type = 0);
