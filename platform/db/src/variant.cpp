/*
 * Holds the calendar check for dates and the tagged value that carries a database field. Each
 * factory sets the type tag and, except for null, the one member that belongs to it; ToText then
 * picks the member by that tag, so tag and member must stay paired.
 */
#include "platform/db/variant.h"

#include <cmath>
#include <cstdio>

namespace platform::db {

bool DbDate::IsValid() const {
  // February is listed with its leap-year length and cut to 28 below. The month is range-checked
  // before it indexes the table.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = (month == 2 && !leap) ? 28 : kDays[month - 1];
  return day <= days && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

Variant Variant::Null() { Variant v; v.vt_ = VT_NULL; return v; }
Variant Variant::Text(const CString& text) { Variant v; v.vt_ = VT_BSTR; v.s_ = text; return v; }
Variant Variant::Integer(VARTYPE vt, int64_t value) { Variant v; v.vt_ = vt; v.i_ = value; return v; }
Variant Variant::Real(VARTYPE vt, double value) { Variant v; v.vt_ = vt; v.d_ = value; return v; }
Variant Variant::Currency(int64_t tenThousandths) { Variant v; v.vt_ = VT_CY; v.i_ = tenThousandths; return v; }
Variant Variant::Date(const DbDate& date) { Variant v; v.vt_ = VT_DATE; v.date_ = date; return v; }
Variant Variant::Blob(std::string bytes) { Variant v; v.vt_ = VT_BLOB; v.blob_ = std::move(bytes); return v; }

// Returns false and leaves out untouched for nulls, blobs, invalid dates and other types without a
// text form.
bool Variant::ToText(CString& out) const {
  switch (vt_) {
    case VT_BSTR: case VT_LPSTR: case VT_LPWSTR:
      out = s_;
      return true;
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_VOID:
      out.Format(L"%I64d", static_cast<long long>(i_));
      return true;
    case VT_BOOL:
      out = i_ ? L"True" : L"False";
      return true;
    case VT_R4: case VT_R8: case VT_DECIMAL: {
      // The shortest text that reads back as the same value.
      char buf[40];
      // 17 digits are enough for any finite double. 0.1 is done at the first try, while the sum
      // 0.1 + 0.2 needs all 17.
      for (int digits = (vt_ == VT_R4 ? 6 : 15); digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, d_);
        if (vt_ == VT_R4 ? static_cast<float>(std::strtod(buf, nullptr)) == static_cast<float>(d_)
                         : std::strtod(buf, nullptr) == d_)
          break;
      }
      out = buf;
      return true;
    }
    case VT_CY: {
      long long whole = i_ / 10000, part = std::llabs(i_ % 10000);
      // Integer division drops the sign when the whole part is zero, so it is put back by hand:
      // -5000 gives whole 0 and part 5000, hence -0.5.
      out.Format(L"%s%I64d", (i_ < 0 && whole == 0) ? L"-" : L"", whole);
      if (part) {
        CString frac;
        // Four padded digits keep the zeros after the point: 10500 gives .0500, trimmed to .05, so
        // the text is 1.05.
        frac.Format(L".%04I64d", part);
        frac.TrimRight(L'0');
        out += frac;
      }
      return true;
    }
    case VT_DATE:
      if (!date_.IsValid()) return false;
      out.Format(L"%04d-%02d-%02d %02d:%02d:%02d", date_.year, date_.month, date_.day, date_.hour,
                 date_.minute, date_.second);
      return true;
    default:
      return false;
  }
}

}  // namespace platform::db
