// The instance parameter record that the host program passes to the library and the library
// hands to the outside download driver, with its FBF-set records.
//
// A C struct with the record's fields in order; pointers are native and texts are UTF-16
// (char16_t). Allocated texts ("malloc texts") come from malloc and are freed with free; the
// list objects and the set records come from new.
#pragma once

#include <cstdint>
#include <list>
#include <string>

// One FBF set to download.
struct FbfSetInfo {
  FbfSetInfo() : ImageFiles(new std::list<std::u16string*>) {}
  ~FbfSetInfo();
  FbfSetInfo(const FbfSetInfo&) = delete;
  FbfSetInfo& operator=(const FbfSetInfo&) = delete;

  std::list<std::u16string*>* ImageFiles;  // the set's files in download order, owned
  std::u16string DDRVendorID;              // "Reserve" for the single set of a plain package
  std::u16string FlashInfo;
  uint32_t SetOption1 = 0;
  uint32_t SetOption2 = 1;
};

using FbfSetInfoList = std::list<FbfSetInfo*>;

// The status callback the host stores in the record; the outside driver calls it with its
// status record.
using PackageStatusCallback = void (*)(void* statusInfo);

struct InstanceParams {
  FbfSetInfoList* FbfSetList;       // the FBF sets, owned
  char16_t* DkbImageFile;        // malloc text or null
  char16_t* DkbTimFile;          // malloc text or null
  char16_t* ObmFile;             // malloc text or null
  char16_t* WtmFile;             // malloc text or null
  char16_t* TziiFile;            // malloc text or null
  char16_t* SpareText;           // malloc text or null
  PackageStatusCallback StatusCallback;
  void* WindowHandle;
  void* SpareBlock;
  int32_t PlatFormType;
  uint32_t FlashFamilyType;
  uint32_t Command;
  uint32_t FlashPageSize;
  uint32_t Spare1;
  uint32_t ProductionMode;
  uint32_t BbcsEnable;
  uint32_t CrcsEnable;
  uint32_t SpareValue;
  char16_t* BinFilePath;         // malloc text or null: the store file of an unpacked package
  uint32_t Unused1;
  uint32_t Unused2;
  void* UploadAreaList;          // the upload areas; their records belong to the builder
};

// Command bits.
inline constexpr uint32_t kCommandEraseAll = 1u << 0;
inline constexpr uint32_t kCommandResetBbt = 1u << 2;

// A malloc text holding a copy of the text.
char16_t* AllocText(const std::u16string& text);
// Frees a malloc text held in a field and sets the field to null.
void FreeText(char16_t*& text);

// Puts a record in its initial state (empty set list, PlatFormType 4, FlashFamilyType 5).
InstanceParams* InitInstanceParams(InstanceParams* record);
// Frees every FBF set with its file texts and the record's allocated texts; the record stays.
// The upload-area list is the builder's and is released there.
void ReleaseInstanceParams(InstanceParams* record);
