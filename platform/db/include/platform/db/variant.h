// Typed database values, as ADO hands them out: a variant type and its value.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cstring.h"

// Variant types (the numbers of the Windows VARENUM).
enum VARENUM : unsigned short {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
};
typedef unsigned short VARTYPE;

namespace platform::db {

// A date and time as the server gives it (no time zone).
struct DbDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A real calendar date and clock time.
  bool IsValid() const;
};

class Variant {
 public:
  Variant() = default;
  static Variant Null();
  static Variant Text(const CString& text);
  static Variant Integer(VARTYPE vt, int64_t value);   // VT_I1 .. VT_UINT, VT_BOOL, VT_VOID
  static Variant Real(VARTYPE vt, double value);       // VT_R4, VT_R8, VT_DECIMAL
  static Variant Currency(int64_t tenThousandths);     // VT_CY
  static Variant Date(const DbDate& date);
  static Variant Blob(std::string bytes);

  VARTYPE vt() const { return vt_; }
  bool IsNull() const { return vt_ == VT_NULL; }
  int64_t AsInteger() const { return i_; }
  double AsReal() const { return d_; }
  const CString& AsText() const { return s_; }
  const DbDate& AsDate() const { return date_; }
  const std::string& AsBlob() const { return blob_; }

  // The value as text, the way the platform's variant-to-string conversion gives it: integers
  // in decimal, reals in their shortest form, dates "YYYY-MM-DD HH:MM:SS", booleans
  // "True"/"False". NULL, empty and blob values have no text: false.
  bool ToText(CString& out) const;

 private:
  VARTYPE vt_ = VT_EMPTY;
  int64_t i_ = 0;
  double d_ = 0;
  CString s_;
  DbDate date_;
  std::string blob_;
};

}  // namespace platform::db
