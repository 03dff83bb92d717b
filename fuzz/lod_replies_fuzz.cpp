// The host-mode engine's readers of what the chip sends: the frame finder over garbage, escapes
// and checks, and the reply readers of the bring-up (read word, read register, wait for a word,
// the flash programmer's access table). The first byte picks the reader; the rest is cut at
// "|||" into replies, one per packet written (the last one answers every later packet); the wait
// for a word, which writes nothing, finds the first piece already received.
#include <memory>
#include <string>
#include <vector>

#include "engines/lod_downloader.h"
#include "fuzz_support.h"
#include "memory_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareEngineReaders();
  if (size < 1) return 0;
  const int mode = data[0] % 6;
  std::vector<std::string> replies = fuzz::Pieces(data + 1, size - 1, "|||");
  if (mode == 0) {
    // Every frame of the bytes in turn, as the readers take them out of the receive store.
    const std::string& bytes = replies.front();
    int at = 0;
    for (;;) {
      int begin = 0, end = 0;
      BYTE id = 0;
      std::vector<BYTE> frame;
      if (!CLodDownloader::Find_Frame(reinterpret_cast<const BYTE*>(bytes.data()) + at,
                                      static_cast<int>(bytes.size()) - at, begin, end, id, &frame))
        break;
      if (end <= begin || end > static_cast<int>(bytes.size()) - at) std::abort();
      at += end;
    }
    return 0;
  }
  // The wait for a word writes nothing: what it reads is there from the start.
  std::string held;
  if (mode == 3) {
    held = replies.front();
    replies.erase(replies.begin());
  }
  const std::string last = replies.empty() ? std::string() : replies.back();
  CLodDownloader engine;
  engine.Use_Link(std::make_unique<MemoryLink>(std::move(held), std::move(replies), last));
  switch (mode) {
    case 1: {
      DWORD word = 0;
      engine.Read_DWORD(0x01A24004, word, 1);
      break;
    }
    case 2: {
      BYTE value = 0;
      engine.Read_REG(0, value, 1);
      break;
    }
    case 3:
      engine.Wait_Dword(0x00, EVENT_FLASH_PROG_READY, 1);
      break;
    case 4: {
      FpcAccessInfo info;
      engine.Read_FPC_Access_Info(info);
      break;
    }
    case 5: {
      DWORD id = 0;
      if (engine.Probe_Port() && engine.Enter_Host_Mode() && engine.Config_Ebc_Ram()) engine.Read_Chip_ID(id);
      break;
    }
  }
  return 0;
}
