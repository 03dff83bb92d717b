// Reserved-data packages with a fixed set of fields, each of which becomes exactly one reserved
// package: auto-bind, escape sequence (and V2), resume, resume DDR, UART, USB, USB vendor request,
// core reset and BBMT type; and the common ground of every fixed-field package (CErdRecord),
// which the two-word list items build on as well.
//
// Text form: the begin tag, one "name = value" line per field, the end tag. Reading takes the
// lines whose name is a field name and skips any other line, up to the end tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plinthor/model/erd_base.h"

// What a fixed-field package class fixes.
struct ErdRecordLayout {
  int TypeCode;
  const ErdTags& (*Tags)();
  uint32_t PackageId;                   // 0: a list item, which sets no id
  uint32_t FieldCount;
  const wchar_t* const* FieldNames;
  const wchar_t* const* EmittedNames;   // null: the words are named by the fields
};

class CErdRecord : public CErdBase {
 public:
  explicit CErdRecord(const ErdRecordLayout& layout);
  CErdRecord(const CErdRecord& other) = default;
  CErdRecord& operator=(const CErdRecord& other) = default;
  using CErdBase::operator=;

  // Field lines up to the end tag; true unless a nested block fails. An opening line without
  // the begin tag reads nothing.
  bool ParseBlock(std::wistream& in, std::wstring line) override;
  bool WriteBlock(std::wostream& out, bool full) override;
  // 8 + 4 per field; a list item 4 per field.
  uint32_t PackageSize() const override;
  const std::wstring& GetBeginTag() override { return Layout->Tags().Begin; }
  const std::wstring& GetEndTag() override { return Layout->Tags().End; }
  // The id (top-level packages), then one word per field in field order.
  uint32_t ToReservedPackage(CReservedPackageData& target) override;

  // The block as WriteBlock writes it.
  std::wstring BlockText();
  const std::wstring& Value(uint32_t field) const { return *FieldValues[field]; }
  void SetValue(uint32_t field, std::wstring value) { *FieldValues[field] = std::move(value); }

 protected:
  // A line of the block that names no field: true when the class took it (a nested block is
  // then read, and ok false fails the package).
  virtual bool ReadNested(std::wistream& in, const std::wstring& line, bool& ok);
  // Text after the field lines.
  virtual std::wstring NestedText() { return {}; }
  // The fields' words under the id, without PackageSize.
  void EmitRecord(CReservedPackageData& target) const;
  // New object from the value texts of a reserved package: exactly `count` words fill the
  // first fields in order, any other count leaves the defaults.
  static void FillFromWords(CErdRecord& record, const CReservedPackageData& source, size_t count);

  const ErdRecordLayout* Layout;
};

// 'd', AUTOBIND under BIND.
class CAutoBind : public CErdRecord {
 public:
  CAutoBind();
  // One word makes the AUTOBIND value; the caller owns the result.
  static CAutoBind* FromReservedPackage(const CReservedPackageData& source);
};

// 'e', ESCAPE_SEQ_TIMEOUT_MS under ESCS.
class CEscapeSeq : public CErdRecord {
 public:
  CEscapeSeq();
};

// 'h', IMAGE_ADDRESS under Resm.
class CResume : public CErdRecord {
 public:
  CResume();
};

// 'i', RESUME_DDR_ADDRESS (emitted as RESUME_DDR_ADDR), RESUME_DDR_PARAM, RESUME_DDR_FLAG under
// Rsm2.
class CResumeDdr : public CErdRecord {
 public:
  CResumeDdr();
};

// 'l', PORT and ENABLED under UART.
class CUart : public CErdRecord {
 public:
  CUart();
  // Two words make PORT and ENABLED.
  static CUart* FromReservedPackage(const CReservedPackageData& source);
};

// 'm', PORT and ENABLED under 0x00555342 (USB in the three low bytes).
class CUsb : public CErdRecord {
 public:
  CUsb();
  static CUsb* FromReservedPackage(const CReservedPackageData& source);
};

// 'n', under VREQ: REQUEST_TYPE, REQUEST, VALUE, INDEX, LENGTH, DATA and a list of data words.
// Emitted as two packed words, (VALUE << 16) | (REQUEST & 0xFF) << 8 | (REQUEST_TYPE & 0xFF)
// and (LENGTH << 16) | (INDEX & 0xFFFF), then the data words; the DATA field is not emitted. The
// text form writes the data words as "DATA[i] = value" lines after the fields.
class CUsbVendorReq : public CErdRecord {
 public:
  CUsbVendorReq();
  CUsbVendorReq(const CUsbVendorReq& other);
  CUsbVendorReq& operator=(const CUsbVendorReq& other);
  using CErdBase::operator=;
  ~CUsbVendorReq() override;

  // Deletes the data words and their names; the six fields stay.
  void Reset() override;
  // 16 + 4 per data word.
  uint32_t PackageSize() const override;
  uint32_t ToReservedPackage(CReservedPackageData& target) override;

  std::vector<std::wstring*>& GetDataList() { return DataList; }
  // DATA[0], DATA[1], ..., rebuilt when the count differs from the data words'.
  std::vector<std::wstring*>& GetDataNames();

 protected:
  bool ReadNested(std::wistream& in, const std::wstring& line, bool& ok) override;
  std::wstring NestedText() override;

 private:
  void FreeLists();

  std::vector<std::wstring*> DataList;
  std::vector<std::wstring*> DataNames;
};

// 'v', CORE ID and ADDRESS_MAPPING (emitted as "Core ID", "Address Mapping") under CORE.
class CCoreReset : public CErdRecord {
 public:
  CCoreReset();
};

// 'y', BBMT_TYPE (emitted as "BBMT Type") under BBMT.
class CBbmt : public CErdRecord {
 public:
  CBbmt();
};

// '|', the five ESCAPE_SEQV2_ fields under ESv2.
class CEscapeSeqV2 : public CErdRecord {
 public:
  CEscapeSeqV2();
};
