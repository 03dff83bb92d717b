// Every reserved-data package kind: defaults, tags, id, emitted words and sizes; the known
// answers of the list packages; text round trips; the factories.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <sstream>
#include <string>
#include <vector>

#include "plinthor/model/erd_base.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/model/erd_records.h"
#include "plinthor/model/instructions.h"
#include "platform/utf.h"
#include "platform/winformat.h"

namespace {

using Words = std::vector<std::pair<std::wstring, std::wstring>>;  // (value, name)

// Walks the value list and the name list side by side with one iterator, so a package must hold at
// least as many names as values, or the iterator runs past the end. The strings are copied, so the
// result stays usable after the package is gone.
Words Emitted(const CReservedPackageData& p) {
  Words words;
  auto name = p.GetFieldNameList().begin();
  for (const std::wstring* value : p.GetDataList()) words.emplace_back(*value, **name++);
  return words;
}

// Copies the strings behind the pointers, so that comparisons look at text and not at addresses.
std::vector<std::wstring> Texts(const std::vector<std::wstring*>& list) {
  std::vector<std::wstring> out;
  for (const std::wstring* t : list) out.push_back(*t);
  return out;
}

// Hands ownership of the factory's raw pointer to the caller. An unassigned code gives null, so a
// test that isn't sure of its code must check before using the result.
std::unique_ptr<CErdBase> Make(int code) { return std::unique_ptr<CErdBase>(CErdBase::CreateByTypeCode(code)); }

// The text has a 0x prefix and eight digits: Hex(0x10) is 0x00000010. Expected words have to be
// spelled with the same padding, because they are compared as text.
std::wstring Hex(uint32_t v) { return CTimLib::FormatHex32(v); }

// A failed write is reported with EXPECT and the text so far is still returned, since a function
// with a result can't use ASSERT. The full flag matters to image maps, whose Enable values are
// written as stored only when it is true.
std::wstring BlockOf(CErdBase& package, bool full = false) {
  std::wostringstream out;
  EXPECT_TRUE(package.WriteBlock(out, full));
  return out.str();
}

// Reads a block the way the section reader hands it over: the opening line already read.
bool ReadBack(CErdBase& package, const std::wstring& text) {
  // The opening line is consumed here and passed on as an argument, so ParseBlock starts at the
  // second line of the text.
  std::wistringstream in(text);
  std::wstring first;
  CTimLib::ReadNextLine(in, first);
  return package.ParseBlock(in, first);
}

// One expected kind. The names are those of a new object, while the words are what it emits after
// its fields were filled, so the two can differ in number and spelling: RESUME_DDR_ADDRESS is
// emitted as RESUME_DDR_ADDR.
struct KindRow {
  int code;
  std::vector<std::wstring> names;
  std::wstring begin, end;
  std::wstring id;   // empty: the package sets no id
  Words words;       // emitted after field i was given the value Hex(i + 1)
  // Four bytes for each counted word, plus 8 where topLevel is set: AutoBind has one word, so 4 +
  // 8 = 12, while a lone Gpio has two words and no header, so 8.
  uint32_t size;
  bool topLevel;     // its size counts the 8-byte package header
};

// Holds one row for each code from 'd' to '~' without a gap. The tests that loop over these rows
// cover a new kind as soon as it has a row here, and Filled has to know it too if it carries more
// than plain fields.
std::vector<KindRow> Kinds() {
  // These are the values that fields 0 to 4 receive before the words are compared. A sixth field
  // gets 0x00000006, which appears in no row: neither DATA of the vendor request nor Enable of the
  // map entry is emitted.
  const std::wstring h1 = Hex(1), h2 = Hex(2), h3 = Hex(3), h4 = Hex(4), h5 = Hex(5);
  // Two rows need tracing. The vendor request packs fields 1 to 5: type 1 and request 2 fill the
  // low bytes and value 3 the high half of 0x00030201, then index 4 and length 5 make 0x00050004.
  // The consumer id turns the first four characters of its text, "0x00", into their character
  // codes, 0x30783030, and uses the whole text as the word's name.
  return {
      {'d', {L"AUTOBIND"}, L"AutoBind", L"End_AutoBind", L"0x42494E44", {{h1, L"AUTOBIND"}}, 12, true},
      {'e', {L"ESCAPE_SEQ_TIMEOUT_MS"}, L"Escape_Sequence", L"End_Escape_Sequence", L"0x45534353",
       {{h1, L"ESCAPE_SEQ_TIMEOUT_MS"}}, 12, true},
      {'f', {L"NUM_GPIOS"}, L"GpioSet", L"End GpioSet", L"0x4750494F", {{h1, L"NUM_GPIOS"}}, 12, true},
      {'g', {L"ADDRESS", L"VALUE"}, L"Gpio", L"End_Gpio", L"", {{h1, L"ADDRESS"}, {h2, L"VALUE"}}, 8, false},
      {'h', {L"IMAGE_ADDRESS"}, L"Resume", L"End_Resume", L"0x5265736D", {{h1, L"IMAGE_ADDRESS"}}, 12, true},
      {'i', {L"RESUME_DDR_ADDRESS", L"RESUME_DDR_PARAM", L"RESUME_DDR_FLAG"}, L"Resume_DDR", L"End_Resume_DDR",
       L"0x52736D32", {{h1, L"RESUME_DDR_ADDR"}, {h2, L"RESUME_DDR_PARAM"}, {h3, L"RESUME_DDR_FLAG"}}, 20, true},
      {'j', {L"XFER_LOC", L"NUM_DATA_PAIRS"}, L"TBR_Xfer_Set", L"End TBR Xfer Set", L"0x54425258",
       {{h1, L"XFER_LOC"}, {h2, L"NUM_DATA_PAIRS"}}, 16, true},
      {'k', {L"DATA_ID", L"LOCATION"}, L"Xfer", L"End_Xfer", L"", {{h1, L"DATA_ID"}, {h2, L"LOCATION"}}, 8, false},
      {'l', {L"PORT", L"ENABLED"}, L"Uart", L"End_Uart", L"0x55415254", {{h1, L"PORT"}, {h2, L"ENABLED"}}, 16, true},
      {'m', {L"PORT", L"ENABLED"}, L"Usb", L"End_Usb", L"0x00555342", {{h1, L"PORT"}, {h2, L"ENABLED"}}, 16, true},
      {'n', {L"REQUEST_TYPE", L"REQUEST", L"VALUE", L"INDEX", L"LENGTH", L"DATA"}, L"Usb_Vendor_Request",
       L"End_Usb_Vendor_Request", L"0x56524551",
       {{L"0x00030201", L"wVALUE, bREQUEST, bREQUEST_TYPE"}, {L"0x00050004", L"wLENGTH, wINDEX"}}, 16, true},
      {'o', {L"CID", L"PID"}, L"Consumer_ID", L"End_Consumer_ID", L"",
       {{L"0x30783030", h1}, {Hex(0), L"num PIDs"}}, 8, false},
      {'p', {L"GPP_PID"}, L"GPP", L"End_GPP", L"0x00000000", {{Hex(0), L"NumOps"}, {Hex(0), L"NumInst"}}, 16, true},
      {'q', {L"DDR_PID"}, L"DDR_Initialization", L"End_DDR_Initialization", L"0x00000000",
       {{Hex(0), L"NumOps"}, {Hex(0), L"NumInst"}}, 16, true},
      // Asking the begin tag gives the empty DDR id its "0x", whose characters make the id.
      {'r', {L"DDR_PID"}, L"_DDR_Initialization", L"END_Vendor_DDR_Initialization", L"0x00003078",
       {{Hex(0), L"NumOps"}, {Hex(0), L"NumInst"}}, 16, true},
      {'s', {}, L"Instructions", L"End_Instructions", L"", {}, 0, false},
      {'t', {}, L"DDROperations", L"End_DDROperations", L"", {}, 0, false},
      {'u', {}, L"GPPOperations", L"End_GPPOperations", L"", {}, 0, false},
      {'v', {L"CORE ID", L"ADDRESS_MAPPING"}, L"Core_Reset", L"End_Core_Reset", L"0x434F5245",
       {{h1, L"Core ID"}, {h2, L"Address Mapping"}}, 16, true},
      {'w', {L"TZ_PID"}, L"TZ_Initialization", L"End_TZ_Initialization", L"0x00000000",
       {{Hex(0), L"NumOps"}, {Hex(0), L"NumInst"}}, 16, true},
      {'x', {}, L"TZ_Operations", L"End_TZ_Operations", L"", {}, 0, false},
      {'y', {L"BBMT_TYPE"}, L"BBMT", L"End_BBMT", L"0x42424D54", {{h1, L"BBMT Type"}}, 12, true},
      {'z', {L"NUM_MAPS"}, L"Image_Maps", L"End_Image_Maps", L"0x494D4150", {{h1, L"NUM_MAPS"}}, 12, true},
      {'{', {L"Image_ID", L"Image_Type", L"Flash_Address_Lo", L"Flash_Address_Hi", L"Partition", L"Enable"},
       L"Image_Map_Info", L"End_Image_Map_Info", L"",
       {{h1, L"Image_ID"}, {h2, L"Type_ID"}, {h3, L"Flash_Address_Lo"}, {h4, L"Flash_Address_Hi"}, {h5, L"Partition"}},
       24, false},
      {'|', {L"ESCAPE_SEQV2_GPIONUMBER", L"ESCAPE_SEQV2_GPIO_TRIGGERVAL", L"ESCAPE_SEQV2_MFPR_NUM",
             L"ESCAPE_SEQV2_MFPR_ADDR", L"ESCAPE_SEQV2_MFPR_VALUE"},
       L"Escape_SequenceV2", L"End_Escape_SequenceV2", L"0x45537632",
       {{h1, L"ESCAPE_SEQV2_GPIONUMBER"}, {h2, L"ESCAPE_SEQV2_GPIO_TRIGGERVAL"}, {h3, L"ESCAPE_SEQV2_MFPR_NUM"},
        {h4, L"ESCAPE_SEQV2_MFPR_ADDR"}, {h5, L"ESCAPE_SEQV2_MFPR_VALUE"}},
       28, true},
      {'}', {L"NUM_TRANSFERTAPINFOCFGS"}, L"CustTransferAPInfoSet", L"End CustTransferAPInfoSet", L"0x43495441",
       {{h1, L"NUM_TRANSFERTAPINFOCFGS"}}, 12, true},
      {'~', {L"ADDRESS", L"VALUE"}, L"TRANSFER_AP_INFO", L"End_TRANSFER_AP_INFO", L"",
       {{h1, L"ADDRESS"}, {h2, L"VALUE"}}, 8, false},
  };
}

// A package of the kind with values and list entries, for the round trips.
std::unique_ptr<CErdBase> Filled(int code) {
  // An unassigned code would give null and fail on the next line, so callers must pass a code that
  // the factory handles.
  std::unique_ptr<CErdBase> p = Make(code);
  // Gives the fields distinct values, 0x10 for the first, 0x20 for the second and up to 0x60 for a
  // sixth, so that swapped fields show up in the text. The branches below replace some of them.
  for (uint32_t i = 0; i < p->GetFieldCount(); ++i) *p->GetFieldValues()[i] = Hex(0x10 * (i + 1));
  // Shared by the instruction list itself and by the DDR and TZ initializations, which contain
  // one. It fills the list through the parser, with operand counts from one to three and a
  // trailing comment, so that the round trips start from parsed instructions.
  auto instructionsOf = [](CInstructions& list) {
    std::wistringstream in(
        L"WRITE = <0x100, 0x1>    ;enable\nDELAY = <5> wait\nPP_TABLEHEADER = <0x100, 0x104, 0x108>\n"
        L"PP_WRITE = <1, 2, 3>\nEnd_Instructions\n");
    EXPECT_TRUE(list.ParseBlock(in, L"Instructions"));
  };
  // The first matching cast wins, so a class derived from one tested earlier would end in the
  // earlier branch. Kinds that match no branch, such as Uart or AutoBind, keep just the values set
  // above.
  if (auto* set = dynamic_cast<CGpioSet*>(p.get())) {
    // Gives the addresses 0xD4019000 and 0xD4019004 with the values 0 and 1. NUM_GPIOS keeps its
    // 0x00000010, because adding entries to the list doesn't update the count field; KnownAnswers
    // sets it to 2 itself.
    for (int i = 0; i < 2; ++i) {
      auto* gpio = new CGpio;
      gpio->SetAddressValue(Hex(0xD4019000 + 4 * i), Hex(i));
      set->GetGpioList().push_back(gpio);
    }
  } else if (auto* xfers = dynamic_cast<CTBRXferSet*>(p.get())) {
    auto* xfer = new CXfer;
    xfer->SetValue(0, L"0x55");
    xfer->SetValue(1, L"0x66");
    xfers->GetXferList().push_back(xfer);
  } else if (auto* infos = dynamic_cast<CCustTransferAPInfoSet*>(p.get())) {
    auto* info = new CCustTransferAPInfo;
    // The address is a word of four letters here and not a number, so the round trip covers that
    // form as well.
    info->SetAddressValue(L"CFGB", L"0x77");
    infos->GetInfoList().push_back(info);
  } else if (auto* req = dynamic_cast<CUsbVendorReq*>(p.get())) {
    // These entries are separate from the DATA field, which keeps 0x00000060. Each adds one word
    // after the two packed ones, so the package grows from 16 to 24 bytes.
    req->GetDataList().push_back(new std::wstring(L"0xAA"));
    req->GetDataList().push_back(new std::wstring(L"0xBB"));
  } else if (auto* consumer = dynamic_cast<CConsumerID*>(p.get())) {
    // Four characters fill exactly one word. With two PIDs this consumer counts four words of its
    // own: the CID, the number of PIDs and the PIDs, 16 bytes.
    consumer->SetCID(L"ABCD");
    consumer->GetPidList().push_back(new std::wstring(L"P001"));
    consumer->GetPidList().push_back(new std::wstring(L"P002"));
  } else if (auto* maps = dynamic_cast<CImageMaps*>(p.get())) {
    // Replaces the 0x00000010 set above with the number of entries added below.
    maps->GetFieldValues()[0]->assign(L"2");
    for (int i = 0; i < 2; ++i) {
      auto* entry = new CImageMapInfo;
      entry->SetValue(CImageMapInfo::kImageId, Hex(0x4F424D49 + i));
      // One type of each text form: 0x15 is written as a name and 0x5, which has none, as a
      // number.
      entry->SetValue(CImageMapInfo::kImageType, i ? L"0x5" : L"0x15");
      entry->SetValue(CImageMapInfo::kFlashAddressLo, Hex(0x80000 * (i + 1)));
      maps->GetMapList().push_back(entry);
    }
  } else if (auto* info = dynamic_cast<CImageMapInfo*>(p.get())) {
    // Replaces the generic 0x00000020 with a code that the image map text writes as RECOVERYIMAGE.
    info->SetValue(CImageMapInfo::kImageType, L"0x1");
  } else if (auto* list = dynamic_cast<CInstructions*>(p.get())) {
    instructionsOf(*list);
  } else if (auto* ops = dynamic_cast<CDDROperations*>(p.get())) {
    // The contained text goes through the class's own parser, and its End line is part of the
    // input. The opening line is passed separately, as the section reader would do it.
    std::wistringstream in(L"DDR_INIT_ENABLE = 1\nDDR_MEMTEST_SIZE = 0x1000\nEnd_DDROperations\n");
    EXPECT_TRUE(ops->ParseBlock(in, L"DDROperations"));
  } else if (auto* gops = dynamic_cast<CGPPOperations*>(p.get())) {
    std::wistringstream in(L"GPP_IGNORE_INST_TO = 5\nEnd_GPPOperations\n");
    EXPECT_TRUE(gops->ParseBlock(in, L"GPPOperations"));
  } else if (auto* tops = dynamic_cast<CTzOperations*>(p.get())) {
    std::wistringstream in(L"TZ_CONFIG_ENABLE = 1\nEnd_TZ_Operations\n");
    EXPECT_TRUE(tops->ParseBlock(in, L"TZ_Operations"));
  } else if (auto* ddr = dynamic_cast<CDDRInitialization*>(p.get())) {
    // The PID has to go through its setter. Writing the field array alone leaves the package id at
    // 0x00000000, as the rows of Kinds show.
    ddr->SetDdrPid(L"DDRA");
    std::wistringstream in(L"DDR_INIT_ENABLE = 1\nEnd_DDROperations\n");
    EXPECT_TRUE(ddr->GetOperations().ParseBlock(in, L"DDROperations"));
    instructionsOf(ddr->GetInstructions());
  } else if (auto* vendor = dynamic_cast<CVendorDDRInitialization*>(p.get())) {
    // Sets an id before anything asks for the begin tag, so the "0x" given to an empty id plays no
    // part here. The instruction list of this kind stays empty.
    vendor->SetDdrId(L"0x0102");
    std::wistringstream in(L"DDR_INIT_LOOP_COUNT = 3\nEnd_DDROperations\n");
    EXPECT_TRUE(vendor->GetOperations().ParseBlock(in, L"DDROperations"));
  } else if (auto* gpp = dynamic_cast<CGPPInitialization*>(p.get())) {
    gpp->SetPidText(L"GPP1");
    std::wistringstream in(L"GPP_IGNORE_INST_TO = 5\nEnd_GPPOperations\n");
    EXPECT_TRUE(gpp->GetOperations().ParseBlock(in, L"GPPOperations"));
  } else if (auto* tz = dynamic_cast<CTzInitialization*>(p.get())) {
    // As with the DDR kind, the setter supplies the id, and both contained lists are filled, so
    // the two counts and the two bodies of the package are exercised together.
    tz->SetPidText(L"TZID");
    std::wistringstream in(L"TZ_CONFIG_ENABLE = 1\nEnd_TZ_Operations\n");
    EXPECT_TRUE(tz->GetOperations().ParseBlock(in, L"TZ_Operations"));
    instructionsOf(tz->GetInstructions());
  }
  return p;
}

}  // namespace

// Checks a new object first, then fills it and checks what it emits. The steps share one object,
// so their order is part of the test.
TEST(ErdPackages, EveryTypeCodeDefaultsTagsIdWordsAndSize) {
  for (const KindRow& row : Kinds()) {
    SCOPED_TRACE(std::string(1, char(row.code)));
    std::unique_ptr<CErdBase> p = Make(row.code);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetTypeCode(), row.code);
    EXPECT_EQ(Texts(p->GetFieldNames()), row.names);
    // The map entry is left out because it doesn't start with zeros: a new one writes both flash
    // addresses as 0xFFFFFFFF and Enable as 1.
    if (row.code != '{') {
      EXPECT_EQ(Texts(p->GetFieldValues()), std::vector<std::wstring>(row.names.size(), L"0"));
    }
    for (const std::wstring* c : p->GetFieldComments()) EXPECT_EQ(*c, L"");
    // This must stay ahead of ToReservedPackage. For 'r' the call changes the object by giving its
    // empty id the text "0x", and the expected id 0x00003078 is made of those two characters.
    EXPECT_EQ(p->GetBeginTag(), row.begin);
    EXPECT_EQ(p->GetEndTag(), row.end);

    for (uint32_t i = 0; i < p->GetFieldCount(); ++i) *p->GetFieldValues()[i] = Hex(i + 1);
    CReservedPackageData target;
    uint32_t reported = p->ToReservedPackage(target);
    EXPECT_EQ(target.GetPackageIdText(), row.id);
    EXPECT_EQ(Emitted(target), row.words);
    EXPECT_EQ(p->PackageSize(), row.size);
    // Several consumer ids share one package, so the call returns the size of the whole target and
    // not its own share. Here that is 8 + 8 = 16, while the row says 8.
    if (row.code == 'o') {
      EXPECT_EQ(reported, target.GetSize());  // the shared package so far
    } else {
      EXPECT_EQ(reported, row.size);
    }
    // The size is what the package emits (the image map entry alone counts a sixth word).
    uint32_t emitted = target.GetSize() - (row.topLevel ? 0 : 8);
    // Even a kind without its own header is emitted into a target that has one, hence the 8 taken
    // off above. The map entry emits five words, 20 bytes, but reports 24, so it can't be held to
    // this rule.
    if (row.code != '{') {
      EXPECT_EQ(row.size, emitted);
    }
  }
}

// Repeats the size rule with nested lists present, where a size that ignored list entries or
// counted them twice would differ from the emitted package.
TEST(ErdPackages, FilledPackagesEmitWhatTheySize) {
  for (const KindRow& row : Kinds()) {
    SCOPED_TRACE(std::string(1, char(row.code)));
    std::unique_ptr<CErdBase> p = Filled(row.code);
    CReservedPackageData target;
    p->ToReservedPackage(target);
    if (row.code != '{') {
      // The complete image map is checked here too. Its entries take 20 bytes each inside the map,
      // although a lone entry reports 24.
      EXPECT_EQ(p->PackageSize(), target.GetSize() - (row.topLevel ? 0 : 8));
    }
  }
}

TEST(ErdPackages, KnownAnswers) {
  CUsbVendorReq req;
  // Values wider than their fields are cut to the low bits: 0x12345 becomes 0x2345, 0x106 becomes
  // 0x06 and 0x1C0 becomes 0xC0, which together give 0x234506C0. The fields are set out of order
  // to show that the index and not the call order decides the place.
  req.SetValue(2, L"0x12345");
  req.SetValue(1, L"0x106");
  req.SetValue(0, L"0x1C0");
  req.SetValue(4, L"0x12");
  req.SetValue(3, L"0x1ABCD");
  // Data entries keep their text as it was given, so "1" and "0x2" are emitted unpadded. The total
  // is 8 + 5 * 4 = 28 bytes.
  for (const wchar_t* w : {L"1", L"0x2", L"3"}) req.GetDataList().push_back(new std::wstring(w));
  CReservedPackageData vreq;
  EXPECT_EQ(req.ToReservedPackage(vreq), 28u);
  EXPECT_EQ(Emitted(vreq), (Words{{L"0x234506C0", L"wVALUE, bREQUEST, bREQUEST_TYPE"},
                                  {L"0x0012ABCD", L"wLENGTH, wINDEX"},
                                  {L"1", L"data"},
                                  {L"0x2", L"data"},
                                  {L"3", L"data"}}));
  std::vector<std::wstring> names = Texts(req.GetDataNames());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"DATA[0]", L"DATA[1]", L"DATA[2]"}));
  // Both calls must return the same list object, so asking again doesn't hand out a second list.
  EXPECT_EQ(&req.GetDataNames(), &req.GetDataNames());

  std::unique_ptr<CErdBase> consumer = Filled('o');
  CReservedPackageData cidp;
  // The caller prepares the shared package: the id and the number of consumers come from here,
  // since a consumer adds just its own words. The returned 28 is 8 for the header plus five words,
  // and 16 of it belongs to the consumer.
  cidp.SetPackageId(L"0x43494450");
  cidp.AddData(new std::wstring(L"0x00000001"), new std::wstring(L"num CIDs"));
  EXPECT_EQ(consumer->ToReservedPackage(cidp), 28u);
  EXPECT_EQ(Emitted(cidp), (Words{{L"0x00000001", L"num CIDs"},
                                  {L"0x41424344", L"ABCD"},
                                  {L"0x00000002", L"num PIDs"},
                                  {L"0x50303031", L"P001"},
                                  {L"0x50303032", L"P002"}}));
  EXPECT_EQ(consumer->PackageSize(), 16u);

  std::unique_ptr<CErdBase> gpio = Filled('f');
  *gpio->GetFieldValues()[0] = L"2";
  CReservedPackageData gpioPackage;
  // 8 for the header, 4 for the count and 8 for each of the two GPIOs make 28.
  EXPECT_EQ(gpio->ToReservedPackage(gpioPackage), 28u);
  EXPECT_EQ(Emitted(gpioPackage), (Words{{L"2", L"NUM_GPIOS"},
                                         {L"0xD4019000", L"ADDRESS"},
                                         {L"0x00000000", L"VALUE"},
                                         {L"0xD4019004", L"ADDRESS"},
                                         {L"0x00000001", L"VALUE"}}));
  std::unique_ptr<CErdBase> xfers = Filled('j');
  // 8 for the header, 8 for the two fields and 8 for the one transfer.
  EXPECT_EQ(xfers->PackageSize(), 24u);

  std::unique_ptr<CErdBase> maps = Filled('z');
  CReservedPackageData imap;
  // 8 for the header, 4 for the count and 20 for each of the two entries make 52. Word 2 is the
  // type of the first entry, after the count and its image id.
  EXPECT_EQ(maps->ToReservedPackage(imap), 52u);
  EXPECT_EQ(imap.GetSize(), 52u);
  EXPECT_EQ(Emitted(imap)[2], (std::pair<std::wstring, std::wstring>{L"0x15", L"Type_ID"}));
}

TEST(ErdPackages, FromReservedPackage) {
  // All words get the same name, so the readers must go by position. The package is a temporary
  // that ends with the statement using it, so the objects built from it can't rely on pointers
  // into it.
  auto package = [](std::vector<std::wstring> words) {
    auto* p = new CReservedPackageData;
    for (auto& w : words) p->AddData(new std::wstring(w), new std::wstring(L"x"));
    return std::unique_ptr<CReservedPackageData>(p);
  };
  std::unique_ptr<CAutoBind> bind(CAutoBind::FromReservedPackage(*package({L"1"})));
  EXPECT_EQ(bind->Value(0), L"1");
  // A wrong number of words doesn't give null but an object with its default values, hence "0" and
  // not "1". The Uart with three words behaves the same.
  std::unique_ptr<CAutoBind> bind2(CAutoBind::FromReservedPackage(*package({L"1", L"2"})));
  EXPECT_EQ(bind2->Value(0), L"0");
  std::unique_ptr<CUart> uart(CUart::FromReservedPackage(*package({L"3", L"1"})));
  EXPECT_EQ(uart->Value(0), L"3");
  EXPECT_EQ(uart->Value(1), L"1");
  std::unique_ptr<CUart> uart3(CUart::FromReservedPackage(*package({L"3", L"1", L"2"})));
  EXPECT_EQ(uart3->Value(0), L"0");
  std::unique_ptr<CUsb> usb(CUsb::FromReservedPackage(*package({L"2", L"0"})));
  EXPECT_EQ(usb->Value(0), L"2");
  // A set is one count followed by pairs, so the number of words must be odd: 1 + 2 * 2 = 5. With
  // four words, as below, nothing is taken over, not even the count.
  std::unique_ptr<CGpioSet> set(CGpioSet::FromReservedPackage(*package({L"2", L"a1", L"v1", L"a2", L"v2"})));
  EXPECT_EQ(set->Value(0), L"2");
  ASSERT_EQ(set->GetGpioList().size(), 2u);
  EXPECT_EQ(set->GetGpioList().back()->Value(0), L"a2");
  EXPECT_EQ(set->GetGpioList().back()->Value(1), L"v2");
  std::unique_ptr<CGpioSet> even(CGpioSet::FromReservedPackage(*package({L"2", L"a1", L"v1", L"a2"})));
  EXPECT_EQ(even->Value(0), L"0");
  EXPECT_TRUE(even->GetGpioList().empty());
  std::unique_ptr<CCustTransferAPInfoSet> info(CCustTransferAPInfoSet::FromReservedPackage(*package({L"1", L"CFGB", L"7"})));
  EXPECT_EQ(info->GetInfoList().size(), 1u);
  CReservedPackageData cita;
  info->ToReservedPackage(cita);
  // The source package had no id, so this one comes from the class itself when it emits.
  EXPECT_EQ(cita.GetPackageIdText(), L"0x43495441");
}

// Writing a package and reading the text back gives the same package, for every kind.
TEST(ErdPackages, TextRoundTripForEveryKind) {
  for (const KindRow& row : Kinds()) {
    SCOPED_TRACE(std::string(1, char(row.code)));
    std::unique_ptr<CErdBase> source = Filled(row.code);
    // Written in full, since the shorter form would replace stored Enable values and the text
    // would no longer mirror the source.
    std::wstring text = BlockOf(*source, true);
    std::unique_ptr<CErdBase> back = Make(row.code);
    // The extra line is a marker. A parser that stops early or reads too far leaves something else
    // as the next line.
    std::wistringstream in(text + L"NEXT_LINE\n");
    std::wstring first;
    CTimLib::ReadNextLine(in, first);
    ASSERT_TRUE(back->ParseBlock(in, first)) << platform::WideToUtf8(text);
    std::wstring next;
    CTimLib::ReadNextLine(in, next);
    EXPECT_EQ(next, L"NEXT_LINE") << "the block reads exactly to its end line";
    EXPECT_EQ(BlockOf(*back, true), text);
    CReservedPackageData a, b;
    source->ToReservedPackage(a);
    back->ToReservedPackage(b);
    std::vector<uint8_t> binaryA, binaryB;
    a.AppendBinary(binaryA);
    b.AppendBinary(binaryB);
    // The text comparison alone would miss a value that is written back alike but emitted
    // differently, so the binary packages are compared as well.
    EXPECT_EQ(binaryA, binaryB);
    EXPECT_EQ(source->PackageSize(), back->PackageSize());
  }
}

TEST(ErdPackages, TextForms) {
  std::unique_ptr<CErdBase> resume = Make('i');
  *resume->GetFieldValues()[0] = L"0x5C000000";
  EXPECT_EQ(BlockOf(*resume), L"Resume_DDR\nRESUME_DDR_ADDRESS = 0x5C000000\nRESUME_DDR_PARAM = 0\n"
                              L"RESUME_DDR_FLAG = 0\nEnd_Resume_DDR\n");
  // Unknown lines and comments are skipped; the end line is consumed, so it opens no second
  // package; a stream that ends early is no failure.
  std::unique_ptr<CErdBase> bind = Make('d');
  // The spaces around the assignment are dropped, so the stored value is exactly "1". FOO is
  // passed over and not reported.
  std::wistringstream in(L"; a note\nFOO = 1\n  AUTOBIND = 1  \nEnd_AutoBind\nAutoBind\n");
  EXPECT_TRUE(bind->ParseBlock(in, L"AutoBind"));
  EXPECT_EQ(*bind->GetFieldValues()[0], L"1");
  std::wstring rest;
  CTimLib::ReadNextLine(in, rest);
  EXPECT_EQ(rest, L"AutoBind");
  std::unique_ptr<CErdBase> cut = Make('l');
  std::wistringstream early(L"PORT = 2\n");
  EXPECT_TRUE(cut->ParseBlock(early, L"Uart"));
  EXPECT_EQ(*cut->GetFieldValues()[0], L"2");

  std::unique_ptr<CErdBase> set = Filled('f');
  // The count line shows the stored field and not the number of entries: 0x00000010 stands above
  // two Gpio blocks.
  EXPECT_EQ(BlockOf(*set), L"GpioSet\nNUM_GPIOS = 0x00000010\nGpio\nADDRESS = 0xD4019000\nVALUE = 0x00000000\n"
                           L"End_Gpio\nGpio\nADDRESS = 0xD4019004\nVALUE = 0x00000001\nEnd_Gpio\nEnd GpioSet\n");
  std::unique_ptr<CErdBase> req = Filled('n');
  EXPECT_NE(BlockOf(*req).find(L"DATA = 0x00000060\nDATA[0] = 0xAA\nDATA[1] = 0xBB\nEnd_Usb_Vendor_Request\n"),
            std::wstring::npos);

  std::unique_ptr<CErdBase> consumer = Filled('o');
  // One PID line is written for each list entry. The generic 0x00000020 that Filled put into the
  // PID field doesn't appear.
  EXPECT_EQ(BlockOf(*consumer), L"Consumer_ID\nCID = ABCD\nPID = P001\nPID = P002\nEnd_Consumer_ID\n");
  std::unique_ptr<CErdBase> bad = Make('o');
  // The consumer id is stricter than the other blocks here: a line that is neither CID nor PID
  // fails the parse, where AutoBind skips one. A missing end line is still accepted, even when the
  // last line has no line break.
  EXPECT_FALSE(ReadBack(*bad, L"Consumer_ID\nCID = ABCD\nVID = 1\nEnd_Consumer_ID\n"));
  std::unique_ptr<CErdBase> open = Make('o');
  EXPECT_TRUE(ReadBack(*open, L"Consumer_ID\nCID = ABCD\nPID = P001"));
  EXPECT_EQ(dynamic_cast<CConsumerID&>(*open).GetPidList().size(), 1u);
}

TEST(ErdPackages, ImageMapsText) {
  CImageMaps maps;
  // Nothing sets NUM_MAPS, yet the text says 2: image maps write the length of their list, unlike
  // the GPIO set. The entry lines carry a number that starts at 1.
  maps.GetMapList().push_back(new CImageMapInfo);
  maps.GetMapList().push_back(new CImageMapInfo);
  std::wstring two = L"Image_Maps\nNUM_MAPS = 2\n";
  for (const wchar_t* n : {L"1", L"2"}) {
    std::wstring i = n;
    two += i + L"_Image_Map_Info\n" + i + L"_Image_ID = 0\n" + i + L"_Image_Type = PRIMARYIMAGE\n" + i +
           L"_Flash_Address_Lo = 0xFFFFFFFF\n" + i + L"_Flash_Address_Hi = 0xFFFFFFFF\n" + i + L"_Partition = 0\n" +
           i + L"_Enable = 1\n" + i + L"_End_Image_Map_Info\n";
  }
  two += L"End_Image_Maps\n";
  EXPECT_EQ(BlockOf(maps, true), two);

  // Named types read as their codes; types without a name are written as numbers and read back.
  struct {
    // What the block says, what the field then holds and what is written again. The numbered names
    // must match as a whole: TYPE1 is 0xA and TYPE12 is 0xA + 11 = 0x15, so a search by prefix
    // would confuse them. An unknown name is kept as it was read but written as PRIMARYIMAGE.
    std::wstring read, stored, written;
  } types[] = {
      {L"CUSTMOZIEDIMAGE_TYPE12", L"0x15", L"CUSTMOZIEDIMAGE_TYPE12"},
      {L"CUSTMOZIEDIMAGE_TYPE1", L"0xA", L"CUSTMOZIEDIMAGE_TYPE1"},
      {L"CUSTMOZIEDIMAGE_TYPE20", L"0x1D", L"CUSTMOZIEDIMAGE_TYPE20"},
      {L"CUSTMOZIEDIMAGE_TYPE2", L"0xB", L"CUSTMOZIEDIMAGE_TYPE2"},
      {L"RECOVERYIMAGE", L"0x1", L"RECOVERYIMAGE"},
      {L"PPSETINGIMAG", L"0x3", L"PPSETINGIMAG"},
      {L"0x5", L"0x5", L"0x5"},
      {L"0x9", L"0x9", L"0x9"},
      {L"0x1E", L"0x1E", L"0x1E"},
      {L"UNKNOWN", L"UNKNOWN", L"PRIMARYIMAGE"},
  };
  for (auto& t : types) {
    CImageMaps read;
    // The first End_Image_Maps stands before NUM_MAPS and doesn't stop the reading, as the size
    // check that follows expects the entry after it.
    ASSERT_TRUE(ReadBack(read, L"Image_Maps\nEnd_Image_Maps\nNUM_MAPS = 1\n1_Image_Map_Info\n1_Image_Type = " + t.read +
                                   L"\n1_End_Image_Map_Info\nEnd_Image_Maps\n"));
    ASSERT_EQ(read.GetMapList().size(), 1u) << platform::WideToUtf8(t.read);
    EXPECT_EQ(*read.GetMapList().front()->GetFieldValues()[1], t.stored);
    std::wstring written = BlockOf(read, true);
    EXPECT_NE(written.find(L"1_Image_Type = " + t.written + L"\n"), std::wstring::npos) << platform::WideToUtf8(written);
    CImageMaps again;
    ASSERT_TRUE(ReadBack(again, written));
    // Compared as numbers, because the text may change on the way: UNKNOWN comes back as the code
    // of PRIMARYIMAGE, which has the same numeric value.
    EXPECT_EQ(CTimLib::TextToDword(*again.GetMapList().front()->GetFieldValues()[1]), CTimLib::TextToDword(t.stored));
  }

  // Full clear writes every Enable as 1; an entry cut off by the end is dropped; copies count.
  std::unique_ptr<CErdBase> filled = Filled('z');
  auto& list = dynamic_cast<CImageMaps&>(*filled).GetMapList();
  list.front()->SetValue(CImageMapInfo::kEnable, L"0");
  EXPECT_NE(BlockOf(*filled, true).find(L"1_Enable = 0\n"), std::wstring::npos);
  EXPECT_NE(BlockOf(*filled, false).find(L"1_Enable = 1\n"), std::wstring::npos);
  CImageMaps cut;
  // NUM_MAPS promises two entries, but the list holds what was completed. The count is neither
  // enforced nor a reason to fail.
  EXPECT_TRUE(ReadBack(cut, L"Image_Maps\nNUM_MAPS = 2\n1_Image_Map_Info\n1_Image_ID = 5\n1_End_Image_Map_Info\n"
                            L"2_Image_Map_Info\n2_Image_ID = 6\n"));
  EXPECT_EQ(cut.GetMapList().size(), 1u);
  CImageMaps three;
  for (int i = 0; i < 3; ++i) three.GetMapList().push_back(new CImageMapInfo);
  // The count field of the source was not set, so the copy must derive it from the list. It is
  // stored as 0x00000003, while the written block shows a plain decimal number.
  CImageMaps copy(three);
  EXPECT_EQ(*copy.GetFieldValues()[0], L"0x00000003");
  EXPECT_EQ(*copy.GetFieldNames()[0], L"NUM_MAPS");
  CImageMaps assigned;
  assigned = three;
  EXPECT_EQ(*assigned.GetFieldValues()[0], L"0x00000003");
  EXPECT_EQ(assigned.GetMapList().size(), 3u);

  std::wostringstream numbers;
  EXPECT_TRUE(copy.WriteNumbers(numbers));
  // The id in decimal has ten digits and is followed directly by the size, 8 + 4 + 3 * 20 = 72,
  // which explains the twelve characters.
  EXPECT_EQ(numbers.str().substr(0, 12), std::to_wstring(0x494D4150) + L"72");
}

TEST(ErdPackages, BaseRulesResetCopyAndAssignment) {
  std::unique_ptr<CErdBase> v2 = Make('|');
  *v2->GetFieldValues()[2] = L"0x7";
  *v2->GetFieldComments()[2] = L"pairs";
  std::unique_ptr<CErdBase> copy(v2->Clone());
  EXPECT_EQ(*copy->GetFieldValues()[2], L"0x7");
  EXPECT_EQ(*copy->GetFieldComments()[2], L"pairs");
  CEscapeSeqV2 assigned;
  assigned = dynamic_cast<CEscapeSeqV2&>(*v2);
  EXPECT_EQ(*assigned.GetFieldValues()[2], L"0x7");
  CErdBase& self = assigned;
  // Goes through a base reference, so the base class's assignment runs on itself. If it cleared
  // the target before copying, the names checked next would be lost.
  self = self;
  EXPECT_EQ(*assigned.GetFieldNames()[0], L"ESCAPE_SEQV2_GPIONUMBER");
  assigned.Reset();
  // Reset empties the names as well as the values, so the object no longer knows its own labels.
  // Assigning a new object brings them back, as the next lines show.
  EXPECT_EQ(Texts(assigned.GetFieldNames()), std::vector<std::wstring>(5, L""));
  EXPECT_EQ(Texts(assigned.GetFieldValues()), std::vector<std::wstring>(5, L"0"));
  CEscapeSeqV2 fresh;
  assigned = fresh;
  EXPECT_EQ(*assigned.GetFieldNames()[4], L"ESCAPE_SEQV2_MFPR_VALUE");

  // The list classes keep their fields over Reset.
  std::unique_ptr<CErdBase> set = Filled('f');
  set->Reset();
  EXPECT_EQ(*set->GetFieldNames()[0], L"NUM_GPIOS");
  EXPECT_EQ(*set->GetFieldValues()[0], L"0x00000010");
  // 8 for the header plus 4 for the count: the two GPIO entries are gone although the count field
  // still says 0x00000010.
  EXPECT_EQ(set->PackageSize(), 12u);

  // The base reads and writes nothing.
  CInstructions none;
  std::wistringstream in(L"WRITE = <1, 2>\n");
  std::wostringstream failed;
  failed.setstate(std::ios::failbit);
  // The qualified name bypasses the virtual override. Both base functions report success, even on
  // a failed stream, and the input line must still be there afterwards.
  EXPECT_TRUE(none.CErdBase::ParseBlock(in, L"Instructions"));
  EXPECT_TRUE(none.CErdBase::WriteBlock(failed, false));
  std::wstring line;
  CTimLib::ReadNextLine(in, line);
  EXPECT_EQ(line, L"WRITE = <1, 2>");
}

TEST(ErdPackages, FactoriesHandleEveryTypeCode) {
  for (int code = 'd'; code <= '~'; ++code) {
    SCOPED_TRACE(std::string(1, char(code)));
    std::unique_ptr<CErdBase> made = Make(code);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetTypeCode(), code);
    std::unique_ptr<CErdBase> filled = Filled(code);
    std::unique_ptr<CErdBase> clone(filled->Clone());
    ASSERT_NE(clone, nullptr);
    // Comparing the dynamic types catches a class that inherits its parent's Clone and would
    // return the parent's type.
    EXPECT_EQ(typeid(*clone), typeid(*filled));
    EXPECT_EQ(BlockOf(*clone, true), BlockOf(*filled, true));
    filled->Reset();  // the copy is deep
    EXPECT_NE(clone->PackageSize(), 0u);
  }
  // The neighbours on both sides of the range give null and not some default kind.
  EXPECT_EQ(Make('c'), nullptr);
  EXPECT_EQ(Make('~' + 1), nullptr);

  // A code of 0 means that the name must give null. Factory names aren't the block tags:
  // "Instruction" works and "Instructions" doesn't. Matching is exact in case and spacing, and
  // some kinds, such as Resume, can be made by code but not by name.
  struct {
    const wchar_t* name;
    int code;
  } names[] = {{L"AutoBind", 'd'}, {L"Usb", 'm'}, {L"Usb_Vendor_Request", 'n'}, {L"Instruction", 's'},
               {L"DDR_Operations", 't'}, {L"GPP", 'p'}, {L"Vendor_DDR_Initialization", 'r'},
               {L"Image_Map_Info", '{'}, {L"Escape_SequenceV2", '|'}, {L"usb", 0}, {L"Usb ", 0},
               {L"Instructions", 0}, {L"Resume", 0}, {L"TRANSFER_AP_INFO", 0}};
  for (auto& n : names) {
    std::unique_ptr<CErdBase> p(CErdBase::CreateByName(n.name));
    if (n.code) {
      ASSERT_NE(p, nullptr) << platform::WideToUtf8(n.name);
      EXPECT_EQ(p->GetTypeCode(), n.code);
    } else {
      EXPECT_EQ(p, nullptr) << platform::WideToUtf8(n.name);
    }
  }
}

// BLF text comes from outside: a block cut anywhere reads without harm and keeps what it read.
TEST(ErdPackages, EveryCutOfABlockReads) {
  for (const KindRow& row : Kinds()) {
    SCOPED_TRACE(std::string(1, char(row.code)));
    std::wstring text = BlockOf(*Filled(row.code), true);
    // Runs from the empty text up to and including the complete one, so cuts fall inside tags,
    // names and numbers as well as between lines.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::unique_ptr<CErdBase> p = Make(row.code);
      std::wistringstream in(text.substr(0, cut));
      std::wstring first;
      CTimLib::ReadNextLine(in, first);
      // The result is left unchecked because a half line may be refused. What counts is that the
      // object stays consistent, so that the size it reports still equals what it emits.
      p->ParseBlock(in, first);
      CReservedPackageData target;
      p->ToReservedPackage(target);
      if (row.code != '{') {
        EXPECT_EQ(p->PackageSize(), target.GetSize() - (row.topLevel ? 0 : 8));
      }
    }
  }
}
