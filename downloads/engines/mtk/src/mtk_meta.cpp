// CMtkDownload: NV clearing through META: the way into META mode over the serial port or USB,
// the wait for the META port, the listings and the deletion rule.
#include <algorithm>
#include <cstring>

#include "engines/mtk_download.h"
#include "mtk_libraries.h"
#include "platform/winformat.h"

namespace {

// Read_Com_List refuses a list that fills the array, so at most 63 ports are ever searched.
constexpr int kComListCapacity = 64;
constexpr int kNameBytes = 260;

// Result 39 passes like 0 for the file calls below, while Check_Meta_Result accepts 0 alone.
// Callers therefore test with this first and use Check_Meta_Result only to build the failure text.
bool Fat_Ok(int result) { return result == 0 || result == 39; }

// The library hands back cb_boot_arg as context, so that field must hold the CMtkDownload itself.
// The pause's result is dropped; a stop during it shows up later, when Check_Meta_Result looks at
// the connect's result.
int Meta_Boot(uint32_t, uint32_t, void* context) {
  auto* engine = static_cast<CMtkDownload*>(context);
  engine->Send_Status(L"Boot meta in brom stage......");
  engine->m_Run.Pause(1000);
  return 0;
}

}  // namespace

// The two arguments reach the serial way only; the USB way reads m_nBbChip and m_nExtClock
// instead. Any other method value gives false without setting a text.
bool CMtkDownload::Enter_Meta_Mode(int bbChip, int extClock) {
  if (m_nCommMethod == 0) return Enter_Meta_Mode_Uart(bbChip, extClock);
  if (m_nCommMethod == 1 || m_nCommMethod == 2) return Enter_Meta_Mode_Usb();
  return false;
}

bool CMtkDownload::Enter_Meta_Mode_Uart(int bbChip, int extClock) {
  if (Stop_Seen()) return false;
  if (!Bind()) return Send_Status(m_strError), false;
  const mtk::Libraries& l = *mtk::Bound();
  Send_Status(L"Enter meta mode in uart......");
  META_Connect_Req req;
  META_Connect_Report report;
  std::memset(&req, 0, sizeof req);
  std::memset(&report, 0, sizeof report);
  req.com_port = static_cast<uint32_t>(m_nComPort);
  const uint32_t bauds[12] = {6, 7, 8, 9, 255, 255, 255, 255, 255, 255, 255, 0};
  // The copy takes 12 * 4 = 48 bytes, so the request's baudrate field must hold at least twelve
  // 32-bit entries.
  std::memcpy(req.baudrate, bauds, sizeof bauds);
  req.v52 = 1;
  req.bbchip = static_cast<uint32_t>(bbChip);
  req.ext_clock = static_cast<uint32_t>(extClock);
  req.v64 = 0x0FFFFFFF;
  req.v68 = 1;
  req.cb_unused_arg = this;
  req.cb_boot = Meta_Boot;
  req.cb_boot_arg = this;
  req.v88 = 1;
  req.sla_challenge = l.SlaChallenge;
  req.sla_challenge_arg = this;
  req.sla_challenge_end = l.SlaChallengeEnd;
  req.sla_challenge_end_arg = this;
  req.v148 = 40000;
  // The library gets the address of m_nStopField, not a copy, so a value that RequestStop stores
  // from another thread is visible to it while the connect is still waiting.
  if (!Check_Meta_Result(l.META_ConnectWithTarget_r(m_nMetaHandle, &req, &m_nStopField, &report), L"META_ConnectWithTarget_r")) {
    Send_Status(m_strError);
    return false;
  }
  Send_Status(L"Enter meta mode in uart success.");
  return true;
}

// Needs bound libraries and an m_nMetaComPort already found, since neither is checked here. Fields
// not named stay zero from the memset.
void CMtkDownload::Fill_Meta_Usb_Req(META_ConnectByUSB_Req& req) {
  const mtk::Libraries& l = *mtk::Bound();
  std::memset(&req, 0, sizeof req);
  req.com_port = static_cast<uint32_t>(m_nMetaComPort);
  req.bbchip = static_cast<uint32_t>(m_nBbChip);
  req.ext_clock = static_cast<uint32_t>(m_nExtClock);
  req.v12 = 0x0FFFFFFF;
  req.v16 = 1;
  req.cb_unused_arg = this;
  req.cb_boot = Meta_Boot;
  req.cb_boot_arg = this;
  req.v36 = 1;
  req.sla_challenge = l.SlaChallenge;
  req.sla_challenge_arg = this;
  req.sla_challenge_end = l.SlaChallengeEnd;
  req.sla_challenge_end_arg = this;
  req.v76 = 1;
  req.usb_without_battery = m_bUsbDownloadWithoutBattery ? 1 : 0;
  req.v96 = 20000;
}

bool CMtkDownload::Enter_Meta_Mode_Usb() {
  if (Stop_Seen()) return false;
  if (!Bind()) return Send_Status(m_strError), false;
  const mtk::Libraries& l = *mtk::Bound();
  Send_Status(L"Enter meta mode in usb......");
  // The search writes m_nMetaComPort, which Fill_Meta_Usb_Req copies into the request, so it has
  // to come first.
  if (!Search_Plome_Com_Port(m_nMetaComPort)) {
    Send_Status(m_strError);
    return false;
  }
  // The search returns true as soon as the port is listed without looking at the stop, so a stop
  // made meanwhile is caught here, before the connect.
  if (Stop_Seen()) return false;
  META_ConnectByUSB_Req req;
  META_ConnectByUSB_Report report;
  Fill_Meta_Usb_Req(req);
  std::memset(&report, 0, sizeof report);
  if (!Check_Meta_Result(l.META_ConnectWithTargetByUSB(m_nMetaHandle, &req, &m_nStopField, &report),
                         L"META_ConnectWithTargetByUSB")) {
    Send_Status(m_strError);
    return false;
  }
  Send_Status(L"Enter meta mode in usb success.");
  return true;
}

// Waits for the download port's own number to be listed, looking once a second. The 25-second
// limit is tested after each look, so a port that appears in the last one still counts.
bool CMtkDownload::Search_Plome_Com_Port(int& metaComPort) {
  std::lock_guard<std::mutex> lock(m_csMetaSearch);
  const uint64_t start = CRunFrame::Now();
  for (;;) {
    m_Run.Pause(1000);
    int list[kComListCapacity] = {};
    int count = 0;
    if (!Read_Com_List(list, count, L"FAIL, Get_Com_Port_List_2", L"FAIL, Get_Com_Port_List_2, com buff 2 overload!")) return false;
    if (std::find(list, list + count, m_nComPort) != list + count) {
      metaComPort = m_nComPort;
      return true;
    }
    if (CRunFrame::Elapsed(start, 25)) return m_Run.Fail(L"FAIL, Search_Plome_Com_Port_Timeout");
    if (Stop_Seen()) return false;
  }
}

// A stop outranks the result: even 0 fails once a stop is seen. Otherwise step META_Init_r with
// result 1004 and library text META_TIMEOUT becomes "FAIL, META_Init_r, [1004], META_TIMEOUT".
bool CMtkDownload::Check_Meta_Result(int result, const wchar_t* step) {
  if (Stop_Seen()) return m_Run.Fail(L"Operation has been stopped!");
  if (result == 0) return true;
  const mtk::Libraries* l = mtk::Bound();
  CString text = Library_Text(l ? l->META_GetErrorString(result) : nullptr);
  return m_Run.Failf(L"FAIL, %s, [%d], %s", step, result, text.GetString());
}

// Returns 0 on success and 1 on failure. The count is written only on success, while the list may
// be left partly filled after a failure. Once the search has started, each way out closes it.
int CMtkDownload::Find_Nv_Files(const char* folder, std::vector<std::string>& list, int& count) {
  const mtk::Libraries& l = *mtk::Bound();
  int find = 0;
  WORD token = 0;
  int r = l.META_FAT_Find_Start_r(m_nMetaHandle, folder, "*.*", 1, &find, &token);
  if (!Fat_Ok(r)) return Check_Meta_Result(r, L"META_FAT_Find_Start_r"), 1;
  auto close = [&]() { l.META_FAT_Find_Close(&find); };
  if (Stop_Seen()) return close(), 1;
  list.clear();
  for (;;) {
    // Cleared for each entry, so a call that writes no name leaves an empty one and not the
    // previous file's.
    char name[kNameBytes] = {};
    uint32_t size = 0;
    r = l.META_FAT_Find_GetFileInfo(find, name, kNameBytes, &size);
    if (!Fat_Ok(r)) return Check_Meta_Result(r, L"META_FAT_Find_GetFileInfo"), close(), 1;
    // A listing without entries hands back no name: nothing to count.
    std::string entry(name, strnlen(name, kNameBytes - 1));
    if (!entry.empty()) {
      // A folder with exactly kMaxListedFiles entries passes; one more fails the whole listing, so
      // no caller works on a shortened list.
      if (static_cast<int>(list.size()) >= kMaxListedFiles) {
        m_Run.Failf(L"FAIL, META_FAT_Find_GetFileInfo, more than %d files!", kMaxListedFiles);
        return close(), 1;
      }
      list.push_back(entry);
    }
    r = l.META_FAT_Find_Next(find);
    // The stop is tested before the result, because the next line takes any refused result as the
    // normal end of the listing.
    if (Stop_Seen()) return close(), 1;
    if (!Fat_Ok(r)) break;
  }
  r = l.META_FAT_Find_Close(&find);
  if (!Fat_Ok(r)) return Check_Meta_Result(r, L"META_FAT_Find_Close"), 1;
  count = static_cast<int>(list.size());
  return 0;
}

// Expects the module in META mode and, once the libraries are bound, leaves that mode on success
// and failure alike. Deletion stops at the first error, and files already deleted stay deleted.
bool CMtkDownload::Clear_Nv_Files() {
  if (!Bind()) return Send_Status(m_strError), false;
  const mtk::Libraries& l = *mtk::Bound();
  auto fail = [this]() {
    End_Meta_Mode();
    return false;
  };
  auto failText = [&](const CString& text) {
    m_strError = text;
    Send_Status(text);
    return fail();
  };
  Send_Status(L"Init clear nv files......");
  std::vector<std::string> files;
  int n = 0;
  if (Find_Nv_Files("Z:\\", files, n) != 0) return Send_Status(m_strError), fail();
  if (n == 0) return failText(L"FAIL, Do not find any nv files.");

  // Which entries the NV type list keeps, decided before anything is deleted: with no match at
  // all the module's NV files are left as they are.
  std::vector<bool> retained(static_cast<size_t>(n), false);
  int matches = 0;
  for (int j = 0; j < n; ++j) {
    for (int t = 0; t < m_nNvTypeCount && !retained[j]; ++t) {
      if (Stop_Seen()) return m_Run.Fail(L"Operation has been stopped!"), fail();
      // The type may stand anywhere in the entry and case counts: with types NVRAM and CALI, an
      // entry containing "CALI" is kept at t = 1.
      if (files[j].find(m_szNvTypes[t]) != std::string::npos) retained[j] = true;
    }
    if (retained[j]) ++matches;
  }
  if (matches == 0) return failText(L"FAIL, There are not matched files in NV!");

  WORD token = 0;
  int k = 0;
  for (int j = 0; j < n; ++j) {
    if (Stop_Seen()) return m_Run.Fail(L"Operation has been stopped!"), fail();
    if (retained[j]) {
      ++k;
    } else {
      if (Stop_Seen()) return m_Run.Fail(L"Operation has been stopped!"), fail();
      int r = l.META_FAT_Delete_r(m_nMetaHandle, files[j].c_str(), &token);
      if (!Fat_Ok(r)) {
        Check_Meta_Result(r, L"META_FAT_Delete_r, Sys");
        Send_Status(m_strError);
        return fail();
      }
      m_Run.Pause(120);
    }
    // This part fills 0 to 90 percent: with n = 4, the second entry gives 2 * 90 / 4 = 45. The k
    // shown beside it counts kept entries.
    const double p = (j + 1) * 90.0 / n;
    Send_Status(CString(platform::FormatW(L"Clear Nv Sys Files [%d/%d]: %.2f%%", k, n, p)));
    Send_Progress(static_cast<int>(p));
  }

  std::vector<std::string> user;
  int m = 0;
  // A failed or empty listing of this folder does not fail the run, and the type list is not
  // applied to its files.
  if (Find_Nv_Files("C:\\UFS", user, m) == 0 && m >= 1) {
    for (int j = 0; j < m; ++j) {
      if (Stop_Seen()) return m_Run.Fail(L"Operation has been stopped!"), fail();
      int r = l.META_FAT_Delete_r(m_nMetaHandle, user[j].c_str(), &token);
      if (!Fat_Ok(r)) {
        Check_Meta_Result(r, L"META_FAT_Delete_r, User");
        Send_Status(m_strError);
        return fail();
      }
      m_Run.Pause(100);
      // The last tenth counts from j, not j + 1: with m = 4 the final file shows 97.50, and 100 is
      // sent after the loop.
      const double p = j * 10.0 / m + 90;
      Send_Status(CString(platform::FormatW(L"Clear Nv User Files [%d/%d]: %.2f%%", j + 1, m, p)));
      Send_Progress(static_cast<int>(p));
    }
  }
  Send_Progress(100);
  End_Meta_Mode();
  return true;
}

bool CMtkDownload::End_Meta_Mode() {
  if (const mtk::Libraries* l = mtk::Bound()) l->MetaAppFinish(m_nMetaHandle);
  return true;
}
