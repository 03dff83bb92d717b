// The host name the library sees: MERROWBY_TEST_HOST when it is set (empty: the call fails, as on
// a host without a name), else the real one. Defined in the test program, this gethostname is
// the one the library's call binds to, so that two processes on one machine can be two stations.
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int gethostname(char* name, size_t length) {
  const char* fake = std::getenv("MERROWBY_TEST_HOST");
  const char* text = fake;
  struct utsname u;
  if (!fake) {
    if (uname(&u) != 0) return -1;
    text = u.nodename;
  }
  if (!*text || std::strlen(text) + 1 > length) {
    errno = *text ? ENAMETOOLONG : EFAULT;
    return -1;
  }
  std::memcpy(name, text, std::strlen(text) + 1);
  return 0;
}
