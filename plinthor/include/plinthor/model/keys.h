// The keys of a TIM header, held as the BLF gives them: identity, algorithm names, sizes, and each
// key component as a list of 32-bit words written "0x%08X", least significant word first. A key
// of KeySize bits uses (KeySize + 31) / 32 words per component. No hashing or big-number
// arithmetic happens here.
//
// CKey is the abstract base, CRSAKey an RSA key, CECCKey an ECDSA key and CEncryptKey the ENCK
// entry, whose components are a public key's components encrypted with the signing key.
// Private-key words are secret: whoever writes them out decides so explicitly (see
// CDigitalSignature::WriteDigitalSignatureData) and clears them after signing (ClearPrivateKey).
#pragma once

#include <cstdint>
#include <string>

#include "plinthor/model/key_records.h"
#include "plinthor/util/timlib.h"

class CKey : public CTimLib {
 public:
  CKey() = default;
  CKey(const CKey& other) = default;
  // Copies the fields only; derived classes copy their lists.
  CKey& operator=(const CKey& other) = default;
  ~CKey() override = default;

  virtual void SetPublicKeySize(uint32_t bits) { PublicKeySize = bits; }
  virtual void SetKeySize(uint32_t bits) { KeySize = bits; }
  // Every private-key word becomes "0x00000000".
  virtual void ClearPrivateKey() = 0;
  // Frees every component list.
  virtual void DiscardComponents() = 0;
  // False when a component list holds fewer words than the key size needs; the header fields are
  // set by then.
  virtual bool FromKeyRecord(const KeyRecord& record) = 0;
  virtual KeyRecord& ToKeyRecord(KeyRecord& record) = 0;
  virtual bool FromDigitalSignatureRecord(const DigitalSignatureRecord& record) = 0;
  virtual DigitalSignatureRecord& ToDigitalSignatureRecord(DigitalSignatureRecord& record) = 0;
  // The word setters fail when the list holds fewer than count words, the getters when it holds
  // more than count (CTimLib's word-list rules). Modulus means the RSA modulus or the ECDSA X
  // component, exponent the RSA public exponent or the ECDSA Y component.
  virtual bool SetPrivateKeyWords(const uint32_t* words, size_t count) = 0;
  virtual bool GetPrivateKeyWords(uint32_t* words, size_t count) = 0;
  virtual bool SetModulusWords(const uint32_t* words, size_t count) = 0;
  virtual bool GetModulusWords(uint32_t* words, size_t count) = 0;
  virtual bool SetExponentWords(const uint32_t* words, size_t count) = 0;
  virtual bool GetExponentWords(uint32_t* words, size_t count) = 0;
  // A new deep copy, owned by the caller.
  virtual CKey* Clone() const = 0;

  // Cuts or pads the text to four characters, upper-cases it and sets the hex form.
  void SetKeyIdTag(std::wstring& text);
  // The hex form as given; the tag from the known key ids, else from the text's bytes.
  void SetKeyId(std::wstring hexText);
  std::wstring GetKeyIdTag() const { return KeyIdTag; }
  std::wstring GetKeyId() const { return KeyId; }
  // 1/20/160 SHA-160, 2/32/256 SHA-256, 64/512 SHA-512; anything else SHA-160 with a message.
  void SetHashAlgorithmId(uint32_t id);
  // Bit 31 sets Encrypted; the rest picks the algorithm name (unknown numbers: "Belmora_DS").
  void SetEncryptAlgorithmId(uint32_t id);
  // 1, 3, 5 or 6 by the algorithm name, else 0; never bit 31.
  uint32_t GetEncryptAlgorithmId() const;
  // 20, 32 or 64 by the hash name, else 20.
  uint32_t GetHashSize() const;
  std::wstring GetEncryptAlgorithm() const { return EncryptAlgorithm; }
  void SetEncryptAlgorithm(std::wstring name) { EncryptAlgorithm = std::move(name); }
  std::wstring GetHashAlgorithm() const { return HashAlgorithm; }
  void SetHashAlgorithm(std::wstring name) { HashAlgorithm = std::move(name); }
  uint32_t GetKeySize() const { return KeySize; }
  uint32_t GetPublicKeySize() const { return PublicKeySize; }
  bool IsEncrypted() const { return Encrypted; }
  void SetEncrypted(bool encrypted) { Encrypted = encrypted; }
  bool IsChanged() const { return Changed; }
  void SetChanged(bool changed) { Changed = changed; }

  // Words per component for a key size.
  static size_t WordsFor(uint32_t bits) { return (static_cast<size_t>(bits) + 31) / 32; }
  // The text form of a word list: four words a line, blanks between them.
  static std::wstring WordListText(const WordList& list);
  // The same without the trailing zero words; empty for a list of zeros.
  static std::wstring SignificantWordListText(const WordList& list);

 protected:
  void ClearWords(WordList& list);

  bool Changed = false;
  std::wstring EncryptAlgorithm;
  std::wstring KeyIdTag;
  std::wstring KeyId;
  std::wstring HashAlgorithm = L"SHA-160";
  uint32_t PublicKeySize = 0;
  uint32_t KeySize = 0;
  bool Encrypted = false;
};

class CRSAKey : public CKey {
 public:
  CRSAKey();
  CRSAKey(const CRSAKey& other);
  CRSAKey& operator=(const CRSAKey& other);
  ~CRSAKey() override;

  void SetKeySize(uint32_t bits) override;
  void ClearPrivateKey() override;
  void DiscardComponents() override;
  bool FromKeyRecord(const KeyRecord& record) override;
  KeyRecord& ToKeyRecord(KeyRecord& record) override;
  bool FromDigitalSignatureRecord(const DigitalSignatureRecord& record) override;
  DigitalSignatureRecord& ToDigitalSignatureRecord(DigitalSignatureRecord& record) override;
  bool SetPrivateKeyWords(const uint32_t* words, size_t count) override;
  bool GetPrivateKeyWords(uint32_t* words, size_t count) override;
  bool SetModulusWords(const uint32_t* words, size_t count) override;
  bool GetModulusWords(uint32_t* words, size_t count) override;
  bool SetExponentWords(const uint32_t* words, size_t count) override;
  bool GetExponentWords(uint32_t* words, size_t count) override;
  CKey* Clone() const override { return new CRSAKey(*this); }

  WordList& GetPublicExponentList() { return PublicExponent; }
  WordList& GetSystemModulusList() { return SystemModulus; }
  WordList& GetPrivateKeyList() { return PrivateKey; }
  const std::wstring& GetPublicExponentText();
  const std::wstring& GetSystemModulusText();
  const std::wstring& GetPrivateKeyText();
  std::wstring GetPublicExponentSignificantText() const { return SignificantWordListText(PublicExponent); }
  std::wstring GetSystemModulusSignificantText() const { return SignificantWordListText(SystemModulus); }
  std::wstring GetPrivateKeySignificantText() const { return SignificantWordListText(PrivateKey); }
  void ClearPublicExponent() { ClearWords(PublicExponent); }
  void ClearSystemModulus() { ClearWords(SystemModulus); }

 private:
  void CopyListsFrom(const CRSAKey& other);

  WordList PublicExponent;
  WordList SystemModulus;
  WordList PrivateKey;
  std::wstring PublicExponentText;
  std::wstring SystemModulusText;
  std::wstring PrivateKeyText;
};

class CECCKey : public CKey {
 public:
  CECCKey();
  CECCKey(const CECCKey& other);
  CECCKey& operator=(const CECCKey& other);
  ~CECCKey() override;

  void SetKeySize(uint32_t bits) override;
  void ClearPrivateKey() override;
  void DiscardComponents() override;
  bool FromKeyRecord(const KeyRecord& record) override;
  KeyRecord& ToKeyRecord(KeyRecord& record) override;
  bool FromDigitalSignatureRecord(const DigitalSignatureRecord& record) override;
  DigitalSignatureRecord& ToDigitalSignatureRecord(DigitalSignatureRecord& record) override;
  bool SetPrivateKeyWords(const uint32_t* words, size_t count) override;
  bool GetPrivateKeyWords(uint32_t* words, size_t count) override;
  bool SetModulusWords(const uint32_t* words, size_t count) override;
  bool GetModulusWords(uint32_t* words, size_t count) override;
  bool SetExponentWords(const uint32_t* words, size_t count) override;
  bool GetExponentWords(uint32_t* words, size_t count) override;
  CKey* Clone() const override { return new CECCKey(*this); }

  WordList& GetPublicKeyCompXList() { return PublicKeyCompX; }
  WordList& GetPublicKeyCompYList() { return PublicKeyCompY; }
  WordList& GetPrivateKeyList() { return PrivateKey; }
  const std::wstring& GetPublicKeyCompXText();
  const std::wstring& GetPublicKeyCompYText();
  const std::wstring& GetPrivateKeyText();
  std::wstring GetPublicKeyCompXSignificantText() const { return SignificantWordListText(PublicKeyCompX); }
  std::wstring GetPublicKeyCompYSignificantText() const { return SignificantWordListText(PublicKeyCompY); }
  std::wstring GetPrivateKeySignificantText() const { return SignificantWordListText(PrivateKey); }
  void ClearPublicKeyCompX() { ClearWords(PublicKeyCompX); }
  void ClearPublicKeyCompY() { ClearWords(PublicKeyCompY); }

 private:
  void CopyListsFrom(const CECCKey& other);

  WordList PublicKeyCompX;
  WordList PublicKeyCompY;
  WordList PrivateKey;
  std::wstring PublicKeyCompXText;
  std::wstring PublicKeyCompYText;
  std::wstring PrivateKeyText;
};

class CEncryptKey : public CKey {
 public:
  CEncryptKey();
  CEncryptKey(const CEncryptKey& other);
  CEncryptKey& operator=(const CEncryptKey& other);
  ~CEncryptKey() override;

  // Both resize the active lists (the four ECDSA lists for algorithms 5 and 6, else the two RSA
  // lists) to the words of the new size.
  void SetPublicKeySize(uint32_t bits) override;
  void SetKeySize(uint32_t bits) override;
  void ClearPrivateKey() override {}
  void DiscardComponents() override;
  bool FromKeyRecord(const KeyRecord& record) override;
  // Writes no component word unless Encrypted.
  KeyRecord& ToKeyRecord(KeyRecord& record) override;
  bool FromDigitalSignatureRecord(const DigitalSignatureRecord&) override { return false; }
  DigitalSignatureRecord& ToDigitalSignatureRecord(DigitalSignatureRecord& record) override;
  bool SetPrivateKeyWords(const uint32_t*, size_t) override { return false; }
  bool GetPrivateKeyWords(uint32_t*, size_t) override { return false; }
  bool SetModulusWords(const uint32_t*, size_t) override { return false; }
  bool GetModulusWords(uint32_t*, size_t) override { return false; }
  bool SetExponentWords(const uint32_t*, size_t) override { return false; }
  bool GetExponentWords(uint32_t*, size_t) override { return false; }
  CKey* Clone() const override { return new CEncryptKey(*this); }

  // ECDSA: words 0 .. count-1 into R and count .. 2count-1 into S of the first (second) pair;
  // RSA: words 0 .. count-1 into the first (second) component.
  bool SetFirstComponentWords(const uint32_t* words, size_t count);
  bool SetSecondComponentWords(const uint32_t* words, size_t count);
  bool GetFirstComponentWords(uint32_t* words, size_t count);
  bool GetSecondComponentWords(uint32_t* words, size_t count);

  WordList& GetRsaFirstComponentList() { return RsaFirstComponent; }
  WordList& GetRsaSecondComponentList() { return RsaSecondComponent; }
  WordList& GetEcdsaFirstComponentRList() { return EcdsaFirstComponentR; }
  WordList& GetEcdsaFirstComponentSList() { return EcdsaFirstComponentS; }
  WordList& GetEcdsaSecondComponentRList() { return EcdsaSecondComponentR; }
  WordList& GetEcdsaSecondComponentSList() { return EcdsaSecondComponentS; }
  const std::wstring& GetRsaFirstComponentText();
  const std::wstring& GetRsaSecondComponentText();
  const std::wstring& GetEcdsaFirstComponentRText();
  const std::wstring& GetEcdsaFirstComponentSText();
  const std::wstring& GetEcdsaSecondComponentRText();
  const std::wstring& GetEcdsaSecondComponentSText();
  std::wstring GetRsaFirstComponentSignificantText() const { return SignificantWordListText(RsaFirstComponent); }
  std::wstring GetRsaSecondComponentSignificantText() const { return SignificantWordListText(RsaSecondComponent); }
  std::wstring GetEcdsaFirstComponentRSignificantText() const { return SignificantWordListText(EcdsaFirstComponentR); }
  std::wstring GetEcdsaFirstComponentSSignificantText() const { return SignificantWordListText(EcdsaFirstComponentS); }
  std::wstring GetEcdsaSecondComponentRSignificantText() const { return SignificantWordListText(EcdsaSecondComponentR); }
  std::wstring GetEcdsaSecondComponentSSignificantText() const { return SignificantWordListText(EcdsaSecondComponentS); }

 private:
  void CopyListsFrom(const CEncryptKey& other);
  void ResizeActiveLists(uint32_t bits);
  bool SetPair(WordList& first, WordList& second, const uint32_t* words, size_t count);
  bool GetPair(const WordList& first, const WordList& second, uint32_t* words, size_t count);

  WordList RsaFirstComponent;
  WordList RsaSecondComponent;
  WordList EcdsaFirstComponentR;
  WordList EcdsaFirstComponentS;
  WordList EcdsaSecondComponentR;
  WordList EcdsaSecondComponentS;
  std::wstring RsaFirstComponentText;
  std::wstring RsaSecondComponentText;
  std::wstring EcdsaFirstComponentRText;
  std::wstring EcdsaFirstComponentSText;
  std::wstring EcdsaSecondComponentRText;
  std::wstring EcdsaSecondComponentSText;
};
