/*
 * Holds keys as lists of hex-word strings and converts them to and from fixed binary records. CKey
 * keeps the ids, sizes and algorithm names. CPublicKey adds two components placed by a Layout, and
 * CEncryptKey keeps separate RSA and ECDSA lists and picks between them by the current algorithm.
 * When a record is read, the algorithm and size have to be set before the words, because they
 * decide which lists are used and how many words are moved. KeyEntryForTimVersion then reshapes a
 * finished KeyRecord into the byte layout that a given version expects.
 */
#include "plinthor/model/keys.h"

#include <algorithm>
#include <cstring>

#include "plinthor/util/plinthor_exception.h"

namespace kl = key_layout;

namespace {

// Written by ZeroWordList. SignificantWordListText looks for the same value in upper case, so the
// two spellings have to stay in step.
const wchar_t kZeroWord[] = L"0x00000000";

// Words of a component that fit its record area: a key larger than the area (RSA beyond 2048
// bits, ECDSA beyond 544) never writes or reads past it.
size_t AreaWords(uint32_t keySize, size_t areaWords) { return std::min(CKey::WordsFor(keySize), areaWords); }

// Pairs an id with its four-letter tag. The first letter sits in the highest byte: 0x4A, 0x54,
// 0x41, 0x47 are J, T, A, G.
struct KnownKeyId {
  uint32_t Id;
  const wchar_t* Tag;
};
const KnownKeyId kKnownKeyIds[] = {
    {0x4A544147, L"JTAG"}, {0x50415443, L"PATC"}, {0x5443414B, L"TCAK"}, {0x44534947, L"DSIG"}, {0x454E434B, L"ENCK"},
};

}  // namespace

// ---- CKey ----

void CKey::SetKeyIdTag(std::wstring& text) {
  // The caller's own string is changed here. A longer tag is cut to four characters and a shorter
  // one is padded with nulls, so "AB" becomes A, B, 0, 0 before the id is derived from it.
  text.resize(4, L'\0');
  KeyIdTag = MakeUpper(text, true);
  KeyId = IdTextToHex(KeyIdTag);
  Changed = true;
}

// Works the other way round from SetKeyIdTag: the hex text is kept as given and the tag is derived
// from it.
void CKey::SetKeyId(std::wstring hexText) {
  KeyId = std::move(hexText);
  KeyIdTag = IdHexToText(KeyId);
  // A match in the table overrides the derived tag. The comparison is on text, so only an id
  // spelled exactly as FormatHex32 spells it can match.
  for (const KnownKeyId& known : kKnownKeyIds)
    if (KeyId == FormatHex32(known.Id)) KeyIdTag = known.Tag;
  Changed = true;
}

// Accepts a hash as a small id, as a digest size in bytes or as a size in bits, so 2, 32 and 256
// all select SHA-256. The byte form is what GetHashSize puts into records, which lets a written
// record be read back.
void CKey::SetHashAlgorithmId(uint32_t id) {
  switch (id) {
    case 1: case 20: case 160: HashAlgorithm = L"SHA-160"; break;
    case 2: case 32: case 256: HashAlgorithm = L"SHA-256"; break;
    case 64: case 512: HashAlgorithm = L"SHA-512"; break;
    default:
      PrintStdout(L"\nUnrecognized Hash Algorithm Id. Defaulting to SHA-160.\n");
      HashAlgorithm = L"SHA-160";
  }
}

void CKey::SetEncryptAlgorithmId(uint32_t id) {
  // The top bit of the id is the encrypted flag and the low 31 bits are the algorithm. For
  // example, 0x80000005 sets Encrypted and selects ECDSA_256.
  Encrypted = (id & 0x80000000u) != 0;
  switch (id & 0x7FFFFFFFu) {
    case 1: EncryptAlgorithm = L"PKCS1_v1_5_Fenwold"; break;
    case 3: EncryptAlgorithm = L"PKCS1_v1_5_Ippcp"; break;
    case 5: EncryptAlgorithm = L"ECDSA_256"; break;
    case 6: EncryptAlgorithm = L"ECDSA_521"; break;
    // Ids without a case all end up here, and GetEncryptAlgorithmId maps this name to 0. An id of
    // 4 that is read in is therefore written back as 0.
    default: EncryptAlgorithm = L"Belmora_DS";
  }
}

// Returns the plain algorithm id without the encrypted bit. The ToKeyRecord methods add that bit
// themselves.
uint32_t CKey::GetEncryptAlgorithmId() const {
  if (EncryptAlgorithm == L"PKCS1_v1_5_Fenwold") return 1;
  if (EncryptAlgorithm == L"PKCS1_v1_5_Ippcp") return 3;
  if (EncryptAlgorithm == L"ECDSA_256") return 5;
  if (EncryptAlgorithm == L"ECDSA_521") return 6;
  return 0;
}

uint32_t CKey::GetHashSize() const {
  if (HashAlgorithm == L"SHA-256") return 32;
  if (HashAlgorithm == L"SHA-512") return 64;
  return 20;
}

// Puts four words on a line. With five words the fifth is followed by a space and then the closing
// newline; an empty list gives empty text.
std::wstring CKey::WordListText(const WordList& list) {
  std::wstring text;
  size_t i = 0;
  for (const std::wstring* word : list) text += *word + ((++i % 4 == 0) ? L"\n" : L" ");
  if (list.size() % 4 != 0) text += L"\n";
  return text;
}

// Like WordListText, but leaves out the zero words at the end of the list. Zeros between other
// words stay: for the values 1, 0, 2, 0, 0 the count drops from 5 to 3 and the text holds 1, 0, 2.
// A list of zeros only gives empty text.
std::wstring CKey::SignificantWordListText(const WordList& list) {
  size_t significant = list.size();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // Works on a copy, so that upper-casing for the comparison can't alter the stored word.
    std::wstring word = **it;
    if (MakeUpper(word, false) != L"0X00000000") break;
    --significant;
  }
  std::wstring text;
  size_t i = 0;
  for (auto it = list.begin(); i < significant; ++it) {
    ++i;
    text += **it + ((i % 4 == 0 || i == significant) ? L"\n" : L" ");
  }
  return text;
}

void CKey::StartKeyRecord(KeyRecord& r) const {
  // Clearing first means that component areas a key doesn't fill, and the key hash, are zero in
  // the finished record.
  std::memset(&r, 0, sizeof r);
  r.KeyID = TextToDword(KeyId);
  r.EncryptAlgorithmID = GetEncryptAlgorithmId();
  // The record stores the digest size in bytes here (20, 32 or 64), which SetHashAlgorithmId
  // accepts when reading.
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  r.PublicKeySize = PublicKeySize;
}

// Overwrites the strings in place, so the list keeps its length. ClearWords does the same and also
// marks the key as changed.
void CKey::ZeroWordList(WordList& list) {
  for (std::wstring* word : list) *word = kZeroWord;
}

void CKey::ClearWords(WordList& list) {
  ZeroWordList(list);
  Changed = true;
}

// ---- CPublicKey, CRSAKey, CECCKey ----

CPublicKey::CPublicKey(const Layout& layout, const wchar_t* algorithm, uint32_t keySize) : KeyLayout(&layout) {
  EncryptAlgorithm = algorithm;
  KeySize = keySize;
  PublicKeySize = keySize;
}

// The lists hold pointers to strings, so they go through CopyWordList; a plain list assignment
// would leave two keys sharing the same strings.
CPublicKey::CPublicKey(const CPublicKey& other) : CKey(other), KeyLayout(other.KeyLayout) { CopyListsFrom(other); }

CPublicKey& CPublicKey::operator=(const CPublicKey& other) {
  // Without this check, self-assignment would discard the components before they could be copied.
  if (this == &other) return *this;
  DiscardComponents();
  CKey::operator=(other);
  KeyLayout = other.KeyLayout;
  CopyListsFrom(other);
  return *this;
}

CPublicKey::~CPublicKey() { DiscardComponents(); }

void CPublicKey::CopyListsFrom(const CPublicKey& o) {
  CopyWordList(o.First, First);
  CopyWordList(o.Second, Second);
  CopyWordList(o.PrivateKey, PrivateKey);
  FirstText = o.FirstText;
  SecondText = o.SecondText;
  PrivateKeyText = o.PrivateKeyText;
}

// The word count for one component, limited to its area in the record. The record methods read it
// after KeySize is set, since it is computed from that field.
size_t CPublicKey::ComponentWords() const { return AreaWords(KeySize, KeyLayout->AreaWords); }

void CPublicKey::SetKeySize(uint32_t bits) {
  KeySize = bits;
  SetPublicKeySize(bits);
}

void CPublicKey::ClearPrivateKey() { ClearWords(PrivateKey); }

void CPublicKey::DiscardComponents() {
  ClearWordList(First);
  ClearWordList(Second);
  ClearWordList(PrivateKey);
}

// First goes to the start of the component area and Second to the layout's SecondWord offset,
// whichever of them is the modulus. The encrypted bit is added at the end because StartKeyRecord
// writes the plain id.
KeyRecord& CPublicKey::ToKeyRecord(KeyRecord& r) {
  StartKeyRecord(r);
  size_t n = ComponentWords();
  GetHexWordList(First, r.Components, n);
  GetHexWordList(Second, r.Components + KeyLayout->SecondWord, n);
  if (Encrypted) r.EncryptAlgorithmID |= 0x80000000u;
  return r;
}

// Ids and sizes are stored before the words are read, so a false result leaves the key partly
// updated. If the modulus fails, the exponent is not attempted.
bool CPublicKey::FromKeyRecord(const KeyRecord& r) {
  std::wstring tag = IdHexToText(FormatHex32(r.KeyID));
  SetKeyIdTag(tag);
  SetEncryptAlgorithmId(r.EncryptAlgorithmID);
  SetHashAlgorithmId(r.HashAlgorithmID);
  SetKeySize(r.KeySize);
  size_t n = ComponentWords();
  // The layout decides which half is which: an RSA record has the exponent first and the modulus
  // at SecondWord, while an ECDSA record has them the other way round.
  const uint32_t* modulus = r.Components + (KeyLayout->ModulusIsFirst ? 0 : KeyLayout->SecondWord);
  const uint32_t* exponent = r.Components + (KeyLayout->ModulusIsFirst ? KeyLayout->SecondWord : 0);
  return SetHexWordList(modulus, Modulus(), n) && SetHexWordList(exponent, Exponent(), n);
}

// Unlike ToKeyRecord, this writes neither the key id nor the encrypted bit. A key filled from such
// a record ends up with Encrypted false and keeps its earlier KeyId.
DigitalSignatureRecord& CPublicKey::ToDigitalSignatureRecord(DigitalSignatureRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.SignatureAlgorithmID = GetEncryptAlgorithmId();
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  size_t n = ComponentWords();
  GetHexWordList(First, r.Words, n);
  GetHexWordList(Second, r.Words + KeyLayout->SecondWord, n);
  return r;
}

bool CPublicKey::FromDigitalSignatureRecord(const DigitalSignatureRecord& r) {
  SetEncryptAlgorithmId(r.SignatureAlgorithmID);
  SetKeySize(r.KeySize);
  SetHashAlgorithmId(r.HashAlgorithmID);
  size_t n = ComponentWords();
  const uint32_t* modulus = r.Words + (KeyLayout->ModulusIsFirst ? 0 : KeyLayout->SecondWord);
  const uint32_t* exponent = r.Words + (KeyLayout->ModulusIsFirst ? KeyLayout->SecondWord : 0);
  return SetHexWordList(modulus, Modulus(), n) && SetHexWordList(exponent, Exponent(), n);
}

bool CPublicKey::SetPrivateKeyWords(const uint32_t* w, size_t n) { return SetHexWordList(w, PrivateKey, n); }
bool CPublicKey::GetPrivateKeyWords(uint32_t* w, size_t n) { return GetHexWordList(PrivateKey, w, n); }
// In these accessors the count comes from the caller and is not limited to the layout's area, as
// it is in the record methods. The buffer has to match the count.
bool CPublicKey::SetModulusWords(const uint32_t* w, size_t n) { return SetHexWordList(w, Modulus(), n); }
bool CPublicKey::GetModulusWords(uint32_t* w, size_t n) { return GetHexWordList(Modulus(), w, n); }
bool CPublicKey::SetExponentWords(const uint32_t* w, size_t n) { return SetHexWordList(w, Exponent(), n); }
bool CPublicKey::GetExponentWords(uint32_t* w, size_t n) { return GetHexWordList(Exponent(), w, n); }

namespace {
// The values are the word offset of the second component, the size of one component area in words,
// and whether the modulus comes first.
const CPublicKey::Layout kRsaLayout{kl::kRsaSecond, kl::kRsaWords, false};
const CPublicKey::Layout kEcdsaLayout{kl::kEcdsaY, kl::kEcdsaWords, true};
}  // namespace

CRSAKey::CRSAKey() : CPublicKey(kRsaLayout, L"PKCS1_v1_5_Ippcp", 1024) {}
CECCKey::CECCKey() : CPublicKey(kEcdsaLayout, L"ECDSA_256", 256) {}

// ---- CEncryptKey ----

CEncryptKey::CEncryptKey() { Encrypted = true; }

CEncryptKey::CEncryptKey(const CEncryptKey& other) : CKey(other) { CopyListsFrom(other); }

CEncryptKey& CEncryptKey::operator=(const CEncryptKey& other) {
  if (this == &other) return *this;
  DiscardComponents();
  CKey::operator=(other);
  CopyListsFrom(other);
  return *this;
}

CEncryptKey::~CEncryptKey() { DiscardComponents(); }

// Copies the RSA and ECDSA lists alike, whichever algorithm is active, so the copy can switch
// algorithm just as the source could.
void CEncryptKey::CopyListsFrom(const CEncryptKey& o) {
  CopyWordList(o.RsaFirstComponent, RsaFirstComponent);
  CopyWordList(o.RsaSecondComponent, RsaSecondComponent);
  CopyWordList(o.EcdsaFirstComponentR, EcdsaFirstComponentR);
  CopyWordList(o.EcdsaFirstComponentS, EcdsaFirstComponentS);
  CopyWordList(o.EcdsaSecondComponentR, EcdsaSecondComponentR);
  CopyWordList(o.EcdsaSecondComponentS, EcdsaSecondComponentS);
  RsaFirstComponentText = o.RsaFirstComponentText;
  RsaSecondComponentText = o.RsaSecondComponentText;
  EcdsaFirstComponentRText = o.EcdsaFirstComponentRText;
  EcdsaFirstComponentSText = o.EcdsaFirstComponentSText;
  EcdsaSecondComponentRText = o.EcdsaSecondComponentRText;
  EcdsaSecondComponentSText = o.EcdsaSecondComponentSText;
}

// Resizes only the lists of the current algorithm, so the algorithm has to be chosen before the
// size. Switching afterwards leaves the newly active lists at their old length until a size is set
// again.
void CEncryptKey::ResizeActiveLists(uint32_t bits) {
  size_t n = WordsFor(bits);
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) {
    ResizeWordList(EcdsaFirstComponentR, n, Changed);
    ResizeWordList(EcdsaFirstComponentS, n, Changed);
    ResizeWordList(EcdsaSecondComponentR, n, Changed);
    ResizeWordList(EcdsaSecondComponentS, n, Changed);
  } else {
    ResizeWordList(RsaFirstComponent, n, Changed);
    ResizeWordList(RsaSecondComponent, n, Changed);
  }
}

// SetKeySize resizes the same lists, so when the two sizes differ, the later call decides the list
// length.
void CEncryptKey::SetPublicKeySize(uint32_t bits) {
  ResizeActiveLists(bits);
  PublicKeySize = bits;
}

void CEncryptKey::SetKeySize(uint32_t bits) {
  ResizeActiveLists(bits);
  KeySize = bits;
}

void CEncryptKey::DiscardComponents() {
  ClearWordList(RsaFirstComponent);
  ClearWordList(RsaSecondComponent);
  ClearWordList(EcdsaFirstComponentR);
  ClearWordList(EcdsaFirstComponentS);
  ClearWordList(EcdsaSecondComponentR);
  ClearWordList(EcdsaSecondComponentS);
}

KeyRecord& CEncryptKey::ToKeyRecord(KeyRecord& r) {
  StartKeyRecord(r);
  // A key that isn't encrypted yields only the header fields, with the component areas left at
  // zero.
  if (!Encrypted) return r;
  if (IsEcdsaAlgorithm(r.EncryptAlgorithmID)) {
    size_t n = AreaWords(KeySize, kl::kEcdsaWords);
    GetHexWordList(EcdsaFirstComponentR, r.Components, n);
    GetHexWordList(EcdsaFirstComponentS, r.Components + kl::kEcdsaY, n);
    GetHexWordList(EcdsaSecondComponentR, r.Components + kl::kEcdsaSecondR, n);
    GetHexWordList(EcdsaSecondComponentS, r.Components + kl::kEcdsaSecondS, n);
  } else {
    size_t n = AreaWords(KeySize, kl::kRsaWords);
    GetHexWordList(RsaSecondComponent, r.Components + kl::kRsaSecond, n);
    GetHexWordList(RsaFirstComponent, r.Components, n);
  }
  r.EncryptAlgorithmID |= 0x80000000u;
  return r;
}

bool CEncryptKey::FromKeyRecord(const KeyRecord& r) {
  SetKeyId(FormatHex32(r.KeyID));
  // This has to come before SetKeySize, which resizes the RSA or the ECDSA lists depending on the
  // algorithm. It also sets Encrypted, which is tested below.
  SetEncryptAlgorithmId(r.EncryptAlgorithmID);
  SetKeySize(r.KeySize);
  SetHashAlgorithmId(r.HashAlgorithmID);
  if (!Encrypted) return true;
  if (IsEcdsaAlgorithm(r.EncryptAlgorithmID)) {
    size_t n = AreaWords(KeySize, kl::kEcdsaWords);
    return SetHexWordList(r.Components, EcdsaFirstComponentR, n) &&
           SetHexWordList(r.Components + kl::kEcdsaY, EcdsaFirstComponentS, n) &&
           SetHexWordList(r.Components + kl::kEcdsaSecondR, EcdsaSecondComponentR, n) &&
           SetHexWordList(r.Components + kl::kEcdsaSecondS, EcdsaSecondComponentS, n);
  }
  size_t n = AreaWords(KeySize, kl::kRsaWords);
  return SetHexWordList(r.Components + kl::kRsaSecond, RsaSecondComponent, n) &&
         SetHexWordList(r.Components, RsaFirstComponent, n);
}

// Gives a zeroed record: none of this key's components are written to a signature.
DigitalSignatureRecord& CEncryptKey::ToDigitalSignatureRecord(DigitalSignatureRecord& r) {
  std::memset(&r, 0, sizeof r);
  return r;
}

// The words hold both halves back to back, and count is the length of one half. With a count of 8,
// words 0 to 7 go to first and words 8 to 15 to second.
bool CEncryptKey::SetPair(WordList& first, WordList& second, const uint32_t* words, size_t count) {
  return SetHexWordList(words, first, count) && SetHexWordList(words + count, second, count);
}

bool CEncryptKey::GetPair(const WordList& first, const WordList& second, uint32_t* words, size_t count) {
  return GetHexWordList(first, words, count) && GetHexWordList(second, words + count, count);
}

bool CEncryptKey::SetFirstComponentWords(const uint32_t* words, size_t count) {
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) return SetPair(EcdsaFirstComponentR, EcdsaFirstComponentS, words, count);
  return SetHexWordList(words, RsaFirstComponent, count);
}

bool CEncryptKey::SetSecondComponentWords(const uint32_t* words, size_t count) {
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) return SetPair(EcdsaSecondComponentR, EcdsaSecondComponentS, words, count);
  return SetHexWordList(words, RsaSecondComponent, count);
}

// For ECDSA the buffer needs room for twice count words, because R and S are both written; for RSA
// count words are enough.
bool CEncryptKey::GetFirstComponentWords(uint32_t* words, size_t count) {
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) return GetPair(EcdsaFirstComponentR, EcdsaFirstComponentS, words, count);
  return GetHexWordList(RsaFirstComponent, words, count);
}

bool CEncryptKey::GetSecondComponentWords(uint32_t* words, size_t count) {
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) return GetPair(EcdsaSecondComponentR, EcdsaSecondComponentS, words, count);
  return GetHexWordList(RsaSecondComponent, words, count);
}

// The text is rebuilt from the list on each call and kept in a member. The returned reference
// therefore shows new text after the next call and must not outlive the key.
const std::wstring& CEncryptKey::GetRsaFirstComponentText() { return RsaFirstComponentText = WordListText(RsaFirstComponent); }
const std::wstring& CEncryptKey::GetRsaSecondComponentText() { return RsaSecondComponentText = WordListText(RsaSecondComponent); }
const std::wstring& CEncryptKey::GetEcdsaFirstComponentRText() { return EcdsaFirstComponentRText = WordListText(EcdsaFirstComponentR); }
const std::wstring& CEncryptKey::GetEcdsaFirstComponentSText() { return EcdsaFirstComponentSText = WordListText(EcdsaFirstComponentS); }
const std::wstring& CEncryptKey::GetEcdsaSecondComponentRText() { return EcdsaSecondComponentRText = WordListText(EcdsaSecondComponentR); }
const std::wstring& CEncryptKey::GetEcdsaSecondComponentSText() { return EcdsaSecondComponentSText = WordListText(EcdsaSecondComponentS); }

// ---- older key entries ----

namespace {

const uint8_t* RecordBytes(const KeyRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }

// Bytes of a component of the given bits, rounded up so that a 521-bit coordinate keeps its top
// byte, and never more than its area.
size_t ComponentBytes(uint32_t bits, size_t areaBytes) { return std::min<size_t>((bits + 7) / 8, areaBytes); }

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12. The
// vector must already reach offset + 4.
void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

// Chooses among three layouts by version: the whole record from 0x30400 on, a 564-byte entry from
// 0x30300 on, and a 560-byte entry before that. The byte offsets used on the record depend on the
// field layout of KeyRecord.
std::vector<uint8_t> KeyEntryForTimVersion(const KeyRecord& r, uint32_t timVersion) {
  const uint8_t* bytes = RecordBytes(r);
  if (timVersion >= 0x30400) return std::vector<uint8_t>(bytes, bytes + sizeof r);
  if (timVersion >= 0x30300) {
    // The entry is a 20-byte header, two areas of 256 bytes at 20 and 276, and a 32-byte hash at
    // 532, which adds up to 564.
    std::vector<uint8_t> entry(564, 0);
    std::memcpy(entry.data(), bytes, 20);
    if (r.EncryptAlgorithmID & 0x80000000u) {
      // An encrypted entry takes its component bytes unchanged, since its areas may hold four
      // ECDSA parts and not just two. The last 32 bytes copied are then replaced by the hash.
      std::memcpy(entry.data() + 20, bytes + 20, 564 - 20);
    } else if (IsEcdsaAlgorithm(r.EncryptAlgorithmID)) {
      // Copies only the bytes the key size calls for and leaves the rest of the 68-byte area zero.
      // A 521-bit coordinate takes (521 + 7) / 8 = 66 bytes.
      std::memcpy(entry.data() + 20, bytes + 20, ComponentBytes(r.KeySize, 68));
      std::memcpy(entry.data() + 88, bytes + 88, ComponentBytes(r.PublicKeySize, 68));
    } else {
      // The first RSA area is the exponent, measured by PublicKeySize; the second is the modulus,
      // measured by KeySize.
      std::memcpy(entry.data() + 20, bytes + 20, ComponentBytes(r.PublicKeySize, 256));
      std::memcpy(entry.data() + 276, bytes + 276, ComponentBytes(r.KeySize, 256));
    }
    std::memcpy(entry.data() + 532, r.KeyHash, 32);
    return entry;
  }
  // This form has no encryption algorithm id, so its header is 16 bytes and what follows sits four
  // bytes earlier: areas at 16 and 272, hash at 528.
  std::vector<uint8_t> entry(560, 0);
  PutWord(entry, 0, r.KeyID);
  PutWord(entry, 4, r.HashAlgorithmID);
  // Sizes are stored in bytes here, not bits, so 2048 becomes 256.
  PutWord(entry, 8, r.KeySize / 8);
  PutWord(entry, 12, r.PublicKeySize / 8);
  std::memcpy(entry.data() + 16, bytes + 20, ComponentBytes(r.PublicKeySize, 256));
  std::memcpy(entry.data() + 272, bytes + 276, ComponentBytes(r.KeySize, 256));
  std::memcpy(entry.data() + 528, r.KeyHash, 32);
  return entry;
}
