/*
 * Loads shared libraries through dlopen in two ways: a movable object that owns one handle and its
 * own error text, and Windows-style free functions that keep their errors per thread. The free
 * functions record each loaded handle with its path, so a lookup by ordinal can go from handle to
 * path, to library key, to the registered name table, and end in dlsym. A table must therefore be
 * registered before such a lookup, though not before the load. One mutex guards both shared maps.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <mutex>

#include "platform/paths.h"
#include "platform/utf.h"

namespace platform {
namespace {

std::mutex g_mutex;
// A function-local static is built on first use, so a table can be registered from another file's
// static initializer.
std::map<std::string, std::map<int, std::string>>& Tables() {
  static std::map<std::string, std::map<int, std::string>> t;
  return t;
}
// Handles from LoadLibrary and the file name they were loaded from.
std::map<void*, std::string>& Loaded() {
  static std::map<void*, std::string> m;
  return m;
}
thread_local std::string t_error;

// "Foo.dll", "libFoo.so" and "libfoo.so" all name "foo".
std::string LibraryKey(std::string name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  // The size test is strict, so a bare ".dll" stays as it is.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  else if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
    name.resize(name.size() - 3);
    // Only .so names lose the prefix: "/opt/libFoo.so" gives "foo", but "libfoo.dll" gives
    // "libfoo".
    if (name.compare(0, 3, "lib") == 0) name = name.substr(3);
  }
  return name;
}

}  // namespace

Module::~Module() { Unload(); }

Module::Module(Module&& o) noexcept
    : handle_(o.handle_), path_(std::move(o.path_)), error_(std::move(o.error_)), ordinals_(std::move(o.ordinals_)) {
  // The source must give up the handle, or both destructors would close it.
  o.handle_ = nullptr;
}

Module& Module::operator=(Module&& o) noexcept {
  if (this != &o) {
    // Closes the library held so far before its handle is overwritten.
    Unload();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    error_ = std::move(o.error_);
    ordinals_ = std::move(o.ordinals_);
    o.handle_ = nullptr;
  }
  return *this;
}

// The library already held is closed first, even when the new path is then refused, so false
// leaves the object with nothing loaded.
bool Module::Load(const std::string& absolutePath) {
  Unload();
  path_ = absolutePath;
  if (absolutePath.empty() || absolutePath[0] != '/') {
    error_ = "library path is not absolute: " + absolutePath;
    return false;
  }
  // Drops an older message, so that a later dlerror reports on this call.
  dlerror();
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the symbols from serving libraries loaded later.
  handle_ = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = dlerror();
    error_ = e ? e : ("cannot load " + absolutePath);
    return false;
  }
  error_.clear();
  return true;
}

void Module::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* Module::Symbol(const std::string& name) {
  if (!handle_) {
    error_ = "library not loaded";
    return nullptr;
  }
  dlerror();
  void* s = dlsym(handle_, name.c_str());
  if (!s) {
    const char* e = dlerror();
    error_ = e ? e : ("no symbol " + name);
  }
  return s;
}

// Uses this object's own ordinals_, not the tables given to RegisterOrdinals.
void* Module::SymbolByOrdinal(int ordinal) {
  auto it = ordinals_.find(ordinal);
  if (it == ordinals_.end()) {
    error_ = "no export with ordinal " + std::to_string(ordinal) + " in " + path_;
    return nullptr;
  }
  return Symbol(it->second);
}

void RegisterOrdinals(const std::string& library, std::map<int, std::string> table) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces an earlier table under the same key, so "Foo.dll" and "libfoo.so" share one.
  Tables()[LibraryKey(library)] = std::move(table);
}

std::string LastModuleError() { return t_error; }

std::string ModuleFolderOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform

HMODULE LoadLibraryA(LPCSTR fileName) {
  using namespace platform;
  if (!fileName || !*fileName) {
    t_error = "no library name";
    return nullptr;
  }
  std::string name = fileName;
  bool has_folder = name.find_first_of("/\\") != std::string::npos;
  std::string path;
  if (has_folder) {
    // A relative path starts at the program folder, not at the current directory.
    if (name[0] != '/' && name[0] != '\\') name = WideToUtf8(ProgramFolder().view()) + "/" + name;
    path = NativePathA(name);
  } else {
    path = NativePathA(WideToUtf8(ProgramFolder().view()) + "/" + name);
  }
  dlerror();
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    t_error = e ? e : ("cannot load " + path);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // dlsym knows no ordinals; GetProcAddress needs this path to find the table.
  Loaded()[h] = path;
  return h;
}

HMODULE LoadLibrary(LPCWSTR fileName) {
  if (!fileName) return LoadLibraryA(nullptr);
  return LoadLibraryA(platform::WideToUtf8(fileName).c_str());
}
HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibrary(fileName); }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  using namespace platform;
  if (!module || !name) {
    t_error = "bad arguments";
    return nullptr;
  }
  std::string symbol;
  // Windows passes an ordinal as a pointer value below 65536, which must not be read as a string.
  if ((reinterpret_cast<uintptr_t>(name) >> 16) == 0) {
    int ordinal = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    std::lock_guard<std::mutex> lock(g_mutex);
    auto l = Loaded().find(module);
    if (l != Loaded().end()) {
      auto t = Tables().find(LibraryKey(l->second));
      if (t != Tables().end()) {
        auto o = t->second.find(ordinal);
        if (o != t->second.end()) symbol = o->second;
      }
    }
    if (symbol.empty()) {
      t_error = "no export with ordinal " + std::to_string(ordinal);
      return nullptr;
    }
  } else {
    symbol = name;
  }
  dlerror();
  void* s = dlsym(module, symbol.c_str());
  if (!s) {
    const char* e = dlerror();
    t_error = e ? e : ("no symbol " + symbol);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(s);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return FALSE;
  {
    std::lock_guard<std::mutex> lock(platform::g_mutex);
    // Forgotten before dlclose, so that a handle value reused by another thread's load keeps its
    // new entry. The lock ends first too, as library destructors may call back into these
    // functions.
    platform::Loaded().erase(module);
  }
  return dlclose(module) == 0 ? TRUE : FALSE;
}
