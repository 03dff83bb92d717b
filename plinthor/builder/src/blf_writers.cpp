// The builder's BLF writers: a whole BLF saved in place or as the absolute "Abs_" copy, the
// TIM descriptor text of the older layout, and the section writers over the builder's state.
#include <cerrno>
#include <cwchar>
#include <functional>
#include <sstream>

#include "platform/winformat.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// StripFolderPart works in the string's own buffer and leaves a shorter text ended by a null. The
// resize cuts the string to that end, since its length would otherwise still cover the old tail.
std::wstring FileNameOf(const std::wstring& path) {
  std::wstring name = path;
  StripFolderPart(name.data());
  name.resize(std::wcslen(name.c_str()));
  return name;
}

// Whether a file can be made at the path: its folder takes new files, and a file there already
// may be written.
bool CanWrite(const std::wstring& path) {
  // The folder is tested before the file, so a writable file in a folder that takes no new files
  // is refused too. A path with no file yet passes on the folder test alone.
  std::wstring folder = GetParentFolder(path);
  if (!IsFolderWritable(folder.c_str(), true)) return false;
  return !FileExists(path) || !IsReadOnlyFile(path);
}

// How one save differs from the other. Both callers fill it by position: SaveBlfFile with {false,
// blfPath, secret}, WriteAbsBlfCopy with {true, target, false}. Reordering the fields would swap
// their meaning without a compile error for the two bools.
struct WholeBlf {
  bool Absolute;             // the "Abs_" copy: absolute paths, Size_To_CRC lines when untrusted
  std::wstring Target;       // the file written
  bool WithPrivateKey;
};

// The whole BLF text of the document; the builder's descriptor, flags and platform type take
// part as the section writers read them.
std::wstring FormatWholeBlf(CPackageBuilder& b, const BlfDocument& doc, const WholeBlf& how) {
  // The section writers read MainDescriptor and not the document, so the document's descriptor
  // must be copied in before any of them runs. The builder keeps this copy after the call, and d
  // refers to it, not to the document.
  b.MainDescriptor = doc.Descriptor;
  CTimDescriptor& d = b.MainDescriptor;
  std::wostringstream out;
  std::wstring t;
  // Moves the lines gathered in t to the stream and empties t. It has to run before each writer
  // that writes straight to out, or that writer's section would land ahead of the lines still
  // waiting in t. The result is taken from out, so lines left in t after the last call would be
  // lost.
  auto put = [&]() {
    if (out.good()) out << t;
    out.flush();
    t.clear();
  };

  t += BlfSectionLine(L"BLF_Version");
  t += BlfTextLine(L"Blf_Version_Number", doc.Blf_Version_Number);
  t += BlfSectionLine(L"UE_Options");
  t += BlfNumberLine(L"UE_Boot_Option", doc.UE_Boot_Option);
  t += BlfSectionLine(L"Flash_Properties");
  // The builder's Settings choose the flash lines, not doc.Flash_Family. A family containing
  // "NAND" gets block size and id even when they are zero, exactly "SPI-NOR" gets the block size
  // and a nonzero id, and any other family gets neither line.
  if (Contains(b.Settings.FlashFamily, L"NAND")) {
    t += BlfHexLine(L"Flash_Block_Size", doc.Flash_Block_Size);
    t += BlfHexLine(L"Flash_NandID", doc.Flash_NandID);
    if (doc.Nand_Signature_Number() != 0) t += BlfNumberLine(L"Nand_Signature_Number", doc.Nand_Signature_Number());
  } else if (b.Settings.FlashFamily == L"SPI-NOR") {
    t += BlfHexLine(L"Flash_Block_Size", doc.Flash_Block_Size);
    if (doc.Flash_NandID != 0) t += BlfHexLine(L"Flash_NandID", doc.Flash_NandID);
  }
  t += BlfHexLine(L"Max_Upload_Split_Size", doc.Max_Upload_Split_Size);
  t += BlfHexLine(L"Max_FBF_Split_Size", doc.Max_FBF_Split_Size);
  // This test uses the document's platform code, while the ProductionMode line below depends on
  // the builder's PlatFormType.
  if (doc.PlatformCode == 15) {
    t += BlfHexLine(L"Max_OTA_Image_Size", doc.Max_OTA_Image_Size);
    t += BlfTextLine(L"OTA_Image_Split_Size", doc.OTA_Image_Split_Size);
  }
  t += BlfTextLine(L"Flash_Family", doc.Flash_Family);
  t += BlfTextLine(L"Spare_Area_Size", doc.Spare_Area_Size);
  t += BlfTextLine(L"Data_Area_Size", doc.Data_Area_Size);
  t += BlfNumberLine(L"FBF_Sector_Size", doc.FBF_Sector_Size);
  if (doc.Number_of_EMMCTypes() != 0) t += BlfNumberLine(L"Number_of_EMMCTypes", doc.Number_of_EMMCTypes());
  // A save in place also resets the builder's flag for eMMC lists from the document. The absolute
  // copy leaves the flag as it was.
  if (!how.Absolute) b.EmmcImageLists = doc.Number_of_EMMCTypes() != 0;

  t += BlfSectionLine(L"Flash_Options");
  if (b.PlatFormType >= 7) t += BlfNumberLine(L"ProductionMode", doc.ProductionMode);
  t += BlfTextLine(L"Skip_Blocks_Number", doc.Skip_Blocks_Number);
  t += BlfNumberLine(L"Erase_All_Flash", doc.Erase_All_Flash);
  t += BlfNumberLine(L"Reset_BBT", doc.Reset_BBT ? 1 : 0);

  t += BlfSectionLine(L"TIM_Configuration");
  t += BlfNumberLine(L"Number_of_Images", d.GetNumImages());
  t += BlfNumberLine(L"Number_of_Keys", int64_t(d.GetKeys().size()));
  t += BlfTimHeaderLines(d, doc.Trusted);
  t += BlfNumberLine(L"Trusted", doc.Trusted ? 1 : 0);
  // Formatting also hands Trusted and SkipTimBuilder to the builder, where the FBF steps read them
  // later. The SkipTimBuilder line is written only when it is set.
  b.Trusted = doc.Trusted;
  b.SkipTimBuilder = doc.SkipTimBuilder;
  if (doc.SkipTimBuilder) t += BlfNumberLine(L"SkipTimBuilder", 1);
  // The reserved data writer below writes to out directly, so the TIM_Configuration lines have to
  // be there first.
  put();
  b.WriteReservedDataSection(out);

  if (!doc.EraseOnlyAreas.empty()) {
    t += BlfSectionLine(L"EraseOnly_Option");
    t += BlfNumberLine(L"Total_Eraseonly_Areas", int64_t(doc.EraseOnlyAreas.size()));
    int n = 0;
    // Areas are numbered from 1, and the number in front ties the four lines of one area together:
    // the second area's size is "2_Eraseonly_Area_Size".
    for (const EraseOnlyArea& a : doc.EraseOnlyAreas) {
      ++n;
      t += platform::FormatW(L"%d_%s = %s\n", n, L"Eraseonly_Area_Size", a.Size.c_str());
      t += platform::FormatW(L"%d_%s = %s\n", n, L"Eraseonly_Area_FlashStartAddress", a.FlashStartAddress.c_str());
      t += platform::FormatW(L"%d_%s = %d\n", n, L"Eraseonly_Area_Partition", a.Partition);
      t += platform::FormatW(L"%d_%s = %d\n", n, L"Eraseonly_Area_Enable", a.Enable);
    }
    put();
  }
  // t is empty here whether or not there were erase-only areas, so this section follows straight
  // after the last one written.
  d.GetExtendedReservedData().WriteBlfSection(out);

  if (doc.Trusted) {
    // The key may be null. Both algorithm lines are then written with an empty value instead of
    // being dropped.
    CKey* key = d.GetDigitalSignature().GetDsaKey();
    t += BlfSectionLine(L"Digital_Signature_Data");
    t += BlfTextLine(L"Hash_Algorithm_ID", key ? key->GetHashAlgorithm() : L"");
    t += BlfTextLine(L"DSA_Algorithm", key ? key->GetEncryptAlgorithm() : L"");
    // The TIM version picks the key's name: 0x30200 gives Modulus_Size_in_bytes, 0x30300 and above
    // give Key_Size_in_bits. Either way the number is the record's KeySize as stored.
    t += BlfNumberLine(d.GetTimHeader().Version < 0x30300 ? L"Modulus_Size_in_bytes" : L"Key_Size_in_bits",
                       d.GetSignatureRecord().KeySize);
    put();
    // WithPrivateKey reaches two writers, this one and the DTIM keys writer. The keys section
    // between them takes no such flag.
    d.GetDigitalSignature().WriteDigitalSignatureData(out, how.WithPrivateKey);
    b.WriteKeysDataSection(out);
    if (b.PlatFormType >= 7) b.WriteDtimKeysDataSection(out, how.WithPrivateKey);
  }

  // Paths: relative to the saved BLF, the TIM by its file name; in the copy as the entries hold
  // them, a TIM whose folder cannot be written in the host's temp folder, where it is built.
  auto path = [&](const CImageDescription& image, bool timRule) {
    // timRule is true for the main image list and false for the per-chip lists, so a TIMH entry in
    // a per-chip list is treated like any other image. In a save in place a main TIM at
    // D:\pkg\tim.bin is written as tim.bin.
    const std::wstring p = image.GetImagePath();
    const bool tim = timRule && image.GetIdName() == L"TIMH";
    if (!how.Absolute) return tim ? FileNameOf(p) : GetRelativePath(p, how.Target);
    if (tim && !IsFolderWritable(GetParentFolder(p).c_str(), true)) return b.TempPath(FileNameOf(p));
    return p;
  };
  t += BlfSectionLine(L"Image_List");
  int n = 0;
  // Disabled images are written and numbered too, so an image's number is its place in the
  // descriptor's list, counted from 1.
  for (CImageDescription* image : d.GetImages()) {
    ++n;
    // Builds one numbered line; for the third image and the key Path it starts with "3_Image_Path
    // = ".
    auto text = [&](const wchar_t* key, const std::wstring& value) {
      t += platform::FormatW(L"%d_Image_%s = %s\n", n, key, value.c_str());
    };
    auto number = [&](const wchar_t* key, int64_t value) {
      t += platform::FormatW(L"%d_Image_%s = %lld\n", n, key, static_cast<long long>(value));
    };
    number(L"Enable", image->GetEnable() ? 1 : 0);
    number(L"Tim_Included", image->GetTimIncluded());
    text(L"Image_ID", image->GetImageId());
    text(L"Next_Image_ID", image->GetNextImageId());
    text(L"Path", path(*image, true));
    text(L"Flash_Entry_Address", image->GetBlfFlashEntryAddress());
    text(L"Load_Address", image->GetLoadAddress());
    text(L"Type", image->GetImageType());
    text(L"ID_Name", image->GetIdName());
    text(L"Erase_Size", image->GetEraseSizeText());
    number(L"Partition_Number", image->GetPartitionNumber());
    if (how.Absolute && !doc.Trusted) number(L"Size_To_CRC_in_bytes", 0);
    text(L"Hash_Algorithm_ID", image->GetHashAlgorithmId());
    text(L"Image_Size_To_Hash_in_bytes", image->GetImageSizeToHash());
  }
  put();

  // The per-chip images carry the six keys their readers read.
  auto chipImage = [&](const CImageDescription& image, const std::function<std::wstring(const wchar_t*)>& key) {
    t += BlfTextLine(key(L"ID_Name"), image.GetIdName());
    // No TIM rule here: in a save in place the path is relative to the target, in the copy it
    // stays as the entry holds it.
    t += BlfTextLine(key(L"Path"), path(image, false));
    t += BlfTextLine(key(L"Flash_Entry_Address"), image.GetBlfFlashEntryAddress());
    t += BlfTextLine(key(L"Load_Address"), image.GetLoadAddress());
    // GetEraseSizeText is not a const method, hence the cast on an image that is otherwise only
    // read.
    t += BlfTextLine(key(L"Erase_Size"), const_cast<CImageDescription&>(image).GetEraseSizeText());
    t += BlfTextLine(key(L"Image_Size_To_Hash_in_bytes"), image.GetImageSizeToHash());
  };
  if (doc.Number_of_EMMCTypes() != 0) {
    t += BlfSectionLine(L"EMMC_Images_list_Property");
    // Type and image numbers both start at 1, and the image number starts again for each type.
    // Image 2 of type 1 gets its path under "1_EmmcType_2_Image_Path".
    int k = 0;
    for (const auto& type : doc.EmmcTypes) {
      ++k;
      t += platform::FormatW(L"%d_EMMC_Size = %s\n", k, type->EMMC_Size.c_str());
      t += platform::FormatW(L"%d_%s = %d\n", k, L"ImageID_num", int(type->Images.size()));
      int j = 0;
      for (const CImageDescription* image : type->Images) {
        ++j;
        chipImage(*image, [&](const wchar_t* key) { return platform::FormatW(L"%d_%s_%d_Image_%s", k, L"EmmcType", j, key); });
      }
    }
    put();
  }
  if (doc.Nand_Signature_Number() != 0) {
    t += BlfSectionLine(L"Nand_Images_list_Property");
    // Three counters nest here: signature, NAND id within it, image within that id. For signature
    // 1, id 2 and image 3 the count line is "1_NandSign_2_NandId_ImageNumber = 3" at least, and
    // the path key is "1_NandSign_2_NandId_3_Image_Path".
    int i = 0;
    for (const auto& sig : doc.NandSignatures) {
      ++i;
      t += platform::FormatW(L"%d_%s = %s\n", i, L"NandSign_Value", sig->NandSign_Value.c_str());
      t += platform::FormatW(L"%d_%s = %d\n", i, L"NandSign_NandIdNumber", int(sig->NandIds.size()));
      int j = 0;
      for (const NandIdImages* id : sig->NandIds) {
        ++j;
        t += platform::FormatW(L"%d_%s_%d_%s = %s\n", i, L"NandSign", j, L"NandId", id->NandId.c_str());
        t += platform::FormatW(L"%d_%s_%d_%s = %s\n", i, L"NandSign", j, L"NandSize", id->NandSize.c_str());
        t += platform::FormatW(L"%d_%s_%d_%s_%s = %d\n", i, L"NandSign", j, L"NandId", L"ImageNumber",
                               int(id->Images.size()));
        int m = 0;
        for (const CImageDescription* image : id->Images) {
          ++m;
          chipImage(*image, [&](const wchar_t* key) {
            return platform::FormatW(L"%d_%s_%d_%s_%d_Image_%s", i, L"NandSign", j, L"NandId", m, key);
          });
        }
      }
    }
    put();
  }
  return out.str();
}

}  // namespace

std::unique_ptr<BlfDocument> CPackageBuilder::MakeBlfDocument() { return BlfDocument::FromParser(Parser); }

// Works on MainDescriptor as it stands. FormatWholeBlf and WriteTimDescriptorText both load the
// document's descriptor into it before they call this.
bool CPackageBuilder::WriteReservedDataSection(std::wostream& out) {
  return WriteBlfReservedDataSection(out, PlatFormType, MainDescriptor, TextDescriptor);
}

bool CPackageBuilder::WriteKeysDataSection(std::wostream& out) { return WriteBlfKeysDataSection(out, MainDescriptor); }

bool CPackageBuilder::WriteDtimKeysDataSection(std::wostream& out, bool withPrivateKey) {
  return WriteBlfDtimKeysDataSection(out, MainDescriptor.GetDtimKey(), MainDescriptor.GetTimHeader().Version,
                                     withPrivateKey);
}

// Access is tested before the text is formatted, because formatting replaces the builder's
// descriptor and flags. A path refused by the test leaves the builder untouched; once formatting
// has run, the builder holds the document's state even if the write then fails.
bool CPackageBuilder::SaveBlfFile(const BlfDocument& document, const std::wstring& blfPath) {
  static const wchar_t* const kOpenFailed =
      L"Open file %s Failed when Save BLF file,ErrorCode:%d,maybe your BLF is read only, we can't save your "
      L"modification for blf";
  if (!CanWrite(blfPath)) {
    // CanWrite gives no error code, so the message shows EACCES; the second message below carries
    // the code that SaveBlfText reports.
    MessageBoxPrintf(kOpenFailed, blfPath.c_str(), EACCES);
    return false;
  }
  // A BLF that held the signing secret keeps it, readable by its owner only.
  CTimDescriptor& source = const_cast<CTimDescriptor&>(document.Descriptor);
  // An untrusted document never counts as holding the secret, whatever its descriptor contains.
  const bool secret = document.Trusted && HasPrivateKeyWords(source);
  // The same flag decides whether the private key goes into the text and whether the file is made
  // owner-only. The two uses must stay tied, or key words could end up in a file with the default
  // mode.
  std::wstring text = FormatWholeBlf(*this, document, {false, blfPath, secret});
  int error = 0;
  if (!SaveBlfText(blfPath, text, secret ? BlfFileMode::OwnerOnly : BlfFileMode::Default, &error)) {
    MessageBoxPrintf(kOpenFailed, blfPath.c_str(), error);
    return false;
  }
  return true;
}

// Unlike SaveBlfFile, failures here go to the log and open no message box. The document is
// formatted with the target path, not with blfPath.
bool CPackageBuilder::WriteAbsBlfCopy(const BlfDocument& document, const std::wstring& blfPath) {
  // The call leaves its result in the member AbsoluteCopyPath, which is why it has to come before
  // the next line.
  MakeAbsoluteBlfCopyPath(blfPath);
  const std::wstring target = AbsoluteCopyPath;
  if (!CanWrite(target)) {
    PrintLog(L"Write file %s failed\n", target.c_str());
    return false;
  }
  // The copy is written without the private key, whatever the source holds, and still gets the
  // owner-only mode.
  std::wstring text = FormatWholeBlf(*this, document, {true, target, false});
  if (!SaveBlfText(target, text, BlfFileMode::OwnerOnly)) {
    PrintLog(L"Write file %s failed\n", target.c_str());
    return false;
  }
  return true;
}

// Writes the older layout, with blanks in the key names and no signature or key sections. It
// replaces MainDescriptor with the document's descriptor, as FormatWholeBlf does. A path that
// cannot be written gives false with no message, so reporting is up to the caller.
bool CPackageBuilder::WriteTimDescriptorText(const BlfDocument& document, const std::wstring& path) {
  if (!CanWrite(path)) return false;
  MainDescriptor = document.Descriptor;
  CTimDescriptor& d = MainDescriptor;
  std::wostringstream out;
  std::wstring t;
  auto put = [&]() {
    if (out.good()) out << t;
    out.flush();
    t.clear();
  };
  // The members themselves are cut to bare file names, not just the text written here, so later
  // readers of FlashConfigPath and FlasherPath see no folder. The Flasher line below puts the
  // fixed folder "Flasher\" in front again.
  FlashConfigPath = FileNameOf(FlashConfigPath);
  FlasherPath = FileNameOf(FlasherPath);
  t += BlfSectionLine(L"Grellan Flasher Properties");
  t += BlfTextLine(L"Flash Configuration File Path", FlashConfigPath);
  t += BlfTextLine(L"FlasherLoadAddress", Settings.FlasherLoadAddress);
  t += BlfTextLine(L"MEP File Path", MepFilePath);
  t += BlfTextLine(L"IMEI File Path", ImeiFilePath);
  t += platform::FormatW(L"%s = Flasher\\%s\n", L"Flasher Path", FlasherPath.c_str());
  t += BlfSectionLine(L"TIM Configuration");
  t += BlfNumberLine(L"Number of Images", d.GetNumImages());
  t += BlfNumberLine(L"Size of Reserved in bytes", d.GetReservedDataSize());
  t += BlfNumberLine(L"Erase All Flash", document.Erase_All_Flash);
  t += BlfTextLine(L"Boot Flash Signature", d.GetBootFlashSignature());
  t += BlfTextLine(L"Processor Type", d.GetProcessorType());
  t += BlfTextLine(L"OEM UniqueID", d.GetOemUniqueId());
  t += BlfTextLine(L"Issue Date", d.GetIssueDate());
  t += BlfTextLine(L"Version", d.GetVersion());
  t += BlfNumberLine(L"Trusted", document.Trusted ? 1 : 0);
  put();
  if (!document.EraseOnlyAreas.empty()) {
    t += BlfSectionLine(L"Erase only Area");
    t += BlfNumberLine(L"Erase Area Num", int64_t(document.EraseOnlyAreas.size()));
    int n = 0;
    for (const EraseOnlyArea& a : document.EraseOnlyAreas) {
      ++n;
      t += platform::FormatW(L"%d %s = %s\n", n, L"Erase Length", a.Size.c_str());
      t += platform::FormatW(L"%d %s = %s\n", n, L"Erase Flash Start Address", a.FlashStartAddress.c_str());
      t += platform::FormatW(L"%d %s = %d\n", n, L"Erase Area Partition", a.Partition);
    }
    put();
  }
  // Both writers send their sections straight to out, so t must have been flushed before this
  // point; the second one reads the MainDescriptor set above.
  d.GetExtendedReservedData().WriteDescriptorText(out);
  WriteReservedDataSection(out);
  t += BlfSectionLine(L"Image List");
  // The list is walked from its last image to its first while the number counts down. With three
  // images the blocks come out as 3, 2, 1, and each image keeps its list position as its number as
  // long as GetNumImages equals the list's length. The keys of a block run backwards too, from
  // partition number to Enable.
  int n = d.GetNumImages();
  for (auto it = d.GetImages().rbegin(); it != d.GetImages().rend(); ++it, --n) {
    CImageDescription& image = **it;
    auto text = [&](const wchar_t* key, const std::wstring& value) {
      t += platform::FormatW(L"%d Image %s = %s\n", n, key, value.c_str());
    };
    auto number = [&](const wchar_t* key, int64_t value) {
      t += platform::FormatW(L"%d Image %s = %lld\n", n, key, static_cast<long long>(value));
    };
    if (!document.Trusted) number(L"Image Size To CRC in bytes", 0);
    number(L"Partition Number", image.GetPartitionNumber());
    text(L"Erase Size", image.GetEraseSizeText());
    text(L"ID Name", image.GetIdName());
    text(L"Type", image.GetImageType());
    text(L"Load Address", image.GetLoadAddress());
    // This layout takes the GetFlashEntryAddress form, while the BLF writer above uses
    // GetBlfFlashEntryAddress; an image holds the two separately.
    text(L"Flash Entry Address", image.GetFlashEntryAddress());
    // The path is relative to the descriptor file, with no special rule for the TIM.
    text(L"Path", GetRelativePath(image.GetImagePath(), path));
    text(L"Next Image ID", image.GetNextImageId());
    text(L"Image ID", image.GetImageId());
    number(L"Enable", image.GetEnable() ? 1 : 0);
  }
  put();
  return SaveBlfText(path, out.str(), BlfFileMode::Default);
}
