/*
 * Pins down how an image record starts out, how its tag text and hexadecimal identifier stay two
 * forms of one value, and what a copy carries over. Setters run on a fresh record and both getters
 * are read back, so a setter that refreshed only one form fails. The copy checks fill a source
 * with values other than the defaults, then compare copy construction, assignment and
 * self-assignment, which differ in how they treat the digest.
 */
#include "plinthor/model/image_description.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ImageDescription, Defaults) {
  CImageDescription d;
  EXPECT_EQ(d.GetIdName(), L"");
  EXPECT_EQ(d.GetNextIdName(), L"<None>");
  EXPECT_EQ(d.GetNextImageId(), L"0xFFFFFFFF");
  EXPECT_EQ(d.GetFlashEntryAddress(), L"0x00000000");
  EXPECT_EQ(d.GetBlfFlashEntryAddress(), L"0x0000000000");
  EXPECT_EQ(d.GetFlashEntryBlockAddress(), L"0x00000000");
  EXPECT_EQ(d.GetLoadAddress(), L"0x00000000");
  EXPECT_EQ(d.GetSizeToCrc(), L"0");
  EXPECT_EQ(d.GetImageSizeToHashValue(), 0u);
  EXPECT_FALSE(d.GetEnable());
  EXPECT_EQ(d.GetTimIncluded(), 0);
  EXPECT_FALSE(d.IsAppendedToTim());
  EXPECT_FALSE(d.IsChanged());
  for (uint8_t b : d.Hash) EXPECT_EQ(b, 0);
}

// A tag packs one byte per character, first character highest: T, I, M, H gives 54 49 4D 48. Text
// that is no number is kept as the identifier, while the tag becomes four NULs.
TEST(ImageDescription, IdSettersKeepBothFormsInStep) {
  const std::wstring fourNul(4, L'\0');
  struct Case {
    const char* what;
    void (*set)(CImageDescription&);
    std::wstring idName, imageId;
  } cases[] = {
      {"tag", [](CImageDescription& d) { d.SetIdName(L"TIMH"); }, L"TIMH", L"0x54494D48"},
      {"none tag", [](CImageDescription& d) { d.SetIdName(L"<None>"); }, L"<None>", L"0xFFFFFFFF"},
      {"empty tag", [](CImageDescription& d) { d.SetIdName(L""); }, L"", L"0xFFFFFFFF"},
      {"hex", [](CImageDescription& d) { d.SetImageId(L"0x4F424D49"); }, L"OBMI", L"0x4F424D49"},
      {"short hex", [](CImageDescription& d) { d.SetImageId(L"0x00004142"); }, std::wstring(L"\0\0AB", 4), L"0x00004142"},
      {"unreadable", [](CImageDescription& d) { d.SetImageId(L"zz"); }, fourNul, L"zz"},
      {"high bytes", [](CImageDescription& d) { d.SetImageId(L"0x80414243"); },
       std::wstring{wchar_t(0xFF80), L'A', L'B', L'C'}, L"0x80414243"},
      {"later call decides", [](CImageDescription& d) { d.SetIdName(L"TIMH"); d.SetImageId(L"0x4F424D49"); }, L"OBMI",
       L"0x4F424D49"},
  };
  for (const Case& c : cases) {
    // A new record for each row starts unchanged, so IsChanged can only come from the setter under
    // test.
    CImageDescription d;
    c.set(d);
    EXPECT_EQ(d.GetIdName(), c.idName) << c.what;
    EXPECT_EQ(d.GetImageId(), c.imageId) << c.what;
    EXPECT_TRUE(d.IsChanged()) << c.what;
  }

  CImageDescription d;
  d.SetNextIdName(L"0xFFFFFFFF");
  EXPECT_EQ(d.GetNextIdName(), L"<None>");
  EXPECT_EQ(d.GetNextImageId(), L"0xFFFFFFFF");
  d.SetNextIdName(L"OBMI");
  EXPECT_EQ(d.GetNextImageId(), L"0x4F424D49");
  // Setting the hex form does not bring back the <None> tag: each FF byte widens with its sign to
  // the character 0xFFFF.
  d.SetNextImageId(L"0xFFFFFFFF");
  EXPECT_EQ(d.GetNextImageId(), L"0xFFFFFFFF");
  EXPECT_EQ(d.GetNextIdName(), std::wstring(4, wchar_t(0xFFFF)));
}

TEST(ImageDescription, CopyKeepsTheDigestAssignmentClearsIt) {
  CImageDescription source;
  source.SetIdName(L"OBMI");
  source.SetImagePath(L"images\\obm.bin");
  source.SetEraseSizeText(L"0x00020000");
  source.SetEraseSize(0x20000);
  source.SetTimIncluded(1);
  source.SetEnable(true);
  source.SetAppendedToTim();
  std::memset(source.Hash, 0x5A, sizeof source.Hash);

  CImageDescription copy(source);
  EXPECT_EQ(std::memcmp(copy.Hash, source.Hash, sizeof copy.Hash), 0);
  CImageDescription assigned;
  assigned = source;
  for (uint8_t b : assigned.Hash) EXPECT_EQ(b, 0);
  for (CImageDescription* d : {&copy, &assigned}) {
    EXPECT_EQ(d->GetIdName(), L"OBMI");
    EXPECT_EQ(d->GetImageId(), L"0x4F424D49");
    EXPECT_EQ(d->GetImagePath(), L"images\\obm.bin");
    EXPECT_EQ(d->GetEraseSizeText(), L"0x00020000");
    EXPECT_EQ(d->GetEraseSize(), 0x20000u);
    EXPECT_EQ(d->GetTimIncluded(), 1);
    EXPECT_TRUE(d->GetEnable());
    EXPECT_TRUE(d->IsAppendedToTim());
  }

  // Assigning through an alias reaches the same object, whose digest has to survive although
  // ordinary assignment zeroes the target's.
  CImageDescription& self = source;
  source = self;
  EXPECT_EQ(source.Hash[63], 0x5A);
  EXPECT_EQ(source.GetImagePath(), L"images\\obm.bin");
}
