// The registry file of the system root, loaded whole, changed and written back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/winreg.h"

namespace platform::setup {

struct RegValue {
  std::string name;  // "" is the key's default value
  DWORD type = REG_NONE;
  std::string data;
};

struct RegKey {
  std::string path;  // full path as written, "HKEY_LOCAL_MACHINE\\SOFTWARE\\..."
  std::vector<RegValue> values;
};

// Held while a caller reads or changes the registry, so that load, change and save do not mix.
std::unique_lock<std::mutex> LockRegistry();

class RegistryFile {
 public:
  // The registry of the current system root (empty when it has no file yet).
  static RegistryFile Load();
  // Writes the file (beside it first, then renamed over it). False when it cannot be written.
  bool Save() const;

  bool KeyExists(const std::string& path) const;
  RegKey* FindKey(const std::string& path);
  RegKey& CreateKey(const std::string& path);
  // Removes the key and every key below it; true when something was removed.
  bool DeleteTree(const std::string& path);
  const RegValue* Get(const std::string& path, const std::string& name) const;
  void Set(const std::string& path, const std::string& name, DWORD type, const std::string& data);
  bool Delete(const std::string& path, const std::string& name);
  // Names of the direct subkeys of a key, each once, in file order.
  std::vector<std::string> SubKeys(const std::string& path) const;

  // The text form (for tests and the file) and its reader.
  std::string Text() const;
  static RegistryFile FromText(const std::string& text);

 private:
  std::vector<RegKey> keys_;
};

// Helpers for values.
std::string DwordData(DWORD v);
bool DataDword(const RegValue& v, DWORD& out);
std::string SzData(const std::string& text);
std::string SzText(const RegValue& v);
std::string MultiSzData(const std::vector<std::string>& texts);
std::vector<std::string> MultiSzTexts(const std::string& data);

bool EqualNoCase(const std::string& a, const std::string& b);
std::string LowerAscii(std::string s);

}  // namespace platform::setup
