// The package builder: the library's single work object. It holds all the state of one
// operation (the BLF read, the descriptors of the TIMs it makes, the FBF sets it writes) and the
// work folders beside the host program. Every exported function resets it first; the few
// members that Reset keeps are listed at Reset.
//
// The object is neither thread-safe nor reentrant: the exports run one at a time.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plinthor/blf/blf_parser.h"
#include "plinthor/blf/blf_writer.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/builder/upload_cfg_parser.h"
#include "plinthor/builder/work_folders.h"
#include "plinthor/model/tim_descriptor.h"
#include "plinthor/util/file_utils.h"

// One file of an FBF set: its path and image id ("DFBF", "<n>FBF" or a TIM id such as "TIMH").
struct FbfFileEntry {
  std::wstring Path;
  std::wstring ImageId;
};

// One FBF set of the builder. Kind: 0 plain, 1 vendor DDR, 2 eMMC size, 3 fixed images.
struct FbfSetRecord {
  std::wstring DdrVendorId;  // empty for a plain set
  std::wstring FlashInfo;    // empty for a plain set
  uint32_t Kind = 0;
  std::list<FbfFileEntry> Files;
};

// A named list of image entries (the vendor-DDR variants).
struct NamedImageList {
  NamedImageList() = default;
  ~NamedImageList();
  NamedImageList(const NamedImageList&) = delete;
  NamedImageList& operator=(const NamedImageList&) = delete;
  std::wstring Name;
  std::list<CImageDescription*> Images;
};

using ImageList = std::list<CImageDescription*>;
// Deletes every entry and empties the list.
void ClearImageList(ImageList& list);

namespace plinthor {
class StoreSession;
}

class CPackageBuilder {
 public:
  // The load steps: the work folders beside the host program (default: the program's own
  // folder), an empty image store, then a Reset.
  explicit CPackageBuilder(const std::wstring& hostFolder = GetExeFolder());
  // The unload steps: the work folders are deleted (unless another program uses them).
  ~CPackageBuilder();
  CPackageBuilder(const CPackageBuilder&) = delete;
  CPackageBuilder& operator=(const CPackageBuilder&) = delete;

  // Back to the state of a new operation. Keeps Reset_BBT, the absolute-copy flag, the mode
  // pointer, mode given and mode set, the current instance record, the document reference, the
  // preparation, flasher, package and conversion paths, the parsers, the TIM partition and the
  // folder paths.
  void Reset();
  bool ClearEraseOnlyAreas();
  void ClearUploadAreas();

  // ---- BLF processing ----
  // Reads one BLF into the builder. False for the reported failures; throws CPlinthorexception
  // when the path cannot be made absolute or the BLF names no platform.
  bool ProcessBLF(const std::wstring& blfPath, bool parseSignatureData, bool parseDtimKeys);
  // The signature data (or the DTIM key) of another BLF into the main descriptor.
  bool ProcessTimDSInfo(const std::wstring& dsBlfPath);
  bool ProcessDTimKeyInfo(const std::wstring& dtimKeyBlfPath);
  void MakeConvertedBlfPath(const std::wstring& blfPath);
  void MakeAbsoluteBlfCopyPath(const std::wstring& blfPath);

  // ---- TIMs of the BLF, and their image lists for signing outside ----
  // The TIM, recovery TIM and second recovery TIM files (BuildBinFile), then the DTIM files.
  // Throws CPlinthorexception on failure.
  bool GenerateTIMImgBin();
  bool GenerateTim();
  // The images of TIM type `type` (Tim_Included value) chained into the first TIM image list;
  // `out` becomes the main descriptor with them. Throws when an included image other than the
  // TIM's own header is missing, or the TIM's header image is not among them.
  bool PrepareTimImgList(uint32_t type, CTimDescriptor& out);
  // The FBF TIM's list (the TIM entry, then one entry per FBF of the FBF file counter) into the
  // FBF image list and `out`. Throws when the BLF has no TIMH image of TIM 1.
  bool PrepareFBFTimImgList(CTimDescriptor& out, const std::wstring& outputFolder);
  // The path of the header image of TIM type `type`; the last one wins.
  bool FindDTimFileByType(uint32_t type, std::wstring& path);
  // The three TIM image lists and descriptors of the set flags. Throws when a TIM's header image
  // is missing.
  bool PrepareTimIncludedLists(bool hasTim, bool hasRecoveryTim, bool hasSecondRecoveryTim);

  // ---- Vendor-DDR and eMMC variants, DTIM ----
  // One TIM per DDR_Flash_Mcp_Map pair and matching vendor DDR package, each with that vendor's
  // DDR initialization, under the vendor's file name. False without a map, without the NAND
  // signature of a variant, or when two vendor packages share one DDR id; throws when a TIM
  // cannot be built. The descriptor is left without its own DDR initialization package.
  bool PrepareforVendorTimFiles(CTimDescriptor& descriptor);
  // Builds the descriptor's TIM; with a variant text under the vendor TIM path, recorded in the
  // image-name map and the named image lists. False only for an unknown DDR vendor.
  bool GenerateVendorTimFile(CTimDescriptor& descriptor, std::wstring variant);
  // The NandSign_Value of the first NAND signature whose NAND ids hold the id's value.
  bool GetNandSignatureFromVendorDdrPid(std::wstring nandId, std::wstring& signature);
  // The final FBF sets of the vendor-DDR and eMMC variants; selects the current FBF-set list.
  bool PrepareNTIMForFBFWithMulVendorDDRandEMMC();
  // One FBF NTIM per final set, the TIM entry first, put at the front of the set's files.
  bool CreateNTIMForFBFSets();
  // The DTIM entries of the image maps (appended to the DTIM image list). False for image types
  // 4 to 9.
  bool FindIMAPPackage();
  // FindIMAPPackage, then every enabled DTIM file is made writable (in the temp folder when its
  // own folder is not).
  bool ProcessDTIMMapInfo();
  // Builds every enabled DTIM with its ENCK key. False when one cannot be built or its key
  // cannot be signed.
  bool HandleDTIMFiles();
  // The DTIM of Tim_Included `dtimType` from the DTIM generation list.
  bool GenerateDTIM(int dtimType);
  // The descriptor's keys become one ENCK key read from the modulus words of `fileA` and the
  // exponent words of `fileB`; the DTIM key becomes its signature key. False without a DTIM
  // key; throws when a file cannot be opened.
  bool LoadEncryptKeyFiles(const std::wstring& fileA, const std::wstring& fileB, CTimDescriptor& descriptor,
                           bool reverseBytes);
  // The DTIM key's modulus words into `out1`, its exponent words into `out2`, (bits + 31) / 32
  // little-endian words each.
  bool WriteDtimPublicKeyCompFile(const std::wstring& out1, const std::wstring& out2);

  // ---- Handing the result over ----
  // Fills the current instance record from the prepared download (or marks it for an upload in
  // upload mode). The record's earlier sets and texts are freed first. Always true.
  bool Initilizeparameter();

  // ---- Download preparation, DKB TIM and upload preparation ----
  // The main road: from one BLF, everything the download driver needs as entries of the image
  // store (DKB TIM, Dkb.bin, "_h.bin" images, TIMs, FBFs, the FBF NTIM), through one store
  // session that it opens once and closes at its end or on a failure. True, or every failure
  // throws CPlinthorexception with its text (after its console line where it has one).
  bool PreTempForDownload(const std::wstring& blfPath);
  // The FBF list, the DKB TIM and the TIMs of the BLF, into the preparation's store session,
  // flushed at the end. True or throws.
  bool PrepareImgData(plinthor::StoreSession& session);
  // The enabled images of the main list, copied into the FBF image list; notes the WTM image.
  bool PrepareFBFList();
  // Every enabled image exists and its TIM companions agree with it; sizes and sizes to hash
  // are taken from the files. True or throws with the rule's message.
  bool CheckTimIncludedImgEnableState();
  // Takes the DTIM entries off the end of the main image list again (they are not deleted).
  void DetachDtimImages();
  // Whether the drive of the host folder can hold what the preparation writes.
  bool CheckDiskSpace();
  // The DKB TIM ("DKB_timheader.bin" or "DKB_ntimheader.bin" in the store). True or throws.
  bool GenerateDKBTim();
  // The DKB image list for the platform; false, with a log line, when an image is missing.
  bool PrepareDKBlist(int32_t platformType);
  bool PrepareTrobin2DKBlist();
  bool PrepareTwoStagDKBlist();
  // Drops the DKB descriptor's escape-sequence package and recounts its reserved size.
  void RemoveEscapeSequencePackage();
  // `out` := the main descriptor with the DKB image list (for signing outside). Throws when the
  // list cannot be made.
  bool PrepareDKBTimImgList(CTimDescriptor& out);
  // The name of a platform type for the console lines; "Unknown" for a type without one.
  static const wchar_t* PlatformNameText(int32_t platformType);
  // The areas of an upload configuration into the current record, which is marked for upload.
  // False when the configuration cannot be read.
  bool PreforUpload(const std::wstring& uploadCfgPath);

  // Free bytes of the file system that holds `folder`; false when it cannot be asked. The
  // default asks statvfs; tests put a drive of an exact size in its place.
  using FreeSpaceQuery = bool (*)(const std::wstring& folder, uint64_t& freeBytes);
  static FreeSpaceQuery SetFreeSpaceQuery(FreeSpaceQuery query);
  // Tests: a reader of upload configurations in place of UploadCfgParser; null gives the
  // builder's own again. Returns the one before.
  using UploadCfgReader = bool (*)(const std::wstring& path, InstanceParams* record);
  static UploadCfgReader SetUploadCfgReader(UploadCfgReader reader);

  // ---- Image splitting, several FBF files, FBF sets per DDR vendor and flash ----
  // An output folder given as an empty text means none: the files go to the host folder's temp
  // folder, that is into the image store.
  //
  // The split limit: Max_FBF_Split_Size less one FBF unit. Throws when the setting is not larger
  // than the unit.
  uint64_t SplitLimit() const;
  // Cuts every image of the list whose file is larger than the split limit into parts (files in
  // TempSplit, appended to the list) and removes the image. Throws when an image cannot be split.
  bool SplitOversizedImages(ImageList& images, std::wstring name);
  // Sparse images (32-byte file and 16-byte chunk headers) are cut at chunk boundaries, every
  // part a sparse image of its own; parts numbered from 0.
  bool SplitSparseImage(uint64_t limit, ImageList& images, CImageDescription* entry);
  // Fixed-length parts numbered from 1; a disabled image gives none and true.
  bool SplitSingleImage(ImageList& images, CImageDescription* entry, uint64_t limit);
  uint64_t SumEnabledImageSizes() const;
  // Packs the list into FBF files named from *counter on (0-9, then a-z) and records them in
  // `set`. Kind: 1 vendor DDR, 2 eMMC size, 3 fixed images. False only when a vendor or eMMC
  // name cannot be made; throws for the other failures.
  bool GenerateMuitipleFBFFiles(int32_t* counter, const std::wstring& outputFolder, bool lastFbfOptions, int kind,
                                ImageList& images, const std::wstring& ddrId, FbfSetRecord& set,
                                const std::wstring& emmcText);
  // One FBF set per Vendor_DDR_Initialization package, all numbered from the FBF file counter.
  bool CreateFBFBinWithMultipleVendorDDR(const std::wstring& outputFolder);
  // A DDR id text ("0x0120": vendor in bits 8-15, size code in bits 0-7) into its name
  // ("DDR_<vendor>_512M"); an empty text stays. False for an unknown vendor.
  bool GetDDRVendorName(std::wstring& text) const;
  // The images of the LZMA types are compressed into AbsBlfTemp and take the compressed file.
  bool CompressSpecLzmaImage(ImageList& images);
  // An eMMC size text in bytes into "Emmc_512MB", "Emmc_1.0GB" ...; false, text kept, when it is
  // not a multiple of 512 KiB.
  static bool FormatEmmcSizeName(std::wstring& text);
  // The variant lists of the BLF against each other; true or throws with the first mismatch.
  bool CheckDdrFlashMcpMap();
  bool CheckFlashImagelistcfg();
  // The images common to every variant, as the builder's fixed-image set.
  bool CreateFBFBinWithStaticImages(const std::wstring& outputFolder, bool lastFbfOptions);
  // One FBF set per eMMC size, in the eMMC FBF sets.
  bool CreateFBFBinWithMultipleEMMCSize(const std::wstring& outputFolder, bool lastFbfOptions);
  // The image layout of every vendor-DDR and eMMC variant; throws the layout message.
  bool CheckImageOverlapwithMultipleDDRandEMMC();
  // One FBF set per DDR_Flash_Mcp_Map pair, in the map FBF sets, which become the current list.
  bool CreateFBFBinWithDdrFlashMcpMap(const std::wstring& outputFolder);
  bool GenerateMcpFbfFiles(const std::wstring& outputFolder, ImageList& images, const std::wstring& name,
                           std::list<FbfFileEntry>& files);
  // The FBF NTIM of every set of the current set list (the TIM entry, then one entry per FBF).
  bool CreateNTIMForDdrFbfSets();
  std::list<EmmcTypeImages*>& GetEmmcImageLists() { return Parser.GetEmmcTypeImages(); }
  std::list<NandSignature*>& GetNandImageLists() { return Parser.GetNandSignatures(); }
  // The key of a vendor TIM file in ImageNameMap: the variant text (DDR id followed by the
  // flash text) and the Tim_Included number of the TIM.
  static std::wstring VendorTimKey(const std::wstring& variant, int32_t timIncluded);

  // ---- FBF production and the FBF NTIM ----
  // The BLF's images packed into FBF files in the image store, named under `outputFolder` when
  // one is given (only the FBF and NTIM files an earlier production left there are removed
  // first), else under the temp folder; the files are recorded as a new FBF set. False for the
  // variants' logged failures; throws CPlinthorexception for the others, among them every FBF
  // that cannot be configured, built or written.
  bool CreateFBFBin(const std::wstring& outputFolder = std::wstring());
  // The NTIM that lists the TIM and the FBF files of the production ("FBF_timheader.bin" when
  // trusted, else "FBF_Ntimheader.bin", in the store), put at the front of the first FBF set;
  // the FBF sets become the sets handed to the caller. In single-FBF mode it lists the caller's
  // FBF file. Throws when the BLF has no TIMH image of TIM 1 or the NTIM cannot be built.
  bool CreateNTIMForFBF();
  // NAND and SPI-NOR flash: the enabled TIM-1 images of the TIM's partition that lie in the
  // TIM's flash block are appended to the TIM file and marked, so that no FBF packs them again.
  // False (logged) for an empty list or a failed concatenation.
  bool AppendAllOBMToNtim(ImageList* images);

  // ---- BLF writers ----
  // The document of the BLF that the last ProcessBLF read.
  std::unique_ptr<BlfDocument> MakeBlfDocument();
  // Writes the document over a BLF file, image paths relative to it (a TIM image by its file
  // name). The new text replaces the file in one step, so a failure leaves the file as it was; a
  // trusted document with private-key words makes the file owner-only. False, with a message,
  // when the file cannot be written.
  bool SaveBlfFile(const BlfDocument& document, const std::wstring& blfPath);
  // Writes the copy "Abs_" + the BLF's file name into AbsBlfTemp with absolute image paths:
  // owner-only, and never with private-key words. False when it cannot be written.
  bool WriteAbsBlfCopy(const BlfDocument& document, const std::wstring& blfPath);
  // The document in the older descriptor-text layout. False when the file cannot be written.
  bool WriteTimDescriptorText(const BlfDocument& document, const std::wstring& path);
  // The section writers over the builder's descriptors and platform type; always true.
  bool WriteReservedDataSection(std::wostream& out);
  bool WriteKeysDataSection(std::wostream& out);
  bool WriteDtimKeysDataSection(std::wostream& out, bool withPrivateKey = false);

  // ---- Web/OTA upgrade packages ----
  // Cuts every enabled image of the main list larger than `splitSize` bytes into numbered part
  // files of that size in the temp folder, one entry per part; disabled images leave the list.
  // False, list unchanged, for a split size of 0 or a source, part or copy that fails (logged).
  bool SplitImagesBySize(uint32_t splitSize);
  // The web/OTA package "fbf.bin" in the host folder from the BLF's field-upgradable images,
  // each replaced by a whole-image bsdiff patch against the same-named file of the old folder
  // when both folders are given (null or empty: none). False for the logged failures; throws
  // CPlinthorexception for refused or missing images and failed patches.
  bool DoFBFMakefileforWebUpgrade(const wchar_t* blfPath, const wchar_t* otaSplitSize, const wchar_t* oldImageFolder,
                                  const wchar_t* newImageFolder);
  // The same package with one entry per fragment of each new image, each a patch against the
  // best old fragment. flashAddress 0xFFFFFFFF reads the BLF `path`; any other value makes a
  // package of the one image file `path` at that address, with default flash settings.
  bool DoBSDiffFBFMakefileforWebUpgrade(const wchar_t* path, const wchar_t* otaSplitSize, const wchar_t* oldImageFolder,
                                        const wchar_t* newImageFolder, int32_t fragmentSize, uint32_t flashAddress,
                                        bool windowedSearch);
  // The last steps both makers share: the platform's LZMA images and OTA split, the entry limit,
  // the FBF of the main image list written as "fbf.bin" through the maker's store session (which
  // the copy out releases) and its size check.
  bool WriteWebUpgradeFbf(plinthor::StoreSession& session, const wchar_t* otaSplitSize, size_t maxEntries,
                          uint32_t blockSize, uint32_t oldChecksum, uint32_t oldSize);

  // ---- The NTIM builder's work folder ----
  // An existing folder becomes the folder the second parser's key readers take their data from
  // (NTimBuilder's work folder); a folder that does not exist changes nothing.
  void SetNTimBlfWorkFolder(const std::wstring& folder);
  CBlfParser NTimBlfParser;  // the second parser; kept by Reset

  // ---- Folders ----
  const std::wstring& HostFolder() const { return Folders.ExeFolder(); }
  const std::wstring& TempFolder() const { return Folders.TempFolder(); }
  // A name in the temp folder: a store entry when the image store holds it (ImagePlace).
  std::wstring TempPath(const std::wstring& leaf) const { return TempFolder() + L"\\" + leaf; }
  const std::wstring& AbsBlfTempFolder() const { return Folders.AbsBlfTempFolder(); }
  const std::wstring& TempSplitFolder() const { return Folders.TempSplitFolder(); }
  PackageWorkFolders& WorkFolders() { return Folders; }

  // ---- Upload configuration ----
  // The reader of the upload step (PreforUpload); it fills the current record's upload areas.
  CUploadCfgParser UploadCfgParser;

  // ---- Members (one operation's state) ----
  std::wstring FbfFilePath;         // the single-FBF preparation's FBF file
  std::wstring BlfPath;             // the BLF the last ProcessBLF parsed
  std::wstring PreparationBlfPath;  // kept by Reset
  std::wstring FlasherPath;         // kept by Reset
  std::wstring ConvertedBlfPath;    // "Cvt_" copy in AbsBlfTemp; kept by Reset
  std::wstring OldFormatBlfPath;    // kept by Reset
  std::wstring FlashConfigPath;     // kept by Reset
  std::wstring ImeiFilePath;        // kept by Reset
  std::wstring MepFilePath;         // kept by Reset
  std::wstring AbsoluteCopyPath;    // "Abs_" copy in AbsBlfTemp; kept by Reset
  void* Document = nullptr;         // the BLF document of the writers; not owned

  CTimDescriptor MainDescriptor;
  ImageList DtimImages;
  uint32_t EraseAllFlash = 0;
  bool ResetBbt = false;  // kept by Reset (every ProcessBLF rewrites it)
  bool Trusted = false;
  bool SkipTimBuilder = false;
  bool AbsoluteCopy = false;  // parse the "Abs_" copy; kept by Reset
  bool DtimFlag = false;
  bool VendorDdr = false;
  bool NandImageLists = false;
  bool EmmcImageLists = false;
  bool BbcsEnabled = false;
  bool CrcsEnabled = false;
  uint32_t ProductionMode = 0;
  BlfTextFields Settings;
  int32_t PlatFormType = kPlatformUnknown;
  uint32_t FlashFamilyType = 0;
  std::list<EraseOnlyArea*> EraseOnlyAreas;
  std::list<UploadAreaInfo*> UploadAreas;
  void* RndDescriptor = nullptr;            // not owned
  InstanceParams* CurrentRecord = nullptr;  // the caller's; not owned; kept by Reset
  std::map<std::wstring, std::wstring> ImageNameMap;
  CBlfParser Parser;
  CTimDescriptor DkbDescriptor;
  CTimDescriptor TimDescriptor;
  CTimDescriptor RecoveryTimDescriptor;
  CTimDescriptor SecondRecoveryTimDescriptor;
  CTimDescriptor FbfNtimDescriptor;
  CTimDescriptor TextDescriptor;
  CTimDescriptor DtimDescriptor;
  bool SingleFbfMode = false;
  bool UploadMode = false;
  bool HasTim = false;
  bool HasRecoveryTim = false;
  bool HasSecondRecoveryTim = false;
  bool TimIncluded1 = false;  // cleared at construction only
  bool TimIncluded2 = false;  // cleared at construction only
  bool ModeGiven = false;     // kept by Reset
  bool ModeSet = false;       // kept by Reset
  bool ForDownload = false;
  bool SingleImageOta = false;
  const void* ModePointer = nullptr;  // only null or not counts; kept by Reset
  int32_t FbfFileCounter = 0;
  ImageList DkbImages;
  ImageList FbfImages;
  ImageList TimImages[3];
  ImageList DtimGenerationImages;
  std::list<std::unique_ptr<FbfSetRecord>> FbfSets;
  std::list<std::unique_ptr<FbfSetRecord>> EmmcFbfSets;
  std::list<std::unique_ptr<FbfSetRecord>> MapFbfSets;
  std::list<std::unique_ptr<FbfSetRecord>>* CurrentFbfSets = nullptr;  // the list handed to the caller
  std::unique_ptr<FbfSetRecord> FixedImageFbfSet;
  std::list<std::unique_ptr<NamedImageList>> NamedImageLists;
  uint32_t TimPartition = 0;  // kept by Reset

 private:
  PackageWorkFolders Folders;
};

// The library's one builder, made on first use after the image store it writes into, so that the
// store outlives it (function-local statics end in reverse order).
CPackageBuilder& GetPackageBuilder();
