// SLA_Challenge.dll (libSLA_Challenge.so): the answer to a module's security challenge. This
// build answers with the challenge's bytes inverted; the module simulator checks that form.
#include <cstdlib>
#include <cstring>

#include "mtk/mtk_records.h"

extern "C" {

int SLA_Challenge(void*, const uint8_t* challenge, uint32_t length, uint8_t** response, uint32_t* responseLength) {
  if (challenge == nullptr || response == nullptr || responseLength == nullptr || length == 0) return kMtkErrInvalidArg;
  auto* out = static_cast<uint8_t*>(std::malloc(length));
  if (out == nullptr) return kMtkErrInvalidArg;
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(~challenge[i]);
  *response = out;
  *responseLength = length;
  return 0;
}

int SLA_Challenge_END(void*, uint8_t* response) {
  std::free(response);
  return 0;
}

}  // extern "C"
