// CPackageDownloader: the BB page's engine for the chip vendor's BLF packages. A ".zip" package
// holding a BLF file and its images is unpacked with 7-Zip into "TempPackage" beside the program,
// its BLF's version is checked against its processor and its erase flags are rewritten for the
// operator's erase option; the download library Plinthor reads the BLF (ReadBLF) and fills its
// InstanceParams record, which the vendor's download driver OvxdlDownLoad then runs
// (InitializeBL). The driver reports from a thread of its own through PackageProgressCallback,
// which posts each report to the page as WM_DL_PACKAGE_STATUS; TerminateBL stops it. With
// DownloadPackage_Type 1 the package goes to the library whole (DownloadWithPackage).
//
// Both libraries are loaded by absolute path from the program's folder (Plinthor.dll and
// OvxdlDownLoad.dll, that is libPlinthor.so and libOvxdlDownLoad.so), never through the search
// path.
//
// Threads: the page calls Start_Download (Run) on its worker thread and everything else on its
// user-interface thread; the callback runs on the driver's thread and touches no member.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engines/download_engine.h"
#include "platform/cstring.h"
#include "platform/module.h"
#include "platform/wintypes.h"
#include "plinthor/builder/instance_params.h"

// The holder of the loaded download library and of the one record it made, for the life of the
// engine.
class CPlinthorInstance {
 public:
  // Loads Plinthor.dll from the program's folder, makes the record, then deletes TempPackage
  // beside the program.
  CPlinthorInstance();
  // Gives the record back to the library (when it exports FreeInstanceParams) and unloads it.
  ~CPlinthorInstance();
  CPlinthorInstance(const CPlinthorInstance&) = delete;
  CPlinthorInstance& operator=(const CPlinthorInstance&) = delete;

  // A message box with the text and, when there is one, the system's text of the failure
  // ("%s\n%s").
  static void Show_Last_Error(const CString& text, const CString& systemText);
  // Deletes the folder with everything in it (links are removed, never followed); true when
  // nothing is left at the path.
  static bool Delete_Folder(const CString& path);

  InstanceParams* m_pParams = nullptr;
  platform::Module m_hPlinthor;
  CString m_strExeDir;
  CString m_strSettingsPath;  // QuillmarkDownloader.ini beside the program
};

class CPackageDownloader : public CDownloadEngine {
 public:
  CPackageDownloader();
  // Ends a download still handed to the driver (its thread must not outlive the library or the
  // record), then releases the driver.
  ~CPackageDownloader() override;
  CPackageDownloader(const CPackageDownloader&) = delete;
  CPackageDownloader& operator=(const CPackageDownloader&) = delete;

  // QuillmarkDownloader.ini [Package_Setting] Package_File and DownloadPackage_Type.
  void Read_Package_Setting();
  void Set_Package_File(const CString& path) { m_strPackageFile = path; }
  // 1 when the package was unpacked into TempPackage, 0 when it was not (or 7-Zip is missing),
  // -1 when 7-Zip could not be started.
  int Unpack_Package();
  // The package's one BLF checked and rewritten for the erase option, then read by the library.
  bool Prepare_Blf(int eraseOption);
  // One package download: true when the driver took the record (it reports from then on).
  bool Start_Download(int eraseOption);
  bool Stop_Download();

  // The record's status callback, called by the driver on its thread: a copy of its status
  // record goes to the window as WM_DL_PACKAGE_STATUS (wParam the code, lParam the copy, which
  // the window deletes).
  static void PackageProgressCallback(void* window, int32_t code, void* status);

  // The erase flags of a BLF text for an erase option (0 firmware only, 1 firmware and clearing
  // of the user data).
  static CString Rewrite_Erase_Flags(const CString& blf, int eraseOption);
  // The version rule: whether a BLF of the processor may carry the version.
  static bool Version_Matches(const CString& processor, const CString& version);

  // CDownloadEngine: Run is Start_Download with the page's erase option, RequestStop the page's
  // Stop.
  bool Run() override { return Start_Download(m_nEraseOption); }
  void RequestStop() override { Stop_Download(); }
  void SetMessageTarget(HWND owner, int portIndex) override {
    m_hOwner = owner;
    m_nPortIndex = portIndex;
  }
  CString LastError() const override;

  // The folder a package is unpacked into ("<program folder>\TempPackage").
  const CString& TempFolder() const { return m_strTempFolder; }

  HWND m_hOwner = nullptr;
  int m_nPortIndex = 0;
  CPlinthorInstance m_instance;
  int m_nPackageType = 0;
  CString m_strPackageFile;
  CString m_strTempFolder;
  std::vector<CString> m_arrFiles;
  wchar_t m_szBlfPath[1024] = {};
  int m_nEraseOption = 0;  // the page's erase option for the next Run

  // As long as one 7-Zip run may take.
  static constexpr int kUnpackLimitMs = 600000;

 private:
  bool HandOver(int packageType);
  // The driver, loaded once (at the first start) and kept; under m_mutex.
  bool LoadDriver();
  // The driver's entry point, or null with the system's text in `why`.
  void* DriverSymbol(const char* name, CString& why);
  bool Fail(const CString& text);

  mutable std::mutex m_mutex;  // the driver's module, the hand-over flag, the last error
  platform::Module m_hOvxdl;
  bool m_bHandedOver = false;  // InitializeBL took the record and no TerminateBL followed
  CString m_strLastError;
};
