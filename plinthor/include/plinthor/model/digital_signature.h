// The digital-signature block of a TIM header: the key that signs the header (an RSA or ECDSA
// key) and the signature words, converted to and from the 812-byte DigitalSignatureRecord, and
// the key's component blocks of a BLF [Digital_Signature_Data] section.
//
// Algorithms 5 and 6 (ECDSA) keep the signature in EcdsaSignatureR and EcdsaSignatureS, every
// other algorithm in RsaSignature; after SetKeySize each list in use holds (KeySize + 31) / 32
// words.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "plinthor/model/keys.h"

class CDigitalSignature : public CTimLib {
 public:
  // Owns a new 1024-bit CRSAKey ("PKCS1_v1_5_Ippcp").
  CDigitalSignature();
  CDigitalSignature(const CDigitalSignature& other);
  // Keeps its own Changed.
  CDigitalSignature& operator=(const CDigitalSignature& other);
  ~CDigitalSignature() override;

  // Sizes the key and the signature lists in use; nothing without a key.
  virtual void SetKeySize(uint32_t bits);
  virtual uint32_t GetKeySize() const;

  // Without a key the record is left as it is.
  DigitalSignatureRecord& ToBinary(DigitalSignatureRecord& record);
  // Makes a key of the record's kind when there is none.
  bool FromBinary(const DigitalSignatureRecord& record);
  // ECDSA: words 0 .. count-1 are R and count .. 2count-1 are S. True without a key.
  bool SetSignatureWords(const uint32_t* words, size_t count);
  bool GetSignatureWords(uint32_t* words, size_t count);

  // The key's component blocks, then "End_Digital_Signature_Data". The private-key block is
  // written only when asked for: a BLF that holds it holds the signing secret in the clear, so
  // whoever asks writes it to an owner-only file (CreateOwnerOnlyFile).
  void WriteDigitalSignatureData(std::wostream& out, bool withPrivateKey = false);

  bool IsChanged() const;
  void SetChanged(bool changed);
  // Frees the signature lists and the key.
  void Discard();

  // The signing key; the BLF parser replaces it by one made for the BLF's algorithm.
  CKey* GetDsaKey() { return DsaKey; }
  // Takes the key (deleting the old one); null leaves no key.
  void SetDsaKey(CKey* key);

  WordList& GetRsaSignatureList() { return RsaSignature; }
  WordList& GetEcdsaSignatureRList() { return EcdsaSignatureR; }
  WordList& GetEcdsaSignatureSList() { return EcdsaSignatureS; }
  const std::wstring& GetRsaSignatureText();
  const std::wstring& GetEcdsaSignatureRText();
  const std::wstring& GetEcdsaSignatureSText();
  // Empty without a key.
  std::wstring GetRsaSignatureSignificantText() const;
  std::wstring GetEcdsaSignatureRSignificantText() const;
  std::wstring GetEcdsaSignatureSSignificantText() const;
  void ClearRsaSignature();
  void ClearEcdsaSignatureR();
  void ClearEcdsaSignatureS();

 private:
  bool IsEcdsa() const;
  void CopyFrom(const CDigitalSignature& other);

  bool Changed = false;
  WordList RsaSignature;
  std::wstring RsaSignatureText;
  WordList EcdsaSignatureR;
  std::wstring EcdsaSignatureRText;
  WordList EcdsaSignatureS;
  std::wstring EcdsaSignatureSText;
  CKey* DsaKey = nullptr;
};

// A key component of a BLF text: its name, "#%d = %s" per word from 1, then its end name;
// nothing for an empty list.
void AppendKeyWordBlock(std::wstring& text, const wchar_t* name, const wchar_t* end, const WordList& list);

// Creates (or empties) a file that only its owner may read or write, for texts that hold key
// secrets, before any byte is written; a symbolic link in its place is not followed. The caller
// then writes it as usual (its mode stays). False when it cannot be made so.
bool CreateOwnerOnlyFile(const std::wstring& path);
