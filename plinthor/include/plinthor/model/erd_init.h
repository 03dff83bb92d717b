// Initialisation packages: DDR memory, GPP, trust zone and DDR of one vendor. Each holds a package
// id text, a list of numbered operations with a value each, and an instruction list.
//
// Binary form: id (the first four characters of the id text, first character most significant),
// size, NumOps, NumInst, per operation {id, value}, then the instruction words.
// Text form, e.g.: DDR_Initialization / DDR_PID = DDRA / DDROperations / DDR_INIT_ENABLE =
// 0x00000001 / End_DDROperations / Instructions / ... / End_Instructions / End_DDR_Initialization.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "plinthor/model/erd_base.h"
#include "plinthor/model/instructions.h"

struct OperationRow {
  uint32_t Id;
  const wchar_t* Name;
};

// One operation of a family's table (name, id) with its value.
class COperationItem : public CTimLib {
 public:
  ~COperationItem() override = default;

  // "%s = %s" with the value as "0x%08X"; the flag is not used. Always true.
  virtual bool WriteLine(std::wostream& out, bool flag);
  // Copy the first row with that id (exactly that name) over the item; nothing changes when
  // there is none. True when one was found.
  bool SetFromTableByOpcode(uint32_t id);
  bool SetFromTableByName(const std::wstring& name);
  const std::vector<OperationRow>& Table() const { return *Rows; }

  uint32_t OperationId = 0;
  std::wstring Name = L"NOP";
  uint32_t Value = 0;

 protected:
  explicit COperationItem(const std::vector<OperationRow>& rows) : Rows(&rows) {}
  COperationItem(const std::vector<OperationRow>& rows, uint32_t id, std::wstring name)
      : OperationId(id), Name(std::move(name)), Rows(&rows) {}
  COperationItem(const COperationItem& other) = default;
  COperationItem& operator=(const COperationItem& other) = default;

 private:
  const std::vector<OperationRow>* Rows;
};

// NOP 0, DDR_INIT_ENABLE 1, DDR_MEMTEST_ENABLE 2, DDR_MEMTEST_START_ADDR 3, DDR_MEMTEST_SIZE 4,
// DDR_INIT_LOOP_COUNT 5, DDR_IGNORE_INST_TO 6.
const std::vector<OperationRow>& DdrOperationTable();
// NOP 0, GPP_IGNORE_INST_TO 6.
const std::vector<OperationRow>& GppOperationTable();
// NOP 0, TZ_CONFIG_ENABLE 1.
const std::vector<OperationRow>& TzOperationTable();

class CDDROperation : public COperationItem {
 public:
  CDDROperation() : COperationItem(DdrOperationTable()) {}
  CDDROperation(uint32_t id, std::wstring name) : COperationItem(DdrOperationTable(), id, std::move(name)) {}
  // "DDROperation", "End_DDROperation" (the vendor DDR package finds its operation block by it).
  virtual const std::wstring& GetBeginTag();
  virtual const std::wstring& GetEndTag();
};

class CGPPOperation : public COperationItem {
 public:
  CGPPOperation() : COperationItem(GppOperationTable()) {}
  CGPPOperation(uint32_t id, std::wstring name) : COperationItem(GppOperationTable(), id, std::move(name)) {}
  virtual const std::wstring& GetBeginTag();
  virtual const std::wstring& GetEndTag();
};

class CTzOperation : public COperationItem {
 public:
  CTzOperation() : COperationItem(TzOperationTable()) {}
  CTzOperation(uint32_t id, std::wstring name) : COperationItem(TzOperationTable(), id, std::move(name)) {}
};

// A list of operations of one family; owns its items. Text block: the list's begin tag, one
// "NAME = 0x%08X" line per operation, its end tag.
template <class Item>
class COperationList : public CErdBase {
 public:
  COperationList(const COperationList& other) : CErdBase(other) { CopyItems(other); }
  COperationList& operator=(const COperationList& other) {
    if (this == &other) return *this;
    Reset();
    CErdBase::operator=(other);
    CopyItems(other);
    return *this;
  }
  using CErdBase::operator=;
  ~COperationList() override { DeleteItems(); }

  void Reset() override { DeleteItems(); }
  // An opening line without the begin tag reads nothing. Fails at a line that does not split
  // into name and value or names no operation of the family.
  bool ParseBlock(std::wistream& in, std::wstring line) override {
    if (line.find(GetBeginTag()) == std::wstring::npos) return true;
    std::wstring name, value;
    while (in.good()) {
      ReadNextLine(in, line);
      if (line.empty() || line.find(GetEndTag()) != std::wstring::npos) break;
      if (!SplitNameValue(line, name, value)) return false;
      auto* item = new Item;
      if (!item->SetFromTableByName(name)) {
        delete item;
        return false;
      }
      item->Value = TextToDword(value);
      Operations.push_back(item);
    }
    return true;
  }
  bool WriteBlock(std::wostream& out, bool) override {
    PutBlockText(out, GetBeginTag() + L"\n");
    for (Item* item : Operations) item->WriteLine(out, false);
    PutBlockText(out, GetEndTag() + L"\n");
    return true;
  }
  // 8 per operation.
  uint32_t PackageSize() const override { return 8 * static_cast<uint32_t>(Operations.size()); }
  // Per operation its id named by the operation, then its value named "Value".
  uint32_t ToReservedPackage(CReservedPackageData& target) override {
    for (const Item* item : Operations) {
      AddWord(target, FormatHex32(item->OperationId), item->Name);
      AddWord(target, FormatHex32(item->Value), L"Value");
    }
    return PackageSize();
  }

  uint32_t GetNumOps() const { return static_cast<uint32_t>(Operations.size()); }
  std::list<Item*>& GetOperationList() { return Operations; }

 protected:
  explicit COperationList(int typeCode) : CErdBase(0, typeCode) {}

 private:
  void CopyItems(const COperationList& other) {
    for (const Item* item : other.Operations) Operations.push_back(new Item(*item));
  }
  void DeleteItems() {
    for (Item* item : Operations) delete item;
    Operations.clear();
  }

  std::list<Item*> Operations;
};

// 't', "DDROperations" / "End_DDROperations".
class CDDROperations : public COperationList<CDDROperation> {
 public:
  CDDROperations() : COperationList('t') {}
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
};

// 'u', "GPPOperations" / "End_GPPOperations".
class CGPPOperations : public COperationList<CGPPOperation> {
 public:
  CGPPOperations() : COperationList('u') {}
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
};

// 'x', "TZ_Operations" / "End_TZ_Operations".
class CTzOperations : public COperationList<CTzOperation> {
 public:
  CTzOperations() : COperationList('x') {}
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
};

// The family's common ground: the id text (kept here, the field's value stays "0"), the operation
// list and the instruction list.
template <class Ops>
class CInitPackage : public CErdBase {
 public:
  CInitPackage(const CInitPackage& other) = default;
  CInitPackage& operator=(const CInitPackage& other) {
    if (this == &other) return *this;
    CErdBase::operator=(other);
    PidText = other.PidText;
    Operations = other.Operations;
    Instructions = other.Instructions;
    return *this;
  }
  using CErdBase::operator=;

  // An opening line without the text begin tag reads nothing. Reads the id line, the operation
  // block and the instruction block up to the end tag; other lines are skipped. Fails when a
  // nested block fails; a stream that ends early is no failure.
  bool ParseBlock(std::wistream& in, std::wstring line) override {
    if (line.find(TextBeginTag()) == std::wstring::npos) return true;
    std::wstring name, value;
    while (in.good()) {
      ReadNextLine(in, line);
      if (line.empty() || line.find(GetEndTag()) != std::wstring::npos) break;
      if (line.find(OperationBlockText()) != std::wstring::npos) {
        if (!Operations.ParseBlock(in, line)) return false;
      } else if (line.find(Instructions.GetBeginTag()) != std::wstring::npos) {
        if (!Instructions.ParseBlock(in, line)) return false;
      } else if (SplitNameValue(line, name, value) && name == PidFieldName()) {
        TakePid(value);
      }
    }
    return true;
  }
  bool WriteBlock(std::wostream& out, bool) override {
    PutBlockText(out, TextBeginTag() + L"\n" + FieldLine(PidFieldName(), PidText));
    Operations.WriteBlock(out, false);
    Instructions.WriteBlock(out, false);
    PutBlockText(out, GetEndTag() + L"\n");
    return true;
  }
  // 16 + 8 per operation + the instruction words.
  uint32_t PackageSize() const override { return 16 + Operations.PackageSize() + Instructions.PackageSize(); }
  uint32_t ToReservedPackage(CReservedPackageData& target) override {
    target.SetPackageId(IdTextToHex(PidText));
    AddWord(target, FormatHex32(Operations.GetNumOps()), L"NumOps");
    AddWord(target, FormatHex32(Instructions.GetNumInst()), L"NumInst");
    Operations.ToReservedPackage(target);
    Instructions.ToReservedPackage(target);
    return PackageSize();
  }

  Ops& GetOperations() { return Operations; }
  CInstructions& GetInstructions() { return Instructions; }

 protected:
  explicit CInitPackage(int typeCode, const wchar_t* fieldName) : CErdBase(1, typeCode) { *FieldNames[0] = fieldName; }
  // The begin line of the text form.
  virtual const std::wstring& TextBeginTag() { return GetBeginTag(); }
  // A line containing this opens the operation block.
  virtual std::wstring OperationBlockText() { return Operations.GetBeginTag(); }
  virtual std::wstring PidFieldName() const = 0;
  virtual void TakePid(const std::wstring& value) { PidText = value; }

  // DDR_PID, GPP_PID or TZ_PID; the vendor DDR package keeps its DDR id here.
  std::wstring PidText;
  Ops Operations;
  CInstructions Instructions;
};

// 'q', DDR_PID; "DDR_Initialization" / "End_DDR_Initialization".
class CVendorDDRInitialization;
class CDDRInitialization : public CInitPackage<CDDROperations> {
 public:
  CDDRInitialization() : CInitPackage('q', L"DDR_PID") {}
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  std::wstring GetDdrPid() const { return PidText; }
  void SetDdrPid(std::wstring pid) { PidText = std::move(pid); }
  // The PID, and deep copies of the vendor package's operations and instructions.
  bool AssignFromVendorDdr(std::wstring pid, CVendorDDRInitialization& vendor);

 protected:
  std::wstring PidFieldName() const override { return L"DDR_PID"; }
};

// 'p', GPP_PID; "GPP" / "End_GPP".
class CGPPInitialization : public CInitPackage<CGPPOperations> {
 public:
  CGPPInitialization() : CInitPackage('p', L"GPP_PID") {}
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  std::wstring GetPidText() const { return PidText; }
  void SetPidText(std::wstring pid) { PidText = std::move(pid); }

 protected:
  std::wstring PidFieldName() const override { return L"GPP_PID"; }
};

// 'w', TZ_PID; "TZ_Initialization" / "End_TZ_Initialization", with a "TZ_Operations" block.
class CTzInitialization : public CInitPackage<CTzOperations> {
 public:
  CTzInitialization() : CInitPackage('w', L"TZ_PID") {}
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  std::wstring GetPidText() const { return PidText; }
  void SetPidText(std::wstring pid) { PidText = std::move(pid); }

 protected:
  std::wstring PidFieldName() const override { return L"TZ_PID"; }
};

// 'r', DDR_PID holds the DDR id (given "0x" when it has none). The begin tag is the vendor's name
// from DdrVendorTable (vendor byte = bits 8 to 15 of the id) and "_DDR_Initialization"; the text
// form opens with "Vendor_DDR_Initialization" and ends with "END_Vendor_DDR_Initialization". The
// package id comes from the id's first four characters ("0x0102" gives "0x01").
class CVendorDDRInitialization : public CInitPackage<CDDROperations> {
 public:
  CVendorDDRInitialization() : CInitPackage('r', L"DDR_PID") {}
  CVendorDDRInitialization(const CVendorDDRInitialization& other) = default;
  CVendorDDRInitialization& operator=(const CVendorDDRInitialization& other);
  using CErdBase::operator=;
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  std::wstring GetDdrId() const { return PidText; }
  void SetDdrId(std::wstring id) { PidText = std::move(id); }

 protected:
  const std::wstring& TextBeginTag() override;
  std::wstring OperationBlockText() override;
  std::wstring PidFieldName() const override { return L"DDR_PID"; }
  void TakePid(const std::wstring& value) override;

 private:
  std::wstring BeginTag;
};
