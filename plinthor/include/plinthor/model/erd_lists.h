// Reserved-data packages that hold a list besides their fields and emit it into the same reserved
// package after their own words: the GPIO, TBR transfer and customer transfer-info sets with
// their two-word items, the consumer id with its PID texts, and the image maps with their
// entries.
//
// Text forms. A set: its begin tag, its field lines, one block per item under the item's tags,
// its end tag. Consumer_ID: "CID = ..." and one "PID = ..." line per PID. Image_Maps: NUM_MAPS
// and numbered entries ("1_Image_Map_Info", "1_Image_ID = ...", ...).
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "plinthor/model/erd_records.h"

// ---- items ----

// 'g', ADDRESS and VALUE of one GPIO write.
class CGpio : public CErdRecord {
 public:
  CGpio();
  void SetAddressValue(std::wstring address, std::wstring value);
};

// 'k', DATA_ID and LOCATION of one TBR transfer.
class CXfer : public CErdRecord {
 public:
  CXfer();
};

// '~', ADDRESS and VALUE of one transfer-info configuration.
class CCustTransferAPInfo : public CErdRecord {
 public:
  CCustTransferAPInfo();
  void SetAddressValue(std::wstring address, std::wstring value);
};

// ---- sets ----

// A fixed-field package followed by its items; owns the items.
template <class Item>
class CErdItemSet : public CErdRecord {
 public:
  explicit CErdItemSet(const ErdRecordLayout& layout) : CErdRecord(layout) {}
  CErdItemSet(const CErdItemSet& other) : CErdRecord(other) { CopyItems(other); }
  CErdItemSet& operator=(const CErdItemSet& other) {
    if (this == &other) return *this;
    CErdBase::operator=(other);
    Reset();
    CopyItems(other);
    return *this;
  }
  using CErdBase::operator=;
  ~CErdItemSet() override { DeleteItems(); }

  // Deletes the items; the fields keep their names and values.
  void Reset() override { DeleteItems(); }
  uint32_t PackageSize() const override {
    uint32_t size = CErdRecord::PackageSize();
    for (const Item* item : Items) size += item->PackageSize();
    return size;
  }
  uint32_t ToReservedPackage(CReservedPackageData& target) override {
    EmitRecord(target);
    for (Item* item : Items) item->ToReservedPackage(target);
    return PackageSize();
  }

 protected:
  bool ReadNested(std::wistream& in, const std::wstring& line, bool& ok) override {
    std::wstring name, value;
    auto* item = new Item;
    if (SplitNameValue(line, name, value) || line.find(item->GetBeginTag()) == std::wstring::npos) {
      delete item;
      return false;
    }
    ok = item->ParseBlock(in, line);
    Items.push_back(item);
    return true;
  }
  std::wstring NestedText() override {
    std::wstring text;
    for (Item* item : Items) text += item->BlockText();
    return text;
  }
  // Items from pairs of words after the count word; an even count leaves the defaults.
  void FillFromPairs(const CReservedPackageData& source) {
    const WordList& words = source.GetDataList();
    if (words.size() % 2 == 0) return;
    auto it = words.begin();
    SetValue(0, **it++);
    while (it != words.end()) {
      auto* item = new Item;
      item->SetValue(0, **it++);
      item->SetValue(1, **it++);
      Items.push_back(item);
    }
  }

  std::list<Item*> Items;

 private:
  void CopyItems(const CErdItemSet& other) {
    for (const Item* item : other.Items) Items.push_back(new Item(*item));
  }
  void DeleteItems() {
    for (Item* item : Items) delete item;
    Items.clear();
  }
};

// 'f', NUM_GPIOS and GPIO writes under GPIO.
class CGpioSet : public CErdItemSet<CGpio> {
 public:
  CGpioSet();
  std::list<CGpio*>& GetGpioList() { return Items; }
  // An odd number of words: the count, then ADDRESS, VALUE pairs. The caller owns the result.
  static CGpioSet* FromReservedPackage(const CReservedPackageData& source);
};

// 'j', XFER_LOC, NUM_DATA_PAIRS and transfers under TBRX.
class CTBRXferSet : public CErdItemSet<CXfer> {
 public:
  CTBRXferSet();
  std::list<CXfer*>& GetXferList() { return Items; }
};

// '}', NUM_TRANSFERTAPINFOCFGS and configurations under CITA.
class CCustTransferAPInfoSet : public CErdItemSet<CCustTransferAPInfo> {
 public:
  CCustTransferAPInfoSet();
  std::list<CCustTransferAPInfo*>& GetInfoList() { return Items; }
  static CCustTransferAPInfoSet* FromReservedPackage(const CReservedPackageData& source);
};

// ---- consumer id ----

// 'o', a consumer id (CID) and the PIDs of the packages it consumes. All consumer ids of a
// descriptor go into one shared CIDP package made by its owner; each appends its CID, its PID
// count and its PIDs, the ids converted from their characters.
class CConsumerID : public CErdBase {
 public:
  CConsumerID();
  CConsumerID(const CConsumerID& other);
  CConsumerID& operator=(const CConsumerID& other);
  using CErdBase::operator=;
  ~CConsumerID() override;

  // Deletes the PIDs; CID keeps its value.
  void Reset() override;
  // Fails at a line whose name is neither CID nor PID.
  bool ParseBlock(std::wistream& in, std::wstring line) override;
  bool WriteBlock(std::wostream& out, bool full) override;
  // 8 + 4 per PID.
  uint32_t PackageSize() const override;
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  // Returns the size of the shared package so far, not its own share.
  uint32_t ToReservedPackage(CReservedPackageData& target) override;

  void SetCID(std::wstring cid) { *FieldValues[0] = std::move(cid); }
  std::wstring GetCID() const { return *FieldValues[0]; }
  std::vector<std::wstring*>& GetPidList() { return PidList; }

 private:
  void DeletePids();

  std::vector<std::wstring*> PidList;
};

// ---- image maps ----

// '{', one image map: Image_ID, Image_Type, Flash_Address_Lo, Flash_Address_Hi, Partition,
// Enable. Emits five words (Enable is not emitted) though its PackageSize is 24.
class CImageMapInfo : public CErdBase {
 public:
  enum Field { kImageId, kImageType, kFlashAddressLo, kFlashAddressHi, kPartition, kEnable };
  CImageMapInfo();
  CImageMapInfo(const CImageMapInfo& other) = default;
  CImageMapInfo& operator=(const CImageMapInfo& other) = default;
  using CErdBase::operator=;

  // The entry's lines up to "End_Image_Map_Info"; a line is matched by the field name it
  // contains, so numbered names (1_Image_ID) are read too. Image type names become their codes.
  bool ParseBlock(std::wistream& in, std::wstring line) override;
  // The tags and the six field lines.
  bool WriteBlock(std::wostream& out, bool full) override;
  uint32_t PackageSize() const override { return 24; }
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  uint32_t ToReservedPackage(CReservedPackageData& target) override;
  // The six values as unsigned numbers, one after the other.
  virtual bool WriteNumbers(std::wostream& out);

  void SetValue(uint32_t field, std::wstring value) { *FieldValues[field] = std::move(value); }

  // Reads the entry and tells whether its end line came (an entry cut off by the end of the
  // stream is dropped by the image maps).
  bool ReadEntry(std::wistream& in);
  // The entry's lines, numbered as the image-map block writes them ("%d_%s = %s"); number 0
  // writes the plain field names.
  std::wstring EntryText(int number, bool full) const;
};

// 'z', NUM_MAPS and the image maps under IMAP.
class CImageMaps : public CErdBase {
 public:
  CImageMaps();
  // Copies set NUM_MAPS to the number of entries.
  CImageMaps(const CImageMaps& other);
  CImageMaps& operator=(const CImageMaps& other);
  using CErdBase::operator=;
  ~CImageMaps() override;

  // The base Reset (NUM_MAPS loses its name and becomes "0"), then the entries are deleted.
  void Reset() override;
  // Skips lines up to NUM_MAPS, then reads entries up to "End_Image_Maps"; never fails.
  bool ParseBlock(std::wistream& in, std::wstring line) override;
  // NUM_MAPS as the number of entries, then the numbered entries; with full clear every Enable
  // is written as 1. Image types without a name are written as numbers.
  bool WriteBlock(std::wostream& out, bool full) override;
  // 12 + 20 per entry.
  uint32_t PackageSize() const override;
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  uint32_t ToReservedPackage(CReservedPackageData& target) override;
  virtual bool WriteNumbers(std::wostream& out);

  std::list<CImageMapInfo*>& GetMapList() { return MapList; }

 private:
  void CopyEntries(const CImageMaps& other);
  void DeleteEntries();

  std::list<CImageMapInfo*> MapList;
};

// Calls the package's ParseBlock with a copy of the line.
bool CallParseBlock(CErdBase& package, std::wistream& in, const std::wstring& line);

// The code text of the image type name a value contains ("CUSTMOZIEDIMAGE_TYPE12" gives "0x15"),
// or the value unchanged.
std::wstring ImageTypeCodeText(const std::wstring& value);
// The image type of a code as the image-map block writes it: its name, or for a code without
// one its number as hex text.
std::wstring ImageTypeName(uint32_t code);
