// The chip vendor's download driver as the package engine loads it: libOvxdlDownLoad.so beside
// the program ("OvxdlDownLoad.dll"). A stand-in: it reads the InstanceParams record the download
// library filled (plinthor/builder/instance_params.h), opens the image store BinFile.bin, fetches
// every file of the record's FBF sets (the boot files where they exist: the store, or a plain
// file), checks the FBF and TIM headers, writes each image the FBF files
// carry into a simulated terminal's flash (one file per FBF device) and reports through the
// record's callback, from a thread of its own, the states and percents of a scenario. The flash
// files take each image at the address its FBF entry gives, times 512 where its commands say the
// address counts 512-byte blocks (bit 18).
//
// Scenario: the INI file named by OVXDL_SCENARIO, else "Ovxdl.ini" beside the library,
// section [Scenario]:
//   Result=Success | Fail | Stall   how the download ends (Stall: it waits until TerminateBL)
//   FailState=5                     the state reported last before the failure (state 6)
//   Percents=0,25,50,75,100         the percents of "Downloading Data" (state 5); Fail and Stall
//                                   stop at the percent FailPercent / StallPercent
//   FailPercent=40, StallPercent=40
//   FlashFolder=<folder>            where the flash files flash<d>.bin go (default: "OvxdlFlash"
//                                   beside the scenario file)
//   LongText=1                      the debug-log reports fill all 1024 text units, unterminated
//   TerminateFails=1                TerminateBL answers 0
// Trace: one line per call and finding, in the file named by OVXDL_TRACE, else "OvxdlTrace.txt"
// beside the scenario file.
#pragma once

#include <cstdint>

#include "plinthor/builder/instance_params.h"

// The status record the driver passes to the callback (2936 bytes, little-endian).
#pragma pack(push, 1)
struct OvxdlStatusRecord {
  int32_t Word0;
  int32_t Word4;
  int32_t Percent;
  char16_t Text[1024];
  uint8_t Block2060[520];
  uint8_t Block2580[72];
  uint8_t Block2652[264];
  int32_t State;
  int32_t Word2920;
  uint8_t Block2924[8];
  int32_t Word2932;
};
#pragma pack(pop)
static_assert(sizeof(OvxdlStatusRecord) == 2936);
static_assert(offsetof(OvxdlStatusRecord, Percent) == 8 && offsetof(OvxdlStatusRecord, Text) == 12 &&
              offsetof(OvxdlStatusRecord, State) == 2916 && offsetof(OvxdlStatusRecord, Word2932) == 2932);

// The states the driver reports (indexes of the host's state names).
enum OvxdlState : int32_t {
  kOvxdlImageInit = 1,
  kOvxdlBootRomInit = 2,
  kOvxdlBootLoader = 3,
  kOvxdlConnecting = 4,
  kOvxdlDownloading = 5,
  kOvxdlAbort = 6,
  kOvxdlPassed = 8,
  kOvxdlDebugLog = 10,
  kOvxdlBurning = 11,
};

extern "C" {
// Non-zero: the record was taken and the download runs on the driver's thread until it ends or
// TerminateBL. Zero: the record is unusable (the trace says why) or a download still runs.
int InitializeBL(InstanceParams* record);
// Ends the download and waits for the driver's thread (from the callback itself it only asks).
// 0 is a failure.
int TerminateBL();
// 1 while the driver's thread runs (for tests).
int OvxdlThreadRunning();
}
