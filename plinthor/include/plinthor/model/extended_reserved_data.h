// The extended reserved data of one TIM: the register settings of a BLF [Extended_Reserved_Data]
// section, grouped in blocks (Clock_Enable, DDR_Geometry, ... OpMode), with the typed packages and
// consumer-id records of the same section, and the register-name tables of its processor.
//
// A setting is held as a pair (field id, value), the field id being the position of the field's
// name in the block's register-name table when the entry was made. Setting another processor
// rebuilds the tables and leaves the entries as they are.
//
// In the TIM reserved area every non-empty block becomes one package {id, 8 + 8n, (id, value)...};
// the consumer-id records share one CIDP package; every typed package becomes its own.
#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "plinthor/model/erd_base.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/model/register_names.h"
#include "plinthor/model/reserved_package_data.h"

struct ErdEntry {
  uint32_t FieldId;
  uint32_t Value;
};
using ErdEntryList = std::list<ErdEntry*>;

// The twelve entry lists, in the order the object holds them and emits them.
enum ErdBlockIndex : size_t {
  kClockEnableBlock,
  kDdrGeometryBlock,
  kDdrTimingBlock,
  kDdrCustomBlock,        // DDR_Custom of a processor that is not a Zelk92x one
  kZelk92xDdrCustomBlock, // DDR_Custom of a Zelk92x processor
  kFrequencyBlock,
  kVoltagesBlock,
  kMemoryControlBlock,
  kTrustZoneBlock,
  kTrustZoneRegidBlock,
  kOpDivBlock,
  kOpModeBlock,
  kErdBlockCount
};

struct ErdBlockInfo {
  size_t TagRow;             // the block's row of ExtendedTagTable: its BLF name and package id
  RegisterTableIndex Names;  // the table its lines are resolved in
  const wchar_t* Title;      // its title in the descriptor text
};
extern const ErdBlockInfo ErdBlockTable[kErdBlockCount];

class CExtendedReservedData : public CTimLib {
 public:
  // The processor text is only stored; the tables get the construction defaults (the common, then
  // the Trobin2, then the Vrossk names).
  explicit CExtendedReservedData(std::wstring processorType = std::wstring());
  CExtendedReservedData(const CExtendedReservedData& other);
  CExtendedReservedData& operator=(const CExtendedReservedData& other);
  ~CExtendedReservedData() override;

  // Deletes entries, packages and consumer ids and empties every register-name table.
  void Discard();
  // As Discard, but the tables keep their names.
  void Clear();
  void ClearRegisterNames();

  // Each takes the entry and marks the object changed.
  void AddEntry(ErdBlockIndex block, ErdEntry* entry);
  void AddClockEnableEntry(ErdEntry* e) { AddEntry(kClockEnableBlock, e); }
  void AddDdrGeometryEntry(ErdEntry* e) { AddEntry(kDdrGeometryBlock, e); }
  void AddDdrTimingEntry(ErdEntry* e) { AddEntry(kDdrTimingBlock, e); }
  void AddDdrCustomEntry(ErdEntry* e) { AddEntry(kDdrCustomBlock, e); }
  void AddZelk92xDdrCustomEntry(ErdEntry* e) { AddEntry(kZelk92xDdrCustomBlock, e); }
  void AddFrequencyEntry(ErdEntry* e) { AddEntry(kFrequencyBlock, e); }
  void AddVoltagesEntry(ErdEntry* e) { AddEntry(kVoltagesBlock, e); }
  void AddMemoryControlEntry(ErdEntry* e) { AddEntry(kMemoryControlBlock, e); }
  void AddTrustZoneEntry(ErdEntry* e) { AddEntry(kTrustZoneBlock, e); }
  void AddTrustZoneRegidEntry(ErdEntry* e) { AddEntry(kTrustZoneRegidBlock, e); }
  void AddOpDivEntry(ErdEntry* e) { AddEntry(kOpDivBlock, e); }
  void AddOpModeEntry(ErdEntry* e) { AddEntry(kOpModeBlock, e); }
  // Takes the package (never a consumer id) or the consumer-id record; the object is not marked.
  void AddPackage(CErdBase* package) { Packages.push_back(package); }
  void AddConsumerId(CConsumerID* record) { ConsumerIds.push_back(record); }

  bool IsChanged() const { return Changed; }
  void SetChanged(bool changed) { Changed = changed; }

  const std::wstring& GetProcessorText() const { return ProcessorType; }
  // Stores the text, then SetProcessorType with it.
  bool SetProcessorText(std::wstring text);
  // Stores the text only (the descriptor keeps it in step with its own processor text).
  void BindProcessorText(std::wstring text) { ProcessorType = std::move(text); }
  // Rebuilds the tables for the processor (compared without regard to case); false, with every
  // table empty, for a text that names no processor. ProcessorType is not changed.
  bool SetProcessorType(const std::wstring& text);
  // Whether a DDR_Custom block of this processor is a Zelk92x one.
  bool IsZelk92xProcessor() const;

  // The bytes that MakeReservedPackages makes.
  uint32_t GetSize() const;
  // Appends, new and owned by the caller: a package per non-empty block, the consumer-id package,
  // a package per typed package. With imageMapsInBlocks the image maps' flash addresses are
  // emitted in 512-byte blocks.
  void MakeReservedPackages(std::list<CReservedPackageData*>& out, bool imageMapsInBlocks);
  // Removes the first GPP initialisation package and its PID from the consumer-id records;
  // returns the bytes by which the reserved area shrinks (0 without such a package).
  uint32_t RemoveGppInitialization();

  // The BLF form: "[Extended_Reserved_Data]", the blocks, the consumer ids, the packages,
  // "End_Extended_Reserved_Data". False, nothing written, when the object holds nothing.
  bool WriteBlfSection(std::wostream& out);
  // The older descriptor-text form; false, nothing written, when it holds nothing for it.
  bool WriteDescriptorText(std::wostream& out);
  // A setting line of a block: the line's field name when it is a name of the table, else the
  // first name of the table (in table order) that the line contains.
  static bool ReadFieldLine(const std::wstring& line, const RegisterNameTable& table, uint32_t& fieldId,
                            uint32_t& value);
  static bool ReadPackageBlock(CErdBase& package, std::wistream& in, std::wstring line);

  RegisterNameTable& GetNameTable(RegisterTableIndex table) { return NameTables[table]; }
  const RegisterNameTable& GetNameTable(RegisterTableIndex table) const { return NameTables[table]; }
  RegisterNameTable& GetClockEnableFieldNames() { return NameTables[kClockEnableNames]; }
  RegisterNameTable& GetDdrCustomFieldNames() { return NameTables[kDdrCustomNames]; }
  RegisterNameTable& GetZelk92xDdrCustomFieldNames() { return NameTables[kZelk92xDdrCustomNames]; }
  RegisterNameTable& GetFrequencyFieldNames() { return NameTables[kFrequencyNames]; }
  RegisterNameTable& GetSdramSpecFieldNames() { return NameTables[kSdramSpecNames]; }
  RegisterNameTable& GetVoltagesFieldNames() { return NameTables[kVoltagesNames]; }
  RegisterNameTable& GetMemoryControlFieldNames() { return NameTables[kMemoryControlNames]; }
  RegisterNameTable& GetTrustZoneFieldNames() { return NameTables[kTrustZoneNames]; }
  RegisterNameTable& GetTrustZoneRegidFieldNames() { return NameTables[kTrustZoneRegidNames]; }
  RegisterNameTable& GetOpDivFieldNames() { return NameTables[kOpDivNames]; }
  RegisterNameTable& GetOpModeFieldNames() { return NameTables[kOpModeNames]; }

  ErdEntryList& GetEntries(ErdBlockIndex block) { return Entries[block]; }
  const ErdEntryList& GetEntries(ErdBlockIndex block) const { return Entries[block]; }
  std::vector<CErdBase*>& GetPackages() { return Packages; }
  std::vector<CConsumerID*>& GetConsumerIds() { return ConsumerIds; }

 private:
  void DeleteContents();
  void CopyFrom(const CExtendedReservedData& other);
  // The text of one block's entries in either form.
  std::wstring BlockText(ErdBlockIndex block, const std::wstring& name, bool blfForm) const;

  RegisterNameTable NameTables[kRegisterTableCount];
  ErdEntryList Entries[kErdBlockCount];
  std::vector<CErdBase*> Packages;
  bool Changed = false;
  std::wstring ProcessorType;
  std::vector<CConsumerID*> ConsumerIds;
};

// Reads every [Extended_Reserved_Data] section of a BLF file into the object. False when the file
// cannot be opened or a package block cannot be read (what was read before stays).
bool ParseExtendedReservedData(const std::wstring& blfPath, CExtendedReservedData& erd);
