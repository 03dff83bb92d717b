#include "plinthor/builder/instance_params.h"

#include <cstdlib>
#include <cstring>
#include <new>

FbfSetInfo::~FbfSetInfo() {
  if (ImageFiles) {
    for (std::u16string* text : *ImageFiles) delete text;
    delete ImageFiles;
    ImageFiles = nullptr;
  }
}

char16_t* AllocText(const std::u16string& text) {
  auto* p = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  if (p && !text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  return p;
}

void FreeText(char16_t*& text) {
  std::free(text);
  text = nullptr;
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
  record->FbfSetList = new (std::nothrow) FbfSetInfoList;
  return record;
}

void ReleaseInstanceParams(InstanceParams* record) {
  if (!record) return;
  FreeText(record->DkbImageFile);
  FreeText(record->DkbTimFile);
  FreeText(record->ObmFile);
  FreeText(record->WtmFile);
  FreeText(record->SpareText);
  FreeText(record->TziiFile);
  if (record->FbfSetList) {
    for (FbfSetInfo* set : *record->FbfSetList) delete set;
    delete record->FbfSetList;
    record->FbfSetList = nullptr;
  }
  FreeText(record->BinFilePath);
}
