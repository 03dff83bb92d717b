/* A host program written in C: loads the library given on its command line by absolute path,
 * binds every export by name through the public header's pointer types and makes a few calls
 * that need no files. Prints what it found; exit code 0 when every name was bound. */
#include <dlfcn.h>
#include <stdio.h>

#include "plinthor/exports/plinthor_exports.h"

static const char* const kNames[] = {
    "MallocInstanceParams", "FreeInstanceParams", "SetMode", "ReadBLF", "DownloadWithPackage",
    "PrepareDownloadWithFBF", "PrepareUpload", "SetEraseFlashStatus", "GetEraseFlashStatus", "MakeDownloadPackage",
    "MakeDownloadPackageWithAllExistImages", "FBFMake", "NTimBuilder", "DoFBFMakeforSplitImage",
    "DoFBFMakeforBSDiffSplitImage", "RNDBuilder", "RNDParser", "GenerateTimNoDSandTimHashFiles",
    "GenerateDKBTimNoDSandTimHashFiles", "GenerateFBFTimNoDSandTimHashFiles", "BuildTimWithTimNoDSandSignedFile",
    "GenerateDtimPublicKeyCompFile", "PrepareJtagImages"};

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  int bound = 0;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (dlsym(lib, kNames[i])) ++bound;
    else printf("missing: %s\n", kNames[i]);
  }
  printf("bound %d of %d\n", bound, (int)(sizeof kNames / sizeof kNames[0]));

  PFN_MallocInstanceParams create = (PFN_MallocInstanceParams)dlsym(lib, "MallocInstanceParams");
  PFN_FreeInstanceParams release = (PFN_FreeInstanceParams)dlsym(lib, "FreeInstanceParams");
  PFN_GetEraseFlashStatus getErase = (PFN_GetEraseFlashStatus)dlsym(lib, "GetEraseFlashStatus");
  PFN_SetEraseFlashStatus setErase = (PFN_SetEraseFlashStatus)dlsym(lib, "SetEraseFlashStatus");
  PFN_DownloadWithPackage download = (PFN_DownloadWithPackage)dlsym(lib, "DownloadWithPackage");
  PFN_BuildTimWithTimNoDSandSignedFile join =
      (PFN_BuildTimWithTimNoDSandSignedFile)dlsym(lib, "BuildTimWithTimNoDSandSignedFile");
  if (create && release && getErase && setErase && download && join) {
    struct InstanceParams* record = create();
    printf("record %s\n", record ? "made" : "null");
    printf("erase %d\n", getErase(record));
    printf("set erase on no sets %d\n", (int)setErase(record, true));
    printf("package missing %d\n", (int)download(u"no-such-package.zip", record));
    printf("join without arguments %d\n", (int)join(NULL, NULL, NULL, 1, false, NULL));
    printf("free null %d\n", (int)release(NULL));
    printf("free record %d\n", (int)release(record));
  }
  fflush(stdout);
  dlclose(lib);
  return bound == (int)(sizeof kNames / sizeof kNames[0]) ? 0 : 1;
}
