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
  // Every entry becomes "0x00000000".
  static void ZeroWordList(WordList& list);
  // The text form of a word list: four words a line, blanks between them.
  static std::wstring WordListText(const WordList& list);
  // The same without the trailing zero words; empty for a list of zeros.
  static std::wstring SignificantWordListText(const WordList& list);

 protected:
  // Every entry becomes "0x00000000"; Changed.
  void ClearWords(WordList& list);
  // A zeroed record with the five header words (id, hash length, sizes, algorithm number).
  void StartKeyRecord(KeyRecord& record) const;

  bool Changed = false;
  std::wstring EncryptAlgorithm;
  std::wstring KeyIdTag;
  std::wstring KeyId;
  std::wstring HashAlgorithm = L"SHA-160";
  uint32_t PublicKeySize = 0;
  uint32_t KeySize = 0;
  bool Encrypted = false;
};

// The common ground of RSA and ECDSA keys: two public components and the private key. The first
// component stands at the start of a record's component area (RSA exponent, ECDSA X), the second
// further on (RSA modulus at word 64, ECDSA Y at word 17); each takes at most its area's words.
class CPublicKey : public CKey {
 public:
  CPublicKey(const CPublicKey& other);
  CPublicKey& operator=(const CPublicKey& other);
  ~CPublicKey() override;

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

  WordList& GetPrivateKeyList() { return PrivateKey; }
  const std::wstring& GetPrivateKeyText() { return PrivateKeyText = WordListText(PrivateKey); }
  std::wstring GetPrivateKeySignificantText() const { return SignificantWordListText(PrivateKey); }

  struct Layout {
    size_t SecondWord;    // word index of the second component in a record's component area
    size_t AreaWords;     // words one component may take
    bool ModulusIsFirst;  // the modulus words are the first component (ECDSA X), else the second
  };

 protected:
  CPublicKey(const Layout& layout, const wchar_t* algorithm, uint32_t keySize);
  // Words per component for this key's size and layout.
  size_t ComponentWords() const;
  WordList& Modulus() { return KeyLayout->ModulusIsFirst ? First : Second; }
  WordList& Exponent() { return KeyLayout->ModulusIsFirst ? Second : First; }

  WordList First;
  WordList Second;
  WordList PrivateKey;
  std::wstring FirstText;
  std::wstring SecondText;
  std::wstring PrivateKeyText;

 private:
  void CopyListsFrom(const CPublicKey& other);
  const Layout* KeyLayout;
};

// An RSA key: PublicExponent, SystemModulus, PrivateKey. New: "PKCS1_v1_5_Ippcp", 1024 bits.
class CRSAKey : public CPublicKey {
 public:
  CRSAKey();
  CKey* Clone() const override { return new CRSAKey(*this); }

  WordList& GetPublicExponentList() { return First; }
  WordList& GetSystemModulusList() { return Second; }
  const std::wstring& GetPublicExponentText() { return FirstText = WordListText(First); }
  const std::wstring& GetSystemModulusText() { return SecondText = WordListText(Second); }
  std::wstring GetPublicExponentSignificantText() const { return SignificantWordListText(First); }
  std::wstring GetSystemModulusSignificantText() const { return SignificantWordListText(Second); }
  void ClearPublicExponent() { ClearWords(First); }
  void ClearSystemModulus() { ClearWords(Second); }
};

// An ECDSA key: PublicKeyCompX, PublicKeyCompY, PrivateKey. New: "ECDSA_256", 256 bits.
class CECCKey : public CPublicKey {
 public:
  CECCKey();
  CKey* Clone() const override { return new CECCKey(*this); }

  WordList& GetPublicKeyCompXList() { return First; }
  WordList& GetPublicKeyCompYList() { return Second; }
  const std::wstring& GetPublicKeyCompXText() { return FirstText = WordListText(First); }
  const std::wstring& GetPublicKeyCompYText() { return SecondText = WordListText(Second); }
  std::wstring GetPublicKeyCompXSignificantText() const { return SignificantWordListText(First); }
  std::wstring GetPublicKeyCompYSignificantText() const { return SignificantWordListText(Second); }
  void ClearPublicKeyCompX() { ClearWords(First); }
  void ClearPublicKeyCompY() { ClearWords(Second); }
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
