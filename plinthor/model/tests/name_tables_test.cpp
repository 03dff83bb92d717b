/*
 * Pins the constant name tables by row count, by sample rows and by the rules their ids follow.
 * Position matters as much as content: a platform type is an index into its table, so an inserted
 * or removed row would shift the names after it. DDR vendors are instead found by id, with gaps
 * between the ids that must give null.
 */
#include "plinthor/model/name_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(NameTables, SizesAndSpotRows) {
  EXPECT_EQ(std::size(ExtendedTagTable), 11u);
  EXPECT_EQ(std::size(PlatformNameTable), 20u);
  EXPECT_EQ(std::size(ProcessorNameTable), 31u);
  EXPECT_EQ(std::size(DdrVendorTable), 34u);
  EXPECT_EQ(std::size(PackageTagTable), 23u);
  EXPECT_EQ(FbfImageConstants::Count, 8u);
  // Holds pointers to the texts; EXPECT_STREQ below compares their characters, since comparing the
  // pointers would only compare addresses. Letter case counts, as in 0X00000000.
  struct Row {
    const wchar_t* got;
    const wchar_t* expected;
  } rows[] = {
      {ExtendedTagTable[0].BlockName, L"Clock_Enable"}, {ExtendedTagTable[0].PackageId, L"0x434c4b45"},
      {ExtendedTagTable[5].PackageId, L"0x564f4c54"},   {ExtendedTagTable[10].BlockName, L"OpMode"},
      {PlatformNameTable[5], L"Trobyn3"},               {PlatformNameTable[18], L"Tamsin4"},
      {PlatformNameTable[19], L"Qwo2"},                 {PlatformNameTable[0], L"Zelk920_Old"},
      {ProcessorNameTable[25], L"Pellow"},              {ProcessorNameTable[13], L"Grellan_PV_Lusk2"},
      {ProcessorNameTable[30], L"Zelk1918"},            {FbfImageConstants::Zero, L"0X00000000"},
      {FbfImageConstants::DkbImage, L"0x444b4249"},     {PackageTagTable[5].EndTag, L"End CustTransferAPInfoSet"},
      {PackageTagTable[22].EndTag, L"END_Vendor_DDR_Initialization"},
      {PackageTagTable[17].EndTag, L"End TBR Xfer Set"},
  };
  for (const auto& r : rows) EXPECT_STREQ(r.got, r.expected);
}

TEST(NameTables, PackageIdsAreTheBlockCharacters) {
  // Listed in the row order of ExtendedTagTable, as the loop pairs both by index.
  const char* chars[] = {"CLKE", "DDRG", "DDRT", "DDRC", "FREQ", "VOLT", "CMCC", "TZID", "TZON", "OPDV", "MODE"};
  for (size_t i = 0; i < std::size(chars); ++i) {
    uint32_t v = 0;
    // The first character ends up in the highest byte: CLKE becomes 0x434C4B45. The table text is
    // parsed as a number, so the case of its hex digits does not matter.
    for (int k = 0; k < 4; ++k) v = (v << 8) | uint8_t(chars[i][k]);
    EXPECT_EQ(std::wcstoul(ExtendedTagTable[i].PackageId, nullptr, 16), v) << chars[i];
  }
}

TEST(NameTables, DdrVendorsByIdKeepBothForms) {
  struct Case {
    uint32_t id;
    const wchar_t* name;
  } cases[] = {{28, L"JSC"},      {9, L"ESMT"},   {253, L"ESMT2"}, {15, L"NUMONYX"}, {254, L"Numonyx"},
               {16, L"MICRON"}, {255, L"Micron"}, {18, L"FIDELIX"}, {248, L"Fidelix"}, {27, L"ReservedVendor9"},
               {29, L"ReservedVendor11"}};
  // Some vendors have two ids that differ in the spelling of the name, such as 16 for MICRON and
  // 255 for Micron. The lookup must return the row of the exact id.
  for (const auto& c : cases) {
    const DdrVendorEntry* e = FindDdrVendor(c.id);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_STREQ(e->VendorName, c.name);
  }
  // Covers zero, the gap after the low ids and holes among the high ones.
  for (uint32_t missing : {0u, 31u, 247u, 249u, 252u}) EXPECT_EQ(FindDdrVendor(missing), nullptr) << missing;
  std::set<uint32_t> ids;
  // Starting at zero also rules out a row with id 0.
  uint32_t last = 0;
  for (const auto& e : DdrVendorTable) {
    EXPECT_GT(e.VendorId, last);  // ascending, hence unique
    last = e.VendorId;
    ids.insert(e.VendorId);
  }
  EXPECT_EQ(ids.size(), 34u);
  EXPECT_STREQ(PlatformName(5), L"Trobyn3");
  // The unknown type gives null rather than a text, so callers must test the result before using
  // it.
  EXPECT_EQ(PlatformName(kUnknownPlatformType), nullptr);
}
