// An FBF master header with the values every new FBF file starts from.
#pragma once

#include <cstring>

#include "plinthor/fbf/fbf_format.h"

class CMasterHeader {
 public:
  CMasterHeader() {
    std::memset(&Header, 0, sizeof Header);
    std::memcpy(Header.Magic, "Belmora_FBF", sizeof "Belmora_FBF");
    Header.Main_Commands = 0;
    Header.DLerVersion = 1;
  }

  MasterBlockHeader Header;
};
