#include "pages/DownLoadeMCU.h"

#include "platform/dialogres.h"

namespace {

platform::ui::DialogTemplate PageTemplate() {
  platform::ui::DialogTemplate d;
  d.id = IDD_DOWNLOAD_MCU;
  d.cx = 574;
  d.cy = 334;
  d.face = L"MS Shell Dlg";
  d.pointSize = 9;
  d.style = WS_CHILD | DS_SETFONT | DS_FIXEDSYS;
  return d;
}

const platform::ui::DialogResource kPage(PageTemplate());

}  // namespace

DownLoadeMCU::DownLoadeMCU(CWnd* pParent) : CDialogEx(IDD_DOWNLOAD_MCU, pParent) {}
