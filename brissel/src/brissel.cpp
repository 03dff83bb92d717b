// Brissel's exports and its application object.
#include "brissel.h"

#include "key_setting.h"
#include "scrambler.h"

// The library's application object: constructed when the library is loaded and destroyed when
// it is unloaded. It has no behaviour of its own; the key setting is read afresh on every call,
// so both directions always use the same constants.
class CBrisselApp {
 public:
  CBrisselApp() = default;
  CBrisselApp(const CBrisselApp&) = delete;
  CBrisselApp& operator=(const CBrisselApp&) = delete;
};

CBrisselApp theApp;

extern "C" {

// Nothing may leave a C entry point as an exception: a failure inside (memory) leaves the
// caller's output as it was.
BRISSEL_API void TarnwickFactory_Encrypt(CStringA in, CStringA* out) {
  if (!out) return;
  try {
    *out = brissel::Scramble(in.view(), brissel::ReadKeySetting(brissel::KeySettingPath()));
  } catch (...) {
  }
}

BRISSEL_API void TarnwickFactory_Decrypt(CStringA in, CStringA* out) {
  if (!out) return;
  try {
    *out = brissel::Unscramble(in.view(), brissel::ReadKeySetting(brissel::KeySettingPath()));
  } catch (...) {
  }
}

}  // extern "C"
