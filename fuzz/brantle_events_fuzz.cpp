// The Brantle engine's event texts as its callback hands them to the glue: read as JSON for the
// event number, progress, location, device path and status. One engine stands for the whole run
// (it owns a control thread), with no page: the texts are read, nothing is shown.
#include <string>

#include "engines/brantle_downloader.h"
#include "platform/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CBrantleDownloader* engine = [] {
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
    auto* made = new CBrantleDownloader;
    made->m_bDownloadRequested = 1;  // the location rule's device enabling is read too
    return made;
  }();
  (void)engine;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CBrantleDownloader::BrantleEventCallback(text.c_str());
  return 0;
}
