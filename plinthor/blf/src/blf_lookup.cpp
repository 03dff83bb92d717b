// The parser object, its records and the two lookups every BLF reader goes through.
#include <cwchar>
#include <new>

#include "blf_text.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// The lists own their images through raw pointers, so the objects are deleted before the pointers
// are cleared. An image must not sit in two lists, or it would be freed twice.
void DeleteImages(std::list<CImageDescription*>& images) {
  for (CImageDescription* image : images) delete image;
  images.clear();
}

// Appends fresh copies and does not clear the target first; the copy constructors below call it on
// lists that are still empty.
void CopyImages(const std::list<CImageDescription*>& from, std::list<CImageDescription*>& to) {
  for (const CImageDescription* image : from) to.push_back(new CImageDescription(*image));
}

[[noreturn]] void Fail(const wchar_t* text) {
  PrintLog(L"%s\n", text);
  throw CPlinthorexception(text);
}

}  // namespace

EmmcTypeImages::EmmcTypeImages(const EmmcTypeImages& other) : EMMC_Size(other.EMMC_Size) {
  CopyImages(other.Images, Images);
}
EmmcTypeImages::~EmmcTypeImages() { DeleteImages(Images); }

NandIdImages::NandIdImages(const NandIdImages& other) : NandId(other.NandId), NandSize(other.NandSize) {
  CopyImages(other.Images, Images);
}
NandIdImages::~NandIdImages() { DeleteImages(Images); }

// Copies the records themselves, not the pointers, because the destructor deletes what NandIds
// holds and two signatures sharing a record would free it twice.
NandSignature::NandSignature(const NandSignature& other) : NandSign_Value(other.NandSign_Value) {
  for (const NandIdImages* id : other.NandIds) NandIds.push_back(new NandIdImages(*id));
}
NandSignature::~NandSignature() {
  for (NandIdImages* id : NandIds) delete id;
}

CBlfParser::CBlfParser() : Cache(std::make_unique<BlfTextCache>()) {}

CBlfParser::~CBlfParser() { Reset(); }

// Frees the records of the previous parse and restarts the record budget of TakeRecords. BlfPath,
// Settings, the platform and flash types and the text cache are left as they are, so a new parse
// has to set those itself.
void CBlfParser::Reset() {
  BbcsEnabled = CrcsEnabled = 0;
  ForDownload = 0;
  HasTimImage = HasRecoveryTimImage = HasSecondRecoveryTimImage = 0;
  DtimFlag = 0;
  EmmcImageListsFlag = 0;
  RecordsTaken = 0;
  Descriptor.Reset();
  for (EraseOnlyArea* area : EraseOnlyAreas) delete area;
  EraseOnlyAreas.clear();
  for (EmmcTypeImages* type : EmmcTypes) delete type;
  EmmcTypes.clear();
  for (NandSignature* signature : NandSignatures) delete signature;
  NandSignatures.clear();
}

// Serves lookups from one cached file. The file is read when the path changes and not again while
// the path stays the same, so an edit on disk is seen only after ReleaseBlfBuffer or a lookup in
// another file.
bool CBlfParser::LookUp(const std::wstring& section, const std::wstring& key, const std::wstring& path,
                        std::wstring& value) {
  // The second half covers an empty path on an empty cache: the two paths are equal, yet the read
  // must still be tried so that it fails with the open error.
  if (path != Cache->Path() || (!Cache->HasText() && Cache->Path().empty())) {
    std::wstring text;
    bool read;
    try {
      read = ReadBlfText(path, text);
      if (read) Cache->Load(path, std::move(text));
    } catch (const std::bad_alloc&) {
      // Drop records the failed path, so the next lookup with it ends at the null buffer error
      // below instead of reading again.
      Cache->Drop(path);
      Fail(L"Allocate memory failed");
    }
    if (!read) {
      Cache->Drop(path);
      Fail(L"Open blf file failed");
    }
  } else if (!Cache->HasText()) {
    Fail(L"blf buffer is Null");
  }
  return Cache->Find(section, key, value);
}

// The buffer at out must hold 1024 characters: up to 1023 of text and the terminator. The result
// is false when the text is empty, unless UseDefaults is set.
bool CBlfParser::GetBlfString(const wchar_t* defaultText, wchar_t* out, const wchar_t* section, const wchar_t* key,
                              const wchar_t* path) {
  std::wstring value = GetBlfString(section ? section : L"", key ? key : L"", defaultText ? defaultText : L"",
                                    path ? path : L"");
  if (value.size() > 1023) value.resize(1023);
  std::wmemcpy(out, value.c_str(), value.size() + 1);
  return UseDefaults || !value.empty();
}

// With UseDefaults set the file is not touched. A key that is present with nothing after its '='
// gives an empty string, not the default.
std::wstring CBlfParser::GetBlfString(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultText, const std::wstring& path) {
  if (UseDefaults) return defaultText;
  std::wstring value;
  return LookUp(section, key, path, value) ? value : defaultText;
}

int32_t CBlfParser::GetBlfInt(const wchar_t* section, const wchar_t* key, const wchar_t* path, int32_t defaultValue) {
  if (UseDefaults) return defaultValue;
  std::wstring text = GetBlfString(section ? section : L"", key ? key : L"", L"NOT_FOUND", path ? path : L"");
  if (text == L"NOT_FOUND") return defaultValue;
  bool converted;
  uint32_t value = BlfTextToUnsigned(text, converted);
  if (value != 0) return static_cast<int32_t>(value);
  // Zero is ambiguous here: it may be a real value or text without a number. A leading '0' settles
  // it, so "0x0" gives 0 while "none" gives the default.
  return !text.empty() && text[0] == L'0' ? 0 : defaultValue;
}

std::wstring CBlfParser::Text(const wchar_t* section, const std::wstring& key, const wchar_t* defaultText) {
  return GetBlfString(section, key, defaultText, BlfPath);
}

int32_t CBlfParser::Number(const wchar_t* section, const std::wstring& key, int32_t defaultValue) {
  return GetBlfInt(section, key.c_str(), BlfPath.c_str(), defaultValue);
}

bool CBlfParser::TakeRecords(int32_t count, const wchar_t* what) {
  if (count <= 0) return true;
  // Compared by subtraction because RecordsTaken + count could overflow on a huge count from the
  // file. With 10 records left, 10 is accepted and 11 is refused, and a refusal leaves the budget
  // unchanged.
  if (count > kMaxBlfRecords - RecordsTaken) {
    PrintLog(L"Too many %s in blf file: %d\n", what, count);
    return false;
  }
  RecordsTaken += count;
  return true;
}

void CBlfParser::ReleaseBlfBuffer() { Cache->Release(); }

void CBlfParser::SetBlfPath(const std::wstring& path) { UnconvertedBlfPath = path.substr(0, 1024); }

void CBlfParser::SetKeyDataPath(const std::wstring& path) {
  KeyDataPathSet = 1;
  KeyDataPath = path.substr(0, 1023);
  // Against the host program's folder, by path arithmetic as image paths are; a path with a
  // drive letter stays as given and fails when it is read.
  std::wstring resolved;
  // The added slash makes ResolveBlfPath keep the whole program folder, since it cuts its second
  // argument after the last separator.
  if (ResolveBlfPath(KeyDataPath, GetExeFolder() + L"/", resolved)) KeyDataPath = resolved;
}

// The DTIM keys are read only if the DSA step succeeds. A CPlinthorexception ends here as a
// message box and false, whereas ParseBlfDSAInfo and ParseBlfDTIMKeyInfo let it through to their
// caller.
bool CBlfParser::ParseBlfDSAAndDTIMKeys(const std::wstring& path) {
  Reset();
  PrintLog(L"\nParsing Blf file: %s\n", path.c_str());
  BlfPath = path;
  try {
    return ParseDSAInfo() && ParseDtimKeyInfo();
  } catch (const CPlinthorexception& e) {
    MessageBoxPrintf(L"%s", e.GetText().c_str());
    return false;
  }
}

bool CBlfParser::ReadExtendedReservedData() {
  return ParseExtendedReservedData(BlfPath, Descriptor.GetExtendedReservedData());
}

const wchar_t* CBlfParser::GetPlatformName() const { return PlatformNameText(PlatFormType); }

const wchar_t* PlatformNameText(int32_t platformType) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  const wchar_t* name = platformType < 0 ? nullptr : PlatformName(static_cast<uint32_t>(platformType));
  return name ? name : L"Unknown";
}

// Adds one "name = value ; comment" line to the package, both as data and as a name and value
// pair. Lines that SplitNameValue refuses are ignored.
void ReadReservedBlfLine(CReservedPackageData& package, std::wstring line) {
  std::wstring name, value;
  if (!CTimLib::SplitNameValue(line, name, value)) return;
  size_t semi = value.find(L';');
  if (semi != std::wstring::npos) {
    std::wstring comment = value.substr(semi + 1);
    CTimLib::TrimWhitespace(comment);
    package.SetComment(name, comment);
    // Cuts at the first ';', so blanks standing before it stay in the value.
    value.resize(semi);
  }
  package.AddData(new std::wstring(value), new std::wstring());
  package.AddNameValuePair(new std::wstring(name), new std::wstring(value));
}

bool IsHexDigitChar(wchar_t ch) {
  wchar_t up = static_cast<wchar_t>(std::towupper(ch));
  return (ch >= L'0' && ch <= L'9') || (up >= L'A' && up <= L'F');
}

// Strips from the end but keeps the first character whatever it is: "0x1F;;" becomes "0x1F" and
// "zz" becomes "z". Empty text stays empty.
void TrimTrailingNonHex(std::wstring& text) {
  size_t n = text.size();
  while (n > 1 && !IsHexDigitChar(text[n - 1])) --n;
  text.resize(n);
}
