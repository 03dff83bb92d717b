// CString and CStringA: the MFC string classes the suite is written with, over std::basic_string.
//
// CString holds wide text, CStringA narrow (UTF-8) text; constructing one from the other converts.
// Format() and AppendFormat() take Windows format texts (see winformat.h).
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cwctype>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "platform/wintypes.h"

// Holds its text in one std::basic_string, s_, and builds the MFC interface on top of it. XCHAR is
// the character type held and YCHAR the other one, so constructors and assignments taking YCHAR
// text go through convert(), while same-type text is copied directly. Lengths and positions are
// ints counting stored units, which for CStringA are UTF-8 bytes and not characters. Pointers
// handed out by GetString() or GetBuffer() point into s_ and stay good only until the next change
// of the string. Code that writes through GetBuffer(n) must call ReleaseBuffer() before relying on
// the length again.
template <typename T>
class CStringT {
 public:
  using XCHAR = T;
  using YCHAR = std::conditional_t<std::is_same_v<T, wchar_t>, char, wchar_t>;
  using PCXSTR = const T*;
  using PXSTR = T*;
  using string_type = std::basic_string<T>;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  // A null pointer gives an empty string, because std::basic_string must not be built from null.
  CStringT(const T* s) : s_(s ? s : empty_text()) {}                       // NOLINT
  // Copies exactly `length` units, embedded NULs included, so `s` must have that many readable; a
  // negative length counts as 0.
  CStringT(const T* s, int length) : s_(s ? string_type(s, s + std::max(length, 0)) : string_type()) {}
  CStringT(T ch, int repeat = 1) : s_(static_cast<size_t>(std::max(repeat, 0)), ch) {}  // NOLINT
  CStringT(const string_type& s) : s_(s) {}                                // NOLINT
  CStringT(string_type&& s) : s_(std::move(s)) {}                          // NOLINT
  CStringT(std::basic_string_view<T> s) : s_(s) {}                         // NOLINT
  CStringT(const YCHAR* s) : s_(convert(s ? std::basic_string_view<YCHAR>(s) : std::basic_string_view<YCHAR>())) {}  // NOLINT
  // `length` counts units of the source text; after conversion GetLength() may differ, since one
  // wide character can take several UTF-8 bytes.
  CStringT(const YCHAR* s, int length)
      : s_(convert(s ? std::basic_string_view<YCHAR>(s, static_cast<size_t>(std::max(length, 0))) : std::basic_string_view<YCHAR>())) {}
  CStringT(const CStringT<YCHAR>& other) : s_(convert(other.view())) {}  // NOLINT
  // Takes byte buffers as narrow text without conversion; the constraint keeps this overload out
  // of CString.
  CStringT(const unsigned char* s)                                          // NOLINT
    requires std::is_same_v<T, char>
      : s_(s ? reinterpret_cast<const char*>(s) : "") {}

  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;
  CStringT& operator=(const T* s) { s_ = s ? s : empty_text(); return *this; }
  CStringT& operator=(T ch) { s_.assign(1, ch); return *this; }
  CStringT& operator=(const YCHAR* s) { s_ = convert(s ? std::basic_string_view<YCHAR>(s) : std::basic_string_view<YCHAR>()); return *this; }
  CStringT& operator=(const CStringT<YCHAR>& other) { s_ = convert(other.view()); return *this; }
  CStringT& operator=(const string_type& s) { s_ = s; return *this; }

  // Access
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // at() checks the index and throws std::out_of_range. A negative index turns into a huge size_t
  // and throws too, and so does i == GetLength(): the terminator can't be read this way.
  T GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  void SetAt(int i, T ch) { s_.at(static_cast<size_t>(i)) = ch; }
  T operator[](int i) const { return GetAt(i); }
  PCXSTR GetString() const { return s_.c_str(); }
  operator PCXSTR() const { return s_.c_str(); }  // NOLINT
  const string_type& str() const { return s_; }
  string_type& str() { return s_; }
  std::basic_string_view<T> view() const { return s_; }

  // Buffer access: GetBuffer returns room for at least `min_length` characters plus the
  // terminator; ReleaseBuffer(-1) takes the length up to the first NUL.
  PXSTR GetBuffer() { return s_.data(); }
  // Only ever grows the string, filling the new part with NULs. After GetBuffer(260) on "abc"
  // GetLength() is 260 until ReleaseBuffer() cuts it back to the text written.
  PXSTR GetBuffer(int min_length) {
    if (min_length > GetLength()) s_.resize(static_cast<size_t>(min_length));
    return s_.data();
  }
  // Unlike GetBuffer(int), this sets the length exactly: longer text is cut and shorter text is
  // padded with NULs.
  PXSTR GetBufferSetLength(int length) {
    s_.resize(static_cast<size_t>(std::max(length, 0)));
    return s_.data();
  }
  // A length of 0 or more is taken as given, cutting the text or padding it with NULs. The scan
  // for a negative length can't run past the string, because c_str() is terminated even when the
  // caller filled the whole buffer.
  void ReleaseBuffer(int new_length = -1) {
    if (new_length < 0) {
      size_t n = std::char_traits<T>::length(s_.c_str());
      s_.resize(std::min(n, s_.size()));
    } else {
      s_.resize(static_cast<size_t>(new_length));
    }
  }
  void ReleaseBufferSetLength(int new_length) { ReleaseBuffer(new_length); }
  void Preallocate(int length) { s_.reserve(static_cast<size_t>(std::max(length, 0))); }
  void Truncate(int length) {
    if (length >= 0 && length < GetLength()) s_.resize(static_cast<size_t>(length));
  }

  // Concatenation
  CStringT& Append(const T* s) { if (s) s_ += s; return *this; }
  // Appends exactly `n` units without stopping at a NUL, so `s` must hold at least that many.
  CStringT& Append(const T* s, int n) { if (s && n > 0) s_.append(s, static_cast<size_t>(n)); return *this; }
  CStringT& Append(const CStringT& s) { s_ += s.s_; return *this; }
  CStringT& AppendChar(T ch) { s_.push_back(ch); return *this; }
  CStringT& operator+=(const CStringT& s) { s_ += s.s_; return *this; }
  CStringT& operator+=(const T* s) { if (s) s_ += s; return *this; }
  CStringT& operator+=(T ch) { s_.push_back(ch); return *this; }
  CStringT& operator+=(const YCHAR* s) { return *this += CStringT(s); }

  friend CStringT operator+(const CStringT& a, const CStringT& b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(const CStringT& a, const T* b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(const T* a, const CStringT& b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(const CStringT& a, T b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(T a, const CStringT& b) { CStringT r(a); r += b; return r; }

  // Comparison
  int Compare(const T* s) const { return compare(s_, s ? s : empty_text()); }
  // Folds lowered copies of both sides, leaving the string itself unchanged. Narrow text folds
  // only A-Z, so other letters must match exactly there.
  int CompareNoCase(const T* s) const {
    return compare(lower(s_), lower(string_type(s ? s : empty_text())));
  }
  // Orders by character value like Compare(); no locale rules are applied.
  int Collate(const T* s) const { return Compare(s); }
  int CollateNoCase(const T* s) const { return CompareNoCase(s); }
  friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
  // Goes through Compare(), so a null pointer equals an empty string.
  friend bool operator==(const CStringT& a, const T* b) { return a.Compare(b) == 0; }
  friend bool operator==(const T* a, const CStringT& b) { return b.Compare(a) == 0; }
  friend bool operator==(const CStringT& a, T b) { return a.s_.size() == 1 && a.s_[0] == b; }
  friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, const T* b) { return !(a == b); }
  friend bool operator!=(const T* a, const CStringT& b) { return !(b == a); }
  friend bool operator<(const CStringT& a, const CStringT& b) { return a.s_ < b.s_; }
  friend bool operator>(const CStringT& a, const CStringT& b) { return a.s_ > b.s_; }
  friend bool operator<=(const CStringT& a, const CStringT& b) { return a.s_ <= b.s_; }
  friend bool operator>=(const CStringT& a, const CStringT& b) { return a.s_ >= b.s_; }

  // Search: positions are character indexes, -1 when not found.
  int Find(T ch, int start = 0) const { return pos(start < 0 ? npos_() : s_.find(ch, static_cast<size_t>(start))); }
  // `start` may equal GetLength(): only an empty `sub` matches there. A larger start, a negative
  // one or a null `sub` gives -1.
  int Find(const T* sub, int start = 0) const {
    if (!sub || start < 0 || start > GetLength()) return -1;
    return pos(s_.find(sub, static_cast<size_t>(start)));
  }
  int ReverseFind(T ch) const { return pos(s_.rfind(ch)); }
  int FindOneOf(const T* set) const { return set ? pos(s_.find_first_of(set)) : -1; }

  // Extraction: counts past the end are clipped, as MFC does.
  CStringT Mid(int first) const { return Mid(first, GetLength()); }
  // `first` is clamped before `count`, so the room left is never negative and first + count is
  // never computed, which keeps a huge count from overflowing. On "hello", Mid(3, 10) clamps the
  // count to 5 - 3 = 2 and returns "lo".
  CStringT Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CStringT(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
  }
  CStringT Left(int count) const { return Mid(0, count); }
  CStringT Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
  }
  // npos means that the whole string consists of characters from the set. A null set gives an
  // empty result.
  CStringT SpanIncluding(const T* set) const {
    size_t n = set ? s_.find_first_not_of(set) : 0;
    return Left(n == string_type::npos ? GetLength() : static_cast<int>(n));
  }
  // The mirror of SpanIncluding: a null set excludes nothing, so the whole string comes back.
  CStringT SpanExcluding(const T* set) const {
    size_t n = set ? s_.find_first_of(set) : string_type::npos;
    return Left(n == string_type::npos ? GetLength() : static_cast<int>(n));
  }
  // Next token after `start`, skipping leading delimiters; `start` becomes -1 at the end.
  CStringT Tokenize(const T* delims, int& start) const {
    if (start < 0 || start >= GetLength()) {
      start = -1;
      return CStringT();
    }
    const string_type d = delims ? delims : empty_text();
    size_t b = s_.find_first_not_of(d, static_cast<size_t>(start));
    if (b == string_type::npos) {
      start = -1;
      return CStringT();
    }
    size_t e = s_.find_first_of(d, b);
    if (e == string_type::npos) e = s_.size();
    // Steps over the delimiter that ended the token. With "a,,b" and ",", the first call returns
    // "a" and sets start to 2, the second returns "b" and sets it to 5, and the third finds 5 past
    // the end, sets -1 and returns an empty string. The last token therefore still comes with a
    // positive start, and a loop should test for -1 only after the call that returned nothing.
    start = static_cast<int>(e) + 1;
    return CStringT(s_.substr(b, e - b));
  }

  // Changes in place
  CStringT& MakeUpper() { for (auto& c : s_) c = upper_char(c); return *this; }
  CStringT& MakeLower() { for (auto& c : s_) c = lower_char(c); return *this; }
  CStringT& MakeReverse() { std::reverse(s_.begin(), s_.end()); return *this; }
  CStringT& TrimLeft() { return TrimLeft(whitespace()); }
  CStringT& TrimRight() { return TrimRight(whitespace()); }
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  // Builds a terminated one-character set for the overload that takes a set.
  CStringT& TrimLeft(T ch) { T set[2] = {ch, 0}; return TrimLeft(set); }
  CStringT& TrimRight(T ch) { T set[2] = {ch, 0}; return TrimRight(set); }
  CStringT& Trim(T ch) { return TrimRight(ch).TrimLeft(ch); }
  // npos means that nothing but set characters is left, so the string is cleared. A null or empty
  // set removes nothing.
  CStringT& TrimLeft(const T* set) {
    size_t b = s_.find_first_not_of(set ? set : empty_text());
    s_.erase(0, b == string_type::npos ? s_.size() : b);
    return *this;
  }
  // `e` is the last character to keep, so erasing starts at e + 1: for "ab  " e is 1 and the cut
  // is at 2. With npos the whole string goes.
  CStringT& TrimRight(const T* set) {
    size_t e = s_.find_last_not_of(set ? set : empty_text());
    s_.erase(e == string_type::npos ? 0 : e + 1);
    return *this;
  }
  CStringT& Trim(const T* set) { return TrimRight(set).TrimLeft(set); }
  int Replace(T from, T to) {
    int n = 0;
    for (auto& c : s_) if (c == from) { c = to; ++n; }
    return n;
  }
  int Replace(const T* from, const T* to) {
    // An empty search text would match at every position, so it is turned away before the loop.
    if (!from || !*from) return 0;
    // Copies both texts first, since the arguments may point into this string, whose buffer the
    // loop changes.
    const string_type f(from), t(to ? to : empty_text());
    int n = 0;
    size_t p = 0;
    while ((p = s_.find(f, p)) != string_type::npos) {
      s_.replace(p, f.size(), t);
      // Continues after the inserted text, so a replacement containing `from` isn't replaced
      // again: "a" to "aa" on "aa" gives "aaaa" and returns 2.
      p += t.size();
      ++n;
    }
    return n;
  }
  int Remove(T ch) {
    const size_t before = s_.size();
    // std::remove only moves the kept characters forward; erase then drops the leftover tail.
    s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
    return static_cast<int>(before - s_.size());
  }
  // An index out of range is clamped, so a negative one inserts at the front and a large one
  // appends. Returns the new length.
  int Insert(int index, T ch) {
    index = std::clamp(index, 0, GetLength());
    s_.insert(s_.begin() + index, ch);
    return GetLength();
  }
  int Insert(int index, const T* s) {
    index = std::clamp(index, 0, GetLength());
    if (s) s_.insert(static_cast<size_t>(index), s);
    return GetLength();
  }
  // A negative index becomes 0 with the count unchanged: Delete(-2, 3) removes the first three
  // characters. A count past the end is clipped by erase().
  int Delete(int index, int count = 1) {
    if (index < 0) index = 0;
    if (index < GetLength() && count > 0) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
  }

  // Formatting with Windows format texts.
  void Format(const T* format, ...) {
    va_list ap;
    va_start(ap, format);
    FormatV(format, ap);
    va_end(ap);
  }
  void AppendFormat(const T* format, ...) {
    va_list ap;
    va_start(ap, format);
    AppendFormatV(format, ap);
    va_end(ap);
  }
  // The result is complete before s_ is replaced, so an argument may point into this same string.
  // `ap` is used up by the call, and va_end stays with the caller.
  void FormatV(const T* format, va_list ap) { s_ = vformat(format, ap); }
  void AppendFormatV(const T* format, va_list ap) { s_ += vformat(format, ap); }

 private:
  static constexpr const T* empty_text() {
    if constexpr (std::is_same_v<T, wchar_t>) return L""; else return "";
  }
  static constexpr const T* whitespace() {
    if constexpr (std::is_same_v<T, wchar_t>) return L" \t\r\n\v\f"; else return " \t\r\n\v\f";
  }
  static size_t npos_() { return string_type::npos; }
  static int pos(size_t p) { return p == string_type::npos ? -1 : static_cast<int>(p); }
  // Reduces the result to -1, 0 or 1, because std::basic_string::compare promises only the sign.
  static int compare(const string_type& a, const string_type& b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Wide characters follow the C locale through towupper. Narrow text changes only a-z, which
  // leaves the bytes of multi-byte UTF-8 characters intact.
  static T upper_char(T c) {
    if constexpr (std::is_same_v<T, wchar_t>) return static_cast<T>(std::towupper(static_cast<wint_t>(c)));
    else return (c >= 'a' && c <= 'z') ? static_cast<T>(c - 'a' + 'A') : c;
  }
  static T lower_char(T c) {
    if constexpr (std::is_same_v<T, wchar_t>) return static_cast<T>(std::towlower(static_cast<wint_t>(c)));
    else return (c >= 'A' && c <= 'Z') ? static_cast<T>(c - 'A' + 'a') : c;
  }
  static string_type lower(string_type s) {
    for (auto& c : s) c = lower_char(c);
    return s;
  }
  // Converts from the other character type into this one; the direction is fixed at compile time
  // by T.
  static string_type convert(std::basic_string_view<YCHAR> s) {
    if constexpr (std::is_same_v<T, wchar_t>) return platform::Utf8ToWide(s);
    else return platform::WideToUtf8(s);
  }
  static string_type vformat(const T* format, va_list ap) {
    if constexpr (std::is_same_v<T, wchar_t>) return platform::VFormatW(format, ap);
    else return platform::VFormatA(format, ap);
  }

  string_type s_;
};

using CStringW = CStringT<wchar_t>;
using CStringA = CStringT<char>;
using CString = CStringW;

// Lets both string types be keys of unordered containers. The hash covers the exact text, so it
// agrees with operator== and respects case.
template <typename T>
struct std::hash<CStringT<T>> {
  size_t operator()(const CStringT<T>& s) const noexcept { return std::hash<std::basic_string<T>>()(s.str()); }
};

// ATL conversion helpers: a temporary holding the converted text.
class CW2A {
 public:
  // The text belongs to this object, so a pointer taken from an unnamed CW2A dies at the end of
  // the full expression. Use it directly as a call argument, or name the object to keep the
  // pointer longer.
  explicit CW2A(const wchar_t* s) : s_(platform::WideToUtf8(s ? s : L"")) {}
  // The code page is ignored: the result is UTF-8 whatever is passed.
  CW2A(const wchar_t* s, unsigned /*code_page*/) : CW2A(s) {}
  operator const char*() const { return s_.c_str(); }  // NOLINT
  operator char*() { return s_.data(); }               // NOLINT
 private:
  std::string s_;
};
// The reverse of CW2A, from UTF-8 to wide text, with the same lifetime rule for its pointers and
// the same ignored code page.
class CA2W {
 public:
  explicit CA2W(const char* s) : s_(platform::Utf8ToWide(s ? s : "")) {}
  CA2W(const char* s, unsigned /*code_page*/) : CA2W(s) {}
  operator const wchar_t*() const { return s_.c_str(); }  // NOLINT
  operator wchar_t*() { return s_.data(); }               // NOLINT
 private:
  std::wstring s_;
};
using CT2A = CW2A;
using CT2CA = CW2A;
using CW2CA = CW2A;
using CA2T = CA2W;
using CA2CT = CA2W;
using CA2CW = CA2W;
