// The BB page's roads: see bb_roads.h. Each road's loading steps and options, in the order and
// with the texts the page has always shown.
#include "pages/bb_roads.h"

#include <cstring>
#include <string>

#include "pages/DownloadsDlg.h"
#include "platform/utf.h"

namespace {

// ---- MediaTek (.txt, .cfg) ---------------------------------------------------------------------

class CMediaTekRoad : public CBBRoad {
 public:
  using CBBRoad::CBBRoad;
  BBRoad Kind() const override { return BBRoad::MediaTek; }
  int ProgressUpper() const override { return 300; }
  bool ShowsStop() const override { return true; }
  bool EngineFindsItsPort() const override { return m_page.m_nMtkCommMethod == 1; }
  void RunBegins() override { m_page.m_btnStop.EnableWindow(FALSE); }
  void RunEnds() override { m_page.m_btnStop.EnableWindow(TRUE); }
  void EraseChosen(int option) override {
    if (m_page.m_bEraseItemsSet) m_page.m_nOpType = option;
  }

  bool Load() override {
    m_page.FillEraseList({L"Upgrade FW Only", L"Upgrade FW and Clear User Data"});
    CDownloadsDlg& page = m_page;
    CMtkDownload& mtk = page.m_mtk;
    auto failed = [&]() {
      page.SendPageText(mtk.LastError(), 1);
      return false;
    };
    page.m_bMtkNvReady = false;
    page.m_strDaPath.Format(L"%s\\MTK_AllInOne_DA.bin", page.m_strExeDir.GetString());
    if (!mtk.Load_DA_File(page.m_strDaPath) || !mtk.Load_Scat(page.m_strFwPath) || !mtk.Get_Bin_Module_Flash_Name())
      return failed();
    // The module's own settings, in its section of Params_Main.ini.
    const CString section = mtk.m_strModuleName;
    page.m_nNvType = page.m_iniParams.ReadInt(section, L"NV_TYPE", 1);
    mtk.m_nCommMethod = page.m_iniParams.ReadInt(section, L"COMM_METHOD", 0);
    page.m_nMtkCommMethod = mtk.m_nCommMethod;
    mtk.m_bPowState = page.m_iniParams.ReadInt(section, L"POW_STATE", 0) != 0 ? 1 : 0;
    mtk.m_bUsbDownloadWithoutBattery = page.m_iniParams.ReadInt(section, L"USB_Download_Without_Battery", 0) != 0 ? 1 : 0;
    mtk.m_nBbChip = page.m_iniParams.ReadInt(section, L"BB_CHIP", 254);
    mtk.m_nExtClock = page.m_iniParams.ReadInt(section, L"EXT_CLOCK", 254);
    if (!mtk.Load_Bin()) return failed();
    if (page.AddFileRow(L"SCAT", page.m_strFwPath, true) && page.AddFileRow(L"DA", page.m_strDaPath, true)) {
      for (int i = 0; i < mtk.m_wRomCount && i < CMtkDownload::kMaxRoms; ++i) {
        const Rom_Info_Ex& rom = mtk.m_RomInfoEx[i];
        const CString name(platform::Utf8ToWide(std::string(rom.name, strnlen(rom.name, sizeof rom.name))).c_str());
        const CString path(platform::Utf8ToWide(std::string(rom.filepath, strnlen(rom.filepath, sizeof rom.filepath))).c_str());
        if (!page.AddFileRow(name, path, rom.enable != 0)) break;
      }
    }
    mtk.Set_Debug_Log(false);
    page.SetProgressRange(ProgressUpper());
    if (!ApplyOptions()) return false;
    page.SendPageText(L"", 1);
    return true;
  }

  // The operation type; clearing needs the NV type list and a META handle, taken once per
  // loaded set, also when the operator turns clearing on after the load.
  bool ApplyOptions() override {
    CDownloadsDlg& page = m_page;
    page.m_mtk.m_nOpType = page.m_nOpType;
    if (page.m_nOpType != 1 || page.m_bMtkNvReady) return true;
    if (!page.m_mtk.Load_Nv_Type_File(page.m_nNvType, page.m_strExeDir) || !page.m_mtk.Init_Meta_Handle()) {
      page.SendPageText(page.m_mtk.LastError(), 1);
      return false;
    }
    page.m_bMtkNvReady = true;
    return true;
  }
};

// ---- DMSS (.mbn, .hex) -------------------------------------------------------------------------

class CDmssRoad : public CBBRoad {
 public:
  using CBBRoad::CBBRoad;
  BBRoad Kind() const override { return BBRoad::Dmss; }
  void RunBegins() override { m_page.m_staticWarning.ShowWindow(SW_SHOW); }
  void RunEnds() override { m_page.m_staticWarning.ShowWindow(SW_HIDE); }

  bool Load() override {
    m_page.FillEraseList({L"Upgrade Firmware Only", L"Upgrade Firmware and Clear User Data"});
    CDownloadsDlg& page = m_page;
    CDmssDownloader& dmss = page.m_dmss;
    if (!dmss.Check_Fw_Folder(page.m_strFwPath)) {
      page.SendPageText(dmss.LastError(), 1);
      return false;
    }
    dmss.m_strNvDefinitionPath.Format(L"%s\\NvDefinition.xml", page.m_strExeDir.GetString());
    dmss.m_nCommType = page.m_iniParams.ReadInt(L"QCM", L"COMM_SY_OV", 0);

    dmss.m_nCtrlDlType = 0;
    dmss.m_nCtrlDloadPort = 0;
    ApplyOptions();
    page.AddFileRow(dmss.m_HexE.name, dmss.m_HexE.path, true);
    page.AddFileRow(dmss.m_HexN.name, dmss.m_HexN.path, true);
    page.AddFileRow(dmss.m_Partition.name, dmss.m_Partition.path, true);
    for (const DmssFileSlot& image : dmss.m_Images)
      if (image.present) page.AddFileRow(image.name, image.path, true);
    page.AddFileRow(dmss.m_Efs.name, dmss.m_Efs.path, dmss.m_bEfs != 0);
    page.AddFileRow(dmss.m_QcnA.name, dmss.m_QcnA.path, dmss.m_bQcnARestore != 0);

    if (!dmss.Check_Fw_Contents() || (dmss.m_bDownload && !dmss.Load_Fw_Images())) {
      page.SendPageText(dmss.LastError(), 1);
      return false;
    }
    page.SetProgressRange(ProgressUpper());
    page.SendPageText(L"", 1);
    return true;
  }

  bool ApplyOptions() override {
    CDmssDownloader& dmss = m_page.m_dmss;
    dmss.m_bDownload = 1;
    dmss.m_bEfs = dmss.m_Efs.present ? 1 : 0;
    // Operation type 1 clears the user data (the QCN-A restore); "Upgrade Firmware Only" keeps it.
    dmss.m_bQcnARestore = (m_page.m_nOpType == 1 && dmss.m_QcnA.present) ? 1 : 0;
    dmss.m_bBackup = 0;
    dmss.m_bRestore = 0;
    dmss.m_QcnB = DmssFileSlot{L"QCN-B", L"", 0, 0};
    return true;
  }

  // The operation type, and the QCN-A row's box showing whether the user data is restored.
  void EraseChosen(int option) override {
    if (m_page.m_bEraseItemsSet) m_page.m_nOpType = option;
    ApplyOptions();
    const CDmssDownloader& dmss = m_page.m_dmss;
    CListCtrl& list = m_page.m_listDevice;
    for (int row = 0; row < list.GetItemCount(); ++row)
      if (list.GetItemText(row, 0) == dmss.m_QcnA.name && list.GetItemText(row, 1) == dmss.m_QcnA.path)
        list.SetCheck(row, dmss.m_bQcnARestore != 0 ? TRUE : FALSE);
  }
};

// ---- host mode (.lod) --------------------------------------------------------------------------

class CHostModeRoad : public CBBRoad {
 public:
  using CBBRoad::CBBRoad;
  BBRoad Kind() const override { return BBRoad::HostMode; }

  bool Load() override {
    m_page.FillEraseList({});
    CLodDownloader& lod = m_page.m_pEngines->lod;
    if (!lod.Name_Lod_Files(m_page.m_strFwPath, m_page.m_strExeDir)) {
      m_page.SendPageText(lod.LastError(), 1);
      return false;
    }
    m_page.AddFileRow(lod.m_RamRun.cs_Name, lod.m_RamRun.cs_Path, true);
    m_page.AddFileRow(lod.m_Fw.cs_Name, lod.m_Fw.cs_Path, true);
    if (!lod.Load_Lod_Files()) {
      m_page.SendPageText(lod.LastError(), 1);
      return false;
    }
    m_page.SetProgressRange(ProgressUpper());
    m_page.SendPageText(L"", 1);
    return true;
  }
};

// ---- the BLF package (a .zip holding a BLF file) -----------------------------------------------

class CBlfPackageRoad : public CBBRoad {
 public:
  using CBBRoad::CBBRoad;
  BBRoad Kind() const override { return BBRoad::BlfPackage; }
  bool HandsOver() const override { return true; }
  bool SwitchesTerminals() const override { return false; }
  void Stop() override { Engine().RequestStop(); }

  // The package was unpacked to find its BLF file and its images are listed; it is unpacked
  // anew at Start.
  bool Load() override {
    if (!m_page.m_pEngines->package.m_strPackageFile.IsEmpty()) {
      m_page.m_bPackageReady = true;
      m_page.ResetForPackage();
    }
    return true;
  }
  // The package engine's run: this page's window and the erase option chosen since the load.
  bool ApplyOptions() override {
    CPackageDownloader& package = m_page.m_pEngines->package;
    package.SetMessageTarget(m_page.m_hWnd, 1);
    package.m_nEraseOption = m_page.m_nEraseOption;
    return true;
  }
};

// ---- the Brantle package (any other .zip) ------------------------------------------------------

class CBrantlePackageRoad : public CBBRoad {
 public:
  using CBBRoad::CBBRoad;
  BBRoad Kind() const override { return BBRoad::BrantlePackage; }
  bool HandsOver() const override { return true; }

  // Config.ini names the package; its download.json becomes rows, its partition groups those of
  // the first erase option.
  bool Load() override {
    CDownloadsDlg& page = m_page;
    CIniFile config(CDownloadsDlg::ConfigPath());
    config.WriteString(L"SETTING", L"SoftwarePath", page.m_strSoftwarePath);
    page.ReadDownLoadMode();
    CBrantleDownloader& brantle = page.m_pEngines->brantle;
    CString json;
    brantle.Extract_Package_Json(json);
    const CString refused = json.IsEmpty() ? brantle.LastError() : CString();
    brantle.Load_Package_Groups(0);
    page.m_listDevice.DeleteAllItems();
    for (const CString& row : CDownloadsDlg::PackageJsonRows(json)) page.AddLogLine(row);
    if (!refused.IsEmpty()) page.AddLogLine(refused);  // why the package gave nothing
    config.WriteString(L"Config", L"Path", page.m_strSoftwarePath);
    page.m_bPackageReady = true;
    page.ResetForPackage();
    CDownloadsDlg::ShowStatusText(json.IsEmpty() ? L"Load File Fail\n" : L"Load File Successfully\n");
    page.SendResult(0, 1);
    return true;
  }
  // The partition groups the engine must leave alone follow the option (the package is unpacked
  // again for it).
  void EraseChosen(int option) override { m_page.m_pEngines->brantle.Load_Package_Groups(option); }
};

}  // namespace

std::unique_ptr<CBBRoad> CBBRoad::For(CDownloadsDlg& page, BBRoad road) {
  switch (road) {
    case BBRoad::MediaTek: return std::make_unique<CMediaTekRoad>(page);
    case BBRoad::Dmss: return std::make_unique<CDmssRoad>(page);
    case BBRoad::HostMode: return std::make_unique<CHostModeRoad>(page);
    case BBRoad::BlfPackage: return std::make_unique<CBlfPackageRoad>(page);
    case BBRoad::BrantlePackage: return std::make_unique<CBrantlePackageRoad>(page);
  }
  return nullptr;
}

std::unique_ptr<CBBRoad> CBBRoad::ForFirmware(CDownloadsDlg& page, const CString& path) {
  const int platform = CDownloadsDlg::PlatformOfPath(path);
  if (platform < 0) return nullptr;
  return For(page, static_cast<BBRoad>(platform));
}

bool CBBRoad::IsPackage(const CString& path) { return path.Find(L".zip") >= 0; }

CDownloadEngine& CBBRoad::Engine() { return *m_page.m_pEngines->For(Kind()); }

void CBBRoad::Stop() { m_page.m_pEngines->For(BBRoad::BrantlePackage)->RequestStop(); }
