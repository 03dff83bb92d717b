/*
 * Follows a reserved package from its id and data words to the bytes of the reserved area. The id
 * decides the package name and the default names of the fields, so it is set before words are
 * added. Each word has a field name beside it, and the two lists must stay in step when an entry
 * is deleted or the package is copied. BuildReservedArea then puts a frame around the packages'
 * own bytes.
 */
#include "plinthor/model/reserved_package_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the texts, so the result stays valid after the package changes or is cleared.
std::vector<std::wstring> Texts(const WordList& list) {
  std::vector<std::wstring> out;
  for (const std::wstring* t : list) out.push_back(*t);
  return out;
}

// Both strings are handed over to the package. An empty name asks for the default one of that
// position.
void Add(CReservedPackageData& p, const std::wstring& value, const std::wstring& name = L"") {
  p.AddData(new std::wstring(value), new std::wstring(name));
}

}  // namespace

TEST(ReservedPackageData, PackageNamesFromTheId) {
  struct {
    std::wstring id, stored, name;
  } cases[] = {
      {L"0x42494e44", L"0x42494E44", L"AUTOBIND"},
      {L"1112100420", L"1112100420", L"AUTOBIND"},  // the numeric rows compare values
      {L"0x00555342", L"0x00555342", L"USBID"},
      {L"0x55534209", L"0x55534209", L"eUSB_ENDPOINT_DESCRIPTOR"},
      {L"0x43495441", L"0x43495441", L"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID"},
      {L"0x434c4b45", L"0x434C4B45", L"Clock_Enable"},
      {L"0x4d4f4445", L"0x4D4F4445", L"OpMode"},
      {L"1129073477", L"1129073477", L"0x0"},        // the text rows match only the hex form
      {L"0x545a5249", L"0x545A5249", L"TZRI"},
      {L"0x43494450", L"0x43494450", L"CIDP"},
      {L"ABC", L"ABC", L"0x0"},
  };
  // Hex ids are stored with upper-case digits, other text as given. 1112100420 equals 0x42494E44
  // and finds its row by value; an id without a match is named 0x0.
  for (auto& c : cases) {
    CReservedPackageData p;
    p.SetPackageId(c.id);
    EXPECT_EQ(p.GetPackageIdText(), c.stored) << c.id;
    EXPECT_EQ(p.GetPackageName(), c.name) << c.id;
    EXPECT_TRUE(p.IsChanged());
  }
}

TEST(ReservedPackageData, DefaultFieldNamesByPosition) {
  struct {
    std::wstring id;
    std::vector<std::pair<size_t, std::wstring>> names;
  } cases[] = {
      {L"0x4750494F", {{1, L"Number of GPIO Address & Value Pairs below"}, {2, L"Address"}, {3, L"Value"}, {4, L""}}},
      {L"0x42494E44", {{1, L"Autobind"}, {2, L""}}},
      {L"0x43495441", {{1, L"Number_cfg_ID_Value_Pairs_below"}, {3, L"CFGB_Cfg_Value"}, {4, L""}, {64, L"CFGE"},
                       {65, L"CFGE_Cfg_Value"}, {66, L""}}},
      {L"0x6D42944E", {{3, L"sign[0]"}, {6, L"sign[3]"}, {12, L"BDKFP_3_RFU_0"}, {20, L"Protection Key[7]"},
                       {21, L"Protection Type"}}},
      {L"0x6D424454", {{6, L"Number of Spare Units"}, {7, L"BDTLFP_0_RFU_0"}, {11, L"Protection Key[0]"},
                       {19, L"Protection Type"}}},
      {L"0x6D444F43", {{5, L"Number of Cacaded Devices"}, {12, L"embedded CIS"}, {13, L""}}},
      {L"0x56524551", {{1, L"bm Request Type"}, {6, L"wData"}, {7, L""}}},
      {L"0x55534205", {{1, L""}}},
      {L"0x494D4150", {{6, L"PARTITION_NUM"}}},
      {L"0x00555342", {{2, L"Enabled"}}},
  };
  for (auto& c : cases) {
    CReservedPackageData p;
    p.SetPackageId(c.id);
    // Positions count from 1 and rise within a row, so the last pair tells how many words to add.
    // Positions not listed are not checked.
    size_t last = c.names.back().first;
    for (size_t i = 1; i <= last; ++i) Add(p, L"0x1");
    std::vector<std::wstring> names = Texts(p.GetFieldNameList());
    // An empty expected name means that the package has no default for that position, for example
    // after the last field it knows.
    for (auto& [position, name] : c.names) EXPECT_EQ(names[position - 1], name) << c.id << " word " << position;
  }
  CReservedPackageData given;
  given.SetPackageId(L"0x4750494F");
  // A name given by the caller wins over the default, here Number of GPIO Address & Value Pairs
  // below.
  Add(given, L"1", L"mine");
  EXPECT_EQ(Texts(given.GetFieldNameList()), std::vector<std::wstring>{L"mine"});
}

TEST(ReservedPackageData, SizesCommentsDeletionAndCopies) {
  CReservedPackageData p;
  p.SetPackageId(L"0x4750494F");
  // A package without data still counts 8 bytes, its id and its size. Three words make it 8 + 3 *
  // 4 = 20.
  EXPECT_EQ(p.GetSize(), 8u);
  Add(p, L"2");
  Add(p, L"0xD4000000");
  Add(p, L"0x1");
  std::wstring text;
  EXPECT_EQ(p.GetDataText(text), 20u);
  EXPECT_EQ(text, L"2 0xD4000000 0x1 ");
  // Comments are kept by field name. An empty one counts as no comment, so looking it up fails
  // just like an unknown name.
  p.SetComment(L"Address", L"");
  p.SetComment(L"Value", L"pin 7");
  std::wstring comment;
  EXPECT_FALSE(p.GetComment(L"Address", comment));
  EXPECT_FALSE(p.GetComment(L"missing", comment));
  EXPECT_TRUE(p.GetComment(L"Value", comment));
  EXPECT_EQ(comment, L"pin 7");
  p.AddNameValuePair(new std::wstring(L"Number"), new std::wstring(L"2"));

  CReservedPackageData copy(p);
  CReservedPackageData assigned;
  assigned = p;
  // DeleteData finds the entry by its pointer, not by its text, so the pointer must come from the
  // copy's own list.
  std::wstring* second = *std::next(copy.GetDataList().begin());
  copy.DeleteData(second);
  *assigned.GetDataList().front() = L"9";
  // Clear empties the data but keeps the package id and the comments, as the checks on `assigned`
  // below show.
  assigned.Clear();
  EXPECT_EQ(Texts(copy.GetDataList()), (std::vector<std::wstring>{L"2", L"0x1"}));
  // The field name Address went together with the deleted word.
  EXPECT_EQ(Texts(copy.GetFieldNameList()),
            (std::vector<std::wstring>{L"Number of GPIO Address & Value Pairs below", L"Value"}));
  // The original still has all three words, so neither the copy nor the assigned package shares
  // strings with it.
  EXPECT_EQ(Texts(p.GetDataList()), (std::vector<std::wstring>{L"2", L"0xD4000000", L"0x1"}));
  EXPECT_EQ(p.GetNameValuePairs().size(), 1u);
  EXPECT_TRUE(assigned.GetComment(L"Value", comment));
  EXPECT_EQ(assigned.GetPackageName(), L"GPIOID");
  std::wstring stranger = L"x";
  // A pointer that is not in the list changes nothing.
  copy.DeleteData(&stranger);
  EXPECT_EQ(copy.GetDataList().size(), 2u);
}

TEST(ReservedPackageData, ReservedAreaBytes) {
  CReservedPackageData bind;
  bind.SetPackageId(L"0x42494E44");
  Add(bind, L"1");
  // One word gives 8 + 4 = 12 bytes of package between an 8-byte head and an 8-byte closing
  // record, 28 in all. The count in the head is 2 because it includes the closing record.
  std::vector<uint8_t> area = BuildReservedArea({&bind});
  const std::vector<uint8_t> expected = {0x48, 0x54, 0x50, 0x4F, 0x02, 0x00, 0x00, 0x00, 0x44, 0x4E,
                                         0x49, 0x42, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                         0x6D, 0x72, 0x65, 0x54, 0x08, 0x00, 0x00, 0x00};
  EXPECT_EQ(area, expected);

  CReservedPackageData clke, empty;
  clke.SetPackageId(L"0x434C4B45");
  for (const wchar_t* w : {L"1", L"5", L"0", L"7"}) Add(clke, w);
  std::vector<uint8_t> clkeBytes;
  clke.AppendBinary(clkeBytes);
  // Words are little-endian and the size includes the 8 header bytes: 8 + 4 * 4 = 24 = 0x18.
  EXPECT_EQ(clkeBytes, (std::vector<uint8_t>{0x45, 0x4B, 0x4C, 0x43, 0x18, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0,
                                             0, 0, 7, 0, 0, 0}));
  empty.SetPackageId(L"0x4E4F4643");
  std::vector<uint8_t> two;
  CReservedPackageData pair;
  pair.SetPackageId(L"0x55415254");
  Add(pair, L"1");
  Add(pair, L"1");
  // 8 + 2 * 4 = 16 bytes of package plus 16 of frame.
  EXPECT_EQ(BuildReservedArea({&pair}).size(), 32u);
  // A package without data still adds its 8 bytes, 32 + 8 = 40, and is counted: two packages and
  // the closing record make 3.
  std::vector<uint8_t> both = BuildReservedArea({&pair, &empty});
  EXPECT_EQ(both.size(), 40u);
  EXPECT_EQ(both[4], 3);
  // With no packages the frame is left out as well.
  EXPECT_TRUE(BuildReservedArea({}).empty());
}
