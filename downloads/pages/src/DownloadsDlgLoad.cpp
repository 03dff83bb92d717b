// The BB page's Load FW Files: the road by the file's extension (a .zip package to one of the two
// package roads by what it holds), whose loading step prepares the engine and lists the files.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "pages/DownloadsDlg.h"
#include "platform/afxdlgs.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace {

const wchar_t* const kDoNotRemove = L"Do not remove USB or terminate the downloading process before it completes.";
const wchar_t* const kWrongFiles = L"Please Import The Correct Files First!";

}  // namespace

// Picks the firmware road from the last extension, ignoring case, so "FW.MBN" gives 1. ForFirmware
// casts the result to BBRoad, so 0 to 2 must keep matching that enum; -1 means no firmware road.
int CDownloadsDlg::PlatformOfPath(const CString& path) {
  const int dot = path.ReverseFind(L'.');
  if (dot < 0) return -1;
  CString ext = path.Mid(dot + 1);
  ext.MakeLower();
  if (ext == L"txt" || ext == L"cfg") return 0;
  if (ext == L"mbn" || ext == L"hex") return 1;
  if (ext == L"lod") return 2;
  return -1;
}

void CDownloadsDlg::ChooseRoad(BBRoad road) { m_pRoad = CBBRoad::For(*this, road); }

void CDownloadsDlg::OnBnClickedLoad() {
  // An engine being run keeps what it was loaded with; a Start on its way keeps its road.
  if ((WorkerRunning() && !m_job->package) || m_bStarting) return;
  m_cmbErase.SetCurSel(0);
  m_nEraseOption = 0;
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                     L"FW Files (*.txt;*.cfg;*.mbn;*.lod;*.zip)|*.txt;*.cfg;*.mbn;*.lod;*.zip|All Files (*.*)|*.*||", this);
  if (dialog.DoModal() != IDOK) return;  // cancelled: nothing changes
  m_strSoftwarePath = dialog.GetPathName();
  if (CBBRoad::IsPackage(m_strSoftwarePath)) {
    LoadPackage();
  } else {
    m_strFwPath = m_strSoftwarePath;
    LoadFirmware();
    RefreshPortCombo();
    UpdateData(FALSE);
    ApplyPortSettings();
  }
}

void CDownloadsDlg::FillEraseList(const std::vector<CString>& items) {
  m_cmbErase.ResetContent();
  if (items.empty()) return;
  for (const CString& item : items) m_cmbErase.AddString(item);
  // An unset or out-of-range type falls back to index 1, so a filled list needs at least two
  // entries: with two, -1 or 2 becomes 1, while 0 stays 0.
  const int selection = (m_nOpType == -1 || m_nOpType >= m_cmbErase.GetCount()) ? 1 : m_nOpType;
  m_cmbErase.SetCurSel(selection);
  // The data exchange after the load writes this index back into the list.
  m_nEraseIndex = selection;
  m_nOpType = selection;
  // The MediaTek and DMSS roads take a later erase choice into m_nOpType only once this is set.
  m_bEraseItemsSet = true;
}

void CDownloadsDlg::LoadFirmware() {
  EnableControls(0);
  ResetPort(1);
  // The roads' Load steps only append rows, so the previous set must go first.
  m_listDevice.DeleteAllItems();
  m_btnLoad.SetWindowText(L"Load FW Files");

  bool ok = false;
  std::unique_ptr<CBBRoad> road = CBBRoad::ForFirmware(*this, m_strFwPath);
  if (!road) {
    SendPageText(kWrongFiles, 1);
  } else {
    m_nPlatform = PlatformOfPath(m_strFwPath);
    // The road is installed before its Load runs and stays installed if that fails. An unknown
    // extension leaves the earlier road and platform in place.
    m_pRoad = std::move(road);
    ok = m_pRoad->Load();
    if (ok) {
      if (m_pRoad->ShowsStop()) {
        m_btnStop.ShowWindow(SW_SHOW);
      } else {
        m_btnStop.ShowWindow(SW_HIDE);
        // This has to follow Load, which blanks the status text on success.
        SendPageText(kDoNotRemove, 1);
      }
    }
  }
  if (ok) {
    SendResult(0, 1);
    EnableControls(1);
  } else {
    // Only the status colour changes here; the road, or the unknown extension branch, has already
    // sent the text explaining the failure.
    SendResult(1, 1);
    EnableControls(2);
  }
}

bool CDownloadsDlg::AddFileRow(const CString& name, const CString& path, bool checked) {
  const int row = m_listDevice.InsertItem(m_listDevice.GetItemCount(), name);
  if (row < 0) {
    AfxMessageBox(L"FAIL, Show Bin Path!");
    return false;
  }
  m_listDevice.SetItemText(row, 1, path);
  m_listDevice.SetCheck(row, checked ? TRUE : FALSE);
  m_listDevice.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  m_listDevice.EnsureVisible(row, FALSE);
  return true;
}

// ---- packages ----------------------------------------------------------------------------------

void CDownloadsDlg::ResetForPackage() {
  m_cmbBaud.SetCurSel(m_cmbBaud.GetCount() - 1);
  EnableControls(0);
  // The BLF and Brantle roads set m_bPackageReady and call this method again from Load, which is
  // when a first package enables the controls.
  EnableControls(m_bPackageReady ? 1 : 2);
  RefreshPortCombo();
  m_strOrderName = CIniFile(ConfigPath()).ReadString(L"Config", L"OrderName", L"").Left(512);
  m_editOrder.SetWindowText(m_strOrderName);
  // Package reports set the position to percent times ten, so 45% lands on 450 of 1000.
  m_progress.SetRange32(0, 1000);
  m_progress.SetStep(1);
}

void CDownloadsDlg::LoadPackage() {
  ResetForPackage();
  // The package engine unpacks the package to see whether it holds a BLF file (its files are
  // listed and the folder deleted again): that chooses the package's road.
  CPackageDownloader& package = m_pEngines->package;
  package.Set_Package_File(m_strSoftwarePath);
  package.Unpack_Package();
  // Listing must come after unpacking and before the road is chosen. It also deletes the unpacked
  // folder, so nothing later may count on those files.
  ChooseRoad(ListPackageImages(package.TempFolder()) ? BBRoad::BlfPackage : BBRoad::BrantlePackage);
  m_pRoad->Load();
}

std::vector<CString> CDownloadsDlg::PackageJsonRows(const CString& json) {
  CString text = json;
  for (const wchar_t* drop : {L"[", L"\"", L"]", L"{"}) text.Replace(drop, L"");
  text.Replace(L" ", L"");
  if (!text.IsEmpty()) text = text.Left(text.GetLength() - 1);
  std::vector<CString> rows;
  // Each pass cuts the text just past the brace it found, which ends the loop; text after the last
  // brace makes no row.
  for (int p = text.Find(L'}'); p >= 0; p = text.Find(L'}')) {
    CString row = text.Left(p + 2);
    row.Replace(L"}", L"");
    rows.push_back(row);
    text = text.Mid(p + 1);
  }
  return rows;
}

bool CDownloadsDlg::ListPackageImages(const CString& folder) {
  const std::string native = platform::NativePath(folder);
  std::vector<CString> files;
  std::vector<CString> blfs;
  if (DIR* dir = opendir(native.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const CString path = folder + L"\\" + CString(platform::Utf8ToWide(name));
      struct stat st {};
      // A link is taken as a file, never followed into another tree.
      if (lstat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The nested call lists and then deletes that subfolder, and matches its BLF files only
        // against files directly beside them.
        ListPackageImages(path);
        continue;
      }
      files.push_back(path);
      if (name.find(".blf") != std::string::npos) blfs.push_back(path);
    }
    closedir(dir);
  }
  bool found = false;
  // Matching waits until the folder is fully read, because readdir promises no order and an image
  // may come after its BLF file.
  for (const CString& blf : blfs) {
    std::string bytes;
    if (!platform::ReadFileBytes(blf, bytes)) continue;
    // One readable BLF file is enough, even if it names no image.
    found = true;
    const CString text(platform::OutsideTextToWide(bytes));
    int start = 0;
    while (start <= text.GetLength()) {
      int end = text.Find(L'\n', start);
      if (end < 0) end = text.GetLength();
      const CString line = text.Mid(start, end - start + (end < text.GetLength() ? 1 : 0));
      start = end + 1;
      const int key = line.Find(L"Image_Path");
      const int eq = line.Find(L'=');
      if (key < 1 || eq < 0) continue;
      // Skips the equals sign and one character after it: in "  Image_Path = boot.bin" the sign is
      // at 13, so the name starts at 15.
      const CString image = line.Mid(eq + 2);
      const int row = m_listDevice.InsertItem(m_listDevice.GetItemCount(), image);
      if (row < 0) continue;
      CString wanted = image;
      // The line break is still attached to the name and would defeat the comparison.
      wanted.Trim();
      for (const CString& file : files) {
        CString name = file.Mid(file.ReverseFind(L'\\') + 1);
        name.Trim();
        if (name.CompareNoCase(wanted) == 0) {
          // An image without a matching file keeps its row, unchecked and with no path.
          m_listDevice.SetCheck(row, TRUE);
          m_listDevice.SetItemText(row, 1, file);
          break;
        }
      }
      m_listDevice.EnsureVisible(row, FALSE);
    }
  }
  DeleteFolder(folder);
  return found;
}

void CDownloadsDlg::DeleteFolder(const CString& folder) { platform::RemoveTree(folder); }
