// The registry view: a REGEDIT4 file in the system root.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "platform/utf.h"
#include "registry_store.h"
#include "setup_internal.h"

namespace platform::setup {
namespace {

// Guards each load, change and save as a whole. It is not recursive, so a function that locks must
// not be called by one already holding the lock.
std::mutex g_registry_mutex;

std::string RegistryPath() { return SystemRoot() + "/Registry.reg"; }

std::string Hex2(unsigned char c) {
  static const char digits[] = "0123456789abcdef";
  return {digits[c >> 4], digits[c & 15]};
}

// Escapes just the two characters that ReadQuoted needs escaped: C:\a is written as "C:\\a".
std::string QuoteReg(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A quoted text at `i` (on the opening quote); `i` moves past the closing quote.
bool ReadQuoted(const std::string& line, size_t& i, std::string& out) {
  if (i >= line.size() || line[i] != '"') return false;
  out.clear();
  for (++i; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      out += line[++i];
    } else if (line[i] == '"') {
      ++i;
      return true;
    } else {
      out += line[i];
    }
  }
  // The closing quote was missing; callers skip the entry.
  return false;
}

// Reads pairs of hex digits divided by commas or blanks. Blanks must be allowed because joined
// continuation lines may leave some. Empty text is a valid value of no bytes.
bool ReadHexBytes(const std::string& text, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i])))) ++i;
    if (i >= text.size()) break;
    // A lone digit or a stray character rejects the whole value, not just that byte.
    if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

// Brings paths to one form before they are compared: /A//B/ becomes A\B. Letter case is kept and
// is left to EqualNoCase.
std::string NormalizePath(std::string p) {
  std::string out;
  for (char c : p) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string LowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The lock passes to the caller and lasts as long as the variable holding it.
std::unique_lock<std::mutex> LockRegistry() { return std::unique_lock(g_registry_mutex); }

RegistryFile RegistryFile::Load() {
  std::string text;
  // The result is not checked: if the text is still empty, FromText gives a registry without keys,
  // and the first Save writes the file.
  platform::ReadFileBytes(CString(Utf8ToWide(RegistryPath()).c_str()), text);
  return FromText(text);
}

// Writes all keys anew. Changes made to a loaded copy are lost unless this is called, and only
// under the lock taken before Load do they not undo another thread's.
bool RegistryFile::Save() const {
  DWORD error = ERROR_SUCCESS;
  return WriteWholeFile(RegistryPath(), Text(), error);
}

std::string RegistryFile::Text() const {
  std::string out = "REGEDIT4\r\n";
  for (const RegKey& k : keys_) {
    out += "\r\n[" + k.path + "]\r\n";
    for (const RegValue& v : k.values) {
      out += v.name.empty() ? std::string("@") : QuoteReg(v.name);
      out += '=';
      DWORD dw;
      // The quoted form adds the terminator back on reading, so it suits only data with exactly
      // one NUL, at the end, and no line breaks. Other strings, even one merely lacking its NUL,
      // go out as hex(1): and keep their exact bytes.
      const bool plainSz = v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
                           v.data.find('\0') == v.data.size() - 1 &&
                           v.data.find_first_of("\r\n") == std::string::npos;
      if (plainSz) {
        out += QuoteReg(v.data.substr(0, v.data.size() - 1));
      } else if (v.type == REG_DWORD && DataDword(v, dw) && v.data.size() == 4) {
        char buf[16];
        // The bytes 2a 00 00 00 are written as dword:0000002a. A DWORD that is not four bytes long
        // takes the hex form, which keeps its length.
        snprintf(buf, sizeof(buf), "dword:%08x", dw);
        out += buf;
      } else {
        // regedit's form: the type in hex, as the reader takes it ("hex(b):" is REG_QWORD).
        char type[24];
        snprintf(type, sizeof(type), "hex(%x):", static_cast<unsigned>(v.type));
        out += v.type == REG_BINARY ? std::string("hex:") : std::string(type);
        for (size_t i = 0; i < v.data.size(); ++i) {
          if (i) out += ',';
          out += Hex2(static_cast<unsigned char>(v.data[i]));
        }
      }
      out += "\r\n";
    }
  }
  return out;
}

// Works in two passes, first joining continued lines and then reading keys and values. A line it
// cannot read is skipped without an error, as is the REGEDIT4 heading, which stands before any
// key.
RegistryFile RegistryFile::FromText(const std::string& text) {
  RegistryFile reg;
  // Logical lines: a line ending in '\' goes on in the next one (long hex values).
  std::vector<std::string> lines;
  std::string current;
  size_t i = 0;
  // The test is <= so that a last line without a newline is still taken; `i` then becomes size + 1
  // and ends the loop.
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    i = j + 1;
    // Indentation is removed only from a continuation, when `current` already holds the earlier
    // part.
    size_t start = current.empty() ? 0 : line.find_first_not_of(" \t");
    current += start == std::string::npos ? std::string() : line.substr(start);
    // Only hex values go on over lines. The test is made on the joined text, so a third or later
    // line is recognised too.
    if (!current.empty() && current.back() == '\\' && current.find('=') != std::string::npos &&
        current.find("=hex") != std::string::npos) {
      current.pop_back();
      continue;
    }
    lines.push_back(current);
    current.clear();
  }
  std::string key;  // the section in hand; empty outside one
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      // An empty [] or a deletion header [-...] leaves no key in hand, so the values below it are
      // skipped rather than added to the previous key.
      if (close == std::string::npos || close < 2 || line[1] == '-') {
        key.clear();
        continue;
      }
      // CreateKey returns the existing entry for a repeated header, which merges the two.
      key = reg.CreateKey(line.substr(1, close - 1)).path;
      continue;
    }
    if (key.empty()) continue;
    size_t p = 0;
    std::string name;
    // '@' is the default value, kept under an empty name.
    if (line[0] == '@') {
      p = 1;
    } else if (!ReadQuoted(line, p, name)) {
      continue;
    }
    if (p >= line.size() || line[p] != '=') continue;
    const std::string value = line.substr(p + 1);
    RegValue v;
    v.name = name;
    if (!value.empty() && value[0] == '"') {
      size_t q = 0;
      std::string s;
      if (!ReadQuoted(value, q, s)) continue;
      v.type = REG_SZ;
      v.data = SzData(s);
    } else if (value.rfind("dword:", 0) == 0) {
      char* end = nullptr;
      const unsigned long d = strtoul(value.c_str() + 6, &end, 16);
      // No hex digit followed the prefix.
      if (end == value.c_str() + 6) continue;
      v.type = REG_DWORD;
      v.data = DwordData(static_cast<DWORD>(d));
    } else if (value.rfind("hex:", 0) == 0) {
      v.type = REG_BINARY;
      if (!ReadHexBytes(value.substr(4), v.data)) continue;
    } else if (value.rfind("hex(", 0) == 0) {
      const size_t close = value.find("):");
      if (close == std::string::npos) continue;
      // The type is itself in hex and the conversion stops at the ')': hex(b): gives 11.
      v.type = static_cast<DWORD>(strtoul(value.c_str() + 4, nullptr, 16));
      if (!ReadHexBytes(value.substr(close + 2), v.data)) continue;
    } else {
      continue;
    }
    // A value listed twice keeps the later data.
    reg.Set(key, v.name, v.type, v.data);
  }
  return reg;
}

// A key also exists when only something beneath it is listed: with A\B\C in the file, A\B is
// found. Asking for a backslash right after the prefix keeps A\Bc from counting as a child of A\B.
bool RegistryFile::KeyExists(const std::string& path) const {
  const std::string p = NormalizePath(path);
  for (const RegKey& k : keys_) {
    if (EqualNoCase(k.path, p)) return true;
    if (k.path.size() > p.size() && k.path[p.size()] == '\\' && EqualNoCase(k.path.substr(0, p.size()), p))
      return true;
  }
  return false;
}

// Finds only keys with an entry of their own, unlike KeyExists, which accepts implied parents. The
// pointer is good until `keys_` changes.
RegKey* RegistryFile::FindKey(const std::string& path) {
  const std::string p = NormalizePath(path);
  for (RegKey& k : keys_)
    if (EqualNoCase(k.path, p)) return &k;
  return nullptr;
}

// Adds one entry for the full path and none for its parents, which KeyExists and SubKeys infer
// from it.
RegKey& RegistryFile::CreateKey(const std::string& path) {
  if (RegKey* k = FindKey(path)) return *k;
  keys_.push_back(RegKey{NormalizePath(path), {}});
  return keys_.back();
}

// Removes the key and everything beneath it, and returns false when nothing matched, which
// RegDeleteTreeA reports as not found.
bool RegistryFile::DeleteTree(const std::string& path) {
  const std::string p = NormalizePath(path);
  const size_t before = keys_.size();
  std::erase_if(keys_, [&](const RegKey& k) {
    return EqualNoCase(k.path, p) ||
           (k.path.size() > p.size() && k.path[p.size()] == '\\' && EqualNoCase(k.path.substr(0, p.size()), p));
  });
  return keys_.size() != before;
}

// The result points into this object, so the RegistryFile must outlive it and must not be changed
// while it is in use.
const RegValue* RegistryFile::Get(const std::string& path, const std::string& name) const {
  const std::string p = NormalizePath(path);
  for (const RegKey& k : keys_) {
    if (!EqualNoCase(k.path, p)) continue;
    for (const RegValue& v : k.values)
      if (EqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// Creates the key when needed. An existing value keeps the spelling of its name and gets the new
// type and data.
void RegistryFile::Set(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
  RegKey& k = CreateKey(path);
  for (RegValue& v : k.values) {
    if (EqualNoCase(v.name, name)) {
      v.type = type;
      v.data = data;
      return;
    }
  }
  k.values.push_back(RegValue{name, type, data});
}

bool RegistryFile::Delete(const std::string& path, const std::string& name) {
  RegKey* k = FindKey(path);
  if (!k) return false;
  const size_t before = k->values.size();
  std::erase_if(k->values, [&](const RegValue& v) { return EqualNoCase(v.name, name); });
  return k->values.size() != before;
}

// Gives the direct children, each once and in file order. For A\B the entry A\B\C\D yields C, even
// if A\B\C has no entry of its own.
std::vector<std::string> RegistryFile::SubKeys(const std::string& path) const {
  const std::string p = NormalizePath(path);
  std::vector<std::string> out;
  for (const RegKey& k : keys_) {
    // The length test comes first, so that the index for the backslash stays inside the path and
    // the child name is not empty.
    if (k.path.size() <= p.size() + 1 || k.path[p.size()] != '\\' || !EqualNoCase(k.path.substr(0, p.size()), p))
      continue;
    std::string child = k.path.substr(p.size() + 1);
    child = child.substr(0, child.find('\\'));
    bool seen = false;
    for (const std::string& o : out) seen = seen || EqualNoCase(o, child);
    if (!seen) out.push_back(child);
  }
  return out;
}

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
std::string DwordData(DWORD v) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return d;
}

// Reads the first four bytes and accepts longer data, which is why Text checks the length as well.
// On false `out` is unchanged.
bool DataDword(const RegValue& v, DWORD& out) {
  if (v.data.size() < 4) return false;
  out = 0;
  // The step through unsigned char stops bytes of 0x80 and above from being sign-extended into the
  // higher bits.
  for (int i = 0; i < 4; ++i) out |= static_cast<DWORD>(static_cast<unsigned char>(v.data[i])) << (8 * i);
  return true;
}

// The terminator is part of the stored data. It is added as a counted string, since appending the
// literal "\0" would add nothing.
std::string SzData(const std::string& text) { return text + std::string(1, '\0'); }

// Takes the text up to the first NUL, or all of it when there is none.
std::string SzText(const RegValue& v) { return v.data.substr(0, v.data.find('\0')); }

// Each text gets its NUL and one more closes the list: a and b become a, NUL, b, NUL, NUL. An
// empty list is a single NUL.
std::string MultiSzData(const std::vector<std::string>& texts) {
  std::string d;
  for (const std::string& t : texts) d += t + std::string(1, '\0');
  return d + std::string(1, '\0');
}

std::vector<std::string> MultiSzTexts(const std::string& data) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\0', i);
    if (j == std::string::npos) j = data.size();
    // An empty text marks the end of the list, so anything after it is ignored. A last text
    // without its NUL is still taken.
    if (j == i) break;
    out.push_back(data.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Takes the lock itself, so it must not be called by code that already holds it.
std::vector<std::string> RegistrySubKeys(const std::string& keyPath) {
  auto lock = LockRegistry();
  return RegistryFile::Load().SubKeys(keyPath);
}

}  // namespace platform::setup

// ----- the Win32 functions ---------------------------------------------------------------------

using namespace platform::setup;

namespace {

// What a non-predefined HKEY points to. It keeps only the path; the functions load the file again
// on each call and so see changes made through other handles.
struct OpenKey {
  std::string path;
};

bool IsPredefined(HKEY key) {
  const auto v = reinterpret_cast<ULONG_PTR>(key);
  return v >= 0x80000000u && v <= 0x80000005u;
}

// The full path of a key handle and a subkey; false for a bad handle.
bool KeyPath(HKEY key, LPCSTR subKey, std::string& out) {
  if (!key) return false;
  if (IsPredefined(key)) {
    // The order must follow the handle numbers: 0x80000002 gives index 2, HKEY_LOCAL_MACHINE.
    static const char* const hives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS", "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG"};
    out = hives[reinterpret_cast<ULONG_PTR>(key) - 0x80000000u];
  } else {
    out = reinterpret_cast<OpenKey*>(key)->path;
  }
  if (subKey && *subKey) out += std::string("\\") + subKey;
  return true;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  std::string path;
  if (!result || !KeyPath(key, subKey, path)) return ERROR_INVALID_HANDLE;
  auto lock = LockRegistry();
  // A key that is merely implied by a deeper one can be opened too.
  if (!RegistryFile::Load().KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  *result = reinterpret_cast<HKEY>(new OpenKey{path});
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY result,
                        LPDWORD disposition) {
  std::string path;
  if (!result || !KeyPath(key, subKey, path)) return ERROR_INVALID_HANDLE;
  if (PlannedFailure("RegCreateKeyExA")) return static_cast<LSTATUS>(GetLastError());
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  const bool existed = reg.KeyExists(path);
  // An implied key is reported as existing but still gets an entry of its own here, so that it
  // remains when its subkeys are deleted.
  if (!reg.FindKey(path)) {
    reg.CreateKey(path);
    // Saved before the handle is made, so a failure leaves nothing to free.
    if (!reg.Save()) return ERROR_ACCESS_DENIED;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = reinterpret_cast<HKEY>(new OpenKey{path});
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  std::string path;
  if (!KeyPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  auto lock = LockRegistry();
  const RegistryFile reg = RegistryFile::Load();
  // A null name means the default value.
  const RegValue* v = reg.Get(path, valueName ? valueName : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  const DWORD need = static_cast<DWORD>(v->data.size());
  // Without a size pointer the call only tests that the value exists and gives its type.
  if (!dataSize) return ERROR_SUCCESS;
  // A short buffer gets the size needed and no data. A null `data` with a size pointer passes by
  // here and succeeds as a size query.
  if (data && *dataSize < need) {
    *dataSize = need;
    return ERROR_MORE_DATA;
  }
  if (data) memcpy(data, v->data.data(), need);
  *dataSize = need;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  std::string path;
  if (!KeyPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  if (PlannedFailure("RegSetValueExA")) return static_cast<LSTATUS>(GetLastError());
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  // The bytes are stored as given and no terminator is added to strings. The empty literal stands
  // in for a null pointer, which can only come with size 0.
  reg.Set(path, valueName ? valueName : "", type,
          std::string(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), dataSize));
  return reg.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::string path;
  if (!KeyPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  // When there is nothing to delete the file is not rewritten.
  if (!reg.Delete(path, valueName ? valueName : "")) return ERROR_FILE_NOT_FOUND;
  return reg.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  std::string path;
  // With a null or empty subkey the path is that of `key`, so the key itself is removed along with
  // its subkeys.
  if (!KeyPath(key, subKey, path)) return ERROR_INVALID_HANDLE;
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  if (!reg.DeleteTree(path)) return ERROR_FILE_NOT_FOUND;
  return reg.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  // Predefined handles are plain numbers with no OpenKey behind them; closing one succeeds and
  // does nothing.
  if (!IsPredefined(key)) delete reinterpret_cast<OpenKey*>(key);
  return ERROR_SUCCESS;
}
