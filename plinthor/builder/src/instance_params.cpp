/*
 * Builds, fills and frees the parameter record handed to another program, using hand-made lists,
 * strings and C texts. A list is a ring around a head node and holds untyped pointers; freeing it
 * frees the nodes alone, so the owner first deletes the elements by their real type. Strings must
 * be initialised before they are assigned or freed, because their capacity tells where the text
 * lies. Initialising a record overwrites its pointers without freeing them, so a used record has
 * to be released first.
 */
#include "plinthor/builder/instance_params.h"

#include <cstdlib>
#include <cstring>
#include <new>

ParamList* NewParamList() {
  auto* list = new (std::nothrow) ParamList{};
  auto* head = new (std::nothrow) ParamListNode{};
  auto* proxy = new (std::nothrow) ParamListProxy{};
  if (!list || !head || !proxy) {
    // Whatever was allocated is given back, as deleting a null pointer does nothing.
    delete list;
    delete head;
    delete proxy;
    return nullptr;
  }
  // An empty list is a head linked to itself, which spares the other functions a case for null
  // links.
  head->Next = head->Prev = head;
  proxy->Owner = list;
  list->Proxy = proxy;
  list->Head = head;
  list->Count = 0;
  return list;
}

bool ParamListPushBack(ParamList* list, void* element) {
  auto* node = new (std::nothrow) ParamListNode{};
  if (!node) return false;
  ParamListNode* head = list->Head;
  node->Element = element;
  node->Next = head;
  node->Prev = head->Prev;
  // The old last node must be linked before head->Prev changes, or it could no longer be reached.
  // In an empty list that node is the head itself.
  head->Prev->Next = node;
  head->Prev = node;
  ++list->Count;
  return true;
}

void DeleteParamList(ParamList* list) {
  if (!list) return;
  ParamListNode* head = list->Head;
  for (ParamListNode* node = head->Next; node != head;) {
    ParamListNode* next = node->Next;
    delete node;
    node = next;
  }
  delete head;
  delete list->Proxy;
  delete list;
}

void InitParamString(ParamString* s) {
  std::memset(s, 0, sizeof *s);
  s->Capacity = kParamStringInlineCapacity;
}

// Only a capacity above the inline one means a heap buffer. The string ends up empty and can be
// assigned again.
void FreeParamString(ParamString* s) {
  if (s->Capacity > kParamStringInlineCapacity) delete[] s->Text.Heap;
  InitParamString(s);
}

void AssignParamString(ParamString* s, const std::u16string& text) {
  FreeParamString(s);
  if (text.size() <= kParamStringInlineCapacity) {
    std::memcpy(s->Text.Inline, text.data(), text.size() * sizeof(char16_t));
  } else {
    // The extra zeroed character ends the text; the capacity set below does not count it.
    auto* heap = new char16_t[text.size() + 1]();
    std::memcpy(heap, text.data(), text.size() * sizeof(char16_t));
    s->Text.Heap = heap;
    s->Capacity = uint32_t(text.size());
  }
  s->Length = uint32_t(text.size());
}

ParamString* NewParamString(const std::u16string& text) {
  auto* s = new ParamString;
  InitParamString(s);
  AssignParamString(s, text);
  return s;
}

void DeleteParamString(ParamString* s) {
  if (!s) return;
  FreeParamString(s);
  delete s;
}

FbfSetInfo::FbfSetInfo() : ImageFiles(NewParamList()), SetOption1(0), SetOption2(1) {
  if (!ImageFiles) throw std::bad_alloc();
  InitParamString(&DDRVendorID);
  InitParamString(&FlashInfo);
}

FbfSetInfo::~FbfSetInfo() {
  if (ImageFiles) {
    // The strings go first, since DeleteParamList would drop the last pointers to them.
    for (ParamListNode* n = ParamListFirst(ImageFiles); !ParamListAtEnd(ImageFiles, n); n = n->Next)
      DeleteParamString(static_cast<ParamString*>(n->Element));
    DeleteParamList(ImageFiles);
    ImageFiles = nullptr;
  }
  FreeParamString(&DDRVendorID);
  FreeParamString(&FlashInfo);
}

void FbfSetInfo::AddImageFile(const std::u16string& path) {
  ParamString* s = NewParamString(path);
  if (!ParamListPushBack(ImageFiles, s)) {
    // The list did not take the string, so it is freed here before the throw.
    DeleteParamString(s);
    throw std::bad_alloc();
  }
}

UploadAreaInfo::UploadAreaInfo() : AreaCodes(0), Start(0), Length(0), AreaFlags(0), FirstPiece(0) {
  InitParamString(&TargetFile);
  InitParamString(&SecondText);
}

UploadAreaInfo::~UploadAreaInfo() {
  FreeParamString(&TargetFile);
  FreeParamString(&SecondText);
}

// An empty text gives an allocated, terminated string, not null; null means that memory ran out.
// The block comes from calloc and must go back through FreeText, not delete.
char16_t* AllocText(const std::u16string& text) {
  auto* p = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  if (p && !text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  return p;
}

void FreeText(char16_t*& text) {
  std::free(text);
  text = nullptr;
}

void ReplaceText(char16_t*& field, const std::u16string& text) {
  FreeText(field);
  field = AllocText(text);
}

InstanceParams* NewInstanceParams() {
  auto* record = new (std::nothrow) InstanceParams;
  if (!record) return nullptr;
  InitInstanceParams(record);
  // InitInstanceParams leaves this list null. Either list may still be null here if its allocation
  // failed.
  record->UploadAreaList = NewParamList();
  return record;
}

InstanceParams* InitInstanceParams(InstanceParams* record) {
  if (!record) return record;
  record->DkbImageFile = record->DkbTimFile = record->ObmFile = nullptr;
  record->WtmFile = record->TziiFile = record->SpareText = nullptr;
  record->StatusCallback = nullptr;
  record->WindowHandle = nullptr;
  record->SpareBlock = nullptr;
  record->PlatFormType = 4;
  record->FlashFamilyType = 5;
  record->Command = record->FlashPageSize = record->Spare1 = 0;
  record->ProductionMode = record->BbcsEnable = record->CrcsEnable = 0;
  record->UploadAreaList = nullptr;
  record->SpareValue = 1000000;
  record->BinFilePath = nullptr;
  // Handed to another program: no word of the record is left undefined.
  record->Unused1 = record->Unused2 = 0;
  record->FbfSetList = NewParamList();
  return record;
}

// Deletes the sets and their nodes but keeps the list, closing the ring again so that new sets can
// be added.
void ClearFbfSets(InstanceParams* record) {
  ParamList* list = record->FbfSetList;
  if (!list) return;
  ParamListNode* head = list->Head;
  for (ParamListNode* node = head->Next; node != head;) {
    ParamListNode* next = node->Next;
    delete static_cast<FbfSetInfo*>(node->Element);
    delete node;
    node = next;
  }
  head->Next = head->Prev = head;
  list->Count = 0;
}

// Frees what the record owns but not the record itself. The freed pointers become null, so a
// second call finds nothing to free.
void ReleaseInstanceParams(InstanceParams* record) {
  if (!record) return;
  FreeText(record->DkbImageFile);
  FreeText(record->DkbTimFile);
  FreeText(record->ObmFile);
  FreeText(record->WtmFile);
  FreeText(record->SpareText);
  FreeText(record->TziiFile);
  ::operator delete(record->SpareBlock);
  record->SpareBlock = nullptr;
  if (ParamList* areas = record->UploadAreaList) {
    for (ParamListNode* n = ParamListFirst(areas); !ParamListAtEnd(areas, n); n = n->Next)
      delete static_cast<UploadAreaInfo*>(n->Element);
    DeleteParamList(areas);
    record->UploadAreaList = nullptr;
  }
  if (record->FbfSetList) {
    ClearFbfSets(record);
    DeleteParamList(record->FbfSetList);
    record->FbfSetList = nullptr;
  }
  FreeText(record->BinFilePath);
}

void DeleteInstanceParams(InstanceParams* record) {
  if (!record) return;
  ReleaseInstanceParams(record);
  delete record;
}
