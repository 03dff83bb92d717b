// A caller from outside the suite: it knows only the library's public header and links only
// libBrissel.so. Exit status 0 when every check holds.
#include <cstdio>

#include "brissel.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  CStringA letters("old contents");
  TarnwickFactory_Encrypt(CStringA("Hello, world"), &letters);
  Check(letters == "AWIIICEBELIYHTCEGPIBIMHM", "Encrypt gives the known letters");

  CStringA back;
  TarnwickFactory_Decrypt(letters, &back);
  Check(back == "Hello, world", "Decrypt gives the text back");

  const char with_zeros[] = {'S', 'N', '\0', '7', '\0'};
  TarnwickFactory_Encrypt(CStringA(with_zeros, 5), &letters);
  Check(letters.GetLength() == 10, "zero bytes inside are scrambled");
  TarnwickFactory_Decrypt(letters, &back);
  Check(back.GetLength() == 5 && back.str() == std::string(with_zeros, 5), "zero bytes come back");

  TarnwickFactory_Encrypt(CStringA(), &letters);
  Check(letters.IsEmpty(), "empty in, empty out");

  // Through the function type of the header, as a caller that looks the exports up would hold them.
  const BrisselTextFunction encrypt = &TarnwickFactory_Encrypt;
  encrypt(CStringA("A"), &letters);
  Check(letters == "BF", "one byte, two letters");

  if (failures == 0) std::puts("outside caller: all checks passed");
  return failures == 0 ? 0 : 1;
}
