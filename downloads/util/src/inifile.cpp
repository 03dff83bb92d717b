/*
 * Reads and writes typed values in an INI file through the profile functions. SetPath stores the
 * file name that the read and write methods pass on, so it belongs before them. Numbers and
 * booleans travel as text, which limits the precision of floating-point values.
 */
#include "util/inifile.h"

#include <unistd.h>

#include <climits>
#include <cwchar>

#include "platform/ini.h"
#include "platform/paths.h"

namespace {
// "C:\x" is absolute, but "C:x" without a slash after the colon is not.
bool IsAbsoluteName(const CString& name) {
  if (name.IsEmpty()) return false;
  if (name[0] == L'/' || name[0] == L'\\') return true;
  return name.GetLength() >= 3 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/');
}
}  // namespace

BOOL CIniFile::SetPath(const CString& fileName) {
  // A relative name that already exists is kept as it is, so its meaning follows the working
  // directory. Other relative names are joined with the current directory now.
  if (platform::IsFile(fileName) || IsAbsoluteName(fileName)) {
    m_strPath = fileName;
    return TRUE;
  }
  char cwd[PATH_MAX];
  CString dir = getcwd(cwd, sizeof(cwd)) ? CString(cwd) : CString(L".");
  if (dir.GetLength() > 256) dir.Truncate(256);
  m_strPath.Format(L"%s\\%s", dir.GetString(), fileName.GetString());
  return TRUE;
}

bool CIniFile::ReadBool(LPCWSTR section, LPCWSTR key, bool defaultValue) const {
  // Any positive number counts as true; zero and negative numbers are false.
  return static_cast<int>(GetPrivateProfileInt(section, key, defaultValue ? 1 : 0, m_strPath)) > 0;
}

void CIniFile::WriteBool(LPCWSTR section, LPCWSTR key, bool value) const {
  WritePrivateProfileString(section, key, value ? L"1" : L"0", m_strPath);
}

int CIniFile::ReadInt(LPCWSTR section, LPCWSTR key, int defaultValue) const {
  return static_cast<int>(GetPrivateProfileInt(section, key, defaultValue, m_strPath));
}

void CIniFile::WriteInt(LPCWSTR section, LPCWSTR key, int value) const {
  CString text;
  text.Format(L"%d", value);
  WritePrivateProfileString(section, key, text, m_strPath);
}

double CIniFile::ReadFloat(LPCWSTR section, LPCWSTR key, double defaultValue) const {
  CString def;
  // The default passes through text with two decimals, so 3.14159 comes back as 3.14 when the key
  // is absent.
  def.Format(L"%4.2f", defaultValue);
  wchar_t buf[32] = {0};
  GetPrivateProfileString(section, key, def, buf, 32, m_strPath);
  return wcstod(buf, nullptr);
}

void CIniFile::WriteFloat(LPCWSTR section, LPCWSTR key, double value) const {
  CString text;
  // Two decimals are kept, so 0.004 is stored as 0.00.
  text.Format(L"%4.2f", value);
  WritePrivateProfileString(section, key, text, m_strPath);
}

CString CIniFile::ReadString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue) const {
  std::wstring buf(4096, L'\0');
  DWORD n = GetPrivateProfileString(section, key, defaultValue ? defaultValue : L"", buf.data(), 4096, m_strPath);
  // Drops the unused zeros behind the text, which would otherwise stay part of the string.
  buf.resize(n);
  return CString(buf);
}

void CIniFile::WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value) const {
  // In the Windows API a null value deletes the key, so null is written as an empty text instead.
  WritePrivateProfileString(section, key, value ? value : L"", m_strPath);
}
