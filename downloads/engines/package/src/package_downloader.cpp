/*
 * Runs one package download from cleared temp folder to driver hand-over, and undoes it on a stop.
 * Start_Download loads the driver, empties the temp folder, then branches on the package type: one
 * route unpacks, checks and rewrites a BLF, the other passes the packed file to the library. Both
 * routes fill the same record held by m_instance and end in HandOver, which gives it to the
 * driver. From then on, reports reach the window as heap copies. Fail, LastError and DriverSymbol
 * each take m_mutex themselves, so they must be called without it.
 */
#include "engines/package_downloader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "engines/download_messages.h"
#include "engines/package_status.h"
#include "engines/package_unpack.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"
#include "plinthor/exports/plinthor_exports.h"

namespace {

// The download driver's entry points.
using InitializeBlFn = int (*)(InstanceParams*);
using TerminateBlFn = int (*)();

// Joined in Windows form; both callers pass the result through platform::NativePath before
// loading.
CString LibraryPath(const wchar_t* name) { return platform::ProgramFolder() + L"\\" + name; }

CString SystemText(const std::string& text) { return CString(platform::Utf8ToWide(text).c_str()); }

// A path of at most 1023 characters as the library takes it.
std::u16string LibraryText(const CString& text) {
  std::u16string out = platform::WideToUtf16(text.Left(1023).GetString());
  return out;
}

// Walks the folder depth first and appends to `files` without clearing it. `readable` is only ever
// set to false, so the caller starts it at true, and one folder that can't be opened marks the
// whole walk as failed.
void CollectFiles(const CString& folder, std::vector<CString>& files, bool& readable) {
  const std::string native = platform::NativePath(folder);
  DIR* dir = opendir(native.c_str());
  if (!dir) {
    readable = false;
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const CString path = folder + L"\\" + CString(platform::Utf8ToWide(name).c_str());
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder is listed as a file and not entered.
    // With stat the walk could leave the package or go round in a loop.
    if (lstat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      CollectFiles(path, files, readable);
    else
      files.push_back(path);
  }
  closedir(dir);
}

// The first file path a BLF of a package names outside the package's folder, or empty when all
// lie inside. Every value of a key ending in "Path" (the images, the TIMs, the eMMC and NAND
// lists) counts; a relative one is taken from the BLF's folder as the library takes it, an
// absolute one (or one with a drive) as it stands, ".." parts resolved.
std::wstring PathOutsidePackage(const std::string& blfText, const CString& blfPath, const CString& folder) {
  namespace fs = std::filesystem;
  // The comparison works on the text of normalized paths, so a file the BLF names need not exist
  // yet.
  const fs::path root = fs::path(platform::NativePath(folder)).lexically_normal();
  const fs::path blfFolder = fs::path(platform::NativePath(blfPath)).parent_path();
  size_t at = 0;
  while (at < blfText.size()) {
    size_t end = blfText.find('\n', at);
    // A last line without a line feed still counts; `at` then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = blfText.size();
    std::string line = blfText.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string t) {
      const size_t first = t.find_first_not_of(" \t\r");
      if (first == std::string::npos) return std::string();
      return t.substr(first, t.find_last_not_of(" \t\r") - first + 1);
    };
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Only the last four characters decide, in any case: "Image_Path" is checked, "Image_Size" is
    // not.
    if (key.size() < 4 || strcasecmp(key.c_str() + key.size() - 4, "path") != 0) continue;
    if (value.empty() || strcasecmp(value.c_str(), "NOT AVAILABLE") == 0) continue;
    std::string unixForm = value;
    for (char& c : unixForm)
      if (c == '\\') c = '/';
    // A drive form such as D:\x.bin is reported as outside whatever follows the colon.
    const bool drive = unixForm.size() >= 2 && unixForm[1] == ':';
    // With the package in /p/TempPackage and its BLF in the subfolder a, "..\b.bin" resolves to
    // /p/TempPackage/b.bin, relative "b.bin", and passes. "..\..\b.bin" resolves to /p/b.bin,
    // relative "../b.bin", and is returned as outside.
    const fs::path resolved = (unixForm[0] == '/' || drive ? fs::path(unixForm) : blfFolder / unixForm).lexically_normal();
    const fs::path inside = resolved.lexically_relative(root);
    // An empty relative path means none could be formed, and "." is the package folder itself,
    // which is no file. The value goes back as the BLF spells it, so the message shows text the
    // operator can find there.
    if (drive || inside.empty() || *inside.begin() == ".." || inside == ".") return platform::Utf8ToWide(value);
  }
  return std::wstring();
}

}  // namespace

// ---- CPlinthorInstance -------------------------------------------------------------------------

CPlinthorInstance::CPlinthorInstance() {
  // A failed load or missing export shows a box but does not stop construction: m_pParams stays
  // null, and Start_Download refuses on that.
  m_strExeDir = platform::ProgramFolder();
  m_strSettingsPath.Format(L"%s\\%s", m_strExeDir.GetString(), L"QuillmarkDownloader.ini");
  if (!m_hPlinthor.Load(platform::NativePath(LibraryPath(L"Plinthor.dll")))) {
    Show_Last_Error(L"LoadLibrary for Plinthor.dll failed", SystemText(m_hPlinthor.Error()));
  } else {
    auto make = reinterpret_cast<PFN_MallocInstanceParams>(m_hPlinthor.Symbol("MallocInstanceParams"));
    if (!make)
      Show_Last_Error(L"LoadLibrary function failed for Plinthor.dll", SystemText(m_hPlinthor.Error()));
    else if (!m_pParams)
      m_pParams = make();
  }
  Delete_Folder(m_strExeDir + L"\\TempPackage");
}

// The library made the record, so only the library may free it, and that has to happen before
// Unload takes the freeing function away.
CPlinthorInstance::~CPlinthorInstance() {
  if (m_pParams && m_hPlinthor.IsLoaded()) {
    if (auto release = reinterpret_cast<PFN_FreeInstanceParams>(m_hPlinthor.Symbol("FreeInstanceParams")))
      release(m_pParams);
  }
  m_pParams = nullptr;
  m_hPlinthor.Unload();
}

void CPlinthorInstance::Show_Last_Error(const CString& text, const CString& systemText) {
  CString box = text;
  if (!systemText.IsEmpty()) box.Format(L"%s\n%s", text.GetString(), systemText.GetString());
  AfxMessageBox(box);
}

// A path that does not exist counts as success. The result comes from looking at the path again
// afterwards, not from RemoveTree.
bool CPlinthorInstance::Delete_Folder(const CString& path) {
  if (!platform::PathExists(path)) return true;
  platform::RemoveTree(path);
  return !platform::PathExists(path);
}

// ---- CPackageDownloader ------------------------------------------------------------------------

CPackageDownloader::CPackageDownloader() {
  // m_instance is a member, so its constructor has already set m_strExeDir when this body runs.
  m_strTempFolder.Format(L"%s\\%s", m_instance.m_strExeDir.GetString(), L"TempPackage");
}

// Looks TerminateBL up directly because DriverSymbol would lock m_mutex a second time. The
// callback takes no lock, so holding it across the call can't block a report. m_instance is
// destroyed after this body, so the record is still there while the driver stops.
CPackageDownloader::~CPackageDownloader() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bHandedOver && m_hOvxdl.IsLoaded()) {
    if (auto terminate = reinterpret_cast<TerminateBlFn>(m_hOvxdl.Symbol("TerminateBL"))) terminate();
    m_bHandedOver = false;
  }
  m_hOvxdl.Unload();
}

// Returns a copy made under the lock, since the worker thread may be replacing the text at that
// moment.
CString CPackageDownloader::LastError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strLastError;
}

// Locks m_mutex, which is not recursive: a caller still holding it would deadlock. The constant
// false lets a bool method record its reason and leave in one statement.
bool CPackageDownloader::Fail(const CString& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strLastError = text;
  return false;
}

void CPackageDownloader::Read_Package_Setting() {
  const CString& ini = m_instance.m_strSettingsPath;
  // The buffer is one element longer than the size passed, so a zero remains at its end.
  wchar_t file[1025] = {};
  GetPrivateProfileString(L"Package_Setting", L"Package_File", L"", file, 1024, ini.GetString());
  m_strPackageFile = file;
  m_nPackageType = static_cast<int>(GetPrivateProfileInt(L"Package_Setting", L"DownloadPackage_Type", 0, ini.GetString()));
}

int CPackageDownloader::Unpack_Package() {
  // CollectFiles only appends, so the list is emptied here. Otherwise a second download would find
  // the first run's BLF entry again and be refused for holding more than one.
  m_arrFiles.clear();
  if (FindSevenZipTool().empty()) {
    AfxMessageBox(L"there is no 7z.exe , please check");
    Fail(L"there is no 7z.exe , please check");
    return 0;
  }
  // m_strTempFolder is "<program folder>\TempPackage" from the engine's construction on.
  CString error;
  switch (UnpackPackage(m_strPackageFile, m_strTempFolder, kUnpackLimitMs, error)) {
    case UnpackResult::kOk:
      // Success from the unpacker counts only if the folder is really there.
      return platform::IsFolder(m_strTempFolder) ? 1 : 0;
    case UnpackResult::kNotStarted:
      Fail(error);
      return -1;
    default:
      Fail(error);
      return 0;
  }
}

// Zelk1826 takes V3.0.0 alone, Zelk1202 and Zelk1802 take any version, even an empty one, and
// every other processor, including an empty name, needs V2.2.0. Case is ignored: "zelk1826" with
// "v3.0.0" passes, with "V2.2.0" it fails.
bool CPackageDownloader::Version_Matches(const CString& processor, const CString& version) {
  if (processor.CompareNoCase(L"Zelk1826") == 0) return version.CompareNoCase(L"V3.0.0") == 0;
  if (processor.CompareNoCase(L"Zelk1202") == 0 || processor.CompareNoCase(L"Zelk1802") == 0) return true;
  return version.CompareNoCase(L"V2.2.0") == 0;
}

CString CPackageDownloader::Rewrite_Erase_Flags(const CString& blf, int eraseOption) {
  CString text = blf;
  // A whole-flash erase is never asked for; option 0 switches every erase area off, option 1
  // erases area 2 only.
  text.Replace(L"Erase_All_Flash = 1", L"Erase_All_Flash = 0");
  // Under option 1, a BLF with area 1 at 1 and area 2 at 0 comes out with 0 and 1. An option other
  // than 0 or 1 leaves both area flags as the package set them.
  if (eraseOption == 0) {
    text.Replace(L"1_Eraseonly_Area_Enable = 1", L"1_Eraseonly_Area_Enable = 0");
    text.Replace(L"2_Eraseonly_Area_Enable = 1", L"2_Eraseonly_Area_Enable = 0");
  } else if (eraseOption == 1) {
    text.Replace(L"1_Eraseonly_Area_Enable = 1", L"1_Eraseonly_Area_Enable = 0");
    text.Replace(L"2_Eraseonly_Area_Enable = 0", L"2_Eraseonly_Area_Enable = 1");
  }
  return text;
}

// Expects Unpack_Package to have run just before. The order matters: version and paths are checked
// before the file is touched, and the rewritten flags are on disk before ReadBLF opens it.
bool CPackageDownloader::Prepare_Blf(int eraseOption) {
  bool readable = true;
  CollectFiles(m_strTempFolder, m_arrFiles, readable);
  if (!readable) return Fail(L"FAIL, The unpacked package can't be read!");

  std::vector<CString> blfs;
  for (const CString& file : m_arrFiles)
    if (file.GetLength() >= 4 && file.Right(4) == L".blf") blfs.push_back(file);
  if (blfs.empty()) {
    AfxMessageBox(L"No blf file is found, this zip file maybe a invalid zip or you downloadmode is not right , please check it");
    // The other failures here leave the folder in place; the next Start_Download removes it before
    // unpacking.
    CPlinthorInstance::Delete_Folder(m_strTempFolder);
    return Fail(L"FAIL, No blf file is found!");
  }
  if (blfs.size() > 1) return Fail(L"FAIL, The package holds more than one blf file!");
  // wcsncpy writes no terminator when the source fills the count, hence the explicit zero in the
  // last element.
  wcsncpy(m_szBlfPath, blfs.front().GetString(), 1023);
  m_szBlfPath[1023] = 0;

  wchar_t processor[261] = {}, version[261] = {};
  // A missing key yields an empty string, which Version_Matches then judges like any other value.
  GetPrivateProfileString(L"TIM_Configuration", L"Processor_Type", L"", processor, 260, m_szBlfPath);
  GetPrivateProfileString(L"BLF_Version", L"Blf_Version_Number", L"", version, 260, m_szBlfPath);
  if (!Version_Matches(processor, version)) {
    CString text;
    text.Format(L"FAIL, The blf version %s does not suit the processor %s!", version, processor);
    return Fail(text);
  }

  // The erase flags as the operator chose them. A BLF that cannot be rewritten is not handed on:
  // its own flags might erase what the operator keeps.
  std::string bytes;
  if (!platform::ReadFileBytes(m_szBlfPath, bytes)) return Fail(L"FAIL, The blf file can't be read!");
  // The library would write the TIMs at the BLF's paths and take its images from them: a BLF out
  // of a package names files of that package only.
  if (const std::wstring outside = PathOutsidePackage(bytes, m_szBlfPath, m_strTempFolder); !outside.empty()) {
    CString text;
    text.Format(L"FAIL, The blf file names %s, which lies outside the package!", outside.c_str());
    return Fail(text);
  }
  std::string rewritten;
  // The file goes back in the encoding it came in: UTF-8 when the bytes are valid as such, which
  // includes plain ASCII, otherwise the ANSI code page.
  const bool utf8 = platform::IsValidUtf8(bytes);
  if (utf8) {
    rewritten = platform::WideToUtf8(Rewrite_Erase_Flags(CString(platform::Utf8ToWide(bytes).c_str()), eraseOption).GetString());
  } else {
    std::wstring wide;
    platform::CodePageToWide(platform::AnsiCodePage(), bytes, wide);
    platform::WideToCodePage(platform::AnsiCodePage(), Rewrite_Erase_Flags(CString(wide.c_str()), eraseOption).GetString(),
                             rewritten);
  }
  // Written over the same file, so relative paths inside it keep their base folder.
  if (!platform::WriteFileBytes(m_szBlfPath, rewritten)) return Fail(L"FAIL, The blf file can't be rewritten!");

  if (m_instance.m_hPlinthor.IsLoaded()) {
    auto readBlf = reinterpret_cast<PFN_ReadBLF>(m_instance.m_hPlinthor.Symbol("ReadBLF"));
    if (!readBlf) {
      CPlinthorInstance::Show_Last_Error(L"GetProcAddress for ReadBLF failed.", SystemText(m_instance.m_hPlinthor.Error()));
      return Fail(L"GetProcAddress for ReadBLF failed.");
    }
    const std::u16string path = LibraryText(m_szBlfPath);
    if (!readBlf(m_instance.m_pParams, path.c_str())) {
      AfxMessageBox(L"ReadBLF failed");
      return Fail(L"ReadBLF failed");
    }
  }
  return true;
}

// Takes no lock itself: Start_Download holds m_mutex across the load and the reading of its error
// text.
bool CPackageDownloader::LoadDriver() {
  if (m_hOvxdl.IsLoaded()) return true;
  return m_hOvxdl.Load(platform::NativePath(LibraryPath(L"OvxdlDownLoad.dll")));
}

// The lock covers the lookup only, so a long driver call does not hold up LastError. The returned
// pointer stays usable because the driver is unloaded only in the destructor. `why` is written
// only on failure.
void* CPackageDownloader::DriverSymbol(const char* name, CString& why) {
  std::lock_guard<std::mutex> lock(m_mutex);
  void* symbol = m_hOvxdl.IsLoaded() ? m_hOvxdl.Symbol(name) : nullptr;
  if (!symbol) why = SystemText(m_hOvxdl.Error());
  return symbol;
}

bool CPackageDownloader::Start_Download(int eraseOption) {
  {
    // A unique_lock, because it must be released before the message box waits on the operator and
    // before Fail locks again.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_strLastError.Empty();
    if (!LoadDriver()) {
      const CString why = SystemText(m_hOvxdl.Error());
      lock.unlock();
      CPlinthorInstance::Show_Last_Error(L"LoadLibrary for OvxdlDownLoad.dll failed ", why);
      return Fail(L"LoadLibrary for OvxdlDownLoad.dll failed ");
    }
  }
  // Files left from an earlier package must go first, or their BLF would be counted along with the
  // new one.
  if (!m_strTempFolder.IsEmpty()) CPlinthorInstance::Delete_Folder(m_strTempFolder);
  // HandOver writes through this pointer without checking it, so the null case has to end here.
  if (!m_instance.m_pParams) return Fail(L"FAIL, Plinthor.dll is not loaded!");

  if (m_nPackageType == 0) {
    // Covers both 0 and -1; the difference between them plays no part here.
    if (Unpack_Package() != 1) return false;
    if (!Prepare_Blf(eraseOption)) return false;
    return HandOver(0);
  }
  if (m_nPackageType == 1 && m_instance.m_hPlinthor.IsLoaded()) {
    auto download = reinterpret_cast<PFN_DownloadWithPackage>(m_instance.m_hPlinthor.Symbol("DownloadWithPackage"));
    if (!download) {
      CPlinthorInstance::Show_Last_Error(L"GetProcAddress for DownloadWithPackage failed.",
                                         SystemText(m_instance.m_hPlinthor.Error()));
      return Fail(L"GetProcAddress for DownloadWithPackage failed.");
    }
    const std::u16string path = LibraryText(m_strPackageFile);
    // The path comes first and the record second, the reverse of ReadBLF.
    if (!download(path.c_str(), m_instance.m_pParams)) {
      AfxMessageBox(L"DownloadWithPackage failed");
      return Fail(L"DownloadWithPackage failed");
    }
    return HandOver(1);
  }
  CString text;
  text.Format(L"FAIL, Unknown DownloadPackage_Type %d!", m_nPackageType);
  return Fail(text);
}

bool CPackageDownloader::HandOver(int packageType) {
  // Callback and window must be in the record before InitializeBL, since the driver may report
  // from its own thread before that call returns. SetMessageTarget therefore has to come before
  // Run.
  m_instance.m_pParams->StatusCallback = &CPackageDownloader::PackageProgressCallback;
  m_instance.m_pParams->WindowHandle = m_hOwner;
  CString why;
  auto initialize = reinterpret_cast<InitializeBlFn>(DriverSymbol("InitializeBL", why));
  if (!initialize) {
    const wchar_t* text = packageType == 0 ? L"GetProcAddress for InitializeBL failed" : L"GetProcAddress for InitializeBL failed.";
    CPlinthorInstance::Show_Last_Error(text, why);
    return Fail(text);
  }
  // Zero is a refusal. The flag is set only past this point, so the destructor does not terminate
  // a download that never began.
  if (initialize(m_instance.m_pParams) == 0) return Fail(L"FAIL, The download driver refused the package!");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHandedOver = true;
  return true;
}

bool CPackageDownloader::Stop_Download() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No driver loaded means no download was ever started, so there is nothing to stop.
    if (!m_hOvxdl.IsLoaded()) return true;
  }
  CString why;
  auto terminate = reinterpret_cast<TerminateBlFn>(DriverSymbol("TerminateBL", why));
  if (!terminate) {
    CPlinthorInstance::Show_Last_Error(L"GetProcAddress for TerminateBL failed.", why);
    return false;
  }
  // On failure m_bHandedOver keeps its value, so the destructor still tries to end a running
  // download.
  if (terminate() == 0) {
    AfxMessageBox(L"TerminateBL failed");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHandedOver = false;
  }
  // Deleted only after the driver has stopped, as the BLF's images lie in this folder.
  if (!m_strTempFolder.IsEmpty()) CPlinthorInstance::Delete_Folder(m_strTempFolder);
  return true;
}

// Static, since the driver calls it as a plain function; the window comes in as an argument and no
// engine object is needed. The report is copied because the window handles the message later, when
// the driver may have reused its own record.
void CPackageDownloader::PackageProgressCallback(void* window, int32_t code, void* status) {
  if (!status) return;
  const auto* from = static_cast<const PackageStatusInfo*>(status);
  // When memory runs out the report is dropped; an exception must not travel up into the driver's
  // code.
  auto* copy = new (std::nothrow) PackageStatusInfo;
  if (!copy) return;
  std::memset(copy->reserved2924, 0, sizeof copy->reserved2924);
  copy->nReserved0 = from->nReserved0;
  copy->nReserved1 = from->nReserved1;
  copy->nPercent = from->nPercent;
  // The driver's text is taken within its 1024 units and always ends in a terminator.
  std::memcpy(copy->szText, from->szText, sizeof copy->szText);
  copy->szText[1023] = 0;
  std::memcpy(copy->reserved2060, from->reserved2060, sizeof copy->reserved2060);
  std::memcpy(copy->reserved2580, from->reserved2580, sizeof copy->reserved2580);
  std::memcpy(copy->reserved2652, from->reserved2652, sizeof copy->reserved2652);
  copy->nState = from->nState;
  copy->nReserved2920 = from->nReserved2920;
  std::memcpy(copy->reserved2924, from->reserved2924, sizeof copy->reserved2924);
  copy->nReserved2932 = from->nReserved2932;
  // Posting does not wait for the window, so the driver's thread goes on at once. The copy changes
  // owner only if the post succeeds. A negative code arrives as a large unsigned WPARAM and has to
  // be cast back to a 32-bit integer.
  if (!::PostMessage(static_cast<HWND>(window), WM_DL_PACKAGE_STATUS, static_cast<WPARAM>(code),
                     reinterpret_cast<LPARAM>(copy)))
    delete copy;  // no window took it
}
