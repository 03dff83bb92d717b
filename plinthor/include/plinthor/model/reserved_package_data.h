// One package of a TIM header's reserved area, held as text: its id, a display name, the data
// words as value texts with a field name each, and for packages read from a BLF [Reserved_Data]
// block the (name, value) lines and comments as they stood in the file.
//
// Binary form (unsigned 32-bit little-endian words): ReservedPackageHeader {id, size = 8 + 4n},
// then the n data words. The reserved area of a TIM is ReservedAreaHeader {'OPTH', packages + 1},
// the packages, and the terminator package {'Term', 8}.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plinthor/util/timlib.h"

struct ReservedPackageHeader {
  uint32_t Identifier;
  uint32_t Size;
};

struct ReservedAreaHeader {
  uint32_t Identifier;
  uint32_t NumPackages;  // the terminator counts
};

inline constexpr uint32_t kReservedAreaId = 0x4F505448;    // OPTH
inline constexpr uint32_t kReservedAreaEndId = 0x5465726D;  // Term

using NameValuePair = std::pair<std::wstring, std::wstring>;

class CReservedPackageData : public CTimLib {
 public:
  CReservedPackageData() = default;
  CReservedPackageData(const CReservedPackageData& other);
  CReservedPackageData& operator=(const CReservedPackageData& other);
  ~CReservedPackageData() override;

  // Stores the id text upper-cased ("0x" kept) and names the package from it.
  void SetPackageId(std::wstring idText);
  const std::wstring& GetPackageIdText() const { return PackageIdText; }
  std::wstring GetPackageName() const { return PackageName; }
  void SetPackageName(std::wstring name);

  // Takes both heap strings. An empty field name gets the package's default name for the word's
  // 1-based position, where it has one.
  void AddData(std::wstring* value, std::wstring* fieldName);
  // Frees the value (found by identity) and the field name beside it.
  void DeleteData(std::wstring* value);
  void AddNameValuePair(std::wstring* name, std::wstring* value);
  void SetComment(const std::wstring& name, const std::wstring& comment);
  // True when the name has a comment that is not empty.
  bool GetComment(const std::wstring& name, std::wstring& comment) const;

  // 8 + 4 per data word.
  uint32_t GetSize() const;
  // The value texts, each followed by one blank; returns GetSize.
  uint32_t GetDataText(std::wstring& text) const;

  WordList& GetDataList() { return DataValues; }
  const WordList& GetDataList() const { return DataValues; }
  void SetDataList(const WordList& list);
  WordList& GetFieldNameList() { return FieldNames; }
  const WordList& GetFieldNameList() const { return FieldNames; }
  void SetFieldNameList(const WordList& list);
  std::list<NameValuePair*>& GetNameValuePairs() { return NameValuePairs; }
  const std::map<std::wstring, std::wstring>& GetComments() const { return Comments; }

  bool IsChanged() const { return Changed; }
  void SetChanged(bool changed) { Changed = changed; }

  // Frees the words, field names and pairs; comments, id and name stay.
  void Clear();

  // Appends the package's binary form.
  void AppendBinary(std::vector<uint8_t>& out) const;

 private:
  std::wstring PackageName;
  std::wstring PackageIdText;
  WordList DataValues;
  WordList FieldNames;
  std::list<NameValuePair*> NameValuePairs;
  std::map<std::wstring, std::wstring> Comments;
  bool Changed = false;
};

// The display name of a package id text, as SetPackageId gives it.
std::wstring ReservedPackageName(const std::wstring& idText);
// The default name of the data word at a 1-based position of a package, or an empty text.
std::wstring DefaultReservedFieldName(const std::wstring& idText, size_t position);

// The reserved area of a TIM made of the packages in order; empty when there are none.
std::vector<uint8_t> BuildReservedArea(const std::vector<const CReservedPackageData*>& packages);
