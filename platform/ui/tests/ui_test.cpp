/*
 * Runs real windows on the test's own thread, which acts as the UI thread, and checks what reaches
 * their handlers. Probe and TestDialog record each message or notification they get, and the tests
 * compare those records with what was posted, clicked or typed. Dialogs are created by number from
 * templates set up at namespace scope, before any test runs. Worker threads that call into a
 * window wait for the UI thread, so a test has to pump events before it joins them, unless it is
 * the release of a waiting worker that is tested. Handlers for message boxes and file dialogs are
 * process-wide, so tests that replace them put the previous one back.
 */
#include <clocale>
// The window layer: messages across threads, timers, message maps and notifications, dialog
// units, the message-box and file-dialog services, and starting programs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QProgressBar>
#include <QTabBar>
#include <QTest>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/afxdlgs.h"
#include "platform/dialogres.h"
#include "platform/paths.h"
#include "idle_paints.h"

using namespace platform::ui;

namespace {

constexpr UINT WM_PING = WM_USER + 1;

// Records what its handlers receive. The containers have no lock: handlers run on the UI thread,
// and the tests read the records from that same thread.
class Probe : public CWnd {
 public:
  ~Probe() override { Retire(); }
  std::vector<WPARAM> order;
  std::thread::id handlerThread;
  std::map<UINT_PTR, int> ticks;

 protected:
  // The reply mixes both parameters, so a sender can tell that each arrived and that the result
  // came back: 100 and 5 give 105.
  afx_msg LRESULT OnPing(WPARAM w, LPARAM l) {
    handlerThread = std::this_thread::get_id();
    order.push_back(w);
    return static_cast<LRESULT>(w) + l;
  }
  // The first tick of an id creates its counter at zero, so no timer has to be registered here
  // beforehand.
  afx_msg void OnTimer(UINT_PTR id) { ++ticks[id]; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Probe, CWnd)
  ON_MESSAGE(WM_PING, &Probe::OnPing)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class UiTest : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget is made, so each test asks for it up
  // front.
  void SetUp() override { EnsureApplication(); }
};

}  // namespace

TEST_F(UiTest, PostedAndSentMessagesFromAWorkerAreHandledInOrderOnTheUiThread) {
  Probe probe;
  ASSERT_TRUE(probe.Create(nullptr, L"probe", 0, CRect(0, 0, 50, 50), nullptr, 0));
  HWND h = probe.GetSafeHwnd();
  // Starts at -1 as the sign for "no reply yet"; the expected reply of 105 cannot be mistaken for
  // it.
  std::atomic<LRESULT> sent{-1};
  std::thread worker([&] {
    for (WPARAM i = 0; i < 20; ++i) EXPECT_TRUE(PostMessage(h, WM_PING, i, 0));
    sent = SendMessage(h, WM_PING, 100, 5);  // waits for the handler
  });
  // Pumping has to come before the join. The worker sits in SendMessage until this thread runs the
  // handler, so joining first would leave both threads waiting for each other.
  EXPECT_TRUE(WaitPumping([&] { return sent.load() != -1; }, 5000));
  worker.join();
  EXPECT_EQ(sent.load(), 105);
  EXPECT_EQ(probe.handlerThread, std::this_thread::get_id());
  // Twenty posted messages and the sent one. The sent message comes last, so it does not overtake
  // those already posted by the same thread.
  ASSERT_EQ(probe.order.size(), 21u);
  for (WPARAM i = 0; i < 20; ++i) EXPECT_EQ(probe.order[i], i);
  EXPECT_EQ(probe.order.back(), 100u);
}

TEST_F(UiTest, AWaitingSenderIsReleasedWhenTheWindowGoes) {
  auto probe = std::make_unique<Probe>();
  ASSERT_TRUE(probe->Create(nullptr, L"probe", 0, CRect(0, 0, 50, 50), nullptr, 0));
  HWND h = probe->GetSafeHwnd();
  std::atomic<bool> returned{false};
  std::atomic<LRESULT> result{-1};
  std::thread worker([&] {
    result = SendMessage(h, WM_PING, 1, 1);
    returned = true;
  });
  // The UI thread does not pump: the sender waits until the window is destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  // Destroying the window is what frees the sender. The loop after it only sleeps and does not
  // pump, so the release cannot come from the event loop.
  probe.reset();
  for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(returned.load());
  worker.join();
  // A cancelled send returns 0. Had the handler run, the reply would have been 1 + 1 = 2.
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(IsWindow(h));
  PumpCarriedCalls();  // the cancelled call is dropped
}

TEST_F(UiTest, AWorkerWaitingOnAControlCallIsReleasedWhenTheControlGoes) {
  CWnd parent;
  ASSERT_TRUE(parent.Create(nullptr, L"parent", 0, CRect(0, 0, 300, 100), nullptr, 0));
  auto progress = std::make_unique<CProgressCtrl>();
  ASSERT_TRUE(progress->Create(WS_CHILD | WS_VISIBLE, CRect(5, 5, 205, 25), &parent, 7));
  std::atomic<bool> returned{false};
  // The plain pointer is copied into the worker because the unique_ptr is reset on this thread
  // while the worker is still inside the call.
  std::thread worker([&, p = progress.get()] {
    p->SetPos(40);  // waits for the UI thread, which does not pump
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  // Frees the control while the worker's call is still queued. The worker must return although its
  // SetPos was not carried out.
  progress.reset();
  for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(returned.load());
  worker.join();
  PumpCarriedCalls();  // the cancelled call is dropped, not run on the freed control
}

TEST_F(UiTest, ControlCallsFromAWorkerAreCarriedToTheUiThread) {
  CWnd parent;
  ASSERT_TRUE(parent.Create(nullptr, L"parent", 0, CRect(0, 0, 300, 100), nullptr, 0));
  CProgressCtrl progress;
  ASSERT_TRUE(progress.Create(WS_CHILD | WS_VISIBLE, CRect(5, 5, 205, 25), &parent, 7));
  progress.SetRange32(0, 1000);
  CEdit edit;
  ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_READONLY, CRect(5, 40, 205, 60), &parent, 8));
  std::atomic<int> stage{0};
  std::atomic<int> pos{-1};
  std::thread worker([&] {
    // Each call returns after the UI thread has carried it out, so GetPos on the next line already
    // sees 400, and stage is set only once all three are done.
    progress.SetPos(400);
    pos = progress.GetPos();
    edit.SetWindowText(L"from the worker");
    stage = 1;
  });
  EXPECT_TRUE(WaitPumping([&] { return stage.load() == 1; }, 5000));
  worker.join();
  EXPECT_EQ(pos.load(), 400);
  // Reads the Qt widget directly, to show that the value reached the real control and not just the
  // wrapper.
  EXPECT_EQ(qobject_cast<QProgressBar*>(progress.widget())->value(), 400);
  CString text;
  edit.GetWindowText(text);
  EXPECT_EQ(text, L"from the worker");
  // Positions outside the range are clamped, as the common control does.
  EXPECT_EQ(progress.SetPos(5000), 400);
  // SetPos returns the position before the call, 400, while the 5000 it was given is stored as the
  // upper limit, 1000.
  EXPECT_EQ(progress.GetPos(), 1000);
}

TEST_F(UiTest, TimersFireByIdUntilKilled) {
  Probe probe;
  ASSERT_TRUE(probe.Create(nullptr, L"probe", 0, CRect(0, 0, 50, 50), nullptr, 0));
  EXPECT_EQ(probe.SetTimer(7, 20, nullptr), 7u);
  EXPECT_EQ(probe.SetTimer(22, 30, nullptr), 22u);
  // Timers fire only while events are processed. A 20 ms timer could tick about twelve times in
  // 250 ms; the limits are far lower, so a slow machine still passes.
  ProcessEventsFor(250);
  EXPECT_GT(probe.ticks[7], 2);
  EXPECT_GT(probe.ticks[22], 1);
  EXPECT_TRUE(probe.KillTimer(7));
  // Killing a timer that is already gone, or an id that was not set, reports failure and has no
  // effect on timer 22.
  EXPECT_FALSE(probe.KillTimer(7));
  EXPECT_FALSE(probe.KillTimer(99));
  // Clearing after the kill means any count for 7 comes from a late tick. Reading a missing id
  // through the map gives 0.
  probe.ticks.clear();
  ProcessEventsFor(150);
  EXPECT_EQ(probe.ticks[7], 0);
  EXPECT_GT(probe.ticks[22], 0);
}

// ----- dialogs and notifications ---------------------------------------------------------------

namespace {

constexpr UINT kTestDialog = 9001;
constexpr UINT kTestDialog9 = 9002;

// Both templates have the same layout in dialog units and differ only in id and font size, so a
// difference in pixels between them comes from the font.
DialogTemplate TestTemplate(UINT id, int points) {
  DialogTemplate d;
  d.id = id;
  d.cx = 300;
  d.cy = 200;
  d.pointSize = points;
  d.caption = L"test dialog";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.controls = {
      rc::PushButton(L"Go", 100, 10, 10, 50, 14),
      rc::ComboBox(101, 70, 10, 60, 80),
      rc::AutoCheckBox(L"Box", 102, 140, 10, 50, 10),
      rc::EditText(104, 10, 40, 100, 14),
      rc::LText(L"label", 105, 10, 60, 40, 8),
  };
  return d;
}
const DialogResource kTest8(TestTemplate(kTestDialog, 8));
const DialogResource kTest9(TestTemplate(kTestDialog9, 9));

// Logs the handlers it passes through as words in events, so a test can check order and number
// together. The combo belongs to the template, while the tab control is made in OnCreate.
class TestDialog : public CDialog {
 public:
  explicit TestDialog(UINT id = kTestDialog) : CDialog(id) {}
  ~TestDialog() override { Retire(); }
  CTabCtrl tab;
  CComboBox combo;
  std::vector<CString> events;
  int helpCtrlId = 0;
  int comboCountWhenDropped = -1;
  int checkValue = 0;

 protected:
  // The first exchange attaches the combo member to control 101. The check box value is copied
  // between control and member in the direction the caller of UpdateData asks for.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, 101, combo);
    DDX_Check(dx, 102, checkValue);
  }
  afx_msg int OnCreate(LPCREATESTRUCT cs) {
    // The base class goes first, and its -1 is passed on because that value makes the creation of
    // the window fail.
    if (CDialog::OnCreate(cs) == -1) return -1;
    // Unlike the template's controls, the tab is placed in pixels. Its id, 103, is the one the
    // ON_NOTIFY entry listens for.
    tab.Create(WS_CHILD | WS_VISIBLE, CRect(0, 200, 300, 260), this, 103);
    tab.InsertItem(0, L"One");
    tab.InsertItem(1, L"Two");
    events.push_back(L"create");
    return 0;
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    events.push_back(L"init");
    return TRUE;
  }
  afx_msg void OnGo() { events.push_back(L"go"); }
  afx_msg void OnBox() { events.push_back(L"box"); }
  afx_msg void OnDrop() {
    events.push_back(L"dropdown");
    // Replaces whatever the list held, so the count recorded here is 1 only if the old items were
    // really removed.
    combo.ResetContent();
    combo.AddString(L"fresh");
    comboCountWhenDropped = combo.GetCount();
  }
  afx_msg void OnTab(NMHDR* nm, LRESULT* result) {
    events.push_back(nm->idFrom == 103 ? L"tab" : L"tab?");
    *result = 0;
  }
  afx_msg BOOL OnHelpInfo(HELPINFO* info) {
    // Keeps the id of the control that had the focus when help was asked for; returning TRUE marks
    // the request as handled.
    helpCtrlId = info->iCtrlId;
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
  ON_WM_CREATE()
  ON_BN_CLICKED(100, &TestDialog::OnGo)
  ON_BN_CLICKED(102, &TestDialog::OnBox)
  ON_CBN_DROPDOWN(101, &TestDialog::OnDrop)
  ON_NOTIFY(TCN_SELCHANGE, 103, &TestDialog::OnTab)
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

}  // namespace

TEST_F(UiTest, DialogMessagesAndNotificationsReachTheirHandlers) {
  TestDialog dlg;
  ASSERT_TRUE(dlg.Create(kTestDialog));
  dlg.ShowWindow(SW_SHOW);
  ASSERT_EQ(dlg.events.size(), 2u);
  EXPECT_EQ(dlg.events[0], L"create");  // WM_CREATE comes before the controls and WM_INITDIALOG
  EXPECT_EQ(dlg.events[1], L"init");
  dlg.events.clear();

  // A click on the button object travels to the parent as a notification and is matched by control
  // id in the message map, which logs "go" and then "box".
  static_cast<CButton*>(dlg.GetDlgItem(100))->Click();
  static_cast<CButton*>(dlg.GetDlgItem(102))->Click();
  // TRUE copies from the controls into the members, so checkValue changes from 0 only now and not
  // at the click.
  EXPECT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.checkValue, BST_CHECKED);

  // The drop-down notification comes before the list opens and may refill it.
  dlg.combo.AddString(L"stale");
  static_cast<QComboBox*>(dlg.combo.widget())->showPopup();
  // One and not two: the stale item was in the list when it was asked to open and was gone before
  // it showed.
  EXPECT_EQ(dlg.comboCountWhenDropped, 1);
  static_cast<QComboBox*>(dlg.combo.widget())->hidePopup();

  // A tab chosen by the operator notifies; one chosen by the program does not.
  dlg.tab.SetCurSel(1);
  QTabBar* bar = dlg.tab.widget()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  // The program selected tab 1 just before, so clicking tab 0 is a real change. Without that the
  // click would leave the selection as it was and nothing would be notified.
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
  EXPECT_EQ(dlg.tab.GetCurSel(), 0);

  const std::vector<CString> expected = {L"go", L"box", L"dropdown", L"tab"};
  // The single "tab" at the end stands for the mouse click; a notification from SetCurSel would
  // have added a second one.
  EXPECT_EQ(dlg.events, expected);

  // F1 in a control goes up to the dialog's WM_HELP handler.
  QTest::keyClick(dlg.GetDlgItem(104)->widget(), Qt::Key_F1);
  EXPECT_EQ(dlg.helpCtrlId, 104);
  dlg.DestroyWindow();
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

TEST_F(UiTest, DialogUnitsTurnIntoPixelsThroughTheDialogFont) {
  struct Case {
    UINT dialog;
    SIZE base;       // Windows' base units of MS Shell Dlg at 8 and 9 points (cell height)
    // The edges are converted and then subtracted, which is not the same as converting the size.
    // With base width 7, the left edge 10 gives 17.5, rounded to 18, and the right edge 60 gives
    // 105, so the width is 87, though 50 units alone would round to 88.
    QRect button;    // control 100 at 10,10 50x14 dialog units
  } cases[] = {
      {kTestDialog, {6, 13}, QRect(15, 16, 75, 23)},
      {kTestDialog9, {7, 14}, QRect(18, 18, 87, 24)},
  };
  for (const Case& c : cases) {
    TestDialog dlg(c.dialog);
    ASSERT_TRUE(dlg.Create(c.dialog));
    EXPECT_EQ(dlg.BaseUnits().cx, c.base.cx) << c.dialog;
    EXPECT_EQ(dlg.BaseUnits().cy, c.base.cy) << c.dialog;
    EXPECT_EQ(dlg.GetDlgItem(100)->widget()->geometry(), c.button) << c.dialog;
    CRect client;
    dlg.GetClientRect(&client);
    // Horizontal units are quarters and vertical ones eighths of the base size; adding half the
    // divisor rounds to nearest. For the 8-point dialog that is 1802 / 4 = 450 wide and 2604 / 8 =
    // 325 high.
    EXPECT_EQ(client.Width(), (300 * c.base.cx + 2) / 4);
    EXPECT_EQ(client.Height(), (200 * c.base.cy + 4) / 8);
    dlg.DestroyWindow();
  }
}

TEST_F(UiTest, DialogItemsAsNumbersAndPlaces) {
  TestDialog dlg;
  ASSERT_TRUE(dlg.Create(kTestDialog));
  struct Case {
    const wchar_t* text;
    BOOL isSigned;
    BOOL ok;
    // The value is 0 wherever the conversion fails. Blanks around a number are accepted, but
    // trailing letters, an empty text and a minus in unsigned mode are not. The limits depend on
    // the mode: 4294967295 is the last unsigned value, and 2147483648 is one past the last signed
    // one.
    UINT value;
  } cases[] = {{L"42", TRUE, TRUE, 42},       {L" -7 ", TRUE, TRUE, static_cast<UINT>(-7)},
               {L"-7", FALSE, FALSE, 0},      {L"12x", TRUE, FALSE, 0},
               {L"", TRUE, FALSE, 0},         {L"4294967295", FALSE, TRUE, 4294967295u},
               {L"4294967296", FALSE, FALSE, 0}, {L"2147483648", TRUE, FALSE, 0}};
  for (const Case& c : cases) {
    dlg.SetDlgItemText(104, c.text);
    // Starts as neither TRUE nor FALSE, so a call that leaves the flag untouched fails the
    // comparison.
    BOOL ok = 2;
    EXPECT_EQ(dlg.GetDlgItemInt(104, &ok, c.isSigned), c.value) << static_cast<const void*>(c.text);
    EXPECT_EQ(ok, c.ok);
  }
  // The number is passed as a UINT but written as signed by default, so the text is -3 and not
  // 4294967293.
  dlg.SetDlgItemInt(104, static_cast<UINT>(-3));
  CString text;
  dlg.GetDlgItemText(104, text);
  EXPECT_EQ(text, L"-3");
  CWnd* button = dlg.GetDlgItem(100);
  // SWP_NOSIZE makes the two zeros after the position meaningless: the button keeps the 75 by 23
  // pixels the template gave it. SWP_NOMOVE does the same for the position in the second call.
  button->SetWindowPos(nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
  EXPECT_EQ(button->widget()->pos(), QPoint(5, 6));
  EXPECT_EQ(button->widget()->size(), QSize(75, 23));
  // Hiding and showing through SetWindowPos must also change WS_VISIBLE, since code may ask for
  // the style and not the widget.
  EXPECT_FALSE(button->GetStyle() & WS_VISIBLE);
  button->SetWindowPos(nullptr, 0, 0, 30, 12, SWP_NOMOVE | SWP_SHOWWINDOW);
  EXPECT_EQ(button->widget()->geometry(), QRect(5, 6, 30, 12));
  EXPECT_TRUE(button->GetStyle() & WS_VISIBLE);
  dlg.DestroyWindow();
}

TEST_F(UiTest, ModalDialogEndsWithItsResult) {
  TestDialog dlg;
  // The dialog ends itself once its loop runs.
  QTimer::singleShot(50, [&] { dlg.EndDialog(IDRETRY); });
  // DoModal blocks, so the timer has to be started before it and fires inside its loop. The window
  // is gone on return, but the object can be run again, as the second DoModal shows.
  EXPECT_EQ(dlg.DoModal(), IDRETRY);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
  // Escape is IDCANCEL, as in a Windows dialog.
  QTimer::singleShot(50, [&] { QTest::keyClick(dlg.widget(), Qt::Key_Escape); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(CDialog(123456).DoModal(), -1);  // no such template
}

// ----- services ---------------------------------------------------------------------------------

TEST_F(UiTest, MessageBoxesGoThroughTheHandlerFromAnyThread) {
  std::vector<platform::MessageBoxRequest> seen;
  // The third box is asked for on a worker thread, so the list the handler fills is guarded.
  std::mutex m;
  auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    std::lock_guard lock(m);
    seen.push_back(r);
    // The low four bits hold the set of buttons and the icon sits above them, so the mask leaves
    // MB_YESNO from MB_YESNO | MB_ICONQUESTION.
    return (r.type & 0xF) == MB_YESNO ? IDNO : IDOK;
  });
  Probe owner;
  ASSERT_TRUE(owner.Create(nullptr, L"owner", 0, CRect(0, 0, 10, 10), nullptr, 0));
  EXPECT_EQ(AfxMessageBox(L"plain"), IDOK);
  EXPECT_EQ(owner.MessageBox(L"question", L"Title", MB_YESNO | MB_ICONQUESTION), IDNO);
  // Joined at once, without pumping: the handler has to answer without the help of the UI thread,
  // or this line would hang.
  std::thread([] { EXPECT_EQ(AfxMessageBox(L"from a worker", MB_OKCANCEL), IDOK); }).join();
  // Put back before the first ASSERT, which may leave the test early. The handler refers to locals
  // of this test and must not outlive them.
  platform::SetMessageBoxHandler(previous);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, L"plain");
  EXPECT_EQ(seen[1].owner, owner.GetSafeHwnd());
  EXPECT_EQ(seen[1].caption, L"Title");
  EXPECT_EQ(seen[1].type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(seen[2].type, MB_OKCANCEL);
}

// The programs' own box is at least as wide as its title (with room for the frame's buttons),
// however short its text.
TEST_F(UiTest, MessageBoxesAreAtLeastAsWideAsTheirTitle) {
  struct Case {
    const wchar_t* text;
    const wchar_t* caption;
  } cases[] = {{L"ERROR, 103", L"Downloads"},
               {L"ERROR, 103", L"Corvane_V1.29 firmware download: the module did not answer"},
               {L"x", L"A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringA(c.caption).GetString());
    int width = 0;
    QString title;
    // ShowWindowMessageBox does not return while the box is open, so the measuring is queued first
    // and runs inside the box's own loop. Closing the box with done lets the call below return.
    QTimer::singleShot(20, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      width = box->width();
      title = box->windowTitle();
      box->done(0);
    });
    platform::MessageBoxRequest request;
    request.text = c.text;
    request.caption = c.caption;
    ShowWindowMessageBox(request);
    EXPECT_EQ(title, QString::fromWCharArray(c.caption));
    // Measured in the application font, with 100 pixels on top for the frame's buttons.
    EXPECT_GE(width, QFontMetrics(QApplication::font()).horizontalAdvance(title) + 100);
  }
}

TEST_F(UiTest, FileDialogsGoThroughTheHandler) {
  platform::FileDialogRequest asked;
  auto previous = platform::SetFileDialogHandler([&](const platform::FileDialogRequest& r) {
    // Copies the request so that it can be examined after DoModal has returned.
    asked = r;
    return platform::FileDialogAnswer{true, L"/data/fw/Module_R01A02.zip"};
  });
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, L"FW Files (*.zip)|*.zip||");
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(asked.open);
  EXPECT_EQ(asked.filter, L"FW Files (*.zip)|*.zip||");
  EXPECT_EQ(asked.flags, OFN_FILEMUSTEXIST);
  // The answer is one full path, from which the dialog derives the other parts: name with
  // extension, extension without its dot, title without extension, and folder without a trailing
  // slash.
  EXPECT_EQ(dlg.GetPathName(), L"/data/fw/Module_R01A02.zip");
  EXPECT_EQ(dlg.GetFileName(), L"Module_R01A02.zip");
  EXPECT_EQ(dlg.GetFileExt(), L"zip");
  EXPECT_EQ(dlg.GetFileTitle(), L"Module_R01A02");
  EXPECT_EQ(dlg.GetFolderPath(), L"/data/fw");
  // With no handler there is nobody to choose a file, and the dialog reports that as a cancel.
  platform::SetFileDialogHandler(nullptr);
  CFileDialog cancelled(TRUE);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  platform::SetFileDialogHandler(previous);
}

TEST_F(UiTest, ShellExecuteStartsAProgramNamedAsAWindowsExe) {
  const CString folder = platform::MakeTempFolder(L"ui_shell");
  ASSERT_FALSE(folder.IsEmpty());
  const std::string native = platform::NativePath(folder);
  {
    std::ofstream script(native + "/Tool");
    // The script writes its first argument into a marker file beside itself, which proves both
    // that it ran and that the parameter reached it.
    script << "#!/bin/sh\necho \"ran $1\" > \"" << native << "/marker\"\n";
  }
  ASSERT_EQ(chmod((native + "/Tool").c_str(), 0755), 0);
  // The file on disk is called Tool, without an extension. The Windows form of the name, with a
  // backslash and .exe, must still lead to it.
  const CString tool = folder + L"\\Tool.exe";
  // By the Windows convention a result above 32 means the program was started, and lower values
  // are error codes; the 2 expected further down means file not found.
  EXPECT_GT(reinterpret_cast<uintptr_t>(ShellExecute(nullptr, L"open", tool, L"first", L"", SW_SHOW)), 32u);
  std::string text;
  // The program runs on its own after ShellExecute returns, so the marker is polled for up to five
  // seconds. Waiting for text and not just for the file covers the moment when it exists but is
  // still empty.
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream marker(native + "/marker");
    std::getline(marker, text);
  }
  EXPECT_EQ(text, "ran first");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecute(nullptr, L"open", folder + L"\\Missing.exe", L"", L"", SW_SHOW)), 2u);
  platform::RemoveTree(folder);
}

TEST_F(UiTest, GdiObjectsAreReleasedWithTheirOwners) {
  // Other objects may be alive already, so the counts are compared with this starting value and
  // not with zero.
  const int before = LiveGdiObjects();
  {
    CBrush brush(RGB(1, 2, 3));
    CFont font;
    ASSERT_TRUE(font.CreatePointFont(90, L"Arial"));
    CRgn region;
    // The corners are given in reverse order, and the region must be created all the same.
    ASSERT_TRUE(region.CreateRectRgn(10, 10, 0, 0));
    EXPECT_EQ(LiveGdiObjects(), before + 3);
    COLORREF c = 0;
    EXPECT_TRUE(CBrush::ColorOf(brush, &c));
    EXPECT_EQ(c, RGB(1, 2, 3));
    // Deleting by hand gives the object back at once and leaves the wrapper empty, ready for a new
    // brush. The end of the block then releases all three objects.
    brush.DeleteObject();
    EXPECT_EQ(LiveGdiObjects(), before + 2);
    EXPECT_TRUE(brush.CreateSolidBrush(RGB(4, 5, 6)));
  }
  EXPECT_EQ(LiveGdiObjects(), before);
  // Stock and system brushes are never freed.
  EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE)));
  EXPECT_TRUE(CBrush::ColorOf(GetSysColorBrush(COLOR_BTNFACE), nullptr));
  // The null brush paints nothing, so it has no colour to report; the system brush above does,
  // even when the caller passes no place to store it.
  EXPECT_FALSE(CBrush::ColorOf(static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)), nullptr));
}

TEST_F(UiTest, NumbersKeepTheirCFormUnderTheApplication) {
  // A null locale only queries the setting. Starting a Qt application can adopt the user's locale,
  // and under one with a decimal comma the format below would give 3,14.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  CString s;
  s.Format(L"%4.2f", 3.14159);
  EXPECT_EQ(s, L"3.14");
}

// ----- painting ---------------------------------------------------------------------------------

namespace {

constexpr UINT kPaintDialog = 9003;

DialogTemplate PaintTemplate() {
  DialogTemplate d;
  d.id = kPaintDialog;
  d.cx = 200;
  d.cy = 100;
  d.caption = L"paint";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.controls = {
      rc::LText(L"", 300, 10, 10, 60, 30),
      rc::LText(L"plain text", 301, 10, 50, 60, 10),
  };
  return d;
}
const DialogResource kPaint(PaintTemplate());

// A static that draws itself, over part of its rectangle only.
class DrawnStatic : public CStatic {
 public:
  int paints = 0;

 protected:
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    ++paints;
    // Covers x from 2 to 21 and y from 2 to 11 and leaves the rest of the control alone. The
    // painter can be null, in which case the paint is still counted.
    if (QPainter* p = dc.painter()) p->fillRect(2, 2, 20, 10, Qt::blue);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DrawnStatic, CStatic)
  ON_WM_PAINT()
END_MESSAGE_MAP()

// A dialog that invalidates its drawn control whenever it paints itself.
class PaintDialog : public CDialog {
 public:
  PaintDialog() : CDialog(kPaintDialog) {}
  ~PaintDialog() override { Retire(); }
  DrawnStatic drawn;
  int paints = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 300, drawn); }
  // The base class paints first; the child is then invalidated on each pass, which would go round
  // for ever if that reached back to this window.
  afx_msg void OnPaint() {
    ++paints;
    CDialog::OnPaint();
    drawn.Invalidate();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PaintDialog, CDialog)
  ON_WM_PAINT()
END_MESSAGE_MAP()

}  // namespace

// Invalidating a child repaints the child, never its parent: a parent that invalidates a child
// from its own WM_PAINT is painted once, not again and again.
TEST_F(UiTest, InvalidatingAChildFromTheParentsPaintDoesNotRepaintTheParent) {
  PaintDialog dlg;
  ASSERT_TRUE(dlg.Create(kPaintDialog));
  dlg.ShowWindow(SW_SHOW);
  EXPECT_LE(PaintsWhileIdle(dlg.widget()), kIdlePaintLimit);
  // A window that was not painted at all would also stay under the limit, so both counters must
  // show at least one paint.
  EXPECT_GE(dlg.paints, 1);
  EXPECT_GE(dlg.drawn.paints, 1);
  // The child's invalidation still reaches the child, and what it drew is shown.
  const int before = dlg.drawn.paints, parentBefore = dlg.paints;
  dlg.drawn.Invalidate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.drawn.paints > before; }, 30000));
  // Gives a paint of the parent that follows the child's time to arrive before the parent's count
  // is compared.
  ProcessEventsFor(50);
  EXPECT_LE(dlg.paints - parentBefore, 1);
  const QImage image = dlg.widget()->grab().toImage();
  // The point 5,5 lies inside the blue rectangle of the drawn control. It is mapped to the dialog
  // because the picture is taken of the whole window.
  const QPoint at = dlg.drawn.widget()->mapTo(dlg.widget(), QPoint(5, 5));
  EXPECT_EQ(image.pixel(at) & 0xFFFFFF, 0x0000FFu);
  dlg.DestroyWindow();
}
