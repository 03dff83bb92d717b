// Typed values of one INI file, through the private-profile functions.
//
// The object only remembers which file it serves. A missing file, section or key reads as the
// default; the file is created by the first write; a write to an unwritable path has no effect.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

class CIniFile {
 public:
  CIniFile() = default;
  explicit CIniFile(const CString& fileName) { SetPath(fileName); }
  virtual ~CIniFile() = default;

  // A name that denotes an existing file (absolute, or relative to the current directory) is used
  // as it is; an absolute name is used as it is too; any other name is joined to the current
  // directory ("%s\%s").
  BOOL SetPath(const CString& fileName);
  CString GetPath() const { return m_strPath; }

  bool ReadBool(LPCWSTR section, LPCWSTR key, bool defaultValue) const;
  void WriteBool(LPCWSTR section, LPCWSTR key, bool value) const;
  int ReadInt(LPCWSTR section, LPCWSTR key, int defaultValue) const;
  void WriteInt(LPCWSTR section, LPCWSTR key, int value) const;
  // Text of at most 31 characters read as a leading floating-point number; a missing key reads
  // the default formatted "%4.2f".
  double ReadFloat(LPCWSTR section, LPCWSTR key, double defaultValue) const;
  void WriteFloat(LPCWSTR section, LPCWSTR key, double value) const;
  // At most 4095 characters (a longer value is cut).
  CString ReadString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue) const;
  void WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value) const;

 private:
  CString m_strPath;
};
