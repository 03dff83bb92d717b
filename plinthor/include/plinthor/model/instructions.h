// Register-level instructions of an initialisation package (writes, reads, delays, waits on
// register bits, scratch-memory arithmetic, labels and branches), the fixed instruction table,
// and the instruction list with its text block and its data words.
//
// Text block: "Instructions", one line per instruction "NAME = <p1,p2,...>    ;comment", then
// "End_Instructions". PP_TABLEHEADER names a table of register addresses and each PP_WRITE a row
// of values for them; in the binary form every PP_WRITE becomes one WRITE {1, address, value}
// per column and PP_TABLEHEADER emits nothing.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "plinthor/model/erd_base.h"

inline constexpr uint32_t kPpWriteOpcode = 10001;
inline constexpr uint32_t kPpTableHeaderOpcode = 10002;

class CInstruction : public CTimLib {
 public:
  // NOP with no parameters.
  CInstruction();
  // A table prototype: values 0, no comment.
  CInstruction(uint32_t opcode, std::wstring name, uint32_t numParams, std::array<std::wstring, 5> paramNames);
  CInstruction(const CInstruction& other) = default;
  CInstruction& operator=(const CInstruction& other) = default;
  ~CInstruction() override = default;

  // The instruction's text line; the flag is not used. Always true.
  virtual bool WriteLine(std::wostream& out, bool flag);
  // Copy the first prototype with that opcode (exactly that name) over this one; nothing
  // changes when there is none. True when one was found.
  bool SetFromTableByOpcode(uint32_t opcode);
  bool SetFromTableByName(const std::wstring& name);

  uint32_t Opcode;
  std::wstring Name;
  uint32_t NumParams;
  std::array<std::wstring, 5> ParamNames;
  std::array<uint32_t, 5> ParamValues;
  std::wstring Comment;
};

// The 37 prototypes in opcode order: NOP 0 to STORE_SM_TO_ADDR_IN_SM 34, PP_WRITE 10001 and
// PP_TABLEHEADER 10002.
const std::vector<CInstruction>& InstructionTable();

// 's': an instruction list, owned by an initialisation package.
class CInstructions : public CErdBase {
 public:
  CInstructions();
  CInstructions(const CInstructions& other);
  CInstructions& operator=(const CInstructions& other);
  using CErdBase::operator=;
  ~CInstructions() override;

  // Deletes every instruction.
  void Reset() override;
  // An opening line without "Instructions" reads nothing. Fails at a name the table lacks, and
  // at the end when the block has PP_WRITE lines without a PP_TABLEHEADER line or the reverse.
  bool ParseBlock(std::wistream& in, std::wstring line) override;
  bool WriteBlock(std::wostream& out, bool full) override;
  // 0 for PP_TABLEHEADER, 12 per PP_WRITE column, 4 + 4 per parameter for the others.
  uint32_t PackageSize() const override;
  const std::wstring& GetBeginTag() override;
  const std::wstring& GetEndTag() override;
  // Appends the instruction words to a package its owner has begun.
  uint32_t ToReservedPackage(CReservedPackageData& target) override;

  // Instructions in the binary form: PP_TABLEHEADER 0, PP_WRITE 3, any other 1.
  uint32_t GetNumInst() const;
  // Deletes the PP entries and returns the bytes they took in the binary form.
  uint32_t RemovePpEntries();
  void ClearPpEntries();

  std::list<CInstruction*>& GetInstructionList() { return Instructions; }

 private:
  // The table header that serves PP_WRITE rows before the first header of a walk.
  const CInstruction* FirstTableHeader() const;
  // A sum over the list: per PP_WRITE column, per other instruction and per its parameter.
  uint32_t Weigh(uint32_t perPpColumn, uint32_t perInstruction, uint32_t perParam) const;
  void DeleteAll();

  std::list<CInstruction*> Instructions;
};
