// The QLIB functions of the QMSL library (QMSL_MSVC9R.dll, here libQMSL_MSVC9R.so), as the
// download engine calls them. Results are 8-bit values, 0 meaning failure, unless noted.
//
// This build of the library talks to the module over its COM port (found through ComPorts.ini
// beside the library) with frames of the diagnostic protocol: flag 0x7E, 0x7D escapes,
// CRC-16/X.25, command 0x4B followed by the library's sub-command. Its .qcn file form:
//   8 bytes  "QSQCN\x01\0\0"
//   4 bytes  record count, little-endian
//   per record: item (16-bit LE), index (8-bit), kind (8-bit), length (8-bit), the value bytes
// The NV definition file is an XML text whose <NvItem id="N"/> elements name the items that are
// read from the module; a file without any such element loads with the result code 3.
#pragma once

#include <cstdint>

extern "C" {
typedef void* QLIB_HANDLE;

unsigned char QLIB_SetLibraryMode(unsigned char useQpst);
unsigned char QLIB_SetTargetType(unsigned char targetType);
QLIB_HANDLE QLIB_ConnectServer(unsigned int comPort);
unsigned char QLIB_FlushRxBuffer(QLIB_HANDLE h);
unsigned char QLIB_IsPhoneConnected(QLIB_HANDLE h);
unsigned char QLIB_SetLogFlags(QLIB_HANDLE h, uint32_t flags);
void QLIB_DisconnectServer(QLIB_HANDLE h);
void QLIB_DisconnectAllServers();
unsigned char QLIB_ConfigureTimeOut(QLIB_HANDLE h, uint32_t timeOutId, uint32_t value);
unsigned char QLIB_FTM_GET_COMMAND_CODE(QLIB_HANDLE h, short* code);
unsigned char QLIB_FTM_SET_COMMAND_CODE(QLIB_HANDLE h, short code);
unsigned char QLIB_DIAG_CONTROL_F(QLIB_HANDLE h, int mode);
unsigned char QLIB_IsFTM_Mode(QLIB_HANDLE h, unsigned char* isFtm);
unsigned char QLIB_GetPhoneOperatingMode(QLIB_HANDLE h, uint32_t* mode);
unsigned char QLIB_NV_ClearNVValues(QLIB_HANDLE h);
unsigned char QLIB_NV_LoadNVDefinitionFile(QLIB_HANDLE h, const char* path, unsigned short* itemCount, uint32_t* resultCode);
unsigned char QLIB_NV_LoadNVsFromMobile(QLIB_HANDLE h, unsigned short* itemCount, uint32_t* resultCode);
unsigned char QLIB_NV_WriteNVsToQCN(QLIB_HANDLE h, const char* path, uint32_t* resultCode);
unsigned char QLIB_NV_LoadNVsFromQCN(QLIB_HANDLE h, const char* path, unsigned short* itemCount, uint32_t* resultCode);
unsigned char QLIB_NV_WriteNVsToMobile(QLIB_HANDLE h, uint32_t* resultCode);
}
