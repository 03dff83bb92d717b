// The DMSS engine's Intel HEX programmer reader: the input is the programmer file, sent to a
// module that acknowledges every frame.
#include <memory>
#include <string>

#include "engines/dmss_downloader.h"
#include "fuzz_support.h"
#include "memory_link.h"
#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareEngineReaders();
  const std::string path = fuzz::WriteFile("EPROG.hex", data, size);
  CDmssDownloader engine;
  engine.m_nComPort = 7;
  const std::string ack("\x7E\x02\x6A\xD3\x7E", 5);
  engine.Use_Link(std::make_unique<MemoryLink>(std::string(), std::vector<std::string>{}, ack), 0);
  DmssFileSlot slot{L"hex_e", CString(platform::Utf8ToWide(path).c_str()), static_cast<DWORD>(size), 1};
  engine.Send_Hex_File(slot, 1017);
  return 0;
}
