// The DMSS engine's NV backup and restore over AT commands: the backup reads the module's item
// range, data and parameter replies into a .qqb file; the restore reads a .qqb file and the
// module's replies to its parameter queries and writes. The first byte picks backup (even) or
// restore (odd); the rest is cut at "|||": for a restore the first piece is the .qqb file, and
// the pieces that follow are the module's replies, one per command written (none after the
// last).
#include <memory>
#include <string>
#include <vector>

#include "engines/dmss_downloader.h"
#include "fuzz_support.h"
#include "memory_link.h"
#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareEngineReaders();
  if (size < 1) return 0;
  const bool restore = (data[0] & 1) != 0;
  std::vector<std::string> replies = fuzz::Pieces(data + 1, size - 1, "|||");
  std::string path;
  if (restore) {
    path = fuzz::WriteFile("restore.qqb", reinterpret_cast<const uint8_t*>(replies.front().data()), replies.front().size());
    replies.erase(replies.begin());
  } else {
    path = fuzz::Folder() + "/backup.qqb";
  }
  CDmssDownloader engine;
  engine.m_nComPort = 7;
  engine.Use_Link(std::make_unique<MemoryLink>(std::string(), std::move(replies)), 0);
  const DmssFileSlot slot{L"QCN-B", CString(platform::Utf8ToWide(path).c_str()), 0, 1};
  if (restore) engine.RESTORE_QCN_IN_AT(slot);
  else engine.BACKUP_QCN_IN_AT(slot);
  return 0;
}
