// The base of every typed reserved-data package of a BLF [Extended_Reserved_Data] section: a
// fixed set of named text fields and a one-character type code ('d' to '~'). A package reads and
// writes its block of BLF text, reports the bytes it takes in the TIM reserved area, and turns
// itself into a CReservedPackageData, from which the reserved area is written.
//
// Block text: a begin line, field lines "name = value", nested blocks where a class has them,
// an end line. A block ends at the first line that contains its end tag (case-sensitive); lines
// come trimmed, empty lines skipped; a field line is split at its first '=' and a line that
// begins with ';' or holds no '=' has no name.
//
// Size: a top-level package takes 8 header bytes plus 4 per data word it emits; a list item,
// operation list or instruction list takes 4 per word it adds to its parent's package.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "plinthor/model/reserved_package_data.h"
#include "plinthor/util/timlib.h"

class CErdBase : public CTimLib {
 public:
  // Every field starts with an empty name, the value "0" and an empty comment.
  CErdBase(uint32_t fieldCount, int typeCode);
  // Copies type code, field count and every name, value and comment.
  CErdBase(const CErdBase& other);
  ~CErdBase() override;

  // Takes type code and field count, runs the (derived) Reset, then copies every field by index.
  // The source must be of the same class.
  virtual CErdBase& operator=(const CErdBase& other);
  // The base empties every name and sets every value to "0"; classes with lists override it to
  // delete their list entries only.
  virtual void Reset();
  // The opening line has been read by the caller; the package reads the rest of its block. The
  // base reads nothing.
  virtual bool ParseBlock(std::wistream& in, std::wstring line);
  // The flag matters only to the image maps. The base writes nothing.
  virtual bool WriteBlock(std::wostream& out, bool full);
  virtual uint32_t PackageSize() const;
  virtual const std::wstring& GetBeginTag() = 0;
  virtual const std::wstring& GetEndTag() = 0;
  // Sets the target's id (top-level packages) and appends the data words; returns the size.
  virtual uint32_t ToReservedPackage(CReservedPackageData& target) = 0;

  int GetTypeCode() const { return TypeCode; }
  uint32_t GetFieldCount() const { return FieldCount; }
  std::vector<std::wstring*>& GetFieldNames() { return FieldNames; }
  std::vector<std::wstring*>& GetFieldValues() { return FieldValues; }
  std::vector<std::wstring*>& GetFieldComments() { return FieldComments; }
  const std::vector<std::wstring*>& GetFieldNames() const { return FieldNames; }
  const std::vector<std::wstring*>& GetFieldValues() const { return FieldValues; }

  // A new package of the type code's class (every code 'd' to '~'), or null; the caller owns it.
  static CErdBase* CreateByTypeCode(int typeCode);
  // A new package of the class the block name stands for, or null.
  static CErdBase* CreateByName(const std::wstring& name);
  // A deep copy of the package, chosen by its type code, or null; the caller owns it.
  CErdBase* Clone() const;

 protected:
  // Writes text into the stream when it is good, flushes it; true.
  static bool PutBlockText(std::wostream& out, const std::wstring& text);
  // "%s = %s\n".
  static std::wstring FieldLine(const std::wstring& name, const std::wstring& value);
  // The field lines of every field, in order.
  std::wstring FieldLines() const;
  // The field of that exact name, or -1.
  int FindField(const std::wstring& name) const;
  // Reads lines until the end tag: a line that names a field sets its value, a line that opens a
  // nested block goes to onNested (which reads that block and may fail the package), any other
  // line is skipped. Running out of lines is no failure.
  template <class Nested>
  bool ReadFieldBlock(std::wistream& in, const std::wstring& endTag, Nested onNested);
  bool ReadFieldBlock(std::wistream& in, const std::wstring& endTag) {
    return ReadFieldBlock(in, endTag, [](const std::wstring&, bool&) { return false; });
  }
  // Appends one data word per field, named by the emitted names (the field names when null).
  void EmitFields(CReservedPackageData& target, const wchar_t* const* emittedNames) const;
  static void AddWord(CReservedPackageData& target, const std::wstring& value, const std::wstring& name);

  int TypeCode;
  uint32_t FieldCount;
  std::vector<std::wstring*> FieldNames;
  std::vector<std::wstring*> FieldValues;
  std::vector<std::wstring*> FieldComments;

 private:
  void FreeFields();
  void FillFields();
};

// A begin and end tag pair, taken from PackageTagTable where it has the pair.
struct ErdTags {
  std::wstring Begin;
  std::wstring End;
};
// The pair of the table row with this begin tag.
ErdTags TableTags(const wchar_t* beginTag);

template <class Nested>
bool CErdBase::ReadFieldBlock(std::wistream& in, const std::wstring& endTag, Nested onNested) {
  std::wstring line;
  while (in.good()) {
    ReadNextLine(in, line);
    if (line.empty()) break;  // the stream ended
    if (line.find(endTag) != std::wstring::npos) break;
    std::wstring name, value;
    if (SplitNameValue(line, name, value)) {
      int field = FindField(name);
      if (field >= 0) {
        *FieldValues[field] = value;
        continue;
      }
    }
    bool ok = true;
    if (onNested(line, ok) && !ok) return false;
  }
  return true;
}
