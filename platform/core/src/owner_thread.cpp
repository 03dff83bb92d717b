/*
 * Reports a broken thread rule on stderr, flushes it and aborts the process without returning.
 */
#include "platform/owner_thread.h"

#include <cstdio>
#include <cstdlib>

namespace platform::thread_rules {

void Broken(const char* call, const char* rule) {
  std::fprintf(stderr, "thread rule broken: %s %s\n", call ? call : "a call", rule);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform::thread_rules
