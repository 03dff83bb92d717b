// DTIM generation: one trusted header per image map of the BLF (primary, recovery, CP, PP
// setting and customer types), carrying the DTIM key encrypted with the TIM's signature key
// (ENCK), and the two key-file operations of the DTIM key.
#include <algorithm>
#include <vector>

#include "platform/winformat.h"
#include "plinthor/builder/ddr_variants.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/tim/image_crypto.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// The Tim_Included number and file name of a DTIM of an image type; false for types 4 to 9.
bool DtimOfImageType(uint32_t type, int32_t& timIncluded, std::wstring& fileName) {
  // The image type indexes both tables, so they must stay in step. The numbers are not
  // consecutive: type 2 gives 4 and type 3 gives 6.
  static const wchar_t* const kNames[] = {L"DTim.Primary", L"DTim.Recovery", L"DTim.CP", L"DTim.PPsetting"};
  static const int32_t kIncluded[] = {2, 3, 4, 6};
  if (type < 4) {
    timIncluded = kIncluded[type];
    fileName = kNames[type];
    return true;
  }
  if (type < 10) return false;
  // From type 10 on, the type is its own Tim_Included number, while the file name counts from 1:
  // type 10 gives 10 and "DTim.CustType1", type 12 gives 12 and "DTim.CustType3".
  timIncluded = int32_t(type);
  fileName = platform::FormatW(L"DTim.CustType%d", int(type - 9));
  return true;
}

std::wstring NameOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Links the former last entry to the new one by id name. The new entry still has the next id it
// was copied with, so the caller has to end the chain once the list is complete.
void AppendChainedCopy(ImageList& list, const CImageDescription& image) {
  auto* copy = new CImageDescription(image);
  if (!list.empty()) list.back()->SetNextIdName(copy->GetIdName());
  list.push_back(copy);
}

// Keeps the header's key count in step with the emptied list. Pointers taken from GetKeys()
// earlier are dead afterwards.
void DeleteKeys(CTimDescriptor& descriptor) {
  for (CKey* key : descriptor.GetKeys()) delete key;
  descriptor.GetKeys().clear();
  descriptor.GetTimHeader().NumKeys = 0;
}

// Takes the element out of the list before freeing it, so the list never holds a dead pointer. The
// element is freed even if the list does not contain it.
template <class T>
void EraseAndDelete(std::vector<T*>& list, T* element) {
  auto it = std::find(list.begin(), list.end(), element);
  if (it != list.end()) list.erase(it);
  delete element;
}

}  // namespace

// Turns each image map into a DTIM entry at the end of DtimImages. The list is not emptied first,
// so a second call would add the same entries again; HandleDTIMFiles uses DtimFlag to decide
// whether the scan has to run. An image type without a DTIM stops the scan with false.
bool CPackageBuilder::FindIMAPPackage() {
  // The DTIMs are placed beside the BLF. The trailing separator is kept because the file name is
  // appended directly; a BLF path without a folder gives an empty prefix and so a relative name.
  std::wstring folder = PreparationBlfPath;
  size_t cut = folder.find_last_of(L"\\/");
  folder = cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut + 1);
  std::wstring hashAlgorithm;
  // Each DTIM entry takes the hash algorithm of the first TIMH image; without such an image it
  // stays empty.
  for (const CImageDescription* image : MainDescriptor.GetImages())
    if (image->GetIdName() == L"TIMH") {
      hashAlgorithm = image->GetHashAlgorithmId();
      break;
    }
  for (CErdBase* package : MainDescriptor.GetExtendedReservedData().GetPackages()) {
    auto* maps = package && package->GetTypeCode() == 'z' ? dynamic_cast<CImageMaps*>(package) : nullptr;
    if (!maps) continue;
    for (CImageMapInfo* map : maps->GetMapList()) {
      // This is a reference into the map itself, so the address stored further down replaces the
      // BLF's text there with the uniformly formatted one.
      std::vector<std::wstring*>& v = map->GetFieldValues();
      const uint32_t type = CTimLib::TextToDword(*v[CImageMapInfo::kImageType]);
      int32_t timIncluded = 0;
      std::wstring fileName;
      if (!DtimOfImageType(type, timIncluded, fileName)) {
        PrintLog(L"Unknow iamgetype:%d", int(type));
        return false;
      }
      auto* entry = new CImageDescription;
      entry->SetImageId(*v[CImageMapInfo::kImageId]);
      std::wstring blfAddress, blockAddress;
      // The shift by 9 turns a byte address into a number of 512-byte blocks. With 64-bit
      // addresses the flash entry address holds that block number, so 0x100000000 becomes 0x800000
      // and fits 32 bits. Otherwise it stays the byte address, and the block number is kept only
      // in its own field.
      if (Settings.Is64BitAddress == 1) {
        uint64_t address = TextToQword(*v[CImageMapInfo::kFlashAddressLo]);
        blfAddress = platform::FormatW(L"0x%010I64X", static_cast<unsigned long long>(address));
        blockAddress = CTimLib::FormatHex32(uint32_t(address >> 9));
        entry->SetFlashEntryAddress(blockAddress);
      } else {
        uint32_t address = CTimLib::TextToDword(*v[CImageMapInfo::kFlashAddressLo]);
        blfAddress = CTimLib::FormatHex32(address);
        blockAddress = CTimLib::FormatHex32(address >> 9);
        entry->SetFlashEntryAddress(blfAddress);
      }
      entry->SetBlfFlashEntryAddress(blfAddress);
      entry->SetFlashEntryBlockAddress(blockAddress);
      *v[CImageMapInfo::kFlashAddressLo] = blfAddress;
      entry->SetTimIncluded(timIncluded);
      entry->SetImagePath(folder + fileName);
      entry->SetImageType(L"DTIM");
      entry->SetImageSizeToHash(L"0xFFFFFFFF");
      entry->SetImageSizeToHashValue(0xFFFFFFFF);
      entry->SetLoadAddress(L"0xFFFFFFFF");
      // Hex ("0x1") as well as decimal: a BLF that writes its flags in hex means them too.
      entry->SetEnable(CTimLib::TextToDword(*v[CImageMapInfo::kEnable]) != 0);
      entry->SetPartitionNumber(CTimLib::TextToDword(*v[CImageMapInfo::kPartition]));
      entry->SetHashAlgorithmId(hashAlgorithm);
      DtimImages.push_back(entry);
    }
  }
  return true;
}

// Collects the DTIM entries and creates an empty output file for each enabled one, so that an
// unwritable target shows up before any DTIM is generated. With SkipTimBuilder the entries are
// collected but no file is touched.
bool CPackageBuilder::ProcessDTIMMapInfo() {
  if (!FindIMAPPackage()) {
    PrintLog(L"FindIMAPPackage failed.\n");
    DtimFlag = false;
    return false;
  }
  DtimFlag = true;
  if (SkipTimBuilder) return true;
  for (CImageDescription* entry : DtimImages) {
    if (!entry->GetEnable()) continue;
    const std::wstring path = entry->GetImagePath();
    const std::wstring folder = GetParentFolder(path);
    // A read-only file left in a writable folder would make the open below fail, so it is deleted
    // first. If the folder is not writable, the entry itself is redirected to the temporary
    // folder, and later steps that ask the entry for its path follow it there.
    if (IsFolderWritable(folder.c_str(), true)) {
      if (FileExists(path) && IsReadOnlyFile(path)) DeleteFileForce(path);
    } else {
      PrintStdout(L"Dircetory have not written permission: %s.\n", folder.c_str());
      entry->SetImagePath(TempPath(NameOf(path)));
    }
    FILE* file = plinthor::OpenFile(entry->GetImagePath(), "wb");
    if (!file) {
      MessageBoxPrintf(L"Open file %s failed!", entry->GetImagePath().c_str());
      return false;
    }
    std::fclose(file);
  }
  return true;
}

// Prepares DtimDescriptor once with the signature data and keys common to all DTIMs, then gives it
// a fresh image list for each enabled entry and has GenerateDTIM build it. Without a DTIM key the
// signature taken over from the TIM stays in use and no ENCK key is added.
bool CPackageBuilder::HandleDTIMFiles() {
  if (!DtimFlag && !ProcessDTIMMapInfo()) {
    DtimFlag = false;
    return false;
  }
  DtimDescriptor.SetTimHeader(MainDescriptor.GetTimHeader());
  DtimDescriptor.SetDigitalSignature(MainDescriptor.GetDigitalSignature());
  DtimDescriptor.SetSignatureRecord(MainDescriptor.GetSignatureRecord());
  // Must follow the header copy, which brings along the TIM's key count; this resets it to zero.
  DeleteKeys(DtimDescriptor);
  if (CKey* dtimKey = MainDescriptor.GetDtimKey()) {
    // The DTIM is signed with the DTIM key; the TIM's signature key vouches for the DTIM key
    // through the ENCK key.
    CKey* signing = dtimKey->Clone();
    // The signature takes over the clone, so the key in MainDescriptor stays independent of it.
    // Size and algorithms are repeated in the record because they were copied from the TIM and may
    // differ for the DTIM key.
    DtimDescriptor.GetDigitalSignature().SetDsaKey(signing);
    DtimDescriptor.GetDigitalSignature().SetKeySize(signing->GetKeySize());
    DigitalSignatureRecord& record = DtimDescriptor.GetSignatureRecord();
    record.KeySize = signing->GetKeySize();
    record.SignatureAlgorithmID = signing->GetEncryptAlgorithmId();
    record.HashAlgorithmID = signing->GetHashSize();
    if (!DtimDescriptor.FillDigitalSignatureRecord()) {
      PrintLog(L"The DTIM key cannot fill the digital signature of the DTIM.\n");
      return false;
    }
    auto* enck = new CEncryptKey;
    // The encrypting signature has to be the one of MainDescriptor: the one in DtimDescriptor
    // already holds the DTIM key itself.
    if (!EncryptPublicKeyModulusWithDS(MainDescriptor.GetDigitalSignature(), *signing, *enck)) {
      // An ENCK key without its signatures would be refused by the device.
      delete enck;
      PrintLog(L"The DTIM key cannot be encrypted with the TIM's signature key.\n");
      return false;
    }
    DtimDescriptor.GetKeys().push_back(enck);
    // The header counts the keys the DTIM carries, not those of the TIM it was taken from.
    DtimDescriptor.GetTimHeader().NumKeys = uint32_t(DtimDescriptor.GetKeys().size());
  }
  // Needed besides the clearing in the loop: if no entry is enabled, the list must not keep the
  // images of an earlier run.
  ClearImageList(DtimGenerationImages);
  for (const CImageDescription* dtim : DtimImages) {
    if (!dtim->GetEnable()) continue;
    // Each DTIM lists its own entry and its own images only.
    ClearImageList(DtimGenerationImages);
    // The DTIM's own entry comes first, followed by the main images with the same Tim_Included
    // number. A recovery DTIM, number 3, thus gathers the images marked 3.
    AppendChainedCopy(DtimGenerationImages, *dtim);
    for (const CImageDescription* image : MainDescriptor.GetImages())
      if (image->GetTimIncluded() == dtim->GetTimIncluded()) AppendChainedCopy(DtimGenerationImages, *image);
    // The last copy may still name its successor from the main list, which need not be in this
    // DTIM. The list has at least the DTIM's own entry, so back() is valid.
    DtimGenerationImages.back()->SetNextIdName(L"0xFFFFFFFF");
    if (!GenerateDTIM(dtim->GetTimIncluded())) {
      PrintLog(L"GenerateDTIM for %s failed", dtim->GetImagePath().c_str());
      return false;
    }
  }
  return true;
}

// Builds one DTIM, or several for number 6, from DtimGenerationImages. A failed build throws,
// while a failure to collect the DDR variants returns false, so a caller has to handle both.
bool CPackageBuilder::GenerateDTIM(int dtimType) {
  PrintStdout(L"\nGenerating DTIM image bin ....\n\n");
  Trusted = Parser.GetBlfTextFields().Trusted;
  SkipTimBuilder = Parser.GetBlfTextFields().SkipTimBuilder;
  CTimDescriptor& d = DtimDescriptor;
  d.SetTrusted(Trusted);
  d.SetChanged(true);
  d.ClearImages();
  d.SetImages(DtimGenerationImages);
  TimHeader& header = d.GetTimHeader();
  header.NumImages = uint32_t(DtimGenerationImages.size());
  header.SizeOfReserved = 0;
  // DtimDescriptor is reused for every DTIM, so the reserved packages of the previous one are
  // freed here. Whatever is added later must therefore be a copy, not a package of MainDescriptor.
  for (CReservedPackageData* package : d.GetReservedPackages()) delete package;
  d.GetReservedPackages().clear();
  CExtendedReservedData& erd = d.GetExtendedReservedData();
  erd.Clear();

  auto build = [&](const std::wstring& variant) {
    if (GenerateVendorTimFile(d, variant)) return;
    PrintStdout(L"GenerateVendorDDRTimFile for DTIM return false\n");
    d.ClearImages();
    throw CPlinthorexception(L"GenerateVendorDDRTimFile for DTIM failed");
  };

  // Primary and recovery DTIMs carry a copy of the first package of this name, if the TIM has one.
  if (dtimType == 2 || dtimType == 3) {
    for (CReservedPackageData* package : MainDescriptor.GetReservedPackages())
      if (package && package->GetPackageName() == L"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID") {
        d.GetReservedPackages().push_back(new CReservedPackageData(*package));
        break;
      }
    // The size has to be taken after the package is added and before the build uses the header.
    header.SizeOfReserved = d.GetReservedAreaSize();
    build(L"");
  } else if (dtimType == 6) {
    // The plain PP-setting DTIM with the BLF's own DDR initialization, then one per DDR variant.
    CDDRInitialization* own = nullptr;
    // The assignment inside the condition ends the loop at the first package that really is a DDR
    // initialization; if the cast fails, own stays null and the search goes on.
    for (CErdBase* package : MainDescriptor.GetExtendedReservedData().GetPackages())
      if (package && package->GetTypeCode() == 'q' && (own = dynamic_cast<CDDRInitialization*>(package))) break;
    const std::wstring ddrPid = own ? own->GetDdrPid() : std::wstring();
    std::vector<VendorDdrVariant> variants;
    // The empty variant stands first and has no package, so at least one DTIM is built even when
    // the TIM has no DDR map.
    variants.push_back({L"", nullptr});
    if (CReservedPackageData* map = FindDdrFlashMcpMap(MainDescriptor))
      if (!CollectVendorDdrVariants(MainDescriptor, *map, variants)) {
        d.ClearImages();
        return false;
      }
    for (const VendorDdrVariant& variant : variants) {
      // Below platform type 9 the variants differ just by the text passed to the build; no DDR
      // package enters the reserved area.
      if (PlatFormType < 9) {
        build(variant.Text);
        continue;
      }
      CDDRInitialization* ddr = nullptr;
      // A vendor variant gets the BLF's own DDR pid, so the consumers that refer to that pid match
      // it too. The plain variant works on a clone, because the PP entries are removed below and
      // MainDescriptor must keep them.
      if (variant.Package) {
        ddr = new CDDRInitialization;
        ddr->AssignFromVendorDdr(ddrPid, *variant.Package);
      } else if (own) {
        ddr = static_cast<CDDRInitialization*>(own->Clone());
      }
      std::vector<CConsumerID*> consumers;
      const uint32_t reservedBefore = header.SizeOfReserved;
      if (ddr) {
        // If no instructions are left without the PP entries, the package is dropped and this
        // variant is built without DDR data.
        ddr->GetInstructions().ClearPpEntries();
        if (ddr->GetInstructions().GetInstructionList().empty()) {
          delete ddr;
          ddr = nullptr;
        }
      }
      if (ddr) {
        erd.AddPackage(ddr);
        // Consumers that list the package's pid go along with it, as copies, so that takeOut can
        // free them without touching MainDescriptor.
        for (CConsumerID* consumer : MainDescriptor.GetExtendedReservedData().GetConsumerIds()) {
          const auto& pids = consumer->GetPidList();
          if (std::any_of(pids.begin(), pids.end(), [&](const std::wstring* p) { return p && *p == ddr->GetDdrPid(); })) {
            consumers.push_back(new CConsumerID(*consumer));
            erd.AddConsumerId(consumers.back());
          }
        }
        // The reserved size is that of the extended data plus 16, so 100 bytes give 116. With no
        // extended data the header keeps its former value.
        if (erd.GetSize() != 0) header.SizeOfReserved = erd.GetSize() + 16;
      }
      auto takeOut = [&] {
        for (CConsumerID* consumer : consumers) EraseAndDelete(erd.GetConsumerIds(), consumer);
        // The cast is needed because the template deduces one type from both arguments, and the
        // list holds CErdBase pointers.
        if (ddr) EraseAndDelete(erd.GetPackages(), static_cast<CErdBase*>(ddr));
        // The next variant starts from the reserved area as it was.
        header.SizeOfReserved = reservedBefore;
      };
      // build throws on failure. The variant's package and consumers are removed on that path as
      // well, so the shared descriptor does not keep them.
      try {
        build(variant.Text);
      } catch (...) {
        takeOut();
        throw;
      }
      takeOut();
    }
  } else {
    build(L"");
  }
  // The image list is detached here as on the failure paths, since the caller refills
  // DtimGenerationImages for the next DTIM.
  d.ClearImages();
  return true;
}

// Rebuilds the ENCK key from two files of already encrypted components: fileA holds the modulus,
// fileB the exponent. The descriptor's keys are replaced by this one, and the DTIM key becomes its
// signing key. Returns false without a DTIM key, but throws if a file cannot be opened.
bool CPackageBuilder::LoadEncryptKeyFiles(const std::wstring& fileA, const std::wstring& fileB,
                                          CTimDescriptor& descriptor, bool reverseBytes) {
  CKey* dtimKey = MainDescriptor.GetDtimKey();
  if (!dtimKey) {
    PrintLog(L"DTIMKeyData is NULL/n");
    return false;
  }
  DeleteKeys(descriptor);
  CKey* signing = dtimKey->Clone();
  auto* enck = new CEncryptKey;
  std::wstring tag = L"ENCK";
  enck->SetKeyIdTag(tag);
  enck->SetHashAlgorithmId(signing->GetHashSize());
  enck->SetEncryptAlgorithmId(signing->GetEncryptAlgorithmId());
  enck->SetKeySize(signing->GetKeySize());
  enck->SetPublicKeySize(signing->GetKeySize());
  enck->SetEncrypted(true);

  // Frees both keys and returns the exception for the caller to throw. It may be used only while
  // the descriptor has not yet taken over enck and signing.
  auto refuse = [&](const std::wstring& path) {
    delete enck;
    delete signing;
    return CPlinthorexception(platform::FormatW(L"open file %s failed!!!", path.c_str()));
  };
  FILE* b = plinthor::OpenFile(fileB, "rb");
  if (!b) throw refuse(fileB);
  FILE* a = plinthor::OpenFile(fileA, "rb");
  if (!a) {
    std::fclose(b);
    throw refuse(fileA);
  }
  // A file shorter than the key leaves its missing words zero.
  const size_t n = CKey::WordsFor(signing->GetKeySize());
  std::vector<uint8_t> bytesA(4 * n), bytesB(4 * n);
  if (std::fread(bytesA.data(), 1, bytesA.size(), a) < bytesA.size()) PrintLog(L"%s is shorter than the key.\n", fileA.c_str());
  if (std::fread(bytesB.data(), 1, bytesB.size(), b) < bytesB.size()) PrintLog(L"%s is shorter than the key.\n", fileB.c_str());
  std::fclose(a);
  std::fclose(b);
  // Reversing the whole buffer swaps the order of the words as well as the bytes in them: 01 02 03
  // 04 05 06 07 08 is read as the words 0x05060708, 0x01020304.
  if (reverseBytes) {
    std::reverse(bytesA.begin(), bytesA.end());
    std::reverse(bytesB.begin(), bytesB.end());
  }
  // Assembles each word from its lowest byte up, so the result does not depend on the byte order
  // of the host.
  auto words = [n](const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; ++i)
      out[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    return out;
  };
  std::vector<uint32_t> modulus = words(bytesA), exponent = words(bytesB);
  // The modulus is the second component and the exponent the first, the same order in which
  // WriteDtimPublicKeyCompFile writes its files.
  enck->SetSecondComponentWords(modulus.data(), n);
  enck->SetFirstComponentWords(exponent.data(), n);
  descriptor.GetKeys().push_back(enck);
  descriptor.GetTimHeader().NumKeys = uint32_t(descriptor.GetKeys().size());
  descriptor.GetDigitalSignature().SetDsaKey(signing);
  descriptor.FillDigitalSignatureRecord();
  return true;
}

// Writes the second key component to out1 and the first to out2 as raw words, lowest byte first.
// LoadEncryptKeyFiles reads this layout with reverseBytes false.
bool CPackageBuilder::WriteDtimPublicKeyCompFile(const std::wstring& out1, const std::wstring& out2) {
  CKey* key = MainDescriptor.GetDtimKey();
  if (!key) {
    PrintLog(L"DTIMKeyData is NULL/n");
    return false;
  }
  uint32_t algorithm = key->GetEncryptAlgorithmId();
  if (algorithm != 3 && algorithm != 0) {
    PrintLog(L"Don't support EncryptAlgorithmId %s/n/n", key->GetEncryptAlgorithm().c_str());
    return false;
  }
  KeyRecord record{};
  key->ToKeyRecord(record);
  // The cap keeps a large key size from reading past the words reserved for one component in the
  // record.
  const size_t n = std::min(CKey::WordsFor(key->GetKeySize()), key_layout::kRsaWords);
  auto write = [n](const std::wstring& path, const uint32_t* words) {
    FILE* file = plinthor::OpenFile(path, "wb");
    if (!file) {
      PrintLog(L"Open file %s failed.\n", path.c_str());
      return false;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i)
      for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(words[i] >> (8 * b)));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered data may fail to reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) PrintLog(L"Open file %s failed.\n", path.c_str());
    return ok;
  };
  // If the first file fails, the second is not attempted.
  return write(out1, record.Components + key_layout::kRsaSecond) && write(out2, record.Components);
}
