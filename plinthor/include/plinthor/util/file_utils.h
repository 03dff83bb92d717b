// File, folder and path helpers of the download library.
//
// Paths are wide texts in the library's own form (folder separators are backslashes; a slash
// is accepted as well). Every file-system call goes through the platform layer's path mapping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Folder and path texts.
std::wstring GetExeFolder();
std::wstring GetParentFolder(const std::wstring& path);
std::wstring GetFolderOfPath(const std::wstring& path);
void StripFolderPart(wchar_t* path);
std::wstring GetRelativePath(const std::wstring& path, const std::wstring& base);
bool IsRelativePath(const std::wstring& path);
bool IsShellRelativePath(const std::wstring& path);
std::wstring CombineIfRelative(const std::wstring& base, const std::wstring& path);
std::wstring ResolveAgainstExeFolder(const std::wstring& path);
bool SetAbsolutePath(std::wstring& path, bool createFolder);
bool SetAbsolutePathFromBase(std::wstring& path, const std::wstring& base, bool createFolder);
std::wstring GetCurrentFolder();

// Files and folders.
bool FileExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool IsReadOnlyFile(const std::wstring& path);
bool IsFolderWritable(const wchar_t* path, bool isFolder);
bool CreateFolder(const std::wstring& folder);
void ShowCreateFolderError(int errorCode);
void DeleteFileForce(const std::wstring& path);
bool DeleteTempFolder(const std::wstring& folder, bool deleteSelf);
bool DeleteFolderIfPresent(const std::wstring& folder);
bool MoveFileTo(const std::wstring& existing, const std::wstring& target);
bool MoveFolder(const std::wstring& source, const std::wstring& target);
bool CopyFileStream(const std::wstring& source, const std::wstring& target);
bool CopyFileStreamStdout(const std::wstring& source, const std::wstring& target);
bool CopyFileToFolder(const std::wstring& source, const std::wstring& folder);
bool CopyTextWithoutCarriageReturns(const wchar_t* target, const wchar_t* source);

// File sizes.
long GetOpenFileSizeAndClose(FILE* file);
bool GetFileSize32(const std::wstring& path, uint32_t& size);
bool GetFileSize64(const std::wstring& path, uint64_t& size);
uint64_t QueryFileSize(const std::wstring& path);

// Texts and numbers.
uint32_t TextToNumber(const std::wstring& text);
uint64_t TextToQword(const std::wstring& text);
std::wstring QwordToHexText(uint64_t value);
bool AnsiToWide(const char* text, wchar_t* buffer /* 4096 characters */);
wchar_t* TrimSpaces(wchar_t* text);
void TrimLine(std::wstring& text);

namespace plinthor {
// The native path of a library path.
std::string NativeFilePath(const std::wstring& path);
// Opens a C stream by a library path (binary; the mode as fopen takes it).
FILE* OpenFile(const std::wstring& path, const char* mode);
// The 64-bit length of an open stream, or -1.
int64_t StreamLength(FILE* file);
}  // namespace plinthor
