/*
 * Builds the picture of the driver package that the install and removal steps work from. The
 * constructor derives the folders from the executable's path and makes empty entries;
 * ScanInfFolder then claims an entry for an INF file and has ParseInf add its hardware IDs. An
 * empty folder field marks a free entry, so used entries sit in front and a loop may stop at the
 * first empty one.
 */
#include "DriverPackage.h"

#include <cctype>

#include "platform/paths.h"
#include "platform/setupapi.h"

CStringA LowerText(const CStringA& text) {
  CStringA out(text);
  // tolower takes unsigned char values, so a byte such as 0xE4 must not reach it as a negative
  // number.
  for (int i = 0; i < out.GetLength(); ++i)
    out.SetAt(i, static_cast<char>(std::tolower(static_cast<unsigned char>(out[i]))));
  return out;
}

DriverPackage::DriverPackage() {
  char path[MAX_PATH] = {0};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  CStringA exe(path);
  // The path of the executable is in native form here: either separator ends the folder.
  const int cut = std::max(exe.ReverseFind('\\'), exe.ReverseFind('/'));
  m_exeFolder = cut >= 0 ? exe.Left(cut) : CStringA();
  m_drvFolder = m_exeFolder + "\\Drv\\";
  m_adbFolder = m_exeFolder + "\\ADB\\";

  // The true version, whatever compatibility settings apply to the program.
  if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
    auto query = reinterpret_cast<RtlGetNtVersionNumbersFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
    if (query) {
      DWORD major = 0, minor = 0, build = 0;
      query(&major, &minor, &build);
      if (major == 10 && minor == 0) m_drvFolder += "Win10\\";
    }
  }
  m_entries.resize(kEntries);
}

bool ScanInfFolder(DriverPackage& package, const CStringA& folder) {
  if (folder.IsEmpty()) return false;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(folder + "*.inf", &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    InfEntry* entry = nullptr;
    for (InfEntry& e : package.m_entries)
      if (e.folder.IsEmpty()) {
        entry = &e;
        break;
      }
    if (!entry) entry = &package.m_entries.emplace_back();
    entry->folder = folder;
    entry->fileName = data.cFileName;
    // The result is not needed here: an INF that cannot be parsed keeps its entry without hardware
    // IDs, and InstallInf still stages it.
    ParseInf(*entry);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

bool ParseInf(InfEntry& entry) {
  HINF inf = SetupOpenInfFileA(entry.folder + entry.fileName, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return false;
  INFCONTEXT context;
  // The version lookup only proves that the section exists; the Manufacturer lookup then
  // overwrites context with the line where the walk starts.
  if (!SetupFindFirstLineA(inf, "version", nullptr, &context) ||
      !SetupFindFirstLineA(inf, "Manufacturer", nullptr, &context)) {
    SetupCloseInfFile(inf);
    return false;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const WORD arch = system.wProcessorArchitecture;
  do {
    char models[MAX_PATH];
    if (!SetupGetStringFieldA(&context, 1, models, sizeof(models), nullptr)) continue;
    CStringA picked;
    // For "Maker = Models, NTx86, NTamd64", field 1 is the section name and the decorations start
    // at field 2. On AMD64 the loop stops at field 3 and the section becomes Models.ntamd64 if the
    // INF has it, otherwise it stays Models.
    for (DWORD field = 2; field <= 5; ++field) {
      char decoration[32];
      if (!SetupGetStringFieldA(&context, field, decoration, sizeof(decoration), nullptr)) break;
      const CStringA d = LowerText(decoration);
      const bool match = (arch == PROCESSOR_ARCHITECTURE_AMD64 && d == "ntamd64") ||
                         (arch == PROCESSOR_ARCHITECTURE_IA64 && d.Find("ntia64") >= 0) ||
                         (arch == PROCESSOR_ARCHITECTURE_INTEL && d.Find("ntx86") >= 0);
      if (match) {
        picked = d;
        break;
      }
    }
    CStringA section(models);
    if (!picked.IsEmpty() && section.GetLength() + 1 + picked.GetLength() < MAX_PATH) {
      const CStringA decorated = section + "." + picked;
      INFCONTEXT probe;
      if (SetupFindFirstLineA(inf, decorated, nullptr, &probe)) section = decorated;
    }
    INFCONTEXT line;
    if (!SetupFindFirstLineA(inf, section, nullptr, &line)) continue;
    do {
      char id[MAX_PATH];
      // In a line "Name = Install, USB\VID_1234&PID_5678" field 2 is the hardware ID; further
      // fields are not read.
      if (SetupGetStringFieldA(&line, 2, id, sizeof(id), nullptr)) entry.hardwareIds.push_back(LowerText(id));
    } while (SetupFindNextLine(&line, &line));
  } while (SetupFindNextLine(&context, &context));
  SetupCloseInfFile(inf);
  return true;
}
