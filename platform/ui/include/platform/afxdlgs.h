// CFileDialog and the file-dialog service.
//
// Every file dialog goes through one handler, as message boxes do (platform/services.h): the
// application installs the one that shows Qt's dialog, tests install one that answers and
// records. Without a handler a dialog is answered with Cancel.
#pragma once

#include <functional>

#include "platform/afxwin.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

namespace platform {

struct FileDialogRequest {
  HWND owner = nullptr;
  bool open = true;       // an open dialog (else a save dialog)
  CString defaultExt;     // added to a name typed without one
  CString fileName;       // the name proposed
  CString filter;         // "Name (*.a;*.b)|*.a;*.b|...||", as MFC takes it
  CString initialFolder;
  CString title;
  DWORD flags = 0;
};

struct FileDialogAnswer {
  bool ok = false;
  CString path;  // the chosen file's full path
};

using FileDialogHandler = std::function<FileDialogAnswer(const FileDialogRequest&)>;
// Installs the handler and returns the previous one; an empty handler restores the default.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);
// Shows the dialog through the handler. Safe from any thread.
FileDialogAnswer ShowFileDialog(const FileDialogRequest& request);

}  // namespace platform

struct OPENFILENAME {
  DWORD lStructSize = sizeof(OPENFILENAME);
  HWND hwndOwner = nullptr;
  LPCWSTR lpstrFilter = nullptr;
  LPCWSTR lpstrInitialDir = nullptr;
  LPCWSTR lpstrTitle = nullptr;
  DWORD Flags = 0;
  LPCWSTR lpstrDefExt = nullptr;
};

class CFileDialog {
 public:
  CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt = nullptr, LPCWSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr,
              CWnd* parent = nullptr, DWORD size = 0, BOOL vistaStyle = TRUE);
  virtual ~CFileDialog() = default;
  // IDOK or IDCANCEL.
  virtual INT_PTR DoModal();
  CString GetPathName() const { return path_; }
  CString GetFileName() const;   // the last part of the path
  CString GetFileExt() const;    // without the dot
  CString GetFileTitle() const;  // the file name without its extension
  CString GetFolderPath() const;

  OPENFILENAME m_ofn;

 private:
  bool open_;
  CString default_ext_, file_name_, filter_;
  CWnd* parent_;
  CString path_;
};
