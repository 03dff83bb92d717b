// The upload preparation over a stand-in reader of the upload configuration: what the record
// keeps and what it loses.
#include <gtest/gtest.h>

#include "plinthor/builder/package_builder.h"
#include "test_support.h"

namespace {

int g_reads = 0;
bool g_readerAnswers = true;

// Stands for the configuration reader: one area and the flash type, as the reader fills them.
bool StandInReader(const std::wstring&, InstanceParams* record) {
  ++g_reads;
  if (!g_readerAnswers) return false;
  auto* area = new UploadAreaInfo;
  area->Length = 0x1000;
  area->FirstPiece = 1;
  ParamListPushBack(record->UploadAreaList, area);
  record->FlashFamilyType = 1;
  return true;
}

struct Upload {
  TempProgramFolder root;
  ConsoleForced console;
  CPackageBuilder b{root.path()};
  InstanceParams* r = NewInstanceParams();
  CPackageBuilder::UploadCfgReader previous = CPackageBuilder::SetUploadCfgReader(StandInReader);
  Upload() {
    g_reads = 0;
    g_readerAnswers = true;
    b.CurrentRecord = r;
    // A download before: one set, erase all and reset the bad-block table.
    auto set = std::make_unique<FbfSetRecord>();
    set->Files.push_back({L"FBF_h.bin", L"DFBF"});
    b.FbfSets.push_back(std::move(set));
    b.CurrentFbfSets = &b.FbfSets;
    b.EraseAllFlash = 1;
    b.ResetBbt = true;
    EXPECT_TRUE(b.Initilizeparameter());
    b.Reset();
  }
  ~Upload() {
    CPackageBuilder::SetUploadCfgReader(previous);
    DeleteInstanceParams(r);
  }
};

}  // namespace

TEST(UploadPreparation, TheRecordBecomesAnUpload) {
  struct Case {
    const char* name;
    uint32_t callerBits;  // set by the caller before
    bool readerAnswers;
    bool result;
    uint32_t sets;  // the record's FBF sets afterwards
    uint32_t command;
  } cases[] = {
      {"after a download", 0, true, true, 0, kCommandEraseAll | kCommandResetBbt | kCommandUpload},
      {"the caller keeps the record", kCommandKeepRecord, true, true, 1,
       kCommandEraseAll | kCommandResetBbt | kCommandKeepRecord | kCommandUpload},
      {"an unreadable configuration", 0, false, false, 1, kCommandEraseAll | kCommandResetBbt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upload u;
    u.r->Command |= c.callerBits;
    g_readerAnswers = c.readerAnswers;
    EXPECT_EQ(u.b.PreforUpload(L"upload.cfg"), c.result);
    EXPECT_EQ(g_reads, 1);
    EXPECT_EQ(u.b.UploadMode, c.result);
    EXPECT_EQ(u.r->FbfSetList->Count, c.sets);
    EXPECT_EQ(u.r->Command, c.command);
    EXPECT_EQ(u.r->UploadAreaList->Count, c.result ? 1u : 0u);
    if (c.result) {
      EXPECT_EQ(u.r->FlashFamilyType, 1u);
    }
  }
}

TEST(UploadPreparation, WithoutARecordNothingIsRead) {
  Upload u;
  u.b.CurrentRecord = nullptr;
  EXPECT_FALSE(u.b.PreforUpload(L"upload.cfg"));
  EXPECT_EQ(g_reads, 0);
}
