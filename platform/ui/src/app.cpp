// The application object, the Qt application behind it, message boxes and file dialogs, and
// ShellExecute.
#include <QApplication>
#include <clocale>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyleFactory>

#include <condition_variable>
#include <unistd.h>

#include "platform/afxdlgs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "widgets.h"

namespace platform::ui {
// Runs a CWinApp program on top of Qt. RunApplication brings up the QApplication, installs the Qt
// message box and file dialog as handlers, then takes the object held in g_app through
// InitInstance, Run and ExitInstance, so a CWinApp must exist before it is called. Dialogs may be
// asked for on another thread: OnUiThread carries the request over and blocks the caller until the
// answer is there. CFileDialog reaches its handler through ShowFileDialog, while ShellExecute
// stands apart and starts a native program detached.
void InstallCarrier();

namespace {

// Not owned: the CWinApp constructor sets it and the destructor clears it.
CWinApp* g_app = nullptr;
// Fallback arguments for an EnsureApplication call made without RunApplication. QApplication keeps
// references to argc and argv, so they live at namespace scope.
int g_argc = 1;
char g_arg0[] = "suite";
char* g_default_argv[] = {g_arg0, nullptr};
char** g_argv = g_default_argv;

// Guards the handler itself and is not held while a dialog is open.
std::mutex g_file_dialog_mutex;
// Created on first use and never freed, so static constructors and destructors can reach it in
// whatever order they run.
FileDialogHandler& FileHandler() {
  static auto* h = new FileDialogHandler;
  return *h;
}

QPalette SystemPalette() {
  QPalette pal;
  auto set = [&](QPalette::ColorRole role, int index) { pal.setColor(role, ToQColor(GetSysColor(index))); };
  set(QPalette::Window, COLOR_BTNFACE);
  set(QPalette::WindowText, COLOR_WINDOWTEXT);
  set(QPalette::Base, COLOR_WINDOW);
  set(QPalette::AlternateBase, COLOR_BTNFACE);
  set(QPalette::Text, COLOR_WINDOWTEXT);
  set(QPalette::Button, COLOR_BTNFACE);
  set(QPalette::ButtonText, COLOR_BTNTEXT);
  set(QPalette::Highlight, COLOR_HIGHLIGHT);
  set(QPalette::HighlightedText, COLOR_HIGHLIGHTTEXT);
  set(QPalette::ToolTipBase, COLOR_INFOBK);
  set(QPalette::ToolTipText, COLOR_INFOTEXT);
  set(QPalette::Light, COLOR_BTNHIGHLIGHT);
  set(QPalette::Midlight, COLOR_3DLIGHT);
  set(QPalette::Mid, COLOR_BTNSHADOW);
  set(QPalette::Dark, COLOR_BTNSHADOW);
  set(QPalette::Shadow, COLOR_3DDKSHADOW);
  // Setting a role without a group writes all groups, so the greyed colours must come after the
  // general ones or they would be overwritten.
  pal.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  pal.setColor(QPalette::Disabled, QPalette::Text, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  return pal;
}

CString AppTitle() {
  if (g_app && !g_app->m_pszAppName.IsEmpty()) return g_app->m_pszAppName;
  return platform::PathLeaf(CString(platform::Utf8ToWide(g_argv[0] ? g_argv[0] : "").c_str()));
}

// Runs `call` on the user-interface thread and waits for it.
template <typename R>
R OnUiThread(const std::function<R()>& call) {
  // Waiting here on the user-interface thread would block the very thread that has to run the
  // carried call.
  if (IsUiThread()) return call();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  R result{};
  Carry([&] {
    R r = call();
    // The call itself runs unlocked. Notifying under the lock keeps the waiter from returning, and
    // so destroying cv on its stack, before notify_all has finished.
    std::lock_guard lock(m);
    result = r;
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // The test of `done` covers a call that finished before the wait began. The lambda refers to
  // locals of this frame, so leaving earlier would leave it with dangling references.
  cv.wait(lock, [&] { return done; });
  return result;
}

// Room beside a title for the frame's icon and its minimise, maximise and close buttons.
constexpr int kTitleFrameRoom = 130;

// Tries the owner's top-level window, then the main window, then whichever window is active; the
// result may be null, which gives a box without a parent.
QWidget* OwnerWidget(HWND owner) {
  CWnd* w = CWnd::FromHandle(owner);
  if (w && w->widget()) return w->widget()->window();
  if (g_app && g_app->m_pMainWnd && g_app->m_pMainWnd->widget()) return g_app->m_pMainWnd->widget()->window();
  return QApplication::activeWindow();
}

}  // namespace

// The type packs several choices: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124, where 0x20
// picks the icon, 0x4 the button set and 0x100 the second button, No, as default. Capturing the
// request by reference works because OnUiThread does not return before the box is closed.
int ShowWindowMessageBox(const platform::MessageBoxRequest& r) {
  return OnUiThread<int>([&r]() -> int {
    QMessageBox box(OwnerWidget(r.owner));
    box.setWindowTitle(ToQ(r.caption.IsEmpty() ? AppTitle() : r.caption));
    box.setText(ToQ(r.text));
    // A box with a short text is sized by it alone, and the window manager cuts the title to
    // fit: the box is made at least as wide as its title and the frame's icon and buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
      // A title 200 pixels wide gives a spacer of 330. It takes a new row across all columns, so
      // it displaces no existing cell, and the grid owns it.
      const int titleWidth = QFontMetrics(QApplication::font()).horizontalAdvance(box.windowTitle()) + kTitleFrameRoom;
      grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                    grid->columnCount());
    }
    switch (r.type & 0xF0u) {
      case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct Choice {
      QMessageBox::StandardButton button;
      int result;
    };
    // The order counts: index 1 is the button MB_DEFBUTTON2 selects. The same list yields the
    // buttons shown and the id returned.
    std::vector<Choice> choices;
    switch (r.type & 0xFu) {
      case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
      case MB_YESNOCANCEL:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
      case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
      default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices) buttons |= c.button;
    box.setStandardButtons(buttons);
    const size_t def = (r.type & MB_DEFBUTTON2) && choices.size() > 1 ? 1 : 0;
    box.setDefaultButton(choices[def].button);
    // Escape goes to Cancel, or to the sole button of a plain OK box. Yes/No and
    // Abort/Retry/Ignore set none here and leave the choice to Qt.
    for (const Choice& c : choices)
      if (c.result == IDCANCEL || (choices.size() == 1)) box.setEscapeButton(c.button);
    box.exec();
    const auto pressed = box.standardButton(box.clickedButton());
    for (const Choice& c : choices)
      if (c.button == pressed) return c.result;
    // Reached when no listed button was clicked. A set of several buttons then reports IDCANCEL,
    // even if it has no Cancel button.
    return choices.size() == 1 ? IDOK : IDCANCEL;
  });
}

namespace {

// "Name (*.a;*.b)|*.a;*.b|...||" as Qt's name filters.
QString QtFilter(const CString& filter) {
  // "Text (*.txt;*.log)|*.txt;*.log|All|*.*||" becomes "Text (*.txt *.log);;All (*.*)". The
  // closing bars leave empty parts, and the first empty name ends the loop.
  const QStringList parts = ToQ(filter).split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString name = parts[i];
    const int paren = static_cast<int>(name.indexOf(QLatin1Char('(')));
    // The patterns are appended in parentheses below, so those already in the name are cut. A name
    // that starts with a parenthesis is kept whole, as cutting would leave nothing.
    if (paren > 0) name = name.left(paren).trimmed();
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // The two-argument form of arg substitutes in one pass, so a "%2" inside a name is left alone.
    out << QStringLiteral("%1 (%2)").arg(name, patterns);
  }
  return out.join(QStringLiteral(";;"));
}

platform::FileDialogAnswer QtFileDialog(const platform::FileDialogRequest& r) {
  using Answer = platform::FileDialogAnswer;
  return OnUiThread<Answer>([&r]() -> Answer {
    QString start = ToQ(r.initialFolder);
    if (!r.fileName.IsEmpty()) start = start.isEmpty() ? ToQ(r.fileName) : start + QLatin1Char('/') + ToQ(r.fileName);
    const QString filter = QtFilter(r.filter);
    QWidget* parent = OwnerWidget(r.owner);
    const QString title = ToQ(r.title);
    QString path = r.open ? QFileDialog::getOpenFileName(parent, title, start, filter)
                          : QFileDialog::getSaveFileName(parent, title, start, filter);
    // Qt reports a cancelled dialog as an empty path.
    if (path.isEmpty()) return Answer{};
    // With the default extension "csv", "report" becomes "report.csv" and "report.v2" stays.
    // Testing the file name alone keeps a dot in a folder from counting.
    if (!r.open && !r.defaultExt.IsEmpty() && !QFileInfo(path).fileName().contains(QLatin1Char('.')))
      path += QLatin1Char('.') + ToQ(r.defaultExt);
    return Answer{true, FromQ(path)};
  });
}

}  // namespace

// Can be called repeatedly: the look is set up once, also when the QApplication was created
// elsewhere.
void EnsureApplication() {
  static bool configured = false;
  if (!QCoreApplication::instance()) {
    new QApplication(g_argc, g_argv);  // lives as long as the process
    // Qt takes the user's locale for everything; numbers keep the C form ("%4.2f" writes 3.14,
    // never 3,14), as the settings files and device protocols expect.
    std::setlocale(LC_NUMERIC, "C");
  }
  if (configured) return;
  configured = true;
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
  QApplication::setPalette(SystemPalette());
  QApplication::setFont(FontOf(nullptr));
  // Closing a dialog before the main window is up must not end the event loop; PostQuitMessage
  // ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallCarrier();
}

int RunApplication(int argc, char** argv) {
  static int args = argc;
  g_argc = args;
  g_argv = argv;
  EnsureApplication();
  // Installed before InitInstance, so that a box or file dialog raised during start-up is already
  // shown by Qt.
  platform::SetMessageBoxHandler(ShowWindowMessageBox);
  platform::SetFileDialogHandler(QtFileDialog);
  CWinApp* app = g_app;
  if (!app) {
    fprintf(stderr, "no application object\n");
    return 1;
  }
  if (app->m_pszAppName.IsEmpty()) app->m_pszAppName = AppTitle();
  int code = 0;
  // A FALSE from InitInstance skips the event loop, yet ExitInstance still runs. A non-zero code
  // from Run wins: 3 and 0 give 3, 0 and 5 give 5.
  if (app->InitInstance()) code = app->Run();
  const int exitCode = app->ExitInstance();
  return code ? code : exitCode;
}

}  // namespace platform::ui

using namespace platform::ui;

// ----- the application ------------------------------------------------------------------------

CWinApp::CWinApp(LPCWSTR appName) {
  if (appName) m_pszAppName = appName;
  g_app = this;
}

CWinApp::~CWinApp() {
  // If another CWinApp was constructed later, g_app belongs to that one and stays.
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
int CWinApp::Run() { return QApplication::exec(); }
HICON CWinApp::LoadIcon(UINT id) const { return LoadIconResource(id); }

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000)); }
// This and the two rich edit calls below have nothing to set up and report success, so start-up
// code that tests them goes on.
BOOL AfxEnableControlContainer() { return TRUE; }
BOOL AfxInitRichEdit() { return TRUE; }
BOOL AfxInitRichEdit2() { return TRUE; }
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init ? TRUE : FALSE; }
// The exit code becomes the value Run returns; without an application the call is ignored.
void PostQuitMessage(int exitCode) {
  if (QCoreApplication::instance()) QCoreApplication::exit(exitCode);
}

// ----- file dialogs ---------------------------------------------------------------------------

platform::FileDialogHandler platform::SetFileDialogHandler(FileDialogHandler handler) {
  std::lock_guard lock(g_file_dialog_mutex);
  // The old handler goes back to the caller, who can restore it later. Installing an empty one
  // makes ShowFileDialog answer as cancelled.
  FileDialogHandler old = std::move(FileHandler());
  FileHandler() = std::move(handler);
  return old;
}

platform::FileDialogAnswer platform::ShowFileDialog(const FileDialogRequest& request) {
  FileDialogHandler handler;
  {
    std::lock_guard lock(g_file_dialog_mutex);
    // Copied so that the dialog runs without the lock; a handler may then call
    // SetFileDialogHandler without deadlocking.
    handler = FileHandler();
  }
  if (!handler) {
    fprintf(stderr, "file dialog \"%s\": cancelled (no handler)\n", platform::WideToUtf8(request.title.view()).c_str());
    return {};
  }
  return handler(request);
}

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter,
                         CWnd* parent, DWORD, BOOL)
    : open_(openFileDialog != FALSE),
      default_ext_(defaultExt ? defaultExt : L""),
      file_name_(fileName ? fileName : L""),
      filter_(filter ? filter : L""),
      parent_(parent) {
  // DoModal takes flags, title and initial folder from m_ofn, so a caller can set them after
  // construction. Extension and filter come from the copied members, and changing them in m_ofn
  // has no effect.
  m_ofn.Flags = flags;
  m_ofn.lpstrDefExt = defaultExt;
  m_ofn.lpstrFilter = filter;
  m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
}

INT_PTR CFileDialog::DoModal() {
  platform::FileDialogRequest request;
  request.owner = parent_ ? parent_->m_hWnd : m_ofn.hwndOwner;
  request.open = open_;
  request.defaultExt = default_ext_;
  request.fileName = file_name_;
  request.filter = filter_;
  request.initialFolder = m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : L"";
  request.title = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : L"";
  request.flags = m_ofn.Flags;
  const platform::FileDialogAnswer answer = platform::ShowFileDialog(request);
  // A cancelled dialog leaves path_ as it was, so an earlier choice remains readable.
  if (!answer.ok) return IDCANCEL;
  path_ = answer.path;
  return IDOK;
}

CString CFileDialog::GetFileName() const { return platform::PathLeaf(path_); }

// Without the dot: "a.tar.gz" gives "gz", and a name with no dot gives an empty string.
CString CFileDialog::GetFileExt() const {
  const CString name = GetFileName();
  const int dot = name.ReverseFind(L'.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar", and ".profile" gives an empty title.
CString CFileDialog::GetFileTitle() const {
  const CString name = GetFileName();
  const int dot = name.ReverseFind(L'.');
  return dot < 0 ? name : name.Left(dot);
}

CString CFileDialog::GetFolderPath() const { return platform::PathFolder(path_); }

// ----- ShellExecute ---------------------------------------------------------------------------

HINSTANCE ShellExecute(HWND, LPCWSTR, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, int) {
  // Not a real handle: by the Windows convention a value above 32 means success, hence 42 below,
  // and smaller ones are error codes.
  auto result = [](uintptr_t v) { return reinterpret_cast<HINSTANCE>(v); };
  if (!file || !*file) return result(2);
  const std::string program = platform::NativePath(CString(file));
  if (access(program.c_str(), F_OK) != 0) return result(2);   // file not found
  if (access(program.c_str(), X_OK) != 0) return result(31);  // nothing to open it with
  std::vector<std::string> argv{program};
  if (parameters) {
    const std::string p = platform::WideToUtf8(std::wstring_view(parameters));
    size_t i = 0;
    while (i < p.size()) {
      while (i < p.size() && p[i] == ' ') ++i;
      size_t j = i;
      while (j < p.size() && p[j] != ' ') ++j;
      // Splits at runs of spaces: "-a  b " gives "-a" and "b". The test drops the empty piece that
      // trailing spaces leave.
      if (j > i) argv.push_back(p.substr(i, j - i));
      i = j;
    }
  }
  const std::string work = folder && *folder ? platform::NativePath(CString(folder)) : std::string();
  return result(platform::StartDetached(argv, work) ? 42 : 2);
}

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, int show) {
  return ShellExecute(owner, verb, file, parameters, folder, show);
}
