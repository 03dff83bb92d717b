// Common helpers of the pages and ports: COM-port lists, process, file and log helpers, and
// text, hex and checksum helpers.
//
// Narrow text is UTF-8 ("ANSI"); narrow text from outside that is not valid UTF-8 is read in the
// ANSI code page. Every function that writes into a caller's buffer takes the buffer's capacity
// and never writes past it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// ---- Ports and processes ----

// COM numbers of the port directory, ascending; `count` is the number of ports (it may exceed
// `capacity`; only the first `capacity` are stored). False when there is neither a ComPorts.ini
// beside the program nor a discovered device (the registry key is missing).
bool GetSerialCommPorts(int* list, int capacity, int& count);
// Polls the friendly names of the present ports for one containing `namePart` (case-sensitive)
// and returns the number after its "(COM"; 0 once more than `seconds` whole seconds have passed.
int WaitForUsbSerialPort(const char* namePart, int seconds);
// The COM numbers of present devices from their friendly names (see CDownloadUtil).
bool GetDeviceComPorts(int* list, int capacity, int& count);
// Ends the first of our own child processes whose program name equals `exeName` without regard to
// case ("7z.exe" names the program 7z). A process that is not our child is never touched.
bool KillProcessByName(const CString& exeName);

// ---- Files ----

// Appends the text as it is (no line end added), creating the file when missing. When the file
// cannot be opened the debug log gets "Can't open file %s,error=%u\n".
void AppendTextToFile(const CString& path, const CStringA& text);
void AppendTextToFile(const CString& path, const CString& text);
// Names of the files (not folders) in `folder` matching `pattern`.
std::vector<CString> ListFilesInFolder(const CString& folder, const CString& pattern);
// The trimmed, non-empty "filename" attributes of the children of the root element (whose name
// must be longer than 2 characters); empty when the file cannot be read.
std::vector<CString> ReadXmlFileList(const char* path);
// Size of the file (low 32 bits), 0 when it cannot be opened.
DWORD GetFileSizeByName(const char* path);
// Prints the first 256 bytes of the file as "%02X", 16 to a row, to the standard output ("error"
// when it cannot be opened). A shorter file prints the bytes it has.
void DumpFileHead(const CString& path);
// The file read by FileHeadHexWithCrc: "FileHead.bin" beside the program unless set.
void SetFileHeadTestFile(const CString& path);
CString FileHeadTestFile();
// The first 256 bytes of the test file as 512 uppercase hex characters followed by their Crc8
// ("%02X") and a NUL, 515 bytes. False when the buffer is smaller than that, or when the file
// cannot be opened ("open error!" on the standard output; the buffer is not written).
bool FileHeadHexWithCrc(char* buffer, size_t capacity);

// The debug log: "===================================================> \r\n" followed by the
// formatted text, at most 32767 bytes in all.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Text conversions ----

// Wide to ANSI and back into a caller's buffer of `capacity` units, NUL included. False when the
// text does not fit (the buffer then holds as much as fits, terminated).
bool ToNarrow(const wchar_t* text, char* buffer, size_t capacity);
bool ToWide(const char* text, wchar_t* buffer, size_t capacity);
bool CStringToAnsiBuffer(const CString& text, char* buffer, size_t capacity);
CStringA CStringToCStringA(const CString& text);
CString CStringAToCString(const CStringA& text);
// The text as a narrow string of at most 2047 bytes (a longer one is cut at a character).
std::string CStringToStdString(const CString& text);
void AppendAnsiText(CString& text, const char* ansi);

// ---- Reply parsing ----

// The text behind `key` (with `terminator` appended unless it already ends with it) up to the
// first `endMarker` behind it or the end; empty when the key is absent.
CString ExtractBetween(const CString& text, const CString& key, const CString& terminator, const CString& endMarker);
// The rest of the key's line without blanks, into a buffer of `capacity` bytes. False when the
// key is absent (buffer untouched) or the value does not fit (it is cut and terminated).
bool GetValueAfterKey(const char* text, const char* key, char* destination, size_t capacity);
std::string AfterLastChar(const std::string& text, char ch);
std::string UpToLastChar(const std::string& text, char ch);
// The text before the first 'R' (not at position 0) whose third following character is 'A'
// ("ABCR01A05" gives "ABC"); empty without one.
CString PrefixBeforeRevision(const CString& text);
std::string PrefixBeforeRevisionStd(const std::string& text);

// ---- Hexadecimal ----

// Hex digits (blanks, CR and LF skipped) into bytes plus a NUL; 0 on success, -2 for a bad
// character, -3 for an odd number of digits, -1 when the bytes and the NUL do not fit in
// `capacity` (length 0 on every failure).
int HexTextToBytes(const char* text, BYTE* buffer, size_t capacity, int& length);
// "%02X " per byte; returns a pointer to the terminating NUL. Stops at the last whole byte that
// fits in `capacity`.
char* HexDump(const BYTE* bytes, int count, char* buffer, size_t capacity);
// Two uppercase hex characters per byte, no NUL; count at most 32767 and as many as fit in
// `capacity`. Returns the bytes converted.
int BytesToHexChars(const BYTE* bytes, char* buffer, int count, size_t capacity);
// Reads length / 2 pairs with "%x"; a pair that is not hex gives 0. Returns the bytes stored.
int HexStringToBytes(const std::string& text, BYTE* buffer, size_t capacity);
// Pairs of digits and lowercase a-f up to the NUL (other characters count 0). Returns the bytes.
int HexPairsToBytesLower(const char* text, BYTE* buffer, size_t capacity);
// See the documentation of the conversion: returns the last byte index used, n when the capacity
// stopped it, 0 for an empty text, -1 for a missing text or buffer or a capacity below 1.
int HexToBytesBounded(const char* text, BYTE* buffer, int n);
int HexDigitValue(char ch);
// A block of a firmware file as the BLE upgrades send it: "%02X" per byte, then its CRC-8.
std::string BlockHexWithCrc(const BYTE* bytes, size_t count);
// The lines of a text file's bytes without their line ends (LF or CR LF), empty lines kept; no
// line after a final line end.
std::vector<std::string> TextLines(const std::string& bytes);

// ---- Checksums ----

// One's complement of the 8-bit sum.
BYTE Checksum8(const BYTE* bytes, int count);
// CRC-8, polynomial 0x07, initial 0, no reflection, no final XOR (CRC-8/SMBUS).
BYTE Crc8(const BYTE* bytes, int count);
bool ReturnTrue();
