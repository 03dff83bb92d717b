// The BB page's Load FW Files: the platform by the file's extension, the engine prepared with the
// page's settings, the files listed in the device list; a .zip package goes to one of the two
// package roads.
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

void CDownloadsDlg::OnBnClickedLoad() {
  // An engine being run keeps what it was loaded with.
  if (WorkerRunning() && !m_job->package) return;
  m_cmbErase.SetCurSel(0);
  m_nEraseOption = 0;
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                     L"FW Files (*.txt;*.cfg;*.mbn;*.lod;*.zip)|*.txt;*.cfg;*.mbn;*.lod;*.zip|All Files (*.*)|*.*||", this);
  if (dialog.DoModal() != IDOK) return;  // cancelled: nothing changes
  m_strSoftwarePath = dialog.GetPathName();
  if (m_strSoftwarePath.Find(L".zip") < 0) {
    m_strFwPath = m_strSoftwarePath;
    LoadFirmware();
    RefreshPortCombo();
    UpdateData(FALSE);
    ApplyPortSettings();
  } else {
    LoadPackage();
  }
}

void CDownloadsDlg::FillEraseList(int platform) {
  if (platform != 0 && platform != 1) {
    m_cmbErase.ResetContent();
    return;
  }
  m_cmbErase.ResetContent();
  if (platform == 0) {
    m_cmbErase.AddString(L"Upgrade FW Only");
    m_cmbErase.AddString(L"Upgrade FW and Clear User Data");
  } else {
    m_cmbErase.AddString(L"Upgrade Firmware Only");
    m_cmbErase.AddString(L"Upgrade Firmware and Clear User Data");
  }
  const int selection = (m_nOpType == -1 || m_nOpType >= m_cmbErase.GetCount()) ? 1 : m_nOpType;
  m_cmbErase.SetCurSel(selection);
  // The data exchange after the load writes this index back into the list.
  m_nEraseIndex = selection;
  m_nOpType = selection;
  m_bEraseItemsSet = true;
}

void CDownloadsDlg::LoadFirmware() {
  EnableControls(0);
  ResetPort(1);
  m_listDevice.DeleteAllItems();
  m_btnLoad.SetWindowText(L"Load FW Files");

  bool ok = false;
  const int platform = PlatformOfPath(m_strFwPath);
  if (platform < 0) {
    SendPageText(kWrongFiles, 1);
  } else {
    m_nPlatform = platform;
    FillEraseList(platform);
    switch (platform) {
      case 0: ok = LoadMediaTek(); break;
      case 1: ok = LoadDmss(); break;
      default: ok = LoadHostMode(); break;
    }
    if (ok) {
      if (platform == 0) {
        m_btnStop.ShowWindow(SW_SHOW);
      } else {
        if (platform == 2) {
          SetProgressRange(2);
          SendPageText(L"", 1);
        }
        m_btnStop.ShowWindow(SW_HIDE);
        SendPageText(kDoNotRemove, 1);
      }
    }
  }
  if (ok) {
    SendResult(0, 1);
    EnableControls(1);
  } else {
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

bool CDownloadsDlg::LoadMediaTek() {
  CMtkDownload& mtk = m_mtk;
  auto failed = [&]() {
    SendPageText(mtk.LastError(), 1);
    return false;
  };
  m_bMtkNvReady = false;
  m_strDaPath.Format(L"%s\\MTK_AllInOne_DA.bin", m_strExeDir.GetString());
  if (!mtk.Load_DA_File(m_strDaPath) || !mtk.Load_Scat(m_strFwPath) || !mtk.Get_Bin_Module_Flash_Name()) return failed();
  // The module's own settings, in its section of Params_Main.ini.
  const CString section = mtk.m_strModuleName;
  m_nNvType = m_iniParams.ReadInt(section, L"NV_TYPE", 1);
  mtk.m_nCommMethod = m_iniParams.ReadInt(section, L"COMM_METHOD", 0);
  m_nMtkCommMethod = mtk.m_nCommMethod;
  mtk.m_bPowState = m_iniParams.ReadInt(section, L"POW_STATE", 0) != 0 ? 1 : 0;
  mtk.m_bUsbDownloadWithoutBattery = m_iniParams.ReadInt(section, L"USB_Download_Without_Battery", 0) != 0 ? 1 : 0;
  mtk.m_nBbChip = m_iniParams.ReadInt(section, L"BB_CHIP", 254);
  mtk.m_nExtClock = m_iniParams.ReadInt(section, L"EXT_CLOCK", 254);
  if (!mtk.Load_Bin()) return failed();
  if (AddFileRow(L"SCAT", m_strFwPath, true) && AddFileRow(L"DA", m_strDaPath, true)) {
    for (int i = 0; i < mtk.m_wRomCount && i < CMtkDownload::kMaxRoms; ++i) {
      const Rom_Info_Ex& rom = mtk.m_RomInfoEx[i];
      const CString name(platform::Utf8ToWide(std::string(rom.name, strnlen(rom.name, sizeof rom.name))).c_str());
      const CString path(platform::Utf8ToWide(std::string(rom.filepath, strnlen(rom.filepath, sizeof rom.filepath))).c_str());
      if (!AddFileRow(name, path, rom.enable != 0)) break;
    }
  }
  return ApplyMtkOptions();
}

bool CDownloadsDlg::ApplyMtkOptions() {
  m_mtk.m_nOpType = m_nOpType;
  m_mtk.Set_Debug_Log(false);
  SetProgressRange(0);
  if (m_nOpType == 1 && !PrepareMtkNvClearing()) return false;
  SendPageText(L"", 1);
  return true;
}

// Clearing needs the NV type list and a META handle; taken once per loaded set, also when the
// operator turns clearing on after the load.
bool CDownloadsDlg::PrepareMtkNvClearing() {
  if (m_bMtkNvReady) return true;
  if (!m_mtk.Load_Nv_Type_File(m_nNvType, m_strExeDir) || !m_mtk.Init_Meta_Handle()) {
    SendPageText(m_mtk.LastError(), 1);
    return false;
  }
  m_bMtkNvReady = true;
  return true;
}

bool CDownloadsDlg::LoadHostMode() {
  CLodDownloader& lod = m_pEngines->lod;
  if (!lod.Name_Lod_Files(m_strFwPath, m_strExeDir)) {
    SendPageText(lod.LastError(), 1);
    return false;
  }
  AddFileRow(lod.m_RamRun.cs_Name, lod.m_RamRun.cs_Path, true);
  AddFileRow(lod.m_Fw.cs_Name, lod.m_Fw.cs_Path, true);
  if (!lod.Load_Lod_Files()) {
    SendPageText(lod.LastError(), 1);
    return false;
  }
  return true;
}

bool CDownloadsDlg::LoadDmss() {
  CDmssDownloader& dmss = m_dmss;
  if (!dmss.Check_Fw_Folder(m_strFwPath)) {
    SendPageText(dmss.LastError(), 1);
    return false;
  }
  dmss.m_strNvDefinitionPath.Format(L"%s\\NvDefinition.xml", m_strExeDir.GetString());
  dmss.m_nCommType = m_iniParams.ReadInt(L"QCM", L"COMM_SY_OV", 0);

  dmss.m_nCtrlDlType = 0;
  dmss.m_nCtrlDloadPort = 0;
  ApplyDmssOptions();
  AddFileRow(dmss.m_HexE.name, dmss.m_HexE.path, true);
  AddFileRow(dmss.m_HexN.name, dmss.m_HexN.path, true);
  AddFileRow(dmss.m_Partition.name, dmss.m_Partition.path, true);
  for (const DmssFileSlot& image : dmss.m_Images)
    if (image.present) AddFileRow(image.name, image.path, true);
  AddFileRow(dmss.m_Efs.name, dmss.m_Efs.path, dmss.m_bEfs != 0);
  AddFileRow(dmss.m_QcnA.name, dmss.m_QcnA.path, dmss.m_bQcnARestore != 0);

  if (!dmss.Check_Fw_Contents() || (dmss.m_bDownload && !dmss.Load_Fw_Images())) {
    SendPageText(dmss.LastError(), 1);
    return false;
  }
  SetProgressRange(1);
  SendPageText(L"", 1);
  return true;
}

void CDownloadsDlg::ApplyDmssOptions() {
  CDmssDownloader& dmss = m_dmss;
  dmss.m_bDownload = 1;
  dmss.m_bEfs = dmss.m_Efs.present ? 1 : 0;
  // Operation type 1 clears the user data (the QCN-A restore); "Upgrade Firmware Only" keeps it.
  dmss.m_bQcnARestore = (m_nOpType == 1 && dmss.m_QcnA.present) ? 1 : 0;
  dmss.m_bBackup = 0;
  dmss.m_bRestore = 0;
  dmss.m_QcnB = DmssFileSlot{L"QCN-B", L"", 0, 0};
}

// ---- packages ----------------------------------------------------------------------------------

void CDownloadsDlg::ResetForPackage() {
  m_cmbBaud.SetCurSel(m_cmbBaud.GetCount() - 1);
  EnableControls(0);
  EnableControls(m_bPackageReady ? 1 : 2);
  RefreshPortCombo();
  m_strOrderName = CIniFile(ConfigPath()).ReadString(L"Config", L"OrderName", L"").Left(512);
  m_editOrder.SetWindowText(m_strOrderName);
  m_progress.SetRange32(0, 1000);
  m_progress.SetStep(1);
}

void CDownloadsDlg::LoadPackage() {
  ResetForPackage();
  // The package engine unpacks the package to see whether it holds a BLF file (its files are
  // listed and the folder deleted again); it is unpacked anew at Start.
  CPackageDownloader& package = m_pEngines->package;
  package.Set_Package_File(m_strSoftwarePath);
  package.Unpack_Package();
  m_bBlfPackage = ListPackageImages(package.TempFolder());
  if (m_bBlfPackage) {
    if (!package.m_strPackageFile.IsEmpty()) {
      m_bPackageReady = true;
      ResetForPackage();
    }
    m_bBrantlePackage = false;
  } else {
    LoadBrantlePackage(m_strSoftwarePath);
    m_bBrantlePackage = true;
  }
}

void CDownloadsDlg::LoadBrantlePackage(const CString& path) {
  CIniFile config(ConfigPath());
  config.WriteString(L"SETTING", L"SoftwarePath", path);
  ReadDownLoadMode();
  CBrantleDownloader& brantle = m_pEngines->brantle;
  CString json;
  brantle.Extract_Package_Json(json);
  const CString refused = json.IsEmpty() ? brantle.LastError() : CString();
  brantle.Load_Package_Groups(0);
  m_listDevice.DeleteAllItems();
  for (const CString& row : PackageJsonRows(json)) AddLogLine(row);
  if (!refused.IsEmpty()) AddLogLine(refused);  // why the package gave nothing
  config.WriteString(L"Config", L"Path", path);
  m_bPackageReady = true;
  ResetForPackage();
  ShowStatusText(json.IsEmpty() ? L"Load File Fail\n" : L"Load File Successfully\n");
  SendResult(0, 1);
}

std::vector<CString> CDownloadsDlg::PackageJsonRows(const CString& json) {
  CString text = json;
  for (const wchar_t* drop : {L"[", L"\"", L"]", L"{"}) text.Replace(drop, L"");
  text.Replace(L" ", L"");
  if (!text.IsEmpty()) text = text.Left(text.GetLength() - 1);
  std::vector<CString> rows;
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
        ListPackageImages(path);
        continue;
      }
      files.push_back(path);
      if (name.find(".blf") != std::string::npos) blfs.push_back(path);
    }
    closedir(dir);
  }
  bool found = false;
  for (const CString& blf : blfs) {
    std::string bytes;
    if (!platform::ReadFileBytes(blf, bytes)) continue;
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
      const CString image = line.Mid(eq + 2);
      const int row = m_listDevice.InsertItem(m_listDevice.GetItemCount(), image);
      if (row < 0) continue;
      CString wanted = image;
      wanted.Trim();
      for (const CString& file : files) {
        CString name = file.Mid(file.ReverseFind(L'\\') + 1);
        name.Trim();
        if (name.CompareNoCase(wanted) == 0) {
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
