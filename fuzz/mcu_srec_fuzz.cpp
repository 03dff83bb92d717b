// The MCU and BLE upgrade helpers that read an .srec or .gbl file and the terminal's replies:
// the file's lines, the model code decoded from the first line's S0 data, the line and transfer
// acknowledgements, the numbers in a reply, the model rules, and the .gbl blocks as hex text with
// their CRC-8. The input is cut at "|||": the file, then a reply of the terminal.
//
// The readings shared by the pages and the upgrade programs are the AT upgrade core's (its
// protocol source compiled in); the rest are Ostrel's (ReplyText.cpp, compiled in here).
#include <string>
#include <vector>

#include "atupgrade/protocol.h"
#include "fuzz_support.h"
#include "ostrel/OstrelDlg.h"
#include "util/commonutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> pieces = fuzz::Pieces(data, size, "|||");
  const std::string& file = pieces[0];
  const std::string reply = pieces.size() > 1 ? pieces[1] : std::string();

  using atupgrade::HexReading;
  const std::vector<std::string> lines = TextLines(file);
  const std::string first = lines.empty() ? std::string() : lines[0];
  const std::string code = atupgrade::ModelKey(first, HexReading::BlankEndsPair);
  (void)atupgrade::ModelKey(first, HexReading::PairsOnly);
  for (size_t i = 0; i < lines.size() && i < 64; ++i) {
    (void)atupgrade::DecodeHexText(lines[i], HexReading::BlankEndsPair);
    (void)atupgrade::DecodeHexText(lines[i], HexReading::PairsOnly);
    (void)atupgrade::IsLineAck(reply, static_cast<long long>(i + 1));
  }
  (void)ostrel::DigitsAsNumber(reply);
  (void)ostrel::TransmittedPercent(reply);
  (void)ostrel::McuModelCheck(reply, code, reply);
  (void)ostrel::BleModelCheck(reply, code, reply);

  // The .gbl road: the file in blocks of 256 bytes.
  const std::string path = fuzz::WriteFile("image.gbl", reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const long long fileSize = static_cast<long long>(file.size());
  for (long long offset = 0; offset <= fileSize && offset < 16 * 256; offset += 256)
    (void)COstrelDlg::ReadBlockHexWithCrc(path, offset, fileSize);
  return 0;
}
