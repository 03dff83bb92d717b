// The driver store: staging INF files as oemN.inf and taking them out again.
#include <unistd.h>

#include <cstring>

#include "platform/paths.h"
#include "platform/utf.h"
#include "registry_store.h"
#include "setup_internal.h"

namespace platform::setup {
namespace {

CString Wide(const std::string& s) { return CString(Utf8ToWide(s).c_str()); }

// The folder as a native path, so names are joined to it with '/'. The Windows form of the same
// folder is built only in GiveName, for callers.
std::string InfFolder() { return SystemPath("C:\\Windows\\inf"); }

// The pattern takes in more than oemN.inf, so a file such as oemabc.inf is also compared by
// StageInf.
std::vector<std::string> StagedNames() {
  std::vector<std::string> out;
  for (const auto& item : ListFolder(Wide(InfFolder()), L"oem*.inf"))
    if (!item.folder) out.push_back(WideToUtf8(item.name.view()));
  return out;
}

// Matching on the start of the key lets a decorated key such as CatalogFile.NTamd64 count as well
// as the plain one. A key with an empty value does not count.
bool HasCatalog(const InfData& inf) {
  const InfSection* v = inf.Find("Version");
  if (!v) return false;
  for (const InfLine& l : v->lines)
    if (l.hasKey && l.fields.size() > 1 && !l.fields[1].empty() && LowerAscii(l.fields[0]).rfind("catalogfile", 0) == 0)
      return true;
  return false;
}

// The size needed includes the terminator: for oem3.inf it is 15 + 8 + 1 = 24. It is reported
// before the buffer is looked at, so a null `dest` serves as a size query and a short buffer still
// tells the caller what to bring.
BOOL GiveName(const std::string& name, LPSTR dest, DWORD destSize, LPDWORD requiredSize, LPSTR* filePart) {
  const std::string full = "C:\\Windows\\inf\\" + name;
  const DWORD need = static_cast<DWORD>(full.size() + 1);
  if (requiredSize) *requiredSize = need;
  if (!dest) return TRUE;
  if (destSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(dest, full.c_str(), need);
  // Points into the caller's own buffer; for oem3.inf that is offset 23 - 8 = 15, just after the
  // last backslash.
  if (filePart) *filePart = dest + (full.size() - name.size());
  return TRUE;
}

}  // namespace

// Stages bytes read from `source`; the staged name, or empty with the last error set.
std::string StageInf(const std::string& source, DWORD copyStyle, std::string* existing) {
  std::string bytes;
  const std::string native = SystemPath(source);
  if (!IsFile(Wide(native)) || !ReadFileBytes(Wide(native), bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  std::string identical;
  // Identity is decided by the bytes alone, so the same INF is recognised under another source
  // name.
  for (const std::string& name : StagedNames()) {
    std::string staged;
    if (ReadFileBytes(Wide(InfFolder() + "/" + name), staged) && staged == bytes) {
      identical = name;
      break;
    }
  }
  // This style only asks whether the INF is already staged; it ends here, before the style and
  // catalog checks and before anything is written.
  if (copyStyle & SP_COPY_REPLACEONLY) {
    if (identical.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    return identical;
  }
  const InfData inf = ParseInfText(bytes);
  if (!IsWin4Style(inf)) {
    SetLastError(ERROR_WRONG_INF_STYLE);
    return {};
  }
  if (!HasCatalog(inf)) {
    SetLastError(ERROR_NO_CATALOG_FOR_OEM_INF);
    return {};
  }
  // Staging the same bytes again gives the old name back and leaves both folder and registry as
  // they were.
  if (!identical.empty()) return identical;

  const std::string original = WideToUtf8(PathLeaf(Wide(source)).view());
  const std::string driverVer = inf.Value("Version", "DriverVer");
  // Held to the end of the function, so that within this process the choice of a free name, the
  // file and its registry entry go together. The registry is loaded after locking; a copy loaded
  // earlier could overwrite another thread's changes on Save.
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  for (const std::string& name : reg.SubKeys(kDriverInfFiles)) {
    const std::string key = std::string(kDriverInfFiles) + "\\" + name;
    const RegValue* o = reg.Get(key, "OriginalInfName");
    if (!o || !EqualNoCase(SzText(*o), original)) continue;
    // An entry whose file has gone does not block a new copy.
    if (!IsFile(Wide(InfFolder() + "/" + name))) continue;
    const RegValue* ver = reg.Get(key, "DriverVer");
    const bool newer = ver && ParseDriverVer(driverVer) < ParseDriverVer(SzText(*ver));
    // Without either flag, an INF with the same original name but other bytes is simply staged
    // beside the old one under a new number.
    if ((copyStyle & SP_COPY_NOOVERWRITE) || ((copyStyle & SP_COPY_NEWER_ONLY) && newer)) {
      if (existing) *existing = name;
      SetLastError(ERROR_FILE_EXISTS);
      return {};
    }
  }
  std::string name;
  // Takes the lowest free number: with oem0.inf and oem1.inf in use the result is oem2.inf. A
  // number still held by a registry entry is passed over even if its file is gone.
  for (int n = 0; name.empty(); ++n) {
    const std::string candidate = "oem" + std::to_string(n) + ".inf";
    // A name taken by anything, a dangling link too, is passed over.
    if (!PathExists(Wide(InfFolder() + "/" + candidate)) && !IsLink(InfFolder() + "/" + candidate) &&
        !reg.KeyExists(std::string(kDriverInfFiles) + "\\" + candidate))
      name = candidate;
  }
  DWORD error = ERROR_SUCCESS;
  // The file comes before the registry entry, so a failed write leaves no entry behind.
  if (!WriteWholeFile(InfFolder() + "/" + name, bytes, error)) {
    SetLastError(error);
    return {};
  }
  const std::string key = std::string(kDriverInfFiles) + "\\" + name;
  reg.Set(key, "OriginalInfName", REG_SZ, SzData(original));
  reg.Set(key, "Source", REG_SZ, SzData(source));
  reg.Set(key, "DriverVer", REG_SZ, SzData(driverVer));
  reg.Save();
  return name;
}

}  // namespace platform::setup

using namespace platform::setup;

BOOL SetupCopyOEMInfA(LPCSTR sourceInfFileName, LPCSTR, DWORD oemSourceMediaType, DWORD copyStyle,
                      LPSTR destinationInfFileName, DWORD destinationInfFileNameSize, LPDWORD requiredSize,
                      LPSTR* destinationInfFileNameComponent) {
  if (!sourceInfFileName || !*sourceInfFileName || oemSourceMediaType > SPOST_URL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (PlannedFailure("SetupCopyOEMInfA")) return FALSE;
  std::string existing;
  const std::string name = StageInf(sourceInfFileName, copyStyle, &existing);
  if (name.empty()) {
    if (!existing.empty()) {
      // GiveName may set its own error for a short buffer, so StageInf's error is kept and put
      // back; the caller then still learns why staging was refused.
      const DWORD error = GetLastError();
      GiveName(existing, destinationInfFileName, destinationInfFileNameSize, requiredSize,
               destinationInfFileNameComponent);
      SetLastError(error);
    }
    return FALSE;
  }
  // The INF is already staged at this point. A caller that comes back with a larger buffer gets
  // the same name, because StageInf finds the identical bytes.
  if (!GiveName(name, destinationInfFileName, destinationInfFileNameSize, requiredSize, destinationInfFileNameComponent))
    return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupUninstallOEMInfA(LPCSTR infFileName, DWORD flags, void*) {
  // Only a bare name is accepted, since it is appended to the folder path. The pattern also
  // guarantees the three-letter ending that is replaced further down.
  if (!infFileName || strpbrk(infFileName, "\\/:") ||
      !platform::WildcardMatch(L"oem*.inf", CString(platform::Utf8ToWide(infFileName).c_str()))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (PlannedFailure("SetupUninstallOEMInfA")) return FALSE;
  const std::string path = SystemPath(std::string("C:\\Windows\\inf\\") + infFileName);
  if (!platform::IsFile(CString(platform::Utf8ToWide(path).c_str()))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  // Walks the two levels below USB, hardware and then instance, and refuses while one of them
  // names this INF in InfPath. The force flag skips the whole search.
  if (!(flags & SUOI_FORCEDELETE)) {
    for (const std::string& hw : reg.SubKeys(std::string(kEnumKey) + "\\USB"))
      for (const std::string& inst : reg.SubKeys(std::string(kEnumKey) + "\\USB\\" + hw)) {
        const RegValue* v = reg.Get(std::string(kEnumKey) + "\\USB\\" + hw + "\\" + inst, "InfPath");
        if (v && EqualNoCase(SzText(*v), infFileName)) {
          SetLastError(ERROR_INF_IN_USE_BY_DEVICES);
          return FALSE;
        }
      }
  }
  if (unlink(path.c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string pnf = path;
  // The companion file differs only in its last three letters, oem3.inf and oem3.pnf. It need not
  // exist, so the result of removing it is ignored.
  pnf.replace(pnf.size() - 3, 3, "pnf");
  unlink(pnf.c_str());
  reg.DeleteTree(std::string(kDriverInfFiles) + "\\" + infFileName);
  reg.Save();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
