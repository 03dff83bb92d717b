#include "plinthor/builder/instance_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "record_view.h"

namespace {

// An empty list as the driver sees it: the head points at itself both ways, count 0, and the
// proxy points back at the list.
void ExpectEmptyList(const ParamList* list) {
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Head->Next, list->Head);
  EXPECT_EQ(list->Head->Prev, list->Head);
  EXPECT_EQ(list->Count, 0u);
  EXPECT_EQ(list->Proxy->Owner, list);
}

}  // namespace

// The fields of a fresh record, read at their offsets. Initialised over garbage, so that a field
// left as it was shows (the two unused words included: the record goes to another program).
TEST(InstanceParamsRecord, AFreshRecordReadsAsTheDriverExpects) {
  alignas(InstanceParams) unsigned char bytes[sizeof(InstanceParams)];
  std::memset(bytes, 0xAB, sizeof bytes);
  auto* r = reinterpret_cast<InstanceParams*>(bytes);
  InitInstanceParams(r);
  auto word = [&](size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes + offset, 4);
    return w;
  };
  auto pointer = [&](size_t offset) {
    void* p;
    std::memcpy(&p, bytes + offset, sizeof p);
    return p;
  };
  ExpectEmptyList(static_cast<ParamList*>(pointer(0)));
  struct Field {
    size_t offset;
    uint32_t value;
    const char* name;
  } words[] = {{80, 4, "PlatFormType"},  {84, 5, "FlashFamilyType"}, {88, 0, "Command"},
               {92, 0, "FlashPageSize"}, {96, 0, "Spare1"},          {100, 0, "ProductionMode"},
               {104, 0, "BbcsEnable"},   {108, 0, "CrcsEnable"},     {112, 1000000, "SpareValue"},
               {128, 0, "Unused1"},      {132, 0, "Unused2"}};
  for (const Field& f : words) EXPECT_EQ(word(f.offset), f.value) << f.name;
  for (size_t offset = 8; offset <= 72; offset += 8) EXPECT_EQ(pointer(offset), nullptr) << offset;
  EXPECT_EQ(pointer(120), nullptr);  // store path
  EXPECT_EQ(pointer(136), nullptr);  // InitInstanceParams alone: no upload-area list
  ReleaseInstanceParams(r);          // accepts the missing upload-area list

  InstanceParams* made = NewInstanceParams();
  ASSERT_NE(made, nullptr);
  ExpectEmptyList(made->FbfSetList);
  ExpectEmptyList(made->UploadAreaList);
  EXPECT_EQ(made->PlatFormType, 4);
  DeleteInstanceParams(made);
}

TEST(InstanceParamsRecord, StringsUpToSevenCharactersAreInline) {
  struct Case {
    std::u16string text;
    bool inlineText;
    uint32_t capacity;
  } cases[] = {{u"", true, 7}, {u"Reserve", true, 7}, {u"Reserve1", false, 8}, {u"a longer path text", false, 18}};
  for (const Case& c : cases) {
    ParamString* s = NewParamString(c.text);
    EXPECT_EQ(s->Length, c.text.size());
    EXPECT_EQ(s->Capacity, c.capacity);
    EXPECT_EQ(ParamStringText(s) == s->Text.Inline, c.inlineText);
    EXPECT_EQ(ParamStringText(s)[c.text.size()], u'\0');  // always terminated
    EXPECT_EQ(ParamStringValue(s), c.text);
    AssignParamString(s, u"x");  // a heap text is given back when the text shrinks
    EXPECT_EQ(s->Capacity, 7u);
    EXPECT_EQ(ParamStringValue(s), u"x");
    DeleteParamString(s);
  }
}

TEST(InstanceParamsRecord, ListsKeepTheirOrderAndSetsTheirDefaults) {
  auto* set = new FbfSetInfo;
  EXPECT_EQ(set->SetOption1, 0u);
  EXPECT_EQ(set->SetOption2, 1u);
  EXPECT_EQ(ParamStringValue(&set->DDRVendorID), u"");
  ExpectEmptyList(set->ImageFiles);
  set->AddImageFile(u"C:\\tools\\temp\\FBF_Ntimheader.bin");
  set->AddImageFile(u"C:\\tools\\temp\\FBF.bin");
  set->AddImageFile(u"x");
  EXPECT_EQ(ImageFiles(set), (std::vector<std::u16string>{u"C:\\tools\\temp\\FBF_Ntimheader.bin",
                                                           u"C:\\tools\\temp\\FBF.bin", u"x"}));
  EXPECT_EQ(set->ImageFiles->Count, 3u);
  EXPECT_EQ(set->ImageFiles->Head->Prev->Prev->Prev->Prev, set->ImageFiles->Head);  // walked backwards too
  InstanceParams* r = NewInstanceParams();
  ASSERT_TRUE(ParamListPushBack(r->FbfSetList, set));
  auto* area = new UploadAreaInfo;
  AssignParamString(&area->TargetFile, u"upload target file.bin");
  area->FirstPiece = 1;
  ASSERT_TRUE(ParamListPushBack(r->UploadAreaList, area));
  ClearFbfSets(r);
  ExpectEmptyList(r->FbfSetList);
  ASSERT_TRUE(ParamListPushBack(r->FbfSetList, new FbfSetInfo));
  DeleteInstanceParams(r);  // frees the set, the area and their strings (ASan shows a leak)
}

TEST(InstanceParamsRecord, ReplacingATextFreesTheOldOne) {
  InstanceParams* r = NewInstanceParams();
  ReplaceText(r->ObmFile, u"first");
  ReplaceText(r->ObmFile, u"second");
  EXPECT_EQ(std::u16string(r->ObmFile), u"second");
  DeleteInstanceParams(r);
}
