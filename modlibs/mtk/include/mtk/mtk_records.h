// The MediaTek libraries as the download engine calls them: the flash library brom.dll
// (libbrom.so), the META libraries META_DLL.dll and META_APP.dll (libMETA_DLL.so,
// libMETA_APP.so) and SLA_Challenge.dll (libSLA_Challenge.so), with the argument records they
// exchange. The program takes the exports by ordinal; here each is a named symbol and the
// engine's loader keeps the ordinal-to-name table. Results are int, 0 = success, unless noted.
//
// The records keep the fields in their order and widths; handles, callbacks and contexts are
// native pointers, so gaps (reserved) are counted in the library's 32-bit units between them.
//
// This build of the libraries talks to the module over its COM port (the device named for the
// COM number in ComPorts.ini beside the library) with text lines ending in LF:
//   host "BROM:CONNECT <baud code> <usb 0/1>"   module "BROM:OK <bb chip> <ext clock>"
//   host "BROM:WRITE <region> <n>" + n bytes     module "BROM:OK <bytes of the region so far>"
//   host "BROM:FORMAT"                           module "BROM:OK <kind> <address> <length>"
//   host "BROM:DONE"                             module "BROM:OK", then it restarts
//   host "META:CONNECT"                          module "META:OK"
//   host "META:LIST <folder>"                    module "META:FILE <name>" ..., "META:END"
//   host "META:DEL <name>"                       module "META:OK" or "META:ERR <code>"
//   host "META:END"                              module "META:OK", then it restarts
// A refusal is "BROM:ERR <code>" / "META:ERR <code>".
//
// Scenario and trace, beside the library: MtkScenario.ini scripts the libraries (absent: every
// call succeeds) and MtkTrace.txt receives one line per call, its records field by field.
//   [Result]  <export name>=<code>      the result of every call of that export
//             <export name>.<n>=<code>  the result of its n-th call (from 1)
//   [Brom]    UsbSupported=1  Bootloader=0 (bit 0: a bootloader)  Connectivity=0 (1: the two
//             connectivity phases)  WriteDelayMs=0 (after each 4096-byte block, platform clock)
//   [Meta]    PortWaitMs=5000 (how long a connect waits for the META port, platform clock)
// The defaults are shown; a listing's end is 39 from META_FAT_Find_Start_r and
// META_FAT_Find_GetFileInfo (an empty folder: no name) and 1002 from META_FAT_Find_Next.
//
// The scatter file (the library's own form, read by GetROMSetting): one statement a line,
// '#' starts a comment, blank lines are skipped.
//   VERSION <n>                          the ROM setting version (1: region-name loading)
//   ROM <region> <type> <image file>     type in hex; the file relative to the scatter file
#pragma once

#include <cstdint>

extern "C" {

// ---- callbacks the engine hands over; each returns 0 ----
typedef int (*MtkStartCallback)(void* context);
// Download DA, Download Bin, Download Bootloader and the connectivity phases.
typedef int (*MtkProgressCallback4)(uint32_t percent, uint32_t sent, uint32_t total, void* context);
// Format, Pre-Format, Update Params and Post Process.
typedef int (*MtkProgressCallback2)(uint32_t percent, void* context);
// kind 0 NOR, 1 NAND, 2 eMMC.
typedef int (*MtkFormatReportCallback)(uint32_t kind, uint32_t address, uint32_t length, void* context);
// The META boot callback: two values the engine does not use, then its context.
typedef int (*MetaBootCallback)(uint32_t stage, uint32_t reserved, void* context);
// SLA_Challenge.dll exports 1 and 2: the answer to the module's challenge, and its release.
typedef int (*SlaChallengeFn)(void* context, const uint8_t* challenge, uint32_t challengeLength,
                              uint8_t** response, uint32_t* responseLength);
typedef int (*SlaChallengeEndFn)(void* context, uint8_t* response);

typedef void* DA_HANDLE_T;
typedef void* DL_HANDLE_T;

// ---- brom.dll records read by the program ----
struct Rom_Info_Ex {  // 672 bytes
  uint32_t index;
  uint32_t enable;
  uint32_t rom_type;
  char name[80];
  char filepath[580];
};
struct Rom_Info {  // 416 bytes
  char name[80];
  uint32_t rom_type;
  uint32_t enable;
  char filepath[328];
};
struct DL_INFO_EX {  // 112 bytes
  uint32_t rom_count;
  uint32_t version;
  uint32_t reserved8[5];
  uint32_t brom_usb_supported;  // byte 28
  uint32_t reserved32[20];
};
struct BOOTLOADER_INFO {  // 76 bytes
  uint32_t flags;  // bit 0: a bootloader is present
  uint32_t reserved[18];
};
// GetROMSetting's record: the version first, the rest the library's.
struct ROM_SETTING {  // 130576 bytes
  uint32_t version;
  uint32_t count;
  struct Entry {
    char name[80];
    uint32_t rom_type;
    char filepath[512];
  } entries[35];
  uint8_t reserved[130576 - 8 - 35 * 596];
};

// ---- the flash call's records ----
struct COM_PORT_SETTING {  // 1040 bytes
  uint8_t com_port;  // the COM number's low 8 bits
  uint8_t reserved1[1027];
  uint32_t baudrate;  // baud code
  uint32_t timeout_read;
  uint32_t timeout_write;
};

// The part of FLASHTOOL_ARG that export 212 fills from the scatter file (byte 116 on).
struct FLASHTOOL_ARG_TAIL {
  uint8_t scatter_info[57076 - 116];  // the library's
  uint32_t v57076;
  uint32_t v57080;
  uint32_t v57084;
  uint32_t reserved57088;
  uint32_t v57092;
  uint32_t reserved57096[2];
  uint32_t v57104, v57108, v57112, v57116;
  uint8_t v57120;
  uint8_t reserved57121[3];
  uint32_t v57124;
  uint32_t v57128;
  uint32_t v57132, v57136, v57140;
  uint8_t reserved57144[57332 - 57144];
  uint32_t usb_without_battery;  // byte 57332
  uint32_t v57336;
  uint8_t reserved57340[12];
};

struct FLASHTOOL_ARG {  // 57352 bytes in the 32-bit library
  uint32_t bbchip;         // 0
  uint32_t ext_clock;      // 4
  uint32_t boot_timeout;   // 8: 300000
  uint32_t boot_retry;     // 12: 1
  uint32_t reserved16[4];
  uint32_t v32;            // 32: 1
  uint32_t reserved36[4];
  SlaChallengeFn sla_challenge;          // 52
  void* sla_challenge_arg;               // 56
  SlaChallengeEndFn sla_challenge_end;   // 60
  void* sla_challenge_end_arg;           // 64
  uint32_t reserved68[5];
  DA_HANDLE_T da_handle;                 // 88
  MtkStartCallback cb_download_da_init;  // 92
  void* cb_download_da_init_arg;         // 96
  MtkProgressCallback4 cb_download_da;   // 100
  void* cb_download_da_arg;              // 104
  uint32_t usb_mode;                     // 108: the port-mode flag
  uint32_t reserved112;
  FLASHTOOL_ARG_TAIL tail;               // 116
};

struct FLASHTOOL_RESULT {  // 3140 bytes, not read by the program
  uint8_t bytes[3140];
};

struct FLASHTOOL_DOWNLOAD_ARG {  // 380 bytes in the 32-bit library
  DL_HANDLE_T dl_handle;                              // 0
  uint32_t reserved4[2];
  MtkStartCallback cb_download_bin_init;              // 12
  void* cb_download_bin_init_arg;                     // 16
  MtkProgressCallback4 cb_download_bin;               // 20
  void* cb_download_bin_arg;                          // 24
  uint32_t reserved28[4];
  MtkStartCallback cb_conn_image_init;                // 44
  void* cb_conn_image_init_arg;                       // 48
  MtkProgressCallback4 cb_conn_image;                 // 52
  void* cb_conn_image_arg;                            // 56
  MtkStartCallback cb_conn_da_init;                   // 60
  void* cb_conn_da_init_arg;                          // 64
  MtkProgressCallback4 cb_conn_da;                    // 68
  void* cb_conn_da_arg;                               // 72
  uint32_t reserved76[8];
  MtkStartCallback cb_bootloader_init;                // 108
  void* cb_bootloader_init_arg;                       // 112
  MtkProgressCallback4 cb_bootloader;                 // 116
  void* cb_bootloader_arg;                            // 120
  uint32_t reserved124[17];
  MtkStartCallback cb_update_param_init;              // 192
  void* cb_update_param_init_arg;                     // 196
  MtkProgressCallback2 cb_update_param;               // 200
  void* cb_update_param_arg;                          // 204
  uint32_t format_enable;                             // 208: 1 with OP_TYPE 2
  uint32_t format_auto;                               // 212: 1 with OP_TYPE 2
  uint32_t reserved216[10];
  MtkFormatReportCallback cb_format_report;           // 256
  void* cb_format_report_arg;                         // 260
  MtkProgressCallback2 cb_format;                     // 264
  void* cb_format_arg;                                // 268
  uint32_t reserved272[2];
  MtkStartCallback cb_post_process_init;              // 280
  void* cb_post_process_init_arg;                     // 284
  MtkProgressCallback2 cb_post_process;               // 288
  void* cb_post_process_arg;                          // 292
  uint32_t v296;                                      // 296: 1
  uint32_t reserved300[2];
  uint32_t v308;                                      // 308: 1 with OP_TYPE 1
  uint16_t v312;                                      // 312: 5000 with OP_TYPE 1
  uint16_t reserved314;
  uint32_t reserved316[6];
  MtkStartCallback cb_pre_format_init;                // 340
  void* cb_pre_format_init_arg;                       // 344
  MtkProgressCallback2 cb_pre_format;                 // 348
  void* cb_pre_format_arg;                            // 352
  uint32_t reserved356[2];
  uint32_t v364;                                      // 364: 2 with OP_TYPE 1
  uint32_t reserved368[3];
};

struct FLASHTOOL_DOWNLOAD_RESULT {  // 1832 bytes, not read by the program
  uint8_t bytes[1832];
};

// ---- META requests ----
struct META_Connect_Req {  // 152 bytes in the 32-bit library
  uint32_t com_port;               // 0
  uint32_t baudrate[12];           // 4..51
  uint32_t v52;                    // 52: 1
  uint32_t bbchip;                 // 56
  uint32_t ext_clock;              // 60
  uint32_t v64;                    // 64: 0x0FFFFFFF
  uint32_t v68;                    // 68: 1
  MetaBootCallback cb_unused;      // 72: stays null
  void* cb_unused_arg;             // 76
  MetaBootCallback cb_boot;        // 80
  void* cb_boot_arg;               // 84
  uint32_t v88;                    // 88: 1
  uint32_t reserved92[4];
  SlaChallengeFn sla_challenge;    // 108
  void* sla_challenge_arg;         // 112
  SlaChallengeEndFn sla_challenge_end;  // 116
  void* sla_challenge_end_arg;     // 120
  uint32_t reserved124[6];
  uint32_t v148;                   // 148: 40000
};
struct META_Connect_Report {  // 172 bytes
  uint8_t bytes[172];
};

struct META_ConnectByUSB_Req {  // 100 bytes in the 32-bit library
  uint32_t com_port;               // 0: the META COM number
  uint32_t bbchip;                 // 4
  uint32_t ext_clock;              // 8
  uint32_t v12;                    // 12: 0x0FFFFFFF
  uint32_t v16;                    // 16: 1
  MetaBootCallback cb_unused;      // 20: stays null
  void* cb_unused_arg;             // 24
  MetaBootCallback cb_boot;        // 28
  void* cb_boot_arg;               // 32
  uint32_t v36;                    // 36: 1
  uint32_t reserved40[4];
  SlaChallengeFn sla_challenge;    // 56
  void* sla_challenge_arg;         // 60
  SlaChallengeEndFn sla_challenge_end;  // 64
  void* sla_challenge_end_arg;     // 68
  uint32_t reserved72;
  uint32_t v76;                    // 76: 1
  uint32_t reserved80[2];
  uint32_t usb_without_battery;    // 88
  uint32_t reserved92;
  uint32_t v96;                    // 96: 20000
};
struct META_ConnectByUSB_Report {  // 168 bytes
  uint8_t bytes[168];
};

// ---- brom.dll (ordinal in brackets) ----
int Brom_DebugOn();                                                   // 4
int Brom_DebugOff();                                                  // 5
int FlashDownload(const COM_PORT_SETTING* com, FLASHTOOL_ARG* arg, FLASHTOOL_RESULT* result,
                  const FLASHTOOL_DOWNLOAD_ARG* dlArg, FLASHTOOL_DOWNLOAD_RESULT* dlResult,
                  int* stopFlag);                                     // 10
int DL_Create(DL_HANDLE_T* dl);                                       // 13
int DL_Destroy(DL_HANDLE_T* dl);                                      // 14
int DL_GetCount(DL_HANDLE_T dl, uint16_t* count);                     // 16
int DL_Rom_GetInfo(DL_HANDLE_T dl, uint16_t index, Rom_Info* info);   // 18
int DL_Rom_UnloadAll(DL_HANDLE_T dl);                                 // 24
int DA_Create(DA_HANDLE_T* da);                                       // 25
int DA_Destroy(DA_HANDLE_T* da);                                      // 26
int DA_Load(DA_HANDLE_T da, const char* path, int reserved);          // 32
int DA_Unload(DA_HANDLE_T da);                                        // 33
int DL_SetPacketLength(DL_HANDLE_T dl, int length);                   // 47
int DL_Rom_SetEnableAttr(DL_HANDLE_T dl, uint16_t index, int enable); // 50
int DL_Rom_GetInfoAll(DL_HANDLE_T dl, Rom_Info* table, int capacity); // 51
int DL_AutoLoadByScatRegionName(DL_HANDLE_T dl, const char* scatter, int kind, int flag);  // 52
const char* StatusToString(int code);                                 // 104
int DL_BL_SetEnableAttr(DL_HANDLE_T dl, int enable);                  // 124
int DL_GetBootLoaderInfo(DL_HANDLE_T dl, BOOTLOADER_INFO* info);      // 144
int GetROMSetting(const char* scatter, ROM_SETTING* setting, int reserved);  // 211
int FlashDownload_SetArgFromScatter(const char* scatter, FLASHTOOL_ARG_TAIL* tail, int reserved);  // 212
int DL_CreateROMEntries(DL_HANDLE_T dl, const ROM_SETTING* setting);  // 213
int DL_AutoLoadROMFiles(DL_HANDLE_T dl);                              // 214
int DL_GetCount_Ex(DL_HANDLE_T dl, uint16_t* count);                  // 215
int DL_GetInfo_Ex(DL_HANDLE_T dl, DL_INFO_EX* info);                  // 216
int DL_Rom_GetInfo_Ex(DL_HANDLE_T dl, uint16_t index, Rom_Info_Ex* info);   // 219
int DL_Rom_GetInfoAll_Ex(DL_HANDLE_T dl, Rom_Info_Ex* table, int capacity); // 220
int DL_Rom_SetEnableAttr_Ex(DL_HANDLE_T dl, uint16_t index, int enable);    // 223

// ---- META_DLL.dll ----
int META_DebugOn();                                                   // 78
int META_DebugOff();                                                  // 79
int META_FAT_Find_Next(int findHandle);                               // 104
int META_FAT_Find_GetFileInfo(int findHandle, char* name, int capacity, uint32_t* size);  // 105
int META_FAT_Find_Close(int* findHandle);                             // 106
int META_Init_r(int meta, void* reserved);                            // 130
int META_Deinit_r(int* meta);                                         // 131
int META_FAT_Delete_r(int meta, const char* name, uint16_t* token);   // 166
int META_FAT_Find_Start_r(int meta, const char* folder, const char* pattern, int recursive,
                          int* findHandle, uint16_t* token);          // 168
int META_GetAvailableHandle(int* meta);                               // 183
int META_ConnectWithTarget_r(int meta, const META_Connect_Req* req, int* stopFlag,
                             META_Connect_Report* report);            // 196
const char* META_GetErrorString(int code);                            // 243
int META_ConnectWithTargetByUSB(int meta, const META_ConnectByUSB_Req* req, int* stopFlag,
                                META_ConnectByUSB_Report* report);    // 722

// ---- META_APP.dll ----
int META_APP_Finish(int meta);                                        // 3

// ---- SLA_Challenge.dll ----
int SLA_Challenge(void* context, const uint8_t* challenge, uint32_t challengeLength,
                  uint8_t** response, uint32_t* responseLength);      // 1
int SLA_Challenge_END(void* context, uint8_t* response);              // 2

}  // extern "C"

// Result codes of this build (besides 0).
enum MtkStandInCode : int {
  kMtkErrInvalidArg = 1001,
  kMtkErrNoFile = 1002,
  kMtkErrNoPort = 1003,
  kMtkErrNoAnswer = 1004,
  kMtkErrRefused = 1005,
  kMtkErrStopped = 1006,
  kMtkErrBadScatter = 1007,
  kMtkErrFatDone = 39,  // META: the listing has no further entry (also success for the caller)
};

// The sizes in the 32-bit library: the records without pointers keep them exactly.
static_assert(sizeof(Rom_Info_Ex) == 672);
static_assert(sizeof(Rom_Info) == 416);
static_assert(sizeof(DL_INFO_EX) == 112);
static_assert(sizeof(BOOTLOADER_INFO) == 76);
static_assert(sizeof(ROM_SETTING) == 130576);
static_assert(sizeof(COM_PORT_SETTING) == 1040);
static_assert(sizeof(FLASHTOOL_RESULT) == 3140);
static_assert(sizeof(FLASHTOOL_DOWNLOAD_RESULT) == 1832);
static_assert(sizeof(FLASHTOOL_ARG_TAIL) == 57352 - 116);
