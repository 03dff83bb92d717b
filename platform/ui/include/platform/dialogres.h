// Dialog resources as code: what a Windows resource script says of a dialog and its controls.
//
// A program registers each of its dialog templates once (a DialogResource object at namespace
// scope in the file of the dialog's class); CDialog finds the template by its id. Places and
// sizes are dialog units, turned into pixels through the dialog font's base units.
#pragma once

#include <vector>

#include "platform/afxwin.h"

namespace platform::ui {

enum class ControlKind { Button, Static, Edit, ComboBox, ListView, Progress, Tab };

struct ControlTemplate {
  ControlKind kind = ControlKind::Static;
  CString text;
  int id = IDC_STATIC;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  std::vector<CString> items;  // the initial items of a combo box
};

struct DialogTemplate {
  UINT id = 0;
  int cx = 0, cy = 0;  // client size in dialog units
  CString face = L"MS Shell Dlg";
  int pointSize = 8;
  CString caption;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  std::vector<ControlTemplate> controls;
};

void RegisterDialogTemplate(const DialogTemplate& dialog);
const DialogTemplate* FindDialogTemplate(UINT id);

struct DialogResource {
  explicit DialogResource(const DialogTemplate& dialog) { RegisterDialogTemplate(dialog); }
};

// An icon resource: drawn once from a function of the size asked for.
using IconPainter = void (*)(QPainter& painter, int size);
void RegisterIcon(UINT id, IconPainter painter);
struct IconResource {
  IconResource(UINT id, IconPainter painter) { RegisterIcon(id, painter); }
};

// The statements of a resource script, with their default styles.
namespace rc {
ControlTemplate PushButton(LPCWSTR text, int id, int x, int y, int cx, int cy,
                           DWORD style = BS_PUSHBUTTON | WS_TABSTOP);
ControlTemplate DefPushButton(LPCWSTR text, int id, int x, int y, int cx, int cy,
                              DWORD style = BS_DEFPUSHBUTTON | WS_TABSTOP);
ControlTemplate AutoCheckBox(LPCWSTR text, int id, int x, int y, int cx, int cy,
                             DWORD style = BS_AUTOCHECKBOX | WS_TABSTOP);
ControlTemplate GroupBox(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style = BS_GROUPBOX);
ControlTemplate LText(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style = SS_LEFT | WS_GROUP);
ControlTemplate RText(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style = SS_RIGHT | WS_GROUP);
ControlTemplate CText(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style = SS_CENTER | WS_GROUP);
ControlTemplate EditText(int id, int x, int y, int cx, int cy, DWORD style = ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP,
                         DWORD exStyle = WS_EX_CLIENTEDGE);
ControlTemplate ComboBox(int id, int x, int y, int cx, int cy, DWORD style = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
ControlTemplate ListView(int id, int x, int y, int cx, int cy, DWORD style = LVS_REPORT | WS_TABSTOP,
                         DWORD exStyle = WS_EX_CLIENTEDGE);
ControlTemplate Progress(int id, int x, int y, int cx, int cy, DWORD style = 0);
// Removes WS_VISIBLE or adds WS_DISABLED (a resource script's NOT WS_VISIBLE and WS_DISABLED).
ControlTemplate Hidden(ControlTemplate control);
ControlTemplate Disabled(ControlTemplate control);
ControlTemplate Items(ControlTemplate control, std::vector<CString> items);
}  // namespace rc

}  // namespace platform::ui
