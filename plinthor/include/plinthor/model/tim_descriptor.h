// The in-memory model of one TIM header: the TIM configuration as text, the binary header words,
// the images, the generic reserved packages, the extended reserved data, the keys, the digital
// signature with its binary record, and the DTIM key. The descriptor owns all of it: a copy is
// deep, clearing or destroying deletes.
//
// Two change marks, set together by every change the descriptor makes: Changed (the BLF text
// must be written again) and TimChanged (the TIM must be built again). Callers clear each when
// they have done their part. The extended reserved data's own mark counts as the descriptor's.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "plinthor/model/digital_signature.h"
#include "plinthor/model/extended_reserved_data.h"
#include "plinthor/model/image_description.h"
#include "plinthor/model/keys.h"
#include "plinthor/model/reserved_package_data.h"
#include "plinthor/model/tim_layout.h"

class CTimDescriptor : public CTimLib {
 public:
  CTimDescriptor();
  CTimDescriptor(const CTimDescriptor& other);
  CTimDescriptor& operator=(const CTimDescriptor& other);
  ~CTimDescriptor() override;

  // The default texts (Version "0x030201", Trusted false, ...), then ClearAll; Header and
  // SignatureRecord keep their contents.
  void Reset();
  void ClearImages();
  // Deletes images, reserved packages, keys and the DTIM key, clears the extended reserved data
  // and discards the digital signature; texts, Header and SignatureRecord stay.
  void ClearAll();
  // The images become copies of the given list's (which stays the caller's). The descriptor's own
  // list may be given: it is copied before the old images go.
  void SetImages(const std::list<CImageDescription*>& images);
  void EnableAllImages();

  // The bytes of the reserved area made of ReservedPackages alone (the extended reserved data is
  // added by whoever sets SizeOfReserved).
  uint32_t GetReservedDataSize() const;
  // The whole reserved area with the extended reserved data's packages, as SizeOfReserved takes it:
  // both sizes, and the area's 16 bytes of head and terminator when only extended packages exist.
  uint32_t GetReservedAreaSize() const;
  // The TIM file's size, from the Header words and Trusted.
  uint32_t GetTimSize() const;
  // The public components of the signature's key into SignatureRecord, chosen by the key's class:
  // an RSA key sets the algorithm, hash and size words and the exponent and modulus; an ECDSA key
  // fills X and Y (the record must name an ECDSA algorithm of a 0x30300 or later TIM). False,
  // record untouched, for a mismatch or for a key of neither class.
  bool FillDigitalSignatureRecord();

  // The boot chain (NextIdName) follows the list order.
  bool AddImage(CImageDescription* image);
  bool RemoveImage(CImageDescription* image);
  bool RelinkImages();
  CImageDescription* GetImageAt(int index);

  std::wstring& GetVersion() { return Version; }
  void SetVersion(std::wstring text) { Version = std::move(text); MarkChanged(); }
  bool GetTrusted() const { return Trusted; }
  void SetTrusted(bool trusted) { Trusted = trusted; MarkChanged(); }
  std::wstring& GetIssueDate() { return IssueDate; }
  void SetIssueDate(std::wstring text) { IssueDate = std::move(text); MarkChanged(); }
  std::wstring& GetOemUniqueId() { return OemUniqueId; }
  void SetOemUniqueId(std::wstring text) { OemUniqueId = std::move(text); MarkChanged(); }
  std::wstring& GetBootFlashSignature() { return BootFlashSignature; }
  void SetBootFlashSignature(std::wstring text) { BootFlashSignature = std::move(text); MarkChanged(); }
  std::wstring& GetProcessorType() { return ProcessorType; }
  // Also the processor text of the extended reserved data, which is bound to it; its tables are
  // rebuilt by its own SetProcessorType.
  void SetProcessorType(std::wstring text);
  std::wstring& GetWtmSaveStateFlashSignature() { return WtmSaveStateFlashSignature; }
  void SetWtmSaveStateFlashSignature(std::wstring text) { WtmSaveStateFlashSignature = std::move(text); MarkChanged(); }
  std::wstring& GetWtmSaveStateFlashEntryAddress() { return WtmSaveStateFlashEntryAddress; }
  void SetWtmSaveStateFlashEntryAddress(std::wstring text) { WtmSaveStateFlashEntryAddress = std::move(text); MarkChanged(); }
  std::wstring& GetWtmSaveStateBackUpEntryAddress() { return WtmSaveStateBackUpEntryAddress; }
  void SetWtmSaveStateBackUpEntryAddress(std::wstring text) { WtmSaveStateBackUpEntryAddress = std::move(text); MarkChanged(); }
  TimHeader& GetTimHeader() { return Header; }
  const TimHeader& GetTimHeader() const { return Header; }
  void SetTimHeader(const TimHeader& header) { Header = header; MarkChanged(); }
  std::list<CImageDescription*>& GetImages() { return Images; }
  const std::list<CImageDescription*>& GetImages() const { return Images; }
  int GetNumImages() const { return static_cast<int>(Images.size()); }
  std::list<CReservedPackageData*>& GetReservedPackages() { return ReservedPackages; }
  CExtendedReservedData& GetExtendedReservedData() { return ExtendedReservedData; }
  std::list<CKey*>& GetKeys() { return Keys; }
  const std::list<CKey*>& GetKeys() const { return Keys; }
  CDigitalSignature& GetDigitalSignature() { return DigitalSignature; }
  void SetDigitalSignature(const CDigitalSignature& signature) { DigitalSignature = signature; MarkChanged(); }
  DigitalSignatureRecord& GetSignatureRecord() { return SignatureRecord; }
  const DigitalSignatureRecord& GetSignatureRecord() const { return SignatureRecord; }
  void SetSignatureRecord(const DigitalSignatureRecord& record) { SignatureRecord = record; MarkChanged(); }
  // The DTIM key, null when the BLF has none; the setter takes the key and deletes the old one.
  CKey* GetDtimKey() { return DtimKey; }
  void SetDtimKey(CKey* key);

  bool IsChanged() const { return Changed || ExtendedReservedData.IsChanged(); }
  bool IsTimChanged() const { return TimChanged || ExtendedReservedData.IsChanged(); }
  // Sets or clears both marks and the extended reserved data's.
  void SetChanged(bool changed);
  void SetTimChanged(bool changed) { TimChanged = changed; }

 private:
  void MarkChanged() { Changed = TimChanged = true; }
  void CopyFrom(const CTimDescriptor& other);

  std::wstring Version;
  bool Trusted = false;
  std::wstring IssueDate;
  std::wstring OemUniqueId;
  std::wstring BootFlashSignature;
  std::wstring ProcessorType;
  std::wstring WtmSaveStateFlashSignature = L"0x4D4D4308";
  std::wstring WtmSaveStateFlashEntryAddress = L"0x00000000";
  std::wstring WtmSaveStateBackUpEntryAddress = L"0x00000000";
  TimHeader Header{};
  std::list<CImageDescription*> Images;
  std::list<CReservedPackageData*> ReservedPackages;
  CExtendedReservedData ExtendedReservedData;
  CDigitalSignature DigitalSignature;
  std::list<CKey*> Keys;
  DigitalSignatureRecord SignatureRecord{};
  CKey* DtimKey = nullptr;
  bool Changed = false;
  bool TimChanged = false;
};
