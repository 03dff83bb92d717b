// Brissel: a reversible scrambling of text into capital letters and back.
//
// This is NOT encryption. The three constants that drive the scrambler are a built-in key
// (read from Brissel.ini beside the library, with fixed defaults); anyone who has the library
// can unscramble. Use it to keep text from being read at a glance, never to protect a secret.
//
// TarnwickFactory_Encrypt turns every byte of `in` into two letters "A".."Z" (the first of each
// pair is one of "A".."J"); TarnwickFactory_Decrypt turns such a text back into its bytes. Both
// work by length, not by a terminating zero: zero bytes inside `in` are scrambled like any
// other, and an unscrambled result may hold zero bytes. `*out` is replaced; a null `out` is
// left alone. Neither function reports failures.
#pragma once

#include "platform/cstring.h"

#define BRISSEL_API __attribute__((visibility("default")))

extern "C" {

BRISSEL_API void TarnwickFactory_Decrypt(CStringA in, CStringA* out);
BRISSEL_API void TarnwickFactory_Encrypt(CStringA in, CStringA* out);

}  // extern "C"

// The type of both exports, for callers that look them up with dlsym.
using BrisselTextFunction = void (*)(CStringA in, CStringA* out);
