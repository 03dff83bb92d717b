// The DMSS engine's readers of what a module sends: HDLC reply frames, reply patterns, and the
// AT replies of the NV backup. The first byte picks the reader and the comm type's texts.
#include <memory>
#include <string>

#include "engines/dmss_downloader.h"
#include "memory_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareEngineReaders();
  if (size < 2) return 0;
  const int mode = data[0] % 5;
  const int commType = (data[0] >> 3) & 1;
  const std::string payload(reinterpret_cast<const char*>(data + 2), size - 2);
  // Mode 1 with the high bit of the second byte: the ACKs owed for a window of write frames,
  // which the module sends once the first frame is written.
  const bool acksOwed = mode == 1 && (data[1] & 0x80) != 0;
  const bool asReply = mode == 4 || acksOwed;
  CDmssDownloader engine;
  engine.m_nComPort = 7;
  engine.Use_Link(std::make_unique<MemoryLink>(asReply ? std::string() : payload,
                                               asReply ? std::vector<std::string>{payload} : std::vector<std::string>{}),
                  commType);
  switch (mode) {
    case 0: {
      DmssRspRecord rsp;
      rsp.code = data[1];
      rsp.minLength = 3 + data[1] % 8;
      rsp.count = 1 + (data[1] >> 6);
      rsp.seconds = 1;
      PKT_BUFF out{};
      CDownloadUtil util;
      util.PKT_BUFF_CALLOC(out, 6144);
      engine.READ_PKT_RSP(rsp, out, 1);
      util.PKT_BUFF_FREE(out);
      break;
    }
    case 1: {
      DmssPatternRecord pattern;
      const BYTE ack[] = {0x7E, 0x02, 0x6A, 0xD3, 0x7E};
      std::memcpy(pattern.bytes, ack, sizeof ack);
      pattern.length = sizeof ack;
      pattern.count = 1 + data[1] % 4;
      if (!acksOwed) {
        engine.READ_PKT_RSP_V2(pattern, 1);
        break;
      }
      DmssWindow window;
      CDownloadUtil util;
      util.PKT_BUFF_CALLOC(window.data, 72);
      const BYTE bytes[16 * 4] = {};
      util.PKT_BUFF_ADD_DATA(window.data, bytes, static_cast<DWORD>(16 * pattern.count));
      window.end = true;
      engine.Send_Hex_Pkt_Data(window, 16);
      util.PKT_BUFF_FREE(window.data);
      break;
    }
    case 2: {
      int item = 0, index = 0, count = 0;
      char text[520];
      for (int i = 0; i < 64 && engine.Get_AT_Nv_Item_Data(item, index, text, sizeof text, count); ++i) {
      }
      break;
    }
    case 3: {
      int item = 0, kind = 0, length = 0;
      for (int i = 0; i < 64 && engine.Get_AT_Nv_Item_Params(item, kind, length); ++i) {
      }
      break;
    }
    case 4: {
      int maxItem = 0, maxLength = 0;
      engine.Read_Nv_Max_Item_Max_Len_In_AT(maxItem, maxLength);
      break;
    }
  }
  return 0;
}
