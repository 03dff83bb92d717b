// The upload configuration as the download library reads it for a read-back: the property and
// area sections, each area cut into pieces appended to the instance record's upload list.
#include <string>

#include "fuzz_support.h"
#include "platform/utf.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/builder/upload_cfg_parser.h"
#include "plinthor/util/plinthor_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFile("upload.cfg", data, size);
  InstanceParams* record = NewInstanceParams();
  try {
    CUploadCfgParser parser;
    parser.ParseUploadCfgFile(platform::Utf8ToWide(path), record);
  } catch (const CPlinthorexception&) {
    // an unreadable file or an unknown flash family: refused with the library's exception
  }
  DeleteInstanceParams(record);
  return 0;
}
