// Wendle's readers of outside input: the .frm firmware file (its lines classified, each data
// line built into a frame) and the frame device's replies (unescaped, turned into the reply
// text, the serial number and the version text).
#include <cstdint>
#include <string>

#include "wendle/frame.h"
#include "wendle/frm_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const wendle::FrmFile file = wendle::ParseFrm(text);
  for (const std::string& line : file.lines) wendle::FrameBytes(wendle::DataFrameText(line));
  const std::vector<uint8_t> reply = wendle::Unescape(data, size);
  const std::string replyText = wendle::ReplyText(reply, 8);
  wendle::SerialNumberOf(reply);
  wendle::VersionTextOf(wendle::WithoutBlanks(replyText));
  wendle::VersionTextOf(text);
  return 0;
}
