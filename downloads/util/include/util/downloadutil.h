// The download helper object and its packet buffer.
//
// CDownloadUtil has no state: engines and ports hold one by value and call it for typed zeroed
// allocations, the packet-buffer operations, COM-port lists (through the port directory), text
// and number conversions and token splitting. Any number of instances may be used from any
// thread.
//
// PKT_BUFF is the receive accumulator of the engines: a block of Total_Size bytes holds at most
// Total_Size - 1 bytes, so the byte behind the held data is always zero and the data can be read
// as a NUL-terminated text. A misuse of a packet buffer shows a modal message box on the calling
// thread and leaves the record as it was.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

struct PKT_BUFF {
  BYTE* ucp_Buff = nullptr;
  DWORD Total_Size = 0;
  DWORD Data_Length = 0;
};

class CDownloadUtil {
 public:
  CDownloadUtil() = default;
  ~CDownloadUtil() = default;

  // Typed zeroed allocation: a non-null pointer is left unchanged; the freeing twin frees a
  // non-null block and sets the pointer to null. A failed allocation leaves the pointer null.
  void MEM_CALLOC_BYTE(BYTE*& p, int count);
  void MEM_FREE_BYTE(BYTE*& p);
  void MEM_CALLOC_CHAR(char*& p, int count);
  void MEM_FREE_CHAR(char*& p);
  void MEM_CALLOC_WCHAR(wchar_t*& p, int count);
  void MEM_FREE_WCHAR(wchar_t*& p);
  void MEM_CALLOC_DWORD(DWORD*& p, int count);
  void MEM_FREE_DWORD(DWORD*& p);
  void MEM_CALLOC_QWORD(QWORD*& p, int count);
  void MEM_FREE_QWORD(QWORD*& p);

  // Packet buffer.
  void PKT_BUFF_INIT(PKT_BUFF& b);
  void PKT_BUFF_CALLOC(PKT_BUFF& b, DWORD size);
  void PKT_BUFF_FREE(PKT_BUFF& b);
  bool PKT_BUFF_ADD_DATA(PKT_BUFF& b, const BYTE* data, DWORD n);
  void PKT_BUFF_DEL_ALL(PKT_BUFF& b);
  void PKT_BUFF_DEL_DATA(PKT_BUFF& b, DWORD n);
  DWORD PKT_BUFF_EXTRACT_DATA(PKT_BUFF& b, BYTE* dest, DWORD n);

  // COM ports (the n of COMn), from the port directory.
  bool Check_Com_Port_Exist(int port);
  // All COM numbers ascending; `count` is the number of ports, which may exceed `capacity`
  // (only the first `capacity` are stored). False, as for a missing registry key, when there is
  // neither a ComPorts.ini beside the program nor a discovered device.
  bool Get_Com_Port_List(int* list, int capacity, int& count);
  // Checks at once and then every 500 ms until the port is there (true) or `seconds` whole
  // seconds of the platform clock have passed (false).
  bool Wait_Com_Port_Exist(int port, int seconds);
  // COM numbers of present devices taken from their friendly names ("... (COMn)"); names holding
  // "AT" or "RESERVED" are skipped. `count` is the number of such devices; at most `capacity`
  // are stored, ascending.
  bool Get_Device_Com_Port_List(int* list, int capacity, int& count);

  // Conversions and searches.
  // The first n characters read as a base-16 number (stops at the first non-hex character,
  // overflow gives 0xFFFFFFFF).
  DWORD Hex_Str_To_Dword(const char* text, int n);
  // ANSI (UTF-8, or the ANSI code page when not valid UTF-8) to wide, into a buffer of
  // `capacity` characters; `length` = characters without the NUL. False when the text had to be
  // cut to fit (it is still terminated).
  bool Ansi_To_Wide(const char* text, wchar_t* wide, int& length, int capacity);
  // Wide to ANSI (UTF-8) into a buffer of `capacity` bytes; `length` = bytes with the NUL.
  // False (length not written, buffer emptied) when the text does not fit.
  bool Wide_To_Ansi(const wchar_t* text, char* ansi, int& length, int capacity);
  bool Find_Byte_Pattern(const BYTE* data, int dataLength, const BYTE* pattern, int patternLength, int& index);
  // The host name, or "No Name" and false.
  bool Get_Host_Name(CString& name);

  // Token splitting at blank, comma, semicolon, CR and LF (runs of separators are skipped).
  // `count` = tokens stored (at most `capacity`); false when tokens were left out for lack of
  // room.
  bool Get_Int_Tokens(const wchar_t* text, int* values, int capacity, int& count);
  bool Get_Double_Tokens(const wchar_t* text, double* values, int capacity, int& count);
  bool GetTokenBySeparators(const wchar_t* text, const wchar_t* separators, int index, CString& token);
  bool Get_Token(const wchar_t* text, int index, CString& token);
  bool Get_Line_By_Key(const wchar_t* text, const wchar_t* key, int offset, CString& line);
  bool Get_Value_By_Key(const wchar_t* text, const wchar_t* key, int offset, double& value);
};

namespace downloads {
// The host-name query behind Get_Host_Name (gethostname); tests replace it to see a failure.
using HostNameQuery = int (*)(char* name, size_t size);
HostNameQuery SetHostNameQuery(HostNameQuery query);
}  // namespace downloads
