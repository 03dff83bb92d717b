/*
 * Keeps a digital signature as one owned key plus lists of hex words, one list for RSA and two, r
 * and s, for ECDSA. The key's algorithm decides which lists SetKeySize resizes and which ones the
 * binary record and plain word arrays are converted to and from. The key pointer can be null,
 * after Discard or through SetDsaKey, so methods test it before use. The last function prepares an
 * empty file that only its owner can read and write.
 */
#include "plinthor/model/digital_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "plinthor/util/file_utils.h"
#include "platform/winformat.h"

namespace kl = key_layout;

void AppendKeyWordBlock(std::wstring& text, const wchar_t* name, const wchar_t* end, const WordList& list) {
  // An empty list writes nothing, not even the name and end lines. Words are numbered from 1, as
  // in "#1 = 0x00000001".
  if (list.empty()) return;
  text += platform::FormatW(L"%s\n", name);
  int i = 0;
  for (const std::wstring* word : list) text += platform::FormatW(L"#%d = %s\n", ++i, word->c_str());
  text += platform::FormatW(L"%s\n", end);
}

CDigitalSignature::CDigitalSignature() : DsaKey(new CRSAKey) {}

CDigitalSignature::CDigitalSignature(const CDigitalSignature& other) : CTimLib(other), Changed(other.Changed) {
  CopyFrom(other);
}

CDigitalSignature& CDigitalSignature::operator=(const CDigitalSignature& other) {
  // Without this test Discard would free the very lists and key that are to be copied. Changed
  // keeps its old value in an assignment; the copy constructor takes it over.
  if (this == &other) return *this;
  Discard();
  CopyFrom(other);
  return *this;
}

CDigitalSignature::~CDigitalSignature() { Discard(); }

// Lists are appended to and DsaKey is overwritten without a delete, so the object must be empty
// first: newly constructed or after Discard. The key is cloned because each object deletes its
// own.
void CDigitalSignature::CopyFrom(const CDigitalSignature& o) {
  CopyWordList(o.RsaSignature, RsaSignature);
  CopyWordList(o.EcdsaSignatureR, EcdsaSignatureR);
  CopyWordList(o.EcdsaSignatureS, EcdsaSignatureS);
  RsaSignatureText = o.RsaSignatureText;
  EcdsaSignatureRText = o.EcdsaSignatureRText;
  EcdsaSignatureSText = o.EcdsaSignatureSText;
  DsaKey = o.DsaKey ? o.DsaKey->Clone() : nullptr;
}

bool CDigitalSignature::IsEcdsa() const { return DsaKey && IsEcdsaAlgorithm(DsaKey->GetEncryptAlgorithmId()); }

void CDigitalSignature::SetKeySize(uint32_t bits) {
  if (!DsaKey) return;
  DsaKey->SetKeySize(bits);
  size_t n = CKey::WordsFor(bits);
  if (IsEcdsa()) {
    ResizeWordList(EcdsaSignatureR, n, Changed);
    ResizeWordList(EcdsaSignatureS, n, Changed);
  } else {
    ResizeWordList(RsaSignature, n, Changed);
  }
}

uint32_t CDigitalSignature::GetKeySize() const { return DsaKey ? DsaKey->GetKeySize() : 0; }

DigitalSignatureRecord& CDigitalSignature::ToBinary(DigitalSignatureRecord& out) {
  if (!DsaKey) return out;
  DigitalSignatureRecord record;
  DsaKey->ToDigitalSignatureRecord(record);
  out = record;
  // The signature goes in after the assignment above, which would otherwise overwrite it. The cap
  // on n keeps a larger key size from writing past the record's room.
  if (IsEcdsa()) {
    size_t n = std::min(CKey::WordsFor(DsaKey->GetKeySize()), kl::kEcdsaWords);
    GetHexWordList(EcdsaSignatureR, out.Words + kl::kEcdsaR, n);
    GetHexWordList(EcdsaSignatureS, out.Words + kl::kEcdsaS, n);
  } else {
    size_t n = std::min(CKey::WordsFor(DsaKey->GetKeySize()), kl::kRsaWords);
    GetHexWordList(RsaSignature, out.Words + kl::kRsaSignature, n);
  }
  return out;
}

bool CDigitalSignature::FromBinary(const DigitalSignatureRecord& record) {
  // The record's algorithm picks the class only when there is no key; an existing key object is
  // kept and filled.
  if (!DsaKey) DsaKey = IsEcdsaAlgorithm(record.SignatureAlgorithmID) ? static_cast<CKey*>(new CECCKey) : new CRSAKey;
  // A key whose lists are too short for the record takes its header only; the signature words
  // are then not read.
  if (!DsaKey->FromDigitalSignatureRecord(record)) return false;
  SetKeySize(record.KeySize);
  if (IsEcdsa()) {
    size_t n = std::min(CKey::WordsFor(record.KeySize), kl::kEcdsaWords);
    return SetHexWordList(record.Words + kl::kEcdsaR, EcdsaSignatureR, n) &&
           SetHexWordList(record.Words + kl::kEcdsaS, EcdsaSignatureS, n);
  }
  size_t n = std::min(CKey::WordsFor(record.KeySize), kl::kRsaWords);
  return SetHexWordList(record.Words + kl::kRsaSignature, RsaSignature, n);
}

// The count is per component: with an ECDSA key and count 8, r is words 0 to 7 and s words 8 to
// 15. Without a key nothing is stored and the result is still true.
bool CDigitalSignature::SetSignatureWords(const uint32_t* words, size_t count) {
  if (!DsaKey) return true;
  if (IsEcdsa()) return SetHexWordList(words, EcdsaSignatureR, count) && SetHexWordList(words + count, EcdsaSignatureS, count);
  return SetHexWordList(words, RsaSignature, count);
}

bool CDigitalSignature::GetSignatureWords(uint32_t* words, size_t count) {
  if (!DsaKey) return true;
  if (IsEcdsa()) return GetHexWordList(EcdsaSignatureR, words, count) && GetHexWordList(EcdsaSignatureS, words + count, count);
  return GetHexWordList(RsaSignature, words, count);
}

// The block order differs by kind: the ECDSA private key comes first, the RSA one last, and Y
// precedes X. Signature words are not written.
void CDigitalSignature::WriteDigitalSignatureData(std::wostream& out, bool withPrivateKey) {
  if (out.fail()) return;
  std::wstring text;
  // The blocks follow the key's class; without a key only the end line is written.
  if (auto* ecc = dynamic_cast<CECCKey*>(DsaKey)) {
    if (withPrivateKey) AppendKeyWordBlock(text, L"ECDSA_Private_Key", L"End_ECDSA_Private_Key", ecc->GetPrivateKeyList());
    AppendKeyWordBlock(text, L"ECDSA_Public_Key_CompY", L"End_ECDSA_Public_Key_CompY", ecc->GetPublicKeyCompYList());
    AppendKeyWordBlock(text, L"ECDSA_Public_Key_CompX", L"End_ECDSA_Public_Key_CompX", ecc->GetPublicKeyCompXList());
  } else if (auto* rsa = dynamic_cast<CRSAKey*>(DsaKey)) {
    AppendKeyWordBlock(text, L"RSA_Public_Exponent", L"End_RSA_Public_Exponent", rsa->GetPublicExponentList());
    AppendKeyWordBlock(text, L"RSA_System_Modulus", L"End_RSA_System_Modulus", rsa->GetSystemModulusList());
    if (withPrivateKey) AppendKeyWordBlock(text, L"RSA_Private_Key", L"End_RSA_Private_Key", rsa->GetPrivateKeyList());
  }
  text += L"End_Digital_Signature_Data\n";
  out << text;
  out.flush();
}

bool CDigitalSignature::IsChanged() const { return Changed || (DsaKey && DsaKey->IsChanged()); }

// Passed on to the key because IsChanged also reports the key's flag; clearing only this one could
// leave it true.
void CDigitalSignature::SetChanged(bool changed) {
  Changed = changed;
  if (DsaKey) DsaKey->SetChanged(changed);
}

void CDigitalSignature::Discard() {
  ClearWordList(RsaSignature);
  ClearWordList(EcdsaSignatureR);
  ClearWordList(EcdsaSignatureS);
  if (DsaKey) {
    DsaKey->DiscardComponents();
    delete DsaKey;
    // Lets Discard run again without a second delete, as when the destructor follows an explicit
    // call.
    DsaKey = nullptr;
  }
}

// Takes ownership and deletes the previous key. The same pointer again is ignored, since deleting
// it would leave DsaKey dangling. The signature lists are not resized here.
void CDigitalSignature::SetDsaKey(CKey* key) {
  if (key == DsaKey) return;
  delete DsaKey;
  DsaKey = key;
}

// The text is rebuilt on each call and kept in a member, so a later call can change what an
// earlier reference shows.
const std::wstring& CDigitalSignature::GetRsaSignatureText() { return RsaSignatureText = CKey::WordListText(RsaSignature); }
const std::wstring& CDigitalSignature::GetEcdsaSignatureRText() {
  return EcdsaSignatureRText = CKey::WordListText(EcdsaSignatureR);
}
const std::wstring& CDigitalSignature::GetEcdsaSignatureSText() {
  return EcdsaSignatureSText = CKey::WordListText(EcdsaSignatureS);
}

std::wstring CDigitalSignature::GetRsaSignatureSignificantText() const {
  return DsaKey ? CKey::SignificantWordListText(RsaSignature) : std::wstring();
}
std::wstring CDigitalSignature::GetEcdsaSignatureRSignificantText() const {
  return DsaKey ? CKey::SignificantWordListText(EcdsaSignatureR) : std::wstring();
}
std::wstring CDigitalSignature::GetEcdsaSignatureSSignificantText() const {
  return DsaKey ? CKey::SignificantWordListText(EcdsaSignatureS) : std::wstring();
}

void CDigitalSignature::ClearRsaSignature() { CKey::ZeroWordList(RsaSignature); Changed = true; }
void CDigitalSignature::ClearEcdsaSignatureR() { CKey::ZeroWordList(EcdsaSignatureR); Changed = true; }
void CDigitalSignature::ClearEcdsaSignatureS() { CKey::ZeroWordList(EcdsaSignatureS); Changed = true; }

bool CreateOwnerOnlyFile(const std::wstring& path) {
  std::string native = plinthor::NativeFilePath(path);
  // O_NOFOLLOW makes the open fail when the last path part is a symbolic link, and O_TRUNC empties
  // an existing file. The descriptor is closed again below, so the caller has to reopen the file
  // to write.
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // An existing file keeps its mode through open: narrow it.
  bool ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}
