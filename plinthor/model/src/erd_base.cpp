/*
 * Keeps a package as three parallel lists of heap strings, for names, values and comments, matched
 * by index. The constructors and assignment rebuild these lists through Reset, which frees the old
 * strings before it makes new ones. The default ParseBlock and WriteBlock touch no stream and
 * report success, so a derived package supplies its own and builds on the line, field and word
 * helpers found here.
 */
#include "plinthor/model/erd_base.h"

#include "plinthor/model/name_tables.h"
#include "platform/winformat.h"

CErdBase::CErdBase(uint32_t fieldCount, int typeCode) : TypeCode(typeCode), FieldCount(fieldCount) {
  CErdBase::Reset();
}

CErdBase::CErdBase(const CErdBase& other) : CTimLib(other), TypeCode(other.TypeCode), FieldCount(other.FieldCount) {
  CErdBase::Reset();
  for (uint32_t i = 0; i < FieldCount; ++i) {
    *FieldNames[i] = *other.FieldNames[i];
    *FieldValues[i] = *other.FieldValues[i];
    *FieldComments[i] = *other.FieldComments[i];
  }
}

CErdBase::~CErdBase() { FreeFields(); }

CErdBase& CErdBase::operator=(const CErdBase& other) {
  if (this == &other) return *this;
  TypeCode = other.TypeCode;
  FieldCount = other.FieldCount;
  // Reset is virtual, so a derived class drops its own lists here too. An override may leave the
  // fields as they are, hence the size checks in the loop below.
  Reset();
  for (uint32_t i = 0; i < FieldCount && i < FieldNames.size() && i < other.FieldNames.size(); ++i) {
    *FieldNames[i] = *other.FieldNames[i];
    *FieldValues[i] = *other.FieldValues[i];
    *FieldComments[i] = *other.FieldComments[i];
  }
  return *this;
}

void CErdBase::FreeFields() {
  for (auto* vec : {&FieldNames, &FieldValues, &FieldComments}) {
    for (std::wstring* text : *vec) delete text;
    vec->clear();
  }
}

// Appends without clearing, so FreeFields has to run first or the lists outgrow FieldCount. Values
// start as "0", not empty.
void CErdBase::FillFields() {
  for (uint32_t i = 0; i < FieldCount; ++i) {
    FieldNames.push_back(new std::wstring());
    FieldValues.push_back(new std::wstring(L"0"));
    FieldComments.push_back(new std::wstring());
  }
}

void CErdBase::Reset() {
  FreeFields();
  FillFields();
}

bool CErdBase::ParseBlock(std::wistream&, std::wstring) { return true; }

bool CErdBase::WriteBlock(std::wostream&, bool) { return true; }

uint32_t CErdBase::PackageSize() const { return 0; }

bool CErdBase::PutBlockText(std::wostream& out, const std::wstring& text) {
  if (out.good()) {
    out << text;
    out.flush();
  }
  // Reached for a bad stream too: nothing is written then, and the result is still true.
  return true;
}

std::wstring CErdBase::FieldLine(const std::wstring& name, const std::wstring& value) {
  return platform::FormatW(L"%s = %s\n", name.c_str(), value.c_str());
}

std::wstring CErdBase::FieldLines() const {
  std::wstring text;
  for (uint32_t i = 0; i < FieldCount; ++i) text += FieldLine(*FieldNames[i], *FieldValues[i]);
  return text;
}

int CErdBase::FindField(const std::wstring& name) const {
  for (uint32_t i = 0; i < FieldCount; ++i)
    if (*FieldNames[i] == name) return static_cast<int>(i);
  return -1;
}

void CErdBase::AddWord(CReservedPackageData& target, const std::wstring& value, const std::wstring& name) {
  target.AddData(new std::wstring(value), new std::wstring(name));
}

void CErdBase::EmitFields(CReservedPackageData& target, const wchar_t* const* emittedNames) const {
  for (uint32_t i = 0; i < FieldCount; ++i)
    AddWord(target, *FieldValues[i], emittedNames ? std::wstring(emittedNames[i]) : *FieldNames[i]);
}

// A tag that is not in the table gets a derived end tag: Foo would give Foo and End_Foo.
ErdTags TableTags(const wchar_t* beginTag) {
  for (const PackageTagEntry& row : PackageTagTable)
    if (std::wstring(row.BeginTag) == beginTag) return {row.BeginTag, row.EndTag};
  return {beginTag, std::wstring(L"End_") + beginTag};
}
