// The INF reader and SetupAPI's INF functions.
#include <cstring>
#include <memory>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/setupapi.h"
#include "platform/utf.h"
#include "registry_store.h"
#include "setup_internal.h"

namespace platform::setup {
namespace {

// The bytes FF FE mark little-endian UTF-16, which is put together two bytes at a time: 41 00
// becomes 0x0041. A single byte left over at the end is dropped. Whatever the input, the parser
// sees UTF-8 only.
std::string DecodeInfBytes(const std::string& bytes) {
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string units;
    units.reserve((bytes.size() - 2) / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    text = WideToUtf8(Utf16ToWide(units));
  } else {
    text = OutsideTextToUtf8(bytes);  // UTF-8 (a byte-order mark dropped) or the ANSI code page
  }
  // A NUL or Ctrl-Z ends the text, as the file functions of old INF readers took it.
  const size_t end = text.find_first_of(std::string("\0\x1A", 2));
  if (end != std::string::npos) text.resize(end);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// One field being read: the text, and how much of its end came from quotes (kept as it is).
struct FieldBuilder {
  std::string text;
  // Length of the leading part of `text` that Take must not trim.
  size_t kept = 0;
  // True once the field has begun. An opening quote sets it too, so blanks after an empty pair of
  // quotes no longer count as leading.
  bool any = false;
  // Drops unquoted blanks ahead of the field, but keeps later ones, since only Take can tell
  // whether they are trailing.
  void Add(char c, bool quoted) {
    if (!quoted && !any && IsBlank(c)) return;
    text += c;
    any = true;
    if (quoted) kept = text.size();
  }
  // Trims blanks from the end, stopping at `kept`: a quoted "a " followed by two loose blanks has
  // kept = 2 and comes out as 'a' and one blank. The builder is reset so that the next field can
  // use it at once.
  std::string Take() {
    size_t end = text.size();
    while (end > kept && IsBlank(text[end - 1])) --end;
    std::string out = text.substr(0, end);
    text.clear();
    kept = 0;
    any = false;
    return out;
  }
};

// %key% from the strings table, %% as '%'; an unknown key stays as written.
std::string Substitute(const std::string& s, const std::vector<std::pair<std::string, std::string>>& strings) {
  if (s.find('%') == std::string::npos) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '%') {
      out += s[i++];
      continue;
    }
    const size_t close = s.find('%', i + 1);
    // A '%' without a partner is ordinary text, and so is all that follows it.
    if (close == std::string::npos) {
      out += s.substr(i);
      break;
    }
    if (close == i + 1) {
      out += '%';
      i = close + 1;
      continue;
    }
    // With name = Y, the text %x%name% becomes %xY: x is unknown, so "%x" is copied and the scan
    // resumes on the second '%', which then opens name. A replacement is not scanned again, so
    // strings do not expand inside one another.
    const std::string key = s.substr(i + 1, close - i - 1);
    const std::string* value = nullptr;
    // The first entry wins when a key is defined twice.
    for (const auto& kv : strings)
      if (EqualNoCase(kv.first, key)) {
        value = &kv.second;
        break;
      }
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      out += s.substr(i, close - i);  // the second '%' may open the next key
      i = close;
    }
  }
  return out;
}

}  // namespace

// The pointer leads into `sections` and must not be used after that vector changes.
const InfSection* InfData::Find(const std::string& name) const {
  for (const InfSection& s : sections)
    if (EqualNoCase(s.name, name)) return &s;
  return nullptr;
}

// Gives only the first value of the first line with this key. A missing section, a missing key and
// an empty value all come back as an empty string, so callers cannot tell them apart.
std::string InfData::Value(const std::string& section, const std::string& key) const {
  const InfSection* s = Find(section);
  if (!s) return {};
  for (const InfLine& l : s->lines)
    if (l.hasKey && EqualNoCase(l.fields[0], key)) return l.fields.size() > 1 ? l.fields[1] : std::string();
  return {};
}

// Each stored line has its key in fields[0], empty when there is none, and its values from
// fields[1] on. There are at least two fields in every line, which lets other functions index
// fields[0] and subtract the key without checking.
InfData ParseInfText(const std::string& bytes) {
  const std::string text = DecodeInfBytes(bytes);
  InfData inf;
  // Points into `inf.sections`, whose elements may move when one is added, so it is set afresh at
  // every header.
  InfSection* section = nullptr;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // The start of a line.
    while (i < n && (IsBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= n) break;
    if (text[i] == ';') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (text[i] == '[') {
      // A header missing its ']' ends with the line. Anything after the bracket is skipped below.
      size_t close = i + 1;
      while (close < n && text[close] != ']' && text[close] != '\n') ++close;
      std::string name = text.substr(i + 1, close - i - 1);
      while (!name.empty() && IsBlank(name.back())) name.pop_back();
      size_t lead = 0;
      while (lead < name.size() && IsBlank(name[lead])) ++lead;
      name = name.substr(lead);
      section = nullptr;
      // A section name that appears again continues the earlier section, so names stay unique and
      // lookups can stop at the first match.
      for (InfSection& s : inf.sections)
        if (EqualNoCase(s.name, name)) section = &s;
      if (!section) {
        inf.sections.push_back(InfSection{name, {}});
        section = &inf.sections.back();
      }
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    // A line of fields, perhaps going on over continuation lines.
    InfLine line;
    // Values are gathered apart from the line, because an '=' can make the text in hand a key only
    // while no comma has been seen.
    std::vector<std::string> values;
    FieldBuilder field;
    bool inQuotes = false, sawEquals = false, anyText = false;
    while (i < n) {
      const char c = text[i];
      if (inQuotes) {
        if (c == '"') {
          // Inside quotes a doubled quote stands for one quote character; a single one closes the
          // quoted part but not the field, so text may follow it.
          if (i + 1 < n && text[i + 1] == '"') {
            field.Add('"', true);
            i += 2;
          } else {
            inQuotes = false;
            ++i;
          }
          continue;
        }
        // `i` is not advanced: the next turn meets the same line end outside quotes and leaves the
        // loop.
        if (c == '\r' || c == '\n') {
          inQuotes = false;  // an open quote ends with the line
          continue;
        }
        field.Add(c, true);
        ++i;
        continue;
      }
      if (c == '\r' || c == '\n') break;
      if (c == ';') {
        while (i < n && text[i] != '\n') ++i;
        break;
      }
      // Continues the line only when nothing but blanks follows the backslash; otherwise, as in
      // sub\file, it is an ordinary character. The field in hand stays open, and the indentation
      // of the next line is dropped if that field has not begun.
      if (c == '\\') {
        size_t j = i + 1;
        while (j < n && IsBlank(text[j])) ++j;
        if (j >= n || text[j] == '\r' || text[j] == '\n') {
          if (j < n && text[j] == '\r') ++j;
          if (j < n && text[j] == '\n') ++j;
          i = j;
          continue;
        }
      }
      if (c == '"') {
        inQuotes = true;
        field.any = true;
        // Protects what was read before the quote, including blanks. Together with `anyText` below
        // this also makes an empty pair of quotes count as a value.
        field.kept = field.text.size();
        anyText = true;
        ++i;
        continue;
      }
      // Only the first '=' ahead of any comma divides key from value: a = b=c has the key a and
      // the value b=c.
      if (c == '=' && !sawEquals && values.empty()) {
        sawEquals = true;
        line.hasKey = true;
        line.fields.push_back(field.Take());
        anyText = true;
        ++i;
        continue;
      }
      if (c == ',') {
        values.push_back(field.Take());
        anyText = true;
        ++i;
        continue;
      }
      if (!IsBlank(c)) anyText = true;
      field.Add(c, false);
      ++i;
    }
    // A line of blanks alone, such as the empty end of a continuation, is not stored.
    if (!anyText) continue;
    // The last field has no comma to end it, so a trailing comma yields an empty last value.
    values.push_back(field.Take());
    // The empty key keeps values at the same index in lines with and without a key.
    if (!line.hasKey) line.fields.push_back(std::string());
    for (std::string& v : values) line.fields.push_back(std::move(v));
    // Lines ahead of the first header belong to no section and are dropped.
    if (section) section->lines.push_back(std::move(line));
  }
  // Strings are replaced once the whole file is known ([Strings] often comes last).
  std::vector<std::pair<std::string, std::string>> strings;
  if (const InfSection* s = inf.Find("Strings"))
    for (const InfLine& l : s->lines)
      if (l.hasKey && l.fields.size() > 1) strings.emplace_back(l.fields[0], l.fields[1]);
  // The pass is needed even without strings, because %% must still become '%'.
  if (!strings.empty() || text.find('%') != std::string::npos) {
    for (InfSection& s : inf.sections) {
      // The strings table stays as written, since `strings` was taken from it unexpanded. In other
      // sections keys are replaced as well as values, but section names are not.
      if (EqualNoCase(s.name, "Strings")) continue;
      for (InfLine& l : s.lines)
        for (std::string& f : l.fields) f = Substitute(f, strings);
    }
  }
  return inf;
}

// Letter case is ignored. Without a [Version] section the signature is empty and the answer is
// false.
bool IsWin4Style(const InfData& inf) {
  const std::string sig = LowerAscii(inf.Value("Version", "Signature"));
  return sig == "$windows nt$" || sig == "$chicago$" || sig == "$windows 95$";
}

DriverDate ParseDriverVer(const std::string& value) {
  DriverDate d;
  unsigned m = 0, day = 0, y = 0;
  if (sscanf(value.c_str(), "%u/%u/%u", &m, &day, &y) == 3) d.date = y * 10000u + m * 100u + day;
  const size_t comma = value.find(',');
  if (comma != std::string::npos) {
    unsigned v[4] = {0, 0, 0, 0};
    sscanf(value.c_str() + comma + 1, " %u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    d.version = (static_cast<unsigned long long>(v[0] & 0xFFFF) << 48) |
                (static_cast<unsigned long long>(v[1] & 0xFFFF) << 32) | ((v[2] & 0xFFFF) << 16) | (v[3] & 0xFFFF);
  }
  return d;
}

// Goes from each manufacturer line to its models section and gives one entry for every hardware ID
// there. In a models line field 0 is the description, field 1 the install section and the IDs
// start at field 2; they are lowered for comparison.
std::vector<InfModel> InfModels(const InfData& inf, WORD architecture) {
  std::vector<InfModel> out;
  const InfSection* mfg = inf.Find("Manufacturer");
  if (!mfg) return out;
  const char* platformName = architecture == PROCESSOR_ARCHITECTURE_AMD64  ? "ntamd64"
                             : architecture == PROCESSOR_ARCHITECTURE_IA64 ? "ntia64"
                             : architecture == PROCESSOR_ARCHITECTURE_INTEL ? "ntx86"
                                                                            : "";
  for (const InfLine& l : mfg->lines) {
    if (l.fields.size() < 2 || l.fields[1].empty()) continue;
    std::string models = l.fields[1];
    // Picks the first decoration for this architecture: Acme,NTamd64.10.0 leads to
    // [Acme.NTamd64.10.0] on AMD64. If that section is missing or empty the plain [Acme] is used.
    // An architecture without a name here goes straight to the plain section.
    for (size_t k = 2; k < l.fields.size() && *platformName; ++k) {
      const std::string deco = LowerAscii(l.fields[k]);
      if (deco == platformName || deco.rfind(std::string(platformName) + ".", 0) == 0) {
        if (const InfSection* s = inf.Find(models + "." + l.fields[k]); s && !s->lines.empty()) models += "." + l.fields[k];
        break;
      }
    }
    const InfSection* s = inf.Find(models);
    if (!s) continue;
    for (const InfLine& m : s->lines)
      for (size_t k = 2; k < m.fields.size(); ++k)
        if (!m.fields[k].empty()) out.push_back(InfModel{m.fields[0], LowerAscii(m.fields[k])});
  }
  return out;
}

}  // namespace platform::setup

// ----- SetupAPI --------------------------------------------------------------------------------

using namespace platform::setup;

namespace {

// What an HINF points to. It holds the whole parsed INF, so the file is not read again after
// opening.
struct InfHandle {
  InfData data;
};

// Turns both forms of "no handle" into null, which callers test and which `delete` accepts.
InfHandle* Handle(HINF inf) {
  return (inf && inf != INVALID_HANDLE_VALUE) ? static_cast<InfHandle*>(inf) : nullptr;
}

// A context stores section and line numbers, not pointers; both are checked against the parsed
// data on each use.
const InfLine* LineOf(const INFCONTEXT* c) {
  if (!c) return nullptr;
  InfHandle* h = Handle(c->CurrentInf);
  if (!h || c->Section >= h->data.sections.size()) return nullptr;
  const InfSection& s = h->data.sections[c->Section];
  return c->Line < s.lines.size() ? &s.lines[c->Line] : nullptr;
}

// A null buffer with size 0 asks for the size, terminator included, so "abc" needs 4. A null
// buffer with any other size is an error.
BOOL CopyField(const std::string& text, LPSTR buffer, DWORD size, LPDWORD requiredSize) {
  const DWORD need = static_cast<DWORD>(text.size() + 1);
  if (requiredSize) *requiredSize = need;
  if (!buffer) {
    if (size) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return TRUE;
  }
  if (size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), need);
  return TRUE;
}

}  // namespace

HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR infClass, DWORD infStyle, UINT* errorLine) {
  if (errorLine) *errorLine = 0;
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string name = fileName;
  // A bare name is looked for in the Windows INF folder; a name with a slash of either kind is
  // taken as a path.
  const std::string path =
      SystemPath(name.find_first_of("\\/") == std::string::npos ? "C:\\Windows\\inf\\" + name : name);
  std::string bytes;
  if (!platform::IsFile(CString(platform::Utf8ToWide(path).c_str())) ||
      !platform::ReadFileBytes(CString(platform::Utf8ToWide(path).c_str()), bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto h = std::make_unique<InfHandle>();
  h->data = ParseInfText(bytes);
  const DWORD style = IsWin4Style(h->data) ? INF_STYLE_WIN4 : INF_STYLE_OLDNT;
  // `infStyle` is a set of flags, so a caller may accept both styles at once.
  if (!(style & infStyle)) {
    SetLastError(ERROR_WRONG_INF_STYLE);
    return INVALID_HANDLE_VALUE;
  }
  // A null or empty class means that any class will do.
  if (infClass && *infClass && !EqualNoCase(h->data.Value("Version", "Class"), infClass)) {
    SetLastError(0xE0000203u);  // ERROR_CLASS_MISMATCH
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  // From here the caller owns the object and gives it back through SetupCloseInfFile. On the
  // earlier returns the unique_ptr frees it.
  return h.release();
}

void SetupCloseInfFile(HINF inf) { delete Handle(inf); }

BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, PINFCONTEXT context) {
  InfHandle* h = Handle(inf);
  if (!h || !section || !context) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (size_t s = 0; s < h->data.sections.size(); ++s) {
    const InfSection& sec = h->data.sections[s];
    if (!EqualNoCase(sec.name, section)) continue;
    for (size_t l = 0; l < sec.lines.size(); ++l) {
      // A null key accepts any line, with or without a key of its own.
      if (key && !(sec.lines[l].hasKey && EqualNoCase(sec.lines[l].fields[0], key))) continue;
      *context = INFCONTEXT{inf, inf, static_cast<UINT>(s), static_cast<UINT>(l)};
      return TRUE;
    }
    // Section names are unique after parsing, so no other section can match.
    break;
  }
  SetLastError(ERROR_LINE_NOT_FOUND);
  return FALSE;
}

BOOL SetupFindNextLine(const INFCONTEXT* contextIn, PINFCONTEXT contextOut) {
  return SetupFindNextMatchLineA(contextIn, nullptr, contextOut);
}

// Searches on from the line after `contextIn` and never leaves its section. Both arguments may be
// the same context, as the start is read before the output is written; when nothing is found the
// output is left alone.
BOOL SetupFindNextMatchLineA(const INFCONTEXT* contextIn, LPCSTR key, PINFCONTEXT contextOut) {
  if (!LineOf(contextIn) || !contextOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InfSection& sec = Handle(contextIn->CurrentInf)->data.sections[contextIn->Section];
  for (size_t l = contextIn->Line + 1; l < sec.lines.size(); ++l) {
    if (key && !(sec.lines[l].hasKey && EqualNoCase(sec.lines[l].fields[0], key))) continue;
    *contextOut = *contextIn;
    contextOut->Line = static_cast<UINT>(l);
    return TRUE;
  }
  SetLastError(ERROR_LINE_NOT_FOUND);
  return FALSE;
}

DWORD SetupGetFieldCount(const INFCONTEXT* context) {
  const InfLine* l = LineOf(context);
  // The key slot is not counted: a = b,c gives 2.
  return l ? static_cast<DWORD>(l->fields.size() - 1) : 0;
}

BOOL SetupGetStringFieldA(const INFCONTEXT* context, DWORD fieldIndex, LPSTR buffer, DWORD size,
                          LPDWORD requiredSize) {
  const InfLine* l = LineOf(context);
  if (!l) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A line without a key gives its first value as field 0.
  const size_t index = (fieldIndex == 0 && !l->hasKey) ? 1 : fieldIndex;
  if (index >= l->fields.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyField(l->fields[index], buffer, size, requiredSize);
}

BOOL SetupGetLineTextA(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer,
                       DWORD size, LPDWORD requiredSize) {
  INFCONTEXT found;
  // The handle, section and key matter only when no context is given. The context found here lives
  // in this function and is used only until it returns.
  if (!context) {
    if (!SetupFindFirstLineA(inf, section, key, &found)) return FALSE;
    context = &found;
  }
  const InfLine* l = LineOf(context);
  if (!l) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  // Joins the values with commas and leaves out the key. Quotes removed while parsing are not put
  // back.
  for (size_t k = 1; k < l->fields.size(); ++k) text += (k > 1 ? "," : "") + l->fields[k];
  return CopyField(text, buffer, size, requiredSize);
}
