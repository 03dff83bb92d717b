// Loading outside libraries by absolute path (dlopen), never through the search path.
#pragma once

#include <map>
#include <string>

#include "platform/cstring.h"
#include "platform/wintypes.h"

namespace platform {

class Module {
 public:
  Module() = default;
  explicit Module(const std::string& absolutePath) { Load(absolutePath); }
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;

  // Loads a library by absolute native path; a relative path is refused.
  bool Load(const std::string& absolutePath);
  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }
  // The symbol, or null (Error() says why).
  void* Symbol(const std::string& name);
  // A symbol the library's users take by ordinal: looked up through the ordinal table.
  void* SymbolByOrdinal(int ordinal);
  // The ordinal-to-name table of a library whose exports are taken by ordinal.
  void SetOrdinals(std::map<int, std::string> table) { ordinals_ = std::move(table); }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
  std::map<int, std::string> ordinals_;
};

// Registers the ordinal table for libraries loaded with LoadLibrary whose file name (as
// "X.dll" or "libX.so", without regard to case) is `library`; GetProcAddress with
// MAKEINTRESOURCEA(n) then finds the named export.
void RegisterOrdinals(const std::string& library, std::map<int, std::string> table);
// The text of the last LoadLibrary/GetProcAddress failure on this thread.
std::string LastModuleError();
// The native folder of the program or shared library that holds `address` (a function of the
// caller's own): "/" for one in the root, empty when the address belongs to no loaded file.
std::string ModuleFolderOf(const void* address);

}  // namespace platform

typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void (*FARPROC)();
#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

// A name without a folder is looked up beside the program; "X.dll" names libX.so; an absolute
// path is used as it is (mapped). Null on failure (LastModuleError says why).
HMODULE LoadLibrary(LPCWSTR fileName);
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
// The export by name, or by ordinal (MAKEINTRESOURCEA(n)) through the registered table.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
