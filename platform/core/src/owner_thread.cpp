#include "platform/owner_thread.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void OwnerThread::Broken(const char* call) {
  std::fprintf(stderr, "thread rule broken: %s called off its owner's thread\n", call ? call : "a call");
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
