// The BB page's running side: Start (switching the terminals into download mode, step by step on
// the window's timer), the worker thread, Stop, closing, the timers, the status colours and the
// download window messages.
//
// Threads: the worker runs the engine and tells the page each step with WM_DL_WORKER_STEP; the
// engines send their WM_DL_* messages. Both are sent, so every change of a control or of the
// page's state happens here on the user-interface thread, in the order the worker asks for it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>

#include "engines/package_status.h"
#include "pages/DownloadsDlg.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace {

std::mutex g_queryMutex;
CDownloadsDlg::PortQuery g_portQuery;

bool QueryPorts(std::vector<platform::ComPortEntry>& ports) {
  CDownloadsDlg::PortQuery query;
  {
    std::lock_guard<std::mutex> lock(g_queryMutex);
    query = g_portQuery;
  }
  if (query) return query(ports);
  ports = platform::ListComPorts();
  return true;
}

// Friendly names that mark a terminal's port.
const wchar_t* const kTerminalNames[] = {L"Orvex Modem Device", L"Belmora Serial Port", L"Tarnwick Serial Port",
                                         L"Orvex Serial Port", L"Tarnwick Modem Device"};

uint64_t NowSeconds() { return platform::NowMs() / 1000; }

}  // namespace

CDownloadsDlg::PortQuery CDownloadsDlg::SetPortQuery(PortQuery query) {
  std::lock_guard<std::mutex> lock(g_queryMutex);
  PortQuery previous = std::move(g_portQuery);
  g_portQuery = std::move(query);
  return previous;
}

// ---- small senders -----------------------------------------------------------------------------

void CDownloadsDlg::SendPageText(const CString& text, int port) {
  SendMessage(WM_DL_PAGE_TEXT, reinterpret_cast<WPARAM>(text.GetString()), port);
}

void CDownloadsDlg::SendResult(int kind, int port) { SendMessage(WM_DL_RESULT, static_cast<WPARAM>(kind), port); }

void CDownloadsDlg::ResetPort(int n) {
  const int first = n == 0 ? 1 : n, last = n == 0 ? 8 : n;
  for (int i = first; i <= last; ++i) {
    if (i < 1 || i > 8) continue;
    SendPageText(L"", i);
    if (i == 1) {
      m_editElapsed.SetWindowText(L"");
      m_progress.SetPos(0);
    }
    SendResult(0, i);
  }
}

void CDownloadsDlg::SetProgressRange(int upper) {
  m_progress.SetRange32(0, upper);
  m_progress.SetPos(0);
  m_progress.SetStep(1);
  m_nLastStep = 0;
}

// ---- terminals ---------------------------------------------------------------------------------

bool CDownloadsDlg::ListDownloadPorts(std::vector<CString>& list) {
  if (!list.empty()) return false;
  // A query that keeps failing is given up after a few tries: this runs on the user-interface
  // thread, and Start goes on without terminals (the engine's own port search decides).
  std::vector<platform::ComPortEntry> ports;
  bool listed = false;
  for (int attempt = 0; attempt < kPortQueryAttempts && !listed; ++attempt) {
    if (attempt > 0) platform::SleepMs(100);
    ports.clear();
    listed = QueryPorts(ports);
  }
  if (!listed) return false;
  for (const platform::ComPortEntry& port : ports) {
    for (const wchar_t* name : kTerminalNames) {
      if (port.friendlyName.Find(name) >= 0) {
        list.push_back(PortNumberText(port));
        break;
      }
    }
  }
  return true;
}

// ---- Start -------------------------------------------------------------------------------------

void CDownloadsDlg::AfterMs(UINT ms, std::function<void()> next) {
  m_continue = std::move(next);
  SetTimer(kContinueTimer, ms, nullptr);
}

void CDownloadsDlg::OnBnClickedStart() {
  if (m_bClosing || m_bStarting) return;
  m_bStarting = true;
  m_btnStart.EnableWindow(FALSE);
  const bool switches = !m_pRoad || m_pRoad->SwitchesTerminals();
  if (switches) m_pEngines->brantle.LoadBrantleLibrary();
  // The window keeps painting and answering through the pauses: each step is a timed
  // continuation on this thread, never a sleep.
  AfterMs(1000, [this] {
    m_switchPorts.clear();
    ListDownloadPorts(m_switchPorts);
    SwitchNextTerminal(0);
  });
}

void CDownloadsDlg::SwitchNextTerminal(size_t next) {
  const bool switches = !m_pRoad || m_pRoad->SwitchesTerminals();
  for (; next < m_switchPorts.size(); ++next) {
    const CString& port = m_switchPorts[next];
    m_serial.m_nPort = static_cast<int>(wcstol(port.GetString(), nullptr, 10));
    m_serial.m_nBaud = 115200;
    if (!m_serial.Open()) continue;
    if (!switches) {
      m_serial.Close();
      continue;
    }
    m_serial.WriteLine("AT+BLUENRG=4");
    CString row;
    row.Format(L"%s,%s", L"AT+BLUENRG=4", port.GetString());
    AddLogLine(row);
    AfterMs(3000, [this, next] {
      m_serial.WriteLine("AT$MYDOWNLOAD=1");
      m_serial.Close();
      SwitchNextTerminal(next + 1);
    });
    return;
  }
  BeginRun();
}

void CDownloadsDlg::BeginRun() {
  m_bStarting = false;
  // The previous worker has handed its run over or ended by now (Start was disabled until then);
  // its thread is joined, never stopped.
  if (m_worker.joinable()) {
    std::shared_ptr<WorkerJob> previous = m_job;
    platform::ui::WaitPumping([&] { return previous->done.load(); }, kWorkerEndBoundMs);
    if (!previous->done) {  // a second run must not share its engine
      m_btnStart.EnableWindow(TRUE);
      return;
    }
    m_worker.join();
  }
  // The options the operator chose since the load.
  if (m_pRoad && !m_pRoad->ApplyOptions()) {
    SendResult(1, 1);
    m_btnStart.EnableWindow(TRUE);
    return;
  }
  auto job = std::make_shared<WorkerJob>();
  job->page = m_hWnd;
  job->port = 1;
  job->road = m_pRoad;
  job->package = m_pRoad && m_pRoad->HandsOver();
  job->engine = m_pRoad ? &m_pRoad->Engine() : nullptr;
  m_job = job;
  m_worker = std::thread([job] { RunDownloadWorker(job); });
}

// ---- the worker thread -------------------------------------------------------------------------

void CDownloadsDlg::RunDownloadWorker(const std::shared_ptr<WorkerJob>& job) {
  auto step = [&](BBWorkerStep s, LPARAM value) {
    ::SendMessage(job->page, WM_DL_WORKER_STEP, static_cast<WPARAM>(s), value);
  };
  step(kWorkerBegin, job->port);
  if (!job->package) {
    step(kEngineBegin, 0);
    bool ok = false;
    if (!job->engine)
      step(kUnknownPlatform, 0);
    else if (!job->cancel)
      ok = job->engine->Run();
    step(kEngineEnd, ok ? 0 : 1);
  } else if (job->engine && !job->cancel && !job->engine->Run()) {
    // The package roads hand the package over; the engine reports from then on.
    step(kPackageFailed, 0);
  }
  g_bDownloadRequested = true;
  job->done = true;
}

LRESULT CDownloadsDlg::OnWorkerStep(WPARAM wParam, LPARAM lParam) {
  switch (static_cast<BBWorkerStep>(wParam)) {
    case kWorkerBegin: {
      EnableControls(3);
      ResetPort(static_cast<int>(lParam));
      m_editOrder.GetWindowText(m_strOrderName);
      CIniFile(ConfigPath()).WriteString(L"Config", L"OrderName", m_strOrderName);
      m_tStart = NowSeconds();
      SetTimer(1, 1000, nullptr);
      SendPageText(L"Waiting......", 1);
      break;
    }
    case kEngineBegin:
      if (m_job && m_job->road) m_job->road->RunBegins();
      break;
    case kEngineEnd:
      if (lParam != 0 && m_job && m_job->engine) LogRunFailure(m_job->engine->LastError());
      if (m_job && m_job->road) m_job->road->RunEnds();
      SendResult(lParam == 0 ? 2 : 1, 1);
      KillTimer(1);
      EnableControls(1);
      break;
    case kUnknownPlatform:
      AfxMessageBox(L"ERROR, 103");
      break;
    case kPackageFailed:
      if (m_job && m_job->engine) {
        LogRunFailure(m_job->engine->LastError());
        SendPageText(m_job->engine->LastError(), 1);
      }
      SendResult(1, 1);
      KillTimer(1);
      m_btnStart.EnableWindow(TRUE);
      break;
  }
  return 0;
}

// The page shows a failed run as its verdict only; why it failed goes to the debug log, where a
// technician finds it.
void CDownloadsDlg::LogRunFailure(const CString& why) {
  CString line;
  line.Format(L"BB page: the download on port 1 failed: %s\n", why.GetString());
  platform::DebugLogWrite(line);
}

// ---- Stop and closing --------------------------------------------------------------------------

void CDownloadsDlg::OnBnClickedStop() {
  // Stop reaches the package roads only; the serial engines' runs end on their own.
  if (m_pRoad)
    m_pRoad->Stop();
  else
    m_pEngines->For(BBRoad::BrantlePackage)->RequestStop();
  m_btnStart.EnableWindow(TRUE);
  SetTimer(2, 1000, nullptr);
}

bool CDownloadsDlg::WorkerRunning() const { return m_job && !m_job->done; }

bool CDownloadsDlg::EndWorker(int boundMs) {
  m_bClosing = true;  // no new Start while the window closes
  if (m_bStarting) {
    // A Start still switching the terminals goes no further: no worker is launched.
    if (platform::ui::IsUiThread()) {
      m_continue = nullptr;
      KillTimer(kContinueTimer);
      m_serial.Close();
    }
    m_bStarting = false;
  }
  if (!m_worker.joinable()) return true;
  std::shared_ptr<WorkerJob> job = m_job;
  if (!job->done) {
    job->cancel = true;
    const bool ui = platform::ui::IsUiThread() && QCoreApplication::instance();
    QElapsedTimer timer;
    timer.start();
    while (!job->done && timer.elapsed() < boundMs) {
      // Again and again: a run that was only starting clears an earlier request.
      if (job->engine) job->engine->RequestStop();
      if (ui) {
        platform::ui::PumpCarriedCalls();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      } else {
        QThread::msleep(2);
      }
    }
  }
  // A close handled while this one waited may have joined the thread already.
  if (!m_worker.joinable()) return true;
  if (job->done) {
    m_worker.join();
    return true;
  }
  // The run did not end within the bound: the thread is let go with the engines, which it may
  // still use; the process ends soon after the window.
  CString note;
  note.Format(L"BB page: the download did not end within %d ms of closing\n", boundMs);
  platform::DebugLogWrite(note);
  m_worker.detach();
  (void)m_pEngines.release();
  return false;
}

void CDownloadsDlg::OnClose() {
  EndWorker();
  CDialogEx::OnClose();
}

void CDownloadsDlg::OnDestroy() {
  EndWorker();
  CDialogEx::OnDestroy();
}

// ---- timers and colours ------------------------------------------------------------------------

void CDownloadsDlg::OnTimer(UINT_PTR nIDEvent) {
  CString text;
  switch (nIDEvent) {
    case 1:
      text.Format(L"%d s", static_cast<int>(NowSeconds() - m_tStart));
      m_editElapsed.SetWindowText(text);
      break;
    case 2:
      text.Format(L"%d s", 0);  // port 2 has no elapsed field on this page
      break;
    case 3:
      KillTimer(3);
      break;
    case kContinueTimer: {
      KillTimer(kContinueTimer);
      std::function<void()> next = std::move(m_continue);
      m_continue = nullptr;
      if (next && !m_bClosing) next();
      break;
    }
    default:
      AfxMessageBox(L"Error, show time clock index wrong!");
      break;
  }
}

HBRUSH CDownloadsDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
  const int id = pWnd ? pWnd->GetDlgCtrlID() : 0;
  if (id == IDC_EDIT_STATUS) {
    pDC->SetBkMode(TRANSPARENT);
    pDC->SetTextColor(m_colorResult[1]);
  } else if (id == IDC_STATIC_WARNING) {
    pDC->SetTextColor(0xFF0000);
  }
  return brush;
}

// ---- the download window messages --------------------------------------------------------------

LRESULT CDownloadsDlg::OnPackageStatus(WPARAM, LPARAM lParam) {
  std::unique_ptr<PackageStatusInfo> info(reinterpret_cast<PackageStatusInfo*>(lParam));
  if (!info) return 0;
  const int state = info->nState;
  switch (state) {
    case 5:
    case 6:
    case 8:
    case 11:
    case 14: {
      CString text;
      text.Format(L"Progress: %d%%    State:%s", info->nPercent, PackageStateNames[state].name);
      if (state == 8) {
        SendPageText(L"Download Success", 1);
        m_progress.SetPos(1000);
      } else if (state == 6) {
        LogRunFailure(text);
        SendPageText(L"Download Fail", 1);
        m_progress.SetPos(info->nPercent * 10);
      } else {
        SendPageText(text, 1);
        m_progress.SetPos(info->nPercent * 10);
      }
      if (state == 8 || state == 6) {
        KillTimer(1);
        m_pEngines->For(BBRoad::BlfPackage)->RequestStop();
        m_btnStart.EnableWindow(TRUE);
      }
      break;
    }
    case 10:
    case 16:
    case 17:
    case 18:
      AddLogLine(PackageStatusText(*info));
      break;
    default:
      break;
  }
  return 0;
}

namespace {

// What the Brantle engine's reports change on the page.
class BrantlePageChanges : public CBrantlePage {
 public:
  explicit BrantlePageChanges(CDownloadsDlg& page) : page_(page) {}
  void AddLogLine(const CString& text) override { page_.AddLogLine(text); }
  void SetProgressPos(int pos) override { page_.m_progress.SetPos(pos); }
  void ShowStatusText(const CString& text) override { CDownloadsDlg::ShowStatusText(text); }
  void DownloadEnded(bool succeeded) override {
    if (!succeeded) page_.LogRunFailure(L"DOWNLOAD FAILED");
    page_.m_serial.Close();
    page_.m_btnStart.EnableWindow(TRUE);
    page_.KillTimer(1);
  }

 private:
  CDownloadsDlg& page_;
};

}  // namespace

LRESULT CDownloadsDlg::OnBrantleUpdate(WPARAM, LPARAM) {
  BrantlePageChanges changes(*this);
  m_pEngines->brantle.ApplyPageUpdates(changes);
  return 0;
}

LRESULT CDownloadsDlg::OnPageText(WPARAM wParam, LPARAM lParam) {
  if (lParam == 0 || lParam == 1) m_editStatus.SetWindowText(reinterpret_cast<const wchar_t*>(wParam));
  return 0;
}

LRESULT CDownloadsDlg::OnProgressRange(WPARAM wParam, LPARAM lParam) {
  if (lParam == 1) {
    m_progress.SetRange32(0, 100);
    m_progress.SetStep(1);
  }
  m_nProgressTotal = static_cast<int>(wParam);
  return 0;
}

LRESULT CDownloadsDlg::OnProgressCount(WPARAM wParam, LPARAM lParam) {
  if (lParam == 1 && m_nProgressTotal != 0)
    m_progress.SetPos(static_cast<int>(static_cast<long long>(wParam) * 100 / m_nProgressTotal));
  return 0;
}

LRESULT CDownloadsDlg::OnNoop(WPARAM, LPARAM) { return 0; }

LRESULT CDownloadsDlg::OnLogText(WPARAM wParam, LPARAM) {
  if (wParam) AddLogLine(reinterpret_cast<const wchar_t*>(wParam));
  return 0;
}

LRESULT CDownloadsDlg::OnProgressStep(WPARAM wParam, LPARAM) {
  const int value = static_cast<int>(wParam);
  if (value == m_nLastStep) return 0;
  m_nLastStep = value;
  const int n = value - m_progress.GetPos() % 100;
  for (int i = 0; i < n; ++i) m_progress.StepIt();
  return 0;
}

LRESULT CDownloadsDlg::OnProgress(WPARAM wParam, LPARAM lParam) {
  if (lParam == 1) m_progress.SetPos(static_cast<int>(wParam));
  return 0;
}

LRESULT CDownloadsDlg::OnResult(WPARAM wParam, LPARAM lParam) {
  const int kind = static_cast<int>(wParam);
  const int port = static_cast<int>(lParam);
  if (port <= 0) {
    for (int n = 1; n <= 10; ++n) SendResult(kind, n);
    return 0;
  }
  if (port > 10) return 0;
  switch (kind) {
    case 0: m_colorResult[port] = 0; break;
    case 1: m_colorResult[port] = 0x0000FF; break;
    case 2: m_colorResult[port] = 0x008000; break;
    default: return 0;
  }
  if (port == 1) {
    m_editStatus.SetRedraw(TRUE);
    m_editStatus.Invalidate(TRUE);
    m_editStatus.UpdateWindow();
  }
  return 0;
}
