// The instance parameter record that the host program passes to the library and the library
// hands to the outside download driver, with its list, string and element records.
//
// The driver reads these structures in place, so they are plain C structs with a fixed native
// (64-bit) layout: the fields in the record's order, pointers native, integers at their own
// width, texts UTF-16 (char16_t). The list and string objects are small structs of our own with
// the shape of the run time's list and wide string the driver was built against:
//   - a list: a proxy block pointing back at the list, allocator state, a sentinel head node and
//     the element count; nodes {next, previous, element}; an empty list's head points at itself;
//   - a wide string: allocator state, the text inline when the capacity is below 8 characters
//     (capacity 7) or a pointer to the heap text, the length and the capacity; always
//     zero-terminated.
// The static_asserts below pin every offset; this header is all a reader of the record needs
// (the walking helpers are inline).
//
// Allocation: the record's own texts ("malloc texts") come from malloc and are freed with free;
// every other object (lists, nodes, proxies, sets, upload areas, strings and their heap texts)
// comes from new and is freed with delete. Only the library frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ParamList;

struct ParamListNode {
  ParamListNode* Next;
  ParamListNode* Prev;
  void* Element;  // unused in the head node
};

struct ParamListProxy {
  ParamList* Owner;
};

struct ParamList {
  ParamListProxy* Proxy;
  uint8_t AllocatorState[16];  // no data
  ParamListNode* Head;
  uint32_t Count;
};

struct ParamString {
  uint32_t AllocatorState;  // no data
  union {
    char16_t Inline[8];
    char16_t* Heap;
  } Text;
  uint32_t Length;    // characters
  uint32_t Capacity;  // characters; 7 for an inline text
};

inline constexpr uint32_t kParamStringInlineCapacity = 7;

// Walking a list in order, as the driver does: from the head's next until the head again.
inline ParamListNode* ParamListFirst(const ParamList* list) { return list->Head->Next; }
inline bool ParamListAtEnd(const ParamList* list, const ParamListNode* node) { return node == list->Head; }
inline const char16_t* ParamStringText(const ParamString* s) {
  return s->Capacity <= kParamStringInlineCapacity ? s->Text.Inline : s->Text.Heap;
}

// A new empty list (proxy, head and list from new), or null when memory runs out.
ParamList* NewParamList();
// Appends an element; false when the node cannot be allocated.
bool ParamListPushBack(ParamList* list, void* element);
// Frees the nodes, the head, the proxy and the list object; the elements are the caller's.
void DeleteParamList(ParamList* list);

// An empty string (inline, capacity 7).
void InitParamString(ParamString* s);
// Replaces the text (the old heap text freed).
void AssignParamString(ParamString* s, const std::u16string& text);
// Frees the heap text; the string is empty again.
void FreeParamString(ParamString* s);
inline std::u16string ParamStringValue(const ParamString* s) { return std::u16string(ParamStringText(s), s->Length); }
// A string object from new holding the text.
ParamString* NewParamString(const std::u16string& text);
void DeleteParamString(ParamString* s);

// One FBF set to download.
struct FbfSetInfo {
  FbfSetInfo();
  ~FbfSetInfo();
  FbfSetInfo(const FbfSetInfo&) = delete;
  FbfSetInfo& operator=(const FbfSetInfo&) = delete;

  // The set's files in download order: elements are ParamString*, owned.
  ParamList* ImageFiles;
  ParamString DDRVendorID;  // empty for a plain set; "Reserve" for the single set of a package
  ParamString FlashInfo;    // empty for a plain set
  uint32_t SetOption1;      // number of DDR vendor types, default 0
  uint32_t SetOption2;      // number of flash types, default 1

  // Appends a copy of the path to ImageFiles.
  void AddImageFile(const std::u16string& path);
};

// One piece of flash to read back (made by the upload-configuration reader).
struct UploadAreaInfo {
  UploadAreaInfo();
  ~UploadAreaInfo();
  UploadAreaInfo(const UploadAreaInfo&) = delete;
  UploadAreaInfo& operator=(const UploadAreaInfo&) = delete;

  uint32_t AreaCodes;   // type, sub type and partition of the area
  uint32_t Start;       // byte offset, or 512-byte blocks for block-addressed areas
  uint32_t Length;      // bytes of this piece
  uint32_t AreaFlags;
  ParamString TargetFile;
  ParamString SecondText;
  uint8_t FirstPiece;   // 1 for the first piece of an area
};

// The status callback the host stores in the record; the outside driver calls it from a thread
// of its own with the record's window value, a code of its own and its status record (the host's
// PackageStatusInfo, 2936 bytes).
using PackageStatusCallback = void (*)(void* window, int32_t code, void* statusInfo);

struct InstanceParams {
  ParamList* FbfSetList;         // elements FbfSetInfo*, owned
  char16_t* DkbImageFile;        // malloc text or null
  char16_t* DkbTimFile;          // malloc text or null
  char16_t* ObmFile;             // malloc text or null
  char16_t* WtmFile;             // malloc text or null
  char16_t* TziiFile;            // malloc text or null
  char16_t* SpareText;           // malloc text or null; nothing in the library sets it
  PackageStatusCallback StatusCallback;  // the host's
  void* WindowHandle;                    // the host's
  void* SpareBlock;              // freed with delete; nothing in the library sets it
  int32_t PlatFormType;
  uint32_t FlashFamilyType;      // NAND 0, eMMC 1, SPI-NOR 2, SPI-NAND 4
  uint32_t Command;              // kCommand* bits
  uint32_t FlashPageSize;
  uint32_t Spare1;
  uint32_t ProductionMode;
  uint32_t BbcsEnable;
  uint32_t CrcsEnable;
  uint32_t SpareValue;           // 1000000
  char16_t* BinFilePath;         // malloc text or null: the store file of an unpacked package
  uint32_t Unused1;              // zero
  uint32_t Unused2;              // zero
  ParamList* UploadAreaList;     // elements UploadAreaInfo*, owned; or null
};

static_assert(sizeof(void*) == 8, "the record's layout is the native 64-bit one");
static_assert(offsetof(ParamListNode, Next) == 0 && offsetof(ParamListNode, Prev) == 8 &&
              offsetof(ParamListNode, Element) == 16 && sizeof(ParamListNode) == 24);
static_assert(offsetof(ParamList, Proxy) == 0 && offsetof(ParamList, AllocatorState) == 8 &&
              offsetof(ParamList, Head) == 24 && offsetof(ParamList, Count) == 32 && sizeof(ParamList) == 40);
static_assert(offsetof(ParamString, Text) == 8 && sizeof(ParamString::Text) == 16 &&
              offsetof(ParamString, Length) == 24 && offsetof(ParamString, Capacity) == 28 &&
              sizeof(ParamString) == 32);
static_assert(offsetof(FbfSetInfo, ImageFiles) == 0 && offsetof(FbfSetInfo, DDRVendorID) == 8 &&
              offsetof(FbfSetInfo, FlashInfo) == 40 && offsetof(FbfSetInfo, SetOption1) == 72 &&
              offsetof(FbfSetInfo, SetOption2) == 76 && sizeof(FbfSetInfo) == 80);
static_assert(offsetof(UploadAreaInfo, Start) == 4 && offsetof(UploadAreaInfo, Length) == 8 &&
              offsetof(UploadAreaInfo, AreaFlags) == 12 && offsetof(UploadAreaInfo, TargetFile) == 16 &&
              offsetof(UploadAreaInfo, SecondText) == 48 && offsetof(UploadAreaInfo, FirstPiece) == 80);
static_assert(offsetof(InstanceParams, FbfSetList) == 0 && offsetof(InstanceParams, DkbImageFile) == 8 &&
              offsetof(InstanceParams, DkbTimFile) == 16 && offsetof(InstanceParams, ObmFile) == 24 &&
              offsetof(InstanceParams, WtmFile) == 32 && offsetof(InstanceParams, TziiFile) == 40 &&
              offsetof(InstanceParams, SpareText) == 48 && offsetof(InstanceParams, StatusCallback) == 56 &&
              offsetof(InstanceParams, WindowHandle) == 64 && offsetof(InstanceParams, SpareBlock) == 72 &&
              offsetof(InstanceParams, PlatFormType) == 80 && offsetof(InstanceParams, FlashFamilyType) == 84 &&
              offsetof(InstanceParams, Command) == 88 && offsetof(InstanceParams, FlashPageSize) == 92 &&
              offsetof(InstanceParams, Spare1) == 96 && offsetof(InstanceParams, ProductionMode) == 100 &&
              offsetof(InstanceParams, BbcsEnable) == 104 && offsetof(InstanceParams, CrcsEnable) == 108 &&
              offsetof(InstanceParams, SpareValue) == 112 && offsetof(InstanceParams, BinFilePath) == 120 &&
              offsetof(InstanceParams, Unused1) == 128 && offsetof(InstanceParams, Unused2) == 132 &&
              offsetof(InstanceParams, UploadAreaList) == 136 && sizeof(InstanceParams) == 144);

// Command bits.
inline constexpr uint32_t kCommandEraseAll = 1u << 0;     // Erase_All_Flash 1
inline constexpr uint32_t kCommandUpload = 1u << 1;       // read back instead of download
inline constexpr uint32_t kCommandResetBbt = 1u << 2;     // Reset_BBT
inline constexpr uint32_t kCommandEraseAllAndDownload = 1u << 4;  // Erase_All_Flash 2
inline constexpr uint32_t kCommandKeepRecord = 1u << 6;   // set by the caller before an upload

// A malloc text holding a copy of the text.
char16_t* AllocText(const std::u16string& text);
// Frees a malloc text held in a field and sets the field to null.
void FreeText(char16_t*& text);
// Frees the field's old text and puts a malloc copy of the text there.
void ReplaceText(char16_t*& field, const std::u16string& text);

// A record from new, initialised, with an empty upload-area list; null when memory runs out.
InstanceParams* NewInstanceParams();
// Puts a record in its initial state: every text and pointer null, PlatFormType 4,
// FlashFamilyType 5, SpareValue 1000000, the other words and the two unused words zero, a new
// empty FBF-set list (null when memory runs out), no upload-area list.
InstanceParams* InitInstanceParams(InstanceParams* record);
// Frees the texts, the spare block, every upload area and FBF set with their lists and the
// store path; every freed field becomes null. The record stays; a second release frees nothing.
void ReleaseInstanceParams(InstanceParams* record);
// ReleaseInstanceParams, then the record itself.
void DeleteInstanceParams(InstanceParams* record);
// Deletes every set of the record's FBF-set list and empties it (the list stays).
void ClearFbfSets(InstanceParams* record);
