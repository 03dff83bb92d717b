// CMtkDownload: construction, the message senders and the loading of a firmware set (download
// agent, scatter file and ROM images, module name, NV type list, META handle).
#include <cstring>
#include <string>
#include <vector>

#include "engines/mtk_download.h"
#include "mtk_libraries.h"
#include "platform/paths.h"
#include "platform/winformat.h"

namespace {

// A NUL-terminated text of a fixed library field, never read past the field.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Accepts ASCII digits only, so a digit from another script in a file name does not match the '9'
// of a name shape.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

CMtkDownload::CMtkDownload() = default;

// Holds the lock across all three releases so that no load or run gets in between. The agent and
// ROM list handles are the process's, so destroying one engine also releases what another engine
// has loaded.
CMtkDownload::~CMtkDownload() {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  Release_DA_Handle();
  Release_DL_Handle();
  Release_Meta_Handle();
}

void CMtkDownload::Send_Status(const CString& text) { m_Run.Status(text); }

void CMtkDownload::Send_Progress(int value) { m_Run.Notify(WM_DL_PROGRESS_STEP, static_cast<WPARAM>(value)); }

// Moves the loader's message into m_strError on failure and leaves m_strError untouched on
// success. The caller must hold the lock.
bool CMtkDownload::Bind() {
  CString error;
  if (mtk::Bind(error) != nullptr) return true;
  m_strError = error;
  return false;
}

// Replaces the process's download agent: convert the path, release the old agent, create a handle,
// load the file into it. Once the libraries are bound, each failure ends in a release, so the
// previous agent is not kept as a fallback.
bool CMtkDownload::Load_DA_File(const CString& path) {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  if (!Bind()) return false;
  const mtk::Libraries& l = *mtk::Bound();
  // The release can fail with a message of its own, so the first error is saved and put back; it
  // is the one that explains the failed load.
  auto fail = [this]() {
    CString text = m_strError;
    Release_DA_Handle();
    m_strError = text;
    return false;
  };
  char ansi[1024] = {};
  int length = 0;
  if (!m_Util.Wide_To_Ansi(CString(platform::NativePath(path).c_str()), ansi, length, sizeof ansi)) {
    m_strError = L"FAIL, WideChar_To_MultiByte";
    return fail();
  }
  if (mtk::g_hDA != nullptr) Release_DA_Handle();
  int r = l.DA_Create(&mtk::g_hDA);
  if (r != 0) {
    m_Run.Failf(L"FAIL, DA_Create, Rtn = %d", r);
    return fail();
  }
  r = l.DA_Load(mtk::g_hDA, ansi, 0);
  if (r != 0) {
    m_Run.Failf(L"FAIL, DA_Load, Rtn = %d", r);
    return fail();
  }
  return true;
}

// Builds the ROM list from a scatter file: read its settings, create a fresh list, load the
// images, set which ROMs are enabled, then read back the details that later steps use. Each step
// works on the handle left by the one before. The path stays in m_szScatterPath because
// Fill_Flash_Download_Arg passes it to the library again.
bool CMtkDownload::Load_Scat(const CString& scatterPath) {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  if (!Bind()) return false;
  const mtk::Libraries& l = *mtk::Bound();
  // As in Load_DA_File, the original error is kept over one from the release.
  auto fail = [this]() {
    CString text = m_strError;
    Release_DL_Handle();
    m_strError = text;
    return false;
  };
  std::memset(m_szScatterPath, 0, sizeof m_szScatterPath);
  int length = 0;
  // The field holds 259 bytes and its NUL; a longer path is refused by the conversion.
  if (!m_Util.Wide_To_Ansi(CString(platform::NativePath(scatterPath).c_str()), m_szScatterPath, length, sizeof m_szScatterPath)) {
    m_strError = L"FAIL, WideChar_To_MultiByte";
    return fail();
  }
  std::memset(&m_RomSetting, 0, sizeof m_RomSetting);
  int r = l.GetROMSetting(m_szScatterPath, &m_RomSetting, 0);
  const int version = static_cast<int>(m_RomSetting.version);
  // A version of 0 is refused even when the call returned 0, since the version decides below which
  // family of calls is used.
  if (r != 0 || version == 0) {
    m_Run.Failf(L"FAIL, GetROMSetting, Rtn = %d, romSetting version = %d", r, version);
    return fail();
  }
  if (mtk::g_hDL != nullptr) Release_DL_Handle();
  l.DL_Create(&mtk::g_hDL);
  // Turns a library code into true or a recorded failure. The format must hold exactly one %d, for
  // the code.
  auto step = [this](int result, const wchar_t* format) {
    if (result == 0) return true;
    m_Run.Failf(format, result);
    return false;
  };
  if (!step(l.DL_CreateROMEntries(mtk::g_hDL, &m_RomSetting), L"FAIL, DL_CreateROMEntries, Rtn = %d")) return fail();
  // Version 1 loads the images by region name from the scatter path; other versions load them from
  // the ROM entries created just above.
  if (version == 1) {
    if (!step(l.DL_AutoLoadByScatRegionName(mtk::g_hDL, m_szScatterPath, 3, 1), L"FAIL, DL_AutoLoadByScatRegionName, Rtn = %d"))
      return fail();
  } else if (!step(l.DL_AutoLoadROMFiles(mtk::g_hDL), L"FAIL, DL_AutoLoadROMFiles, Rtn = %d")) {
    return fail();
  }
  if (!step(l.DL_SetPacketLength(mtk::g_hDL, 4096), L"FAIL, DL_SetPacketLength, Rtn = %d")) return fail();
  // Every region is enabled except "GPS", which follows m_nGpsRomEnable. The comparison is exact,
  // so "gps" or "GPS1" would be enabled regardless of the setting.
  auto enableFor = [this](const std::string& region) { return region == "GPS" ? (m_nGpsRomEnable != 0 ? 1 : 0) : 1; };
  if (version == 1) {
    std::memset(&m_BootloaderInfo, 0, sizeof m_BootloaderInfo);
    l.DL_GetBootLoaderInfo(mtk::g_hDL, &m_BootloaderInfo);
    // The bootloader is enabled only when bit 0 of the flags is set: flags of 3 pass the test,
    // flags of 2 skip the call.
    if ((m_BootloaderInfo.flags & 1u) != 0 &&
        !step(l.DL_BL_SetEnableAttr(mtk::g_hDL, 1), L"FAIL, DL_BL_SetEnableAttr, Rtn = %d"))
      return fail();
    if (!step(l.DL_GetCount(mtk::g_hDL, &m_wRomCount), L"FAIL, DL_GetCount, Rtn = %d")) return fail();
    if (l.DL_Rom_GetInfoAll(mtk::g_hDL, m_RomInfo, kMaxRoms) == 0 && m_wRomCount >= 1 && m_wRomCount <= 34) {
      for (int i = 0; i < m_wRomCount; ++i) {
        Rom_Info info{};
        if (l.DL_Rom_GetInfo(mtk::g_hDL, static_cast<uint16_t>(i), &info) != 0) {
          m_Run.Failf(L"FAIL, DL_Rom_GetInfo_Ex [%d]", i);
          return fail();
        }
        if (l.DL_Rom_SetEnableAttr(mtk::g_hDL, static_cast<uint16_t>(i), enableFor(FieldText(info.name, sizeof info.name))) != 0) {
          m_Run.Failf(L"FAIL, DL_Rom_SetEnableAttr [%d]", i);
          return fail();
        }
      }
    }
  } else {
    if (!step(l.DL_GetCount_Ex(mtk::g_hDL, &m_wRomCount), L"FAIL, DL_GetCount_Ex, Rtn = %d")) return fail();
    // The count is checked before the loop uses it as a limit. A count of 0 or above 34 skips the
    // loop, and no enable attribute is set here.
    if (m_wRomCount >= 1 && m_wRomCount <= 34) {
      if (!step(l.DL_Rom_GetInfoAll_Ex(mtk::g_hDL, m_RomInfoEx, kMaxRoms), L"FAIL, DL_Rom_GetInfoAll_Ex, Rtn = %d")) return fail();
      for (int i = 0; i < m_wRomCount; ++i) {
        Rom_Info_Ex info{};
        if (l.DL_Rom_GetInfo_Ex(mtk::g_hDL, static_cast<uint16_t>(i), &info) != 0) {
          m_Run.Failf(L"FAIL, DL_Rom_GetInfo_Ex [%d]", i);
          return fail();
        }
        if (l.DL_Rom_SetEnableAttr_Ex(mtk::g_hDL, static_cast<uint16_t>(i), enableFor(FieldText(info.name, sizeof info.name))) != 0) {
          m_Run.Failf(L"FAIL, DL_Rom_SetEnableAttr_Ex [%d]", i);
          return fail();
        }
      }
    }
  }
  std::memset(&m_DlInfo, 0, sizeof m_DlInfo);
  if (!step(l.DL_GetInfo_Ex(mtk::g_hDL, &m_DlInfo), L"FAIL, DL_GetInfo_Ex, Rtn = %d")) return fail();
  // From here on both versions use the _Ex calls. For version 1 this is what fills m_RomInfoEx,
  // which the type check below and Get_Bin_Module_Flash_Name read.
  if (!step(l.DL_GetCount_Ex(mtk::g_hDL, &m_wRomCount), L"FAIL, DL_GetCount_Ex-Load_Scat, Rtn = %d")) return fail();
  if (m_wRomCount >= 1 && m_wRomCount <= 34) {
    if (!step(l.DL_Rom_GetInfoAll_Ex(mtk::g_hDL, m_RomInfoEx, kMaxRoms), L"FAIL, DL_Rom_GetInfoAll_Ex-Load_Scat, Rtn = %d"))
      return fail();
    for (int i = 0; i < m_wRomCount; ++i) {
      const int type = static_cast<int>(m_RomInfoEx[i].rom_type);
      // Both ends are included: 0x10000005 is refused, 0x10000100 passes. A type above 0x7FFFFFFF
      // turns negative in the cast and passes as well.
      if (type >= 0x10000000 && type <= 0x100000FF) {
        m_Run.Failf(L"FAIL, Error ROM %d, 0x%08X", i, type);
        return fail();
      }
    }
  }
  return true;
}

// Takes the module name from the first ROM whose file name contains a known shape; ROMs without
// one are passed over. It reads m_RomInfoEx and m_wRomCount, so Load_Scat or Load_Bin must have
// filled them.
bool CMtkDownload::Get_Bin_Module_Flash_Name() {
  for (int i = 0; i < m_wRomCount && i < kMaxRoms; ++i) {
    const Rom_Info_Ex& rom = m_RomInfoEx[i];
    wchar_t wide[sizeof rom.filepath + 1] = {};
    int length = 0;
    m_Util.Ansi_To_Wide(FieldText(rom.filepath, sizeof rom.filepath).c_str(), wide, length, static_cast<int>(sizeof rom.filepath + 1));
    CString path(wide);
    // The library's paths are the file system's; a Windows-form one is read the same way.
    int slash = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
    // Without a separator slash is -1, so Mid starts at 0 and keeps the whole text.
    CString base = path.Mid(slash + 1);
    int dot = base.Find(L'.');
    // Cuts at the first dot, not the last: "boot.v2.bin" becomes "boot".
    if (dot >= 0) base = base.Left(dot);
    m_strModuleName.Empty();
    if (Get_Module_Name(base)) {
      // An empty name means the shape stood at the very start of its token, as in "R01A02". The
      // search ends there with an error instead of trying the next ROM.
      if (m_strModuleName.IsEmpty()) return m_Run.Fail(L"Error, Bin file does not have module name!");
      return true;
    }
  }
  return m_Run.Fail(L"Error, Bin file does not have module name and flash name!");
}

// Splits the name at underscores and takes the part of a token that stands before a version shape.
// "ABCR01A02_X" gives the tokens "ABCR01A02" and "X"; the shape R99A99 matches at index 3, so the
// name is "ABC". Returns false, with the name empty, when no token matches.
bool CMtkDownload::Get_Module_Name(const CString& baseName) {
  m_strModuleName.Empty();
  std::vector<CString> tokens;
  CString current;
  // Runs one step past the last character so that the end acts as a separator and the last token
  // is stored too. Empty tokens are dropped, so "A__B" gives two.
  for (int i = 0; i <= baseName.GetLength(); ++i) {
    if (i == baseName.GetLength() || baseName[i] == L'_') {
      if (!current.IsEmpty()) tokens.push_back(current);
      current.Empty();
    } else {
      current += baseName[i];
    }
  }
  // Tests the shape at one position only; text after the shape is ignored, so "R01A02V05" still
  // matches R99A99 at 0. A token too short for the shape fails before a character past its end is
  // read.
  auto match = [](const CString& t, int at, const wchar_t* shape) {
    // shape: letters stand for themselves, '9' for a decimal digit
    for (int k = 0; shape[k]; ++k) {
      if (at + k >= t.GetLength()) return false;
      wchar_t c = t[at + k];
      if (shape[k] == L'9' ? !IsDigit(c) : c != shape[k]) return false;
    }
    return true;
  };
  // Token order comes before shape order. In "XYS12V3_ABR01A02" the first token has no R99A99 but
  // does have S99V9, so the name is "XY" and the second token is not looked at.
  for (const CString& t : tokens) {
    for (int at = 0; at < t.GetLength(); ++at)
      if (match(t, at, L"R99A99")) {
        m_strModuleName = t.Left(at);
        return true;
      }
    for (int at = 0; at < t.GetLength(); ++at)
      if (match(t, at, L"S99V9")) {
        m_strModuleName = t.Left(at);
        return true;
      }
  }
  return false;
}

// Loads no images itself: it checks the result of Load_Scat and refreshes the ROM count and
// details from the list. Load_Scat must have run, as it fills m_DlInfo and creates the handle.
bool CMtkDownload::Load_Bin() {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  if (!Bind()) return false;
  const mtk::Libraries& l = *mtk::Bound();
  // Communication methods 1 and 2 are refused when the loaded set reports no brom USB support;
  // other methods skip the check.
  if ((m_nCommMethod == 1 || m_nCommMethod == 2) && m_DlInfo.brom_usb_supported == 0)
    return m_Run.Failf(L"FAIL, Brom_usb_supported = %d", static_cast<int>(m_DlInfo.brom_usb_supported));
  int r = l.DL_GetCount_Ex(mtk::g_hDL, &m_wRomCount);
  if (r != 0) return m_Run.Failf(L"FAIL, DL_GetCount_Ex-Load_Bin, Rtn = %d", r);
  r = l.DL_Rom_GetInfoAll_Ex(mtk::g_hDL, m_RomInfoEx, kMaxRoms);
  if (r != 0) return m_Run.Failf(L"FAIL, DL_Rom_GetInfoAll_Ex-Load_Bin, Rtn = %d", r);
  return true;
}

// Switches both libraries together. The setting lies in the process-wide libraries, so it applies
// to other engine objects too. If binding fails, the reason is left in m_strError and nothing is
// switched.
void CMtkDownload::Set_Debug_Log(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  if (!Bind()) return;
  const mtk::Libraries& l = *mtk::Bound();
  if (on) {
    l.BromDebugOn();
    l.MetaDebugOn();
  } else {
    l.BromDebugOff();
    l.MetaDebugOff();
  }
}

// Reads TYPE_<type>.txt, one name per line. The names are built in a local table and copied to the
// members only at the end, so a failure leaves the earlier list in place. Failures are also sent
// as status.
bool CMtkDownload::Load_Nv_Type_File(int type, const CString& folder) {
  auto fail = [this]() {
    Send_Status(m_strError);
    return false;
  };
  CString path = CString(platform::FormatW(L"%s\\TYPE_%d.txt", folder.GetString(), type));
  std::string bytes;
  if (!platform::IsFile(path) || !platform::ReadFileBytes(path, bytes)) {
    m_Run.Failf(L"FAIL, Open Nv Type %d File!", type);
    return fail();
  }
  // Lines without their line ends; a last line without one counts too.
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\nb" gives "a" and "b", and "a\n" gives just "a", because the loop ends when start reaches
  // the size. A blank line counts as an empty name and takes a slot; an empty file gives no names
  // and still succeeds.
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    std::string line = bytes.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  // Must come before the conversion loop, which uses the line number as an index into a table of
  // kNvTypeSlots rows.
  if (static_cast<int>(lines.size()) > kNvTypeSlots) {
    m_Run.Failf(L"FAIL, Nv type %d file has more than %d names!", type, kNvTypeSlots);
    return fail();
  }
  char names[kNvTypeSlots][kNvTypeBytes] = {};
  for (size_t i = 0; i < lines.size(); ++i) {
    // One wide character per byte plus the NUL is enough, since a byte never turns into more than
    // one character here.
    std::vector<wchar_t> wide(lines[i].size() + 1, 0);
    int length = 0;
    // A name keeps at most 31 bytes and its NUL: a longer one fails the conversion.
    if (!m_Util.Ansi_To_Wide(lines[i].c_str(), wide.data(), length, static_cast<int>(wide.size())) ||
        !m_Util.Wide_To_Ansi(wide.data(), names[i], length, kNvTypeBytes)) {
      m_Run.Failf(L"FAIL, Wchar to multi byte in nv type %d file!", type);
      return fail();
    }
  }
  // Copies the whole table, including zeroed rows, so names from a longer earlier list do not
  // remain behind the new ones.
  std::memcpy(m_szNvTypes, names, sizeof names);
  m_nNvTypeCount = static_cast<int>(lines.size());
  return true;
}

// Gets a fresh META handle and initialises it. Failures, including a failed bind, are sent as
// status as well as returned.
bool CMtkDownload::Init_Meta_Handle() {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  if (!Bind()) {
    Send_Status(m_strError);
    return false;
  }
  const mtk::Libraries& l = *mtk::Bound();
  // A handle of 0 or more is one already held, so it is given back before a new one is requested.
  // Without this, repeated calls would take one more handle each time.
  if (m_nMetaHandle >= 0) l.META_Deinit_r(&m_nMetaHandle);
  // The order is fixed: META_Init_r needs the number that META_GetAvailableHandle has just
  // written, and it is skipped when that call fails.
  if (!Check_Meta_Result(l.META_GetAvailableHandle(&m_nMetaHandle), L"META_GetAvailableHandle") ||
      !Check_Meta_Result(l.META_Init_r(m_nMetaHandle, nullptr), L"META_Init_r")) {
    Send_Status(m_strError);
    return false;
  }
  return true;
}

// Unloads the agent before destroying its handle. With no handle, or with no libraries bound,
// there is nothing to release and the result is true, so repeated calls are allowed.
bool CMtkDownload::Release_DA_Handle() {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  const mtk::Libraries* l = mtk::Bound();
  if (mtk::g_hDA == nullptr || l == nullptr) return true;
  int r = l->DA_Unload(mtk::g_hDA);
  // Returning here leaves g_hDA set, so a later call tries the release again.
  if (r != 0) return m_Run.Failf(L"FAIL, DA_Unload, Rtn = %d", r);
  r = l->DA_Destroy(&mtk::g_hDA);
  if (r != 0) return m_Run.Failf(L"FAIL, DA_Destroy, Rtn = %d", r);
  mtk::g_hDA = nullptr;
  return true;
}

// Follows the same pattern for the ROM list: images are unloaded first, then the list is
// destroyed. A failure in either step returns before the handle is cleared here.
bool CMtkDownload::Release_DL_Handle() {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  const mtk::Libraries* l = mtk::Bound();
  if (mtk::g_hDL == nullptr || l == nullptr) return true;
  int r = l->DL_Rom_UnloadAll(mtk::g_hDL);
  if (r != 0) return m_Run.Failf(L"FAIL, DL_Rom_UnloadAll, Rtn = %d", r);
  r = l->DL_Destroy(&mtk::g_hDL);
  if (r != 0) return m_Run.Failf(L"FAIL, DL_Destroy, Rtn = %d", r);
  mtk::g_hDL = nullptr;
  return true;
}

void CMtkDownload::Release_Meta_Handle() {
  std::lock_guard<std::recursive_mutex> lock(mtk::Lock());
  // Uses Bound and not Bind, so that destroying an engine that never needed the libraries does not
  // load them. The result is not reported, as the destructor has no one to hand it to.
  if (const mtk::Libraries* l = mtk::Bound()) l->META_Deinit_r(&m_nMetaHandle);
}
