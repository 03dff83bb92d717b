// INF files of driver packages as the driver installer's system reads them: the parsed sections
// and lines (ASCII, UTF-8 or UTF-16, with strings replaced, continued lines and quotes), and every
// line's fields through the setup functions, into buffers too small and large enough.
#include <string>

#include "fuzz_support.h"
#include "platform/setupapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const platform::setup::InfData parsed = platform::setup::ParseInfText(bytes);
  (void)parsed.Value("Version", "Signature");
  const std::string path = fuzz::WriteFile("driver.inf", data, size);
  HINF inf = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return 0;
  for (const platform::setup::InfSection& section : parsed.sections) {
    INFCONTEXT line;
    if (!SetupFindFirstLineA(inf, section.name.c_str(), nullptr, &line)) continue;
    do {
      const DWORD fields = SetupGetFieldCount(&line);
      for (DWORD f = 0; f <= fields + 1; ++f) {
        char small[4], large[512];
        DWORD need = 0;
        SetupGetStringFieldA(&line, f, small, sizeof small, &need);
        SetupGetStringFieldA(&line, f, large, sizeof large, &need);
      }
      char text[256];
      DWORD need = 0;
      SetupGetLineTextA(&line, nullptr, nullptr, nullptr, text, sizeof text, &need);
    } while (SetupFindNextLine(&line, &line));
    INFCONTEXT keyed;
    SetupFindFirstLineA(inf, section.name.c_str(), "Signature", &keyed);
  }
  SetupCloseInfFile(inf);
  return 0;
}
