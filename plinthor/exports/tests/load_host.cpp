// A host program for the tests: loads the library given on its command line, reports what the
// load left beside it, and unloads it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  std::string folder(self, static_cast<size_t>(n));
  folder.resize(folder.rfind('/'));
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  struct stat st;
  bool temp = stat((folder + "/temp").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  bool abs = stat((folder + "/AbsBlfTemp").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  long long store = stat((folder + "/temp/BinFile.bin").c_str(), &st) == 0 ? st.st_size : -1;
  std::printf("loaded: temp=%d AbsBlfTemp=%d BinFile.bin=%lld\n", temp, abs, store);
  std::fflush(stdout);
  dlclose(lib);
  return 0;
}
