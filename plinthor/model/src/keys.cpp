#include "plinthor/model/keys.h"

#include <algorithm>
#include <cstring>

#include "plinthor/util/plinthor_exception.h"

namespace kl = key_layout;

namespace {

const wchar_t kZeroWord[] = L"0x00000000";

// Words of a component that fit its record area: a key larger than the area (RSA beyond 2048
// bits, ECDSA beyond 544) never writes or reads past it.
size_t AreaWords(uint32_t keySize, size_t areaWords) { return std::min(CKey::WordsFor(keySize), areaWords); }

void CopyList(const WordList& from, WordList& to) {
  for (const std::wstring* word : from) to.push_back(new std::wstring(*word));
}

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
  text.resize(4, L'\0');
  KeyIdTag = MakeUpper(text, true);
  KeyId = IdTextToHex(KeyIdTag);
  Changed = true;
}

void CKey::SetKeyId(std::wstring hexText) {
  KeyId = std::move(hexText);
  KeyIdTag = IdHexToText(KeyId);
  for (const KnownKeyId& known : kKnownKeyIds)
    if (KeyId == FormatHex32(known.Id)) KeyIdTag = known.Tag;
  Changed = true;
}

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
  Encrypted = (id & 0x80000000u) != 0;
  switch (id & 0x7FFFFFFFu) {
    case 1: EncryptAlgorithm = L"PKCS1_v1_5_Fenwold"; break;
    case 3: EncryptAlgorithm = L"PKCS1_v1_5_Ippcp"; break;
    case 5: EncryptAlgorithm = L"ECDSA_256"; break;
    case 6: EncryptAlgorithm = L"ECDSA_521"; break;
    default: EncryptAlgorithm = L"Belmora_DS";
  }
}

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

std::wstring CKey::WordListText(const WordList& list) {
  std::wstring text;
  size_t i = 0;
  for (const std::wstring* word : list) text += *word + ((++i % 4 == 0) ? L"\n" : L" ");
  if (list.size() % 4 != 0) text += L"\n";
  return text;
}

std::wstring CKey::SignificantWordListText(const WordList& list) {
  size_t significant = list.size();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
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

void CKey::ClearWords(WordList& list) {
  for (std::wstring* word : list) *word = kZeroWord;
  Changed = true;
}

// ---- CRSAKey ----

CRSAKey::CRSAKey() {
  EncryptAlgorithm = L"PKCS1_v1_5_Ippcp";
  KeySize = 1024;
  PublicKeySize = 1024;
}

CRSAKey::CRSAKey(const CRSAKey& other) : CKey(other) { CopyListsFrom(other); }

CRSAKey& CRSAKey::operator=(const CRSAKey& other) {
  if (this == &other) return *this;
  DiscardComponents();
  CKey::operator=(other);
  CopyListsFrom(other);
  return *this;
}

CRSAKey::~CRSAKey() { DiscardComponents(); }

void CRSAKey::CopyListsFrom(const CRSAKey& o) {
  CopyList(o.PublicExponent, PublicExponent);
  CopyList(o.SystemModulus, SystemModulus);
  CopyList(o.PrivateKey, PrivateKey);
  PublicExponentText = o.PublicExponentText;
  SystemModulusText = o.SystemModulusText;
  PrivateKeyText = o.PrivateKeyText;
}

void CRSAKey::SetKeySize(uint32_t bits) {
  KeySize = bits;
  SetPublicKeySize(bits);
}

void CRSAKey::ClearPrivateKey() { ClearWords(PrivateKey); }

void CRSAKey::DiscardComponents() {
  ClearWordList(PublicExponent);
  ClearWordList(SystemModulus);
  ClearWordList(PrivateKey);
}

KeyRecord& CRSAKey::ToKeyRecord(KeyRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.KeyID = TextToDword(KeyId);
  r.EncryptAlgorithmID = GetEncryptAlgorithmId();
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  r.PublicKeySize = PublicKeySize;
  size_t n = AreaWords(KeySize, kl::kRsaWords);
  GetHexWordList(SystemModulus, r.Components + kl::kRsaSecond, n);
  GetHexWordList(PublicExponent, r.Components, n);
  if (Encrypted) r.EncryptAlgorithmID |= 0x80000000u;
  return r;
}

bool CRSAKey::FromKeyRecord(const KeyRecord& r) {
  std::wstring tag = IdHexToText(FormatHex32(r.KeyID));
  SetKeyIdTag(tag);
  SetEncryptAlgorithmId(r.EncryptAlgorithmID);
  SetHashAlgorithmId(r.HashAlgorithmID);
  SetKeySize(r.KeySize);
  size_t n = AreaWords(KeySize, kl::kRsaWords);
  return SetHexWordList(r.Components + kl::kRsaSecond, SystemModulus, n) &&
         SetHexWordList(r.Components, PublicExponent, n);
}

DigitalSignatureRecord& CRSAKey::ToDigitalSignatureRecord(DigitalSignatureRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.SignatureAlgorithmID = GetEncryptAlgorithmId();
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  size_t n = AreaWords(KeySize, kl::kRsaWords);
  GetHexWordList(SystemModulus, r.Words + kl::kRsaSecond, n);
  GetHexWordList(PublicExponent, r.Words, n);
  return r;
}

bool CRSAKey::FromDigitalSignatureRecord(const DigitalSignatureRecord& r) {
  SetEncryptAlgorithmId(r.SignatureAlgorithmID);
  SetKeySize(r.KeySize);
  SetHashAlgorithmId(r.HashAlgorithmID);
  size_t n = AreaWords(KeySize, kl::kRsaWords);
  return SetHexWordList(r.Words + kl::kRsaSecond, SystemModulus, n) && SetHexWordList(r.Words, PublicExponent, n);
}

bool CRSAKey::SetPrivateKeyWords(const uint32_t* w, size_t n) { return SetHexWordList(w, PrivateKey, n); }
bool CRSAKey::GetPrivateKeyWords(uint32_t* w, size_t n) { return GetHexWordList(PrivateKey, w, n); }
bool CRSAKey::SetModulusWords(const uint32_t* w, size_t n) { return SetHexWordList(w, SystemModulus, n); }
bool CRSAKey::GetModulusWords(uint32_t* w, size_t n) { return GetHexWordList(SystemModulus, w, n); }
bool CRSAKey::SetExponentWords(const uint32_t* w, size_t n) { return SetHexWordList(w, PublicExponent, n); }
bool CRSAKey::GetExponentWords(uint32_t* w, size_t n) { return GetHexWordList(PublicExponent, w, n); }

const std::wstring& CRSAKey::GetPublicExponentText() { return PublicExponentText = WordListText(PublicExponent); }
const std::wstring& CRSAKey::GetSystemModulusText() { return SystemModulusText = WordListText(SystemModulus); }
const std::wstring& CRSAKey::GetPrivateKeyText() { return PrivateKeyText = WordListText(PrivateKey); }

// ---- CECCKey ----

CECCKey::CECCKey() {
  EncryptAlgorithm = L"ECDSA_256";
  KeySize = 256;
  PublicKeySize = 256;
}

CECCKey::CECCKey(const CECCKey& other) : CKey(other) { CopyListsFrom(other); }

CECCKey& CECCKey::operator=(const CECCKey& other) {
  if (this == &other) return *this;
  DiscardComponents();
  CKey::operator=(other);
  CopyListsFrom(other);
  return *this;
}

CECCKey::~CECCKey() { DiscardComponents(); }

void CECCKey::CopyListsFrom(const CECCKey& o) {
  CopyList(o.PublicKeyCompX, PublicKeyCompX);
  CopyList(o.PublicKeyCompY, PublicKeyCompY);
  CopyList(o.PrivateKey, PrivateKey);
  PublicKeyCompXText = o.PublicKeyCompXText;
  PublicKeyCompYText = o.PublicKeyCompYText;
  PrivateKeyText = o.PrivateKeyText;
}

void CECCKey::SetKeySize(uint32_t bits) {
  KeySize = bits;
  SetPublicKeySize(bits);
}

void CECCKey::ClearPrivateKey() { ClearWords(PrivateKey); }

void CECCKey::DiscardComponents() {
  ClearWordList(PublicKeyCompX);
  ClearWordList(PublicKeyCompY);
  ClearWordList(PrivateKey);
}

KeyRecord& CECCKey::ToKeyRecord(KeyRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.KeyID = TextToDword(KeyId);
  r.EncryptAlgorithmID = GetEncryptAlgorithmId();
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  r.PublicKeySize = PublicKeySize;
  size_t n = AreaWords(KeySize, kl::kEcdsaWords);
  GetHexWordList(PublicKeyCompX, r.Components, n);
  GetHexWordList(PublicKeyCompY, r.Components + kl::kEcdsaY, n);
  if (Encrypted) r.EncryptAlgorithmID |= 0x80000000u;
  return r;
}

bool CECCKey::FromKeyRecord(const KeyRecord& r) {
  std::wstring tag = IdHexToText(FormatHex32(r.KeyID));
  SetKeyIdTag(tag);
  SetEncryptAlgorithmId(r.EncryptAlgorithmID);
  SetHashAlgorithmId(r.HashAlgorithmID);
  SetKeySize(r.KeySize);
  size_t n = AreaWords(KeySize, kl::kEcdsaWords);
  return SetHexWordList(r.Components, PublicKeyCompX, n) &&
         SetHexWordList(r.Components + kl::kEcdsaY, PublicKeyCompY, n);
}

DigitalSignatureRecord& CECCKey::ToDigitalSignatureRecord(DigitalSignatureRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.SignatureAlgorithmID = GetEncryptAlgorithmId();
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  size_t n = AreaWords(KeySize, kl::kEcdsaWords);
  GetHexWordList(PublicKeyCompX, r.Words, n);
  GetHexWordList(PublicKeyCompY, r.Words + kl::kEcdsaY, n);
  return r;
}

bool CECCKey::FromDigitalSignatureRecord(const DigitalSignatureRecord& r) {
  SetEncryptAlgorithmId(r.SignatureAlgorithmID);
  SetKeySize(r.KeySize);
  SetHashAlgorithmId(r.HashAlgorithmID);
  size_t n = AreaWords(KeySize, kl::kEcdsaWords);
  return SetHexWordList(r.Words, PublicKeyCompX, n) && SetHexWordList(r.Words + kl::kEcdsaY, PublicKeyCompY, n);
}

bool CECCKey::SetPrivateKeyWords(const uint32_t* w, size_t n) { return SetHexWordList(w, PrivateKey, n); }
bool CECCKey::GetPrivateKeyWords(uint32_t* w, size_t n) { return GetHexWordList(PrivateKey, w, n); }
bool CECCKey::SetModulusWords(const uint32_t* w, size_t n) { return SetHexWordList(w, PublicKeyCompX, n); }
bool CECCKey::GetModulusWords(uint32_t* w, size_t n) { return GetHexWordList(PublicKeyCompX, w, n); }
bool CECCKey::SetExponentWords(const uint32_t* w, size_t n) { return SetHexWordList(w, PublicKeyCompY, n); }
bool CECCKey::GetExponentWords(uint32_t* w, size_t n) { return GetHexWordList(PublicKeyCompY, w, n); }

const std::wstring& CECCKey::GetPublicKeyCompXText() { return PublicKeyCompXText = WordListText(PublicKeyCompX); }
const std::wstring& CECCKey::GetPublicKeyCompYText() { return PublicKeyCompYText = WordListText(PublicKeyCompY); }
const std::wstring& CECCKey::GetPrivateKeyText() { return PrivateKeyText = WordListText(PrivateKey); }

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

void CEncryptKey::CopyListsFrom(const CEncryptKey& o) {
  CopyList(o.RsaFirstComponent, RsaFirstComponent);
  CopyList(o.RsaSecondComponent, RsaSecondComponent);
  CopyList(o.EcdsaFirstComponentR, EcdsaFirstComponentR);
  CopyList(o.EcdsaFirstComponentS, EcdsaFirstComponentS);
  CopyList(o.EcdsaSecondComponentR, EcdsaSecondComponentR);
  CopyList(o.EcdsaSecondComponentS, EcdsaSecondComponentS);
  RsaFirstComponentText = o.RsaFirstComponentText;
  RsaSecondComponentText = o.RsaSecondComponentText;
  EcdsaFirstComponentRText = o.EcdsaFirstComponentRText;
  EcdsaFirstComponentSText = o.EcdsaFirstComponentSText;
  EcdsaSecondComponentRText = o.EcdsaSecondComponentRText;
  EcdsaSecondComponentSText = o.EcdsaSecondComponentSText;
}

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
  std::memset(&r, 0, sizeof r);
  r.KeyID = TextToDword(KeyId);
  r.EncryptAlgorithmID = GetEncryptAlgorithmId();
  r.HashAlgorithmID = GetHashSize();
  r.KeySize = KeySize;
  r.PublicKeySize = PublicKeySize;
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

DigitalSignatureRecord& CEncryptKey::ToDigitalSignatureRecord(DigitalSignatureRecord& r) {
  std::memset(&r, 0, sizeof r);
  return r;
}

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

bool CEncryptKey::GetFirstComponentWords(uint32_t* words, size_t count) {
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) return GetPair(EcdsaFirstComponentR, EcdsaFirstComponentS, words, count);
  return GetHexWordList(RsaFirstComponent, words, count);
}

bool CEncryptKey::GetSecondComponentWords(uint32_t* words, size_t count) {
  if (IsEcdsaAlgorithm(GetEncryptAlgorithmId())) return GetPair(EcdsaSecondComponentR, EcdsaSecondComponentS, words, count);
  return GetHexWordList(RsaSecondComponent, words, count);
}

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

void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

std::vector<uint8_t> KeyEntryForTimVersion(const KeyRecord& r, uint32_t timVersion) {
  const uint8_t* bytes = RecordBytes(r);
  if (timVersion >= 0x30400) return std::vector<uint8_t>(bytes, bytes + sizeof r);
  if (timVersion >= 0x30300) {
    std::vector<uint8_t> entry(564, 0);
    std::memcpy(entry.data(), bytes, 20);
    if (r.EncryptAlgorithmID & 0x80000000u) {
      std::memcpy(entry.data() + 20, bytes + 20, 564 - 20);
    } else if (IsEcdsaAlgorithm(r.EncryptAlgorithmID)) {
      std::memcpy(entry.data() + 20, bytes + 20, ComponentBytes(r.KeySize, 68));
      std::memcpy(entry.data() + 88, bytes + 88, ComponentBytes(r.PublicKeySize, 68));
    } else {
      std::memcpy(entry.data() + 20, bytes + 20, ComponentBytes(r.PublicKeySize, 256));
      std::memcpy(entry.data() + 276, bytes + 276, ComponentBytes(r.KeySize, 256));
    }
    std::memcpy(entry.data() + 532, r.KeyHash, 32);
    return entry;
  }
  std::vector<uint8_t> entry(560, 0);
  PutWord(entry, 0, r.KeyID);
  PutWord(entry, 4, r.HashAlgorithmID);
  PutWord(entry, 8, r.KeySize / 8);
  PutWord(entry, 12, r.PublicKeySize / 8);
  std::memcpy(entry.data() + 16, bytes + 20, ComponentBytes(r.PublicKeySize, 256));
  std::memcpy(entry.data() + 272, bytes + 276, ComponentBytes(r.KeySize, 256));
  std::memcpy(entry.data() + 528, r.KeyHash, 32);
  return entry;
}
