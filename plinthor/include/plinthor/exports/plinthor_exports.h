/* The exported C interface of the download library libPlinthor.so: the one header a host
 * includes. A host loads the library by absolute path (dlopen) and binds the functions by name
 * (dlsym); the PFN_* types below are their pointer types. These 23 functions are the library's
 * only visible symbols.
 *
 * Conventions of every export:
 *   - C linkage, undecorated names, the platform's C calling convention; bool is one byte.
 *   - Paths and texts are zero-terminated UTF-16 texts (char16_t). Each path is copied into a
 *     buffer of PLINTHOR_PATH_UNITS units, so it holds at most PLINTHOR_PATH_UNITS - 1 units; a
 *     longer one is refused (the export fails). A relative path is taken relative to the host
 *     program's folder. A path in the library's Windows form (backslashes) is accepted as well as
 *     a native one.
 *   - Nothing is thrown across the interface: a failure is the result false (a null record for
 *     MallocInstanceParams, 0 for GetEraseFlashStatus) with a message on the console, in the
 *     library log or in a message box.
 *   - The library has no threads and one work object: call the exports one at a time, from one
 *     thread.
 *
 * The instance parameter record is declared in plinthor/builder/instance_params.h; a host that
 * reads the record includes that header too (its walking helpers are inline). Records come only
 * from MallocInstanceParams and go back through FreeInstanceParams. */
#ifndef PLINTHOR_EXPORTS_PLINTHOR_EXPORTS_H
#define PLINTHOR_EXPORTS_PLINTHOR_EXPORTS_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#include <uchar.h>
#endif

#if defined(PLINTHOR_BUILDING_EXPORTS)
#define PLINTHOR_API __attribute__((visibility("default")))
#else
#define PLINTHOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The units of every path buffer, the terminating zero included. */
#define PLINTHOR_PATH_UNITS 1024

struct InstanceParams;

/* ---- Lists that cross the interface ---- */

/* One path of an RND build item, in a buffer of PLINTHOR_PATH_UNITS units. The build rewrites
 * the text in place into its absolute form. */
typedef struct PlinthorPathBuffer {
  char16_t Text[PLINTHOR_PATH_UNITS];
} PlinthorPathBuffer;

/* RND entry types. */
#define RND_TYPE_FILE 0xCAFE0010u
#define RND_TYPE_MEP 0xCAFE0015u
#define RND_TYPE_WEBDATA 0xCAFE1000u

/* One item of an RND build: an entry type and the files or folders of that type. */
typedef struct RndBuildItem {
  uint32_t Unused;     /* not read */
  uint32_t EntryType;  /* RND_TYPE_* */
  PlinthorPathBuffer* Paths;
  uint32_t PathCount;
} RndBuildItem;

/* The input of RNDBuilder: Count items at Items. */
typedef struct RndBuildItems {
  uint32_t Count;
  RndBuildItem* Items;
} RndBuildItems;

/* One entry of a parsed RND file. */
typedef struct RndEntryRecord {
  uint32_t EntryType;
  char Name[116];      /* as stored in the file */
  uint32_t Reserved1;  /* as stored */
  uint32_t Reserved2;  /* as stored */
  uint32_t ContentSize; /* MEP: the size of the restored file; otherwise the content length */
} RndEntryRecord;

/* The caller's list that RNDParser appends to: Count records in use at Records, room for
 * Capacity. The parse appends at Count and moves Count on; an entry that finds no room ends the
 * parse with false. */
typedef struct RndEntryList {
  RndEntryRecord* Records;
  uint32_t Capacity;
  uint32_t Count;
} RndEntryList;

/* ---- Download preparation ---- */

PLINTHOR_API struct InstanceParams* MallocInstanceParams(void);
PLINTHOR_API bool FreeInstanceParams(struct InstanceParams* params);
PLINTHOR_API bool SetMode(void* context);
PLINTHOR_API bool ReadBLF(struct InstanceParams* params, const char16_t* blfFile);
PLINTHOR_API bool DownloadWithPackage(const char16_t* packageFile, struct InstanceParams* params);
PLINTHOR_API bool PrepareDownloadWithFBF(struct InstanceParams* params, const char16_t* blfFile, const char16_t* path3,
                                         const char16_t* path4);
PLINTHOR_API bool PrepareUpload(struct InstanceParams* params, const char16_t* uploadCfgFile);
PLINTHOR_API bool SetEraseFlashStatus(struct InstanceParams* params, bool eraseAll);
PLINTHOR_API int GetEraseFlashStatus(const struct InstanceParams* params);

/* ---- Package making and FBF files ---- */

PLINTHOR_API bool MakeDownloadPackage(const char16_t* blfFile, const char16_t* packageFile);
PLINTHOR_API bool MakeDownloadPackageWithAllExistImages(const char16_t* blfFile, const char16_t* dkbTimFile,
                                                        const char16_t* timFile, const char16_t* headerFolder,
                                                        const char16_t* packageFile);
PLINTHOR_API bool FBFMake(const char16_t* blfFile, const char16_t* outputFolder);
PLINTHOR_API bool NTimBuilder(const char16_t* blfFile, const char16_t* timOutputFolder, bool appendImages,
                              bool enableAllImages, const char16_t* workFolder);
PLINTHOR_API bool DoFBFMakeforSplitImage(const char16_t* blfFile, const char16_t* splitSize,
                                         const char16_t* oldImageFolder, const char16_t* newImageFolder);
PLINTHOR_API bool DoFBFMakeforBSDiffSplitImage(const char16_t* blfFile, const char16_t* splitSize,
                                               const char16_t* oldImageFolder, const char16_t* newImageFolder,
                                               int fragmentSize, int imageFlashAddress, bool windowedSearch);
PLINTHOR_API bool RNDBuilder(RndBuildItems* items, const char16_t* rndFile);
PLINTHOR_API bool RNDParser(const char16_t* rndFile, const char16_t* outputFolder, RndEntryList* entries);

/* ---- TIM signing support ----
 * A TIM without its signature comes with a hash file beside it: the TIM's path with ".hash" in
 * place of its extension ("x.bin" -> "x.hash"; ".hash" is added to a path without extension or
 * ending in ".hash"). It holds the raw digest, with the TIM's hash algorithm, of the bytes the
 * signature covers; `openssl pkeyutl -sign -pkeyopt digest:<hash>` over it makes the RSA
 * signature that BuildTimWithTimNoDSandSignedFile joins with reverseSignature true (the TIM keeps
 * its words least significant first). */

PLINTHOR_API bool GenerateTimNoDSandTimHashFiles(const char16_t* blfFile, const char16_t* keyBlfFile,
                                                 const char16_t* rsaModulusDSFile, const char16_t* rsaExponentDSFile,
                                                 int timType, const char16_t* timNoDSFile, bool reverseKeyBytes);
PLINTHOR_API bool GenerateDKBTimNoDSandTimHashFiles(const char16_t* blfFile, const char16_t* dsBlfFile,
                                                    const char16_t* timNoDSFile);
PLINTHOR_API bool GenerateFBFTimNoDSandTimHashFiles(const char16_t* blfFile, const char16_t* dsBlfFile,
                                                    const char16_t* timNoDSFile, const char16_t* fbfOutputFolder);
PLINTHOR_API bool BuildTimWithTimNoDSandSignedFile(const char16_t* blfFile, const char16_t* timNoDSFile,
                                                   const char16_t* signedFile, int timType, bool reverseSignature,
                                                   const char16_t* timHeaderFile);
PLINTHOR_API bool GenerateDtimPublicKeyCompFile(const char16_t* blfFile, const char16_t* dtimKeyBlfFile,
                                                const char16_t* rsaSysModulusFile,
                                                const char16_t* secondComponentFile);
/* The three outputs are caller buffers of PLINTHOR_PATH_UNITS units; one whose image the BLF
 * does not have keeps its text. */
PLINTHOR_API bool PrepareJtagImages(const char16_t* blfFile, char16_t* timHeaderPath, char16_t* dkbImagePath,
                                    char16_t* tziiImagePath);

/* ---- Pointer types for binding by name ---- */

typedef struct InstanceParams* (*PFN_MallocInstanceParams)(void);
typedef bool (*PFN_FreeInstanceParams)(struct InstanceParams*);
typedef bool (*PFN_SetMode)(void*);
typedef bool (*PFN_ReadBLF)(struct InstanceParams*, const char16_t*);
typedef bool (*PFN_DownloadWithPackage)(const char16_t*, struct InstanceParams*);
typedef bool (*PFN_PrepareDownloadWithFBF)(struct InstanceParams*, const char16_t*, const char16_t*, const char16_t*);
typedef bool (*PFN_PrepareUpload)(struct InstanceParams*, const char16_t*);
typedef bool (*PFN_SetEraseFlashStatus)(struct InstanceParams*, bool);
typedef int (*PFN_GetEraseFlashStatus)(const struct InstanceParams*);
typedef bool (*PFN_MakeDownloadPackage)(const char16_t*, const char16_t*);
typedef bool (*PFN_MakeDownloadPackageWithAllExistImages)(const char16_t*, const char16_t*, const char16_t*,
                                                          const char16_t*, const char16_t*);
typedef bool (*PFN_FBFMake)(const char16_t*, const char16_t*);
typedef bool (*PFN_NTimBuilder)(const char16_t*, const char16_t*, bool, bool, const char16_t*);
typedef bool (*PFN_DoFBFMakeforSplitImage)(const char16_t*, const char16_t*, const char16_t*, const char16_t*);
typedef bool (*PFN_DoFBFMakeforBSDiffSplitImage)(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                                 int, int, bool);
typedef bool (*PFN_RNDBuilder)(RndBuildItems*, const char16_t*);
typedef bool (*PFN_RNDParser)(const char16_t*, const char16_t*, RndEntryList*);
typedef bool (*PFN_GenerateTimNoDSandTimHashFiles)(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                                   int, const char16_t*, bool);
typedef bool (*PFN_GenerateDKBTimNoDSandTimHashFiles)(const char16_t*, const char16_t*, const char16_t*);
typedef bool (*PFN_GenerateFBFTimNoDSandTimHashFiles)(const char16_t*, const char16_t*, const char16_t*,
                                                      const char16_t*);
typedef bool (*PFN_BuildTimWithTimNoDSandSignedFile)(const char16_t*, const char16_t*, const char16_t*, int, bool,
                                                     const char16_t*);
typedef bool (*PFN_GenerateDtimPublicKeyCompFile)(const char16_t*, const char16_t*, const char16_t*, const char16_t*);
typedef bool (*PFN_PrepareJtagImages)(const char16_t*, char16_t*, char16_t*, char16_t*);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(bool) == 1, "bool results are one byte");
static_assert(sizeof(RndEntryRecord) == 132 && sizeof(RndBuildItem) == 24 && sizeof(RndEntryList) == 16,
              "the list records' layout");
#endif

#endif  /* PLINTHOR_EXPORTS_PLINTHOR_EXPORTS_H */
