// The TIM signing-support exports: TIMs without their signature and the hash files a signing
// station signs, the join of such a TIM and its signature, the DTIM key's component files and
// the images a JTAG loader takes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "export_frame.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/store/package_store.h"
#include "plinthor/store/store_session.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/timlib.h"

using namespace plinthor;

namespace {

// The signature area that follows the TIM without signature.
constexpr size_t kSignatureAreaBytes = 256;
// These two types have no entry to look up in the DTIM map here: BuildTimWithTimNoDSandSignedFile
// takes their output path from the caller and finds the path of any other type through
// FindDTimFileByType.
constexpr int kDkbTimType = 100;
constexpr int kFbfTimType = 101;

// Being noreturn, it can end a function that must return a value, as in OpenForReadingOrThrow,
// without a dummy return after it.
[[noreturn]] void Throw(const std::wstring& text) { throw CPlinthorexception(text); }

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
[[noreturn]] void PrintAndThrow(const std::wstring& text) {
  PrintStdout(L"%s", text.c_str());
  throw CPlinthorexception(text);
}

// Shared by the three exports that build an unsigned TIM. They take no hash file argument:
// TimHashFilePath derives that path from the TIM's.
const wchar_t* const kThreePathsText =
    L"pszTimHashFile and pszTimNoDSFile and  pszBlfFile must be set , Any NULL parameter of this three is invlid "
    L"input!!!";

// The hash file that goes with a TIM without signature: the TIM's path with ".hash" in place of
// its extension (".hash" added when that would name the TIM itself).
std::wstring TimHashFilePath(const std::wstring& timNoDsFile) {
  // Both separators count, since a path may be written with either.
  size_t slash = timNoDsFile.find_last_of(L"\\/");
  size_t dot = timNoDsFile.find_last_of(L'.');
  // A dot is an extension only when it comes after the last separator. "D:\v1.2\tim" has its last
  // dot in the folder name, so the whole path is kept and the hash file is "D:\v1.2\tim.hash";
  // cutting at that dot would give "D:\v1.hash".
  std::wstring base = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)
                          ? timNoDsFile.substr(0, dot)
                          : timNoDsFile;
  std::wstring hash = base + L".hash";
  // For "tim.hash" the replacement gives the same name back, and writing the hash would overwrite
  // the TIM; the result is then "tim.hash.hash".
  return hash == timNoDsFile ? timNoDsFile + L".hash" : hash;
}

// The TIM of the descriptor without its signature into `output`, and its hash file beside it.
void BuildUnsignedTimAndHash(CPackageBuilder& b, CTimDescriptor& descriptor, const std::wstring& output) {
  // Last step of the three unsigned-TIM exports. The descriptor must be complete by now, key
  // components included, because both files are made from it here.
  CImageBuilder builder;
  builder.SetBaseFolder(b.HostFolder());
  builder.SetPlatformType(b.PlatFormType);
  // The order matters: the hash step is given the path of the TIM just built, and it is skipped
  // when the build fails. Either failure throws the same text.
  if (!builder.BuildTimNoDsAndTimHash(uint32_t(b.Settings.Is64BitAddress), descriptor, output) ||
      !WriteTimHashFile(output, TimHashFilePath(output)))
    Throw(L"BuildTimNoDsAndTimHash Failed");
}

// The FBF production writes its files into the image store under their names in the output
// folder; a caller's folder gets them as files, which the FBF TIM then measures and digests.
bool WriteFbfFilesToFolder(CPackageBuilder& b, const std::wstring& folder) {
  // The closing backslash in the prefix keeps a sibling folder out: with the folder "D:\out", the
  // file "D:\out2\a.bin" does not match.
  PackageStore& store = GetPackageStore();
  const std::wstring prefix = folder + L"\\";
  const auto& sets = b.CurrentFbfSets ? *b.CurrentFbfSets : b.FbfSets;
  // rfind(prefix, 0) == 0 means "begins with". Files outside the folder and files without an image
  // in the store are passed over; the first failed extraction ends the loop with false, and files
  // extracted before it stay.
  for (const std::unique_ptr<FbfSetRecord>& set : sets)
    for (const FbfFileEntry& file : set->Files)
      if (file.Path.rfind(prefix, 0) == 0 && store.ImageExists(file.Path) && !store.ExtractImage(file.Path)) return false;
  return true;
}

void ProcessDtimMapInfoOrThrow(CPackageBuilder& b) {
  if (!b.ProcessDTIMMapInfo()) PrintAndThrow(L"Process DTIM Map info failed.");
}

// Opens a file for binary reading, or prints and throws the system's reason.
FILE* OpenForReadingOrThrow(const std::wstring& path) {
  // On success the caller owns the open file and has to close it. On failure errno is turned into
  // text at once, before another library call can change it.
  FILE* f = OpenFile(path, "rb");
  if (f) return f;
  std::wstring reason = platform::Utf8ToWide(std::strerror(errno));
  std::wstring text = platform::FormatW(L"Open file %s failed. strerror: %s", path.c_str(), reason.c_str());
  PrintStdout(L"%s\n", text.c_str());
  Throw(text);
}

// Closes its file when the scope is left, also by a throw. It must not be copied, since each copy
// would close the same file.
struct FileCloser {
  FILE* f = nullptr;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// The seek to the start makes the read independent of where StreamLength leaves the position. A
// read that comes up short gives false, so a caller never goes on with part of a file; an empty
// file succeeds with an empty vector.
bool ReadWhole(FILE* f, std::vector<uint8_t>& bytes) {
  int64_t length = StreamLength(f);
  if (length < 0) return false;
  bytes.resize(size_t(length));
  return std::fseek(f, 0, SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

extern "C" {

// Builds the TIM of one type without its signature, with its hash file beside it. Types 1 and 5
// need signature data from a BLF; every other type needs DTIM key data and the two RSA component
// files, which are then required arguments.
PLINTHOR_API bool GenerateTimNoDSandTimHashFiles(const char16_t* blfFile, const char16_t* keyBlfFile,
                                                 const char16_t* rsaModulusDSFile, const char16_t* rsaExponentDSFile,
                                                 int timType, const char16_t* timNoDSFile, bool reverseKeyBytes) {
  return ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    // The builder is obtained by reference and used by the other exports too, so settings from an
    // earlier call must be dropped before this BLF is read.
    b.Reset();
    const bool mainTim = timType == 1 || timType == 5;
    std::wstring modulus, exponent;
    // The component paths are checked before any BLF is read, so a missing one fails without work
    // done.
    if (!mainTim) {
      if (!PathGiven(rsaModulusDSFile) || !PathGiven(rsaExponentDSFile))
        Throw(
            L"pszDtimPublicKeyRsaSysModulusDSFile and pszDtimPublicKeyRsaExponentDSFile must be set , NULL "
            L"parameter is invlid input!!!");
      modulus = AbsolutePathArgument(rsaModulusDSFile);
      exponent = AbsolutePathArgument(rsaExponentDSFile);
    }
    if (!PathGiven(timNoDSFile) || !PathGiven(blfFile)) Throw(kThreePathsText);
    std::wstring output = AbsolutePathArgument(timNoDSFile);
    std::wstring blf = AbsolutePathArgument(blfFile);
    std::wstring keyBlf = PathGiven(keyBlfFile) ? AbsolutePathArgument(keyBlfFile) : std::wstring();
    // The two flags of ProcessBLF ask for the signature data and the DTIM key data of the BLF
    // itself. With a separate key BLF both are off and the data come from that second file, read
    // only if the first one was accepted.
    bool read;
    if (mainTim) {
      read = !PathGiven(keyBlfFile) ? b.ProcessBLF(blf, true, false)
                                    : b.ProcessBLF(blf, false, false) && b.ProcessTimDSInfo(keyBlf);
    } else {
      read = !PathGiven(keyBlfFile) ? b.ProcessBLF(blf, false, true)
                                    : b.ProcessBLF(blf, false, false) && b.ProcessDTimKeyInfo(keyBlf);
    }
    if (!read) Throw(L"ProcessBLF failed.");
    ProcessDtimMapInfoOrThrow(b);
    CTimDescriptor descriptor;
    if (!b.PrepareTimImgList(uint32_t(timType), descriptor)) Throw(L"PrepareTimImgList Failed");
    // The components go into the descriptor that PrepareTimImgList has filled, so this has to
    // stand between that call and the build.
    if (!mainTim) b.LoadEncryptKeyFiles(modulus, exponent, descriptor, reverseKeyBytes);
    BuildUnsignedTimAndHash(b, descriptor, output);
    return true;
  });
}

// Same course as GenerateTimNoDSandTimHashFiles for a main TIM, but without a type and without the
// DTIM map: PrepareDKBTimImgList fills the descriptor.
PLINTHOR_API bool GenerateDKBTimNoDSandTimHashFiles(const char16_t* blfFile, const char16_t* dsBlfFile,
                                                    const char16_t* timNoDSFile) {
  return ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    if (!PathGiven(timNoDSFile) || !PathGiven(blfFile)) Throw(kThreePathsText);
    std::wstring output = AbsolutePathArgument(timNoDSFile);
    std::wstring blf = AbsolutePathArgument(blfFile);
    // With a second BLF the first is read for everything but signature and key data, and the
    // second supplies the signature data. The two failures have different texts, which tells which
    // file was refused.
    if (PathGiven(dsBlfFile)) {
      if (!b.ProcessBLF(blf, false, false)) Throw(L"ProcessBLF failed,don't parse TIMDSInfo and DTIMKeyInfo.");
      if (!b.ProcessTimDSInfo(PathArgument(dsBlfFile))) Throw(L"ProcessBLF failed.");
    } else if (!b.ProcessBLF(blf, true, false)) {
      Throw(L"ProcessBLF failed.");
    }
    CTimDescriptor descriptor;
    if (!b.PrepareDKBTimImgList(descriptor)) Throw(L"PrepareTimImgList Failed");
    BuildUnsignedTimAndHash(b, descriptor, output);
    return true;
  });
}

// Produces the FBF files first and then the unsigned TIM that covers them, so the order of the
// steps below is fixed.
PLINTHOR_API bool GenerateFBFTimNoDSandTimHashFiles(const char16_t* blfFile, const char16_t* dsBlfFile,
                                                    const char16_t* timNoDSFile, const char16_t* fbfOutputFolder) {
  return ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    if (!PathGiven(timNoDSFile) || !PathGiven(blfFile)) Throw(kThreePathsText);
    std::wstring output = AbsolutePathArgument(timNoDSFile);
    std::wstring blf = AbsolutePathArgument(blfFile);
    // An empty folder stands for "none given" from here on: nothing is extracted, and the TIM is
    // prepared from the temporary folder.
    std::wstring folder = PathGiven(fbfOutputFolder) ? AbsolutePathArgument(fbfOutputFolder) : std::wstring();
    bool read;
    if (PathGiven(dsBlfFile)) {
      b.ProcessBLF(blf, false, false);  // its result is not looked at: the signature data come next
      read = b.ProcessTimDSInfo(PathArgument(dsBlfFile));
    } else {
      read = b.ProcessBLF(blf, true, false);
    }
    if (!read) Throw(L"ProcessBLF failed.");
    if (!b.FindIMAPPackage()) PrintAndThrow(L"Process DTIM Map info failed.");
    // The FBFs and their TIM go into the store as it stands, opened once for update until the
    // export ends.
    plinthor::StoreSession session(GetPackageStore(), b.TempFolder(), plinthor::StoreSession::Mode::Continue);
    // The FBF files must exist before PrepareFBFTimImgList. With a caller's folder they are also
    // extracted there, because that folder is the one handed on.
    if (!b.CreateFBFBin(folder) || (!folder.empty() && !WriteFbfFilesToFolder(b, folder)))
      Throw(L"Prepare FBF File Failed");
    CTimDescriptor descriptor;
    if (!b.PrepareFBFTimImgList(descriptor, folder.empty() ? b.TempFolder() : folder))
      Throw(L"PrepareFBFTimImgList Failed");
    BuildUnsignedTimAndHash(b, descriptor, output);
    return true;
  });
}

// Joins an unsigned TIM and its signature: the output is the TIM's bytes followed by an area of
// exactly 256 bytes holding the signature.
PLINTHOR_API bool BuildTimWithTimNoDSandSignedFile(const char16_t* blfFile, const char16_t* timNoDSFile,
                                                   const char16_t* signedFile, int timType, bool reverseSignature,
                                                   const char16_t* timHeaderFile) {
  return ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    if (!PathGiven(blfFile) || !PathGiven(timNoDSFile) || !PathGiven(signedFile))
      Throw(L"pszBlfFile and pszTimNoDSFile and pszSignedFile parameter must be set !!!, your input is NULL");
    // Types 100 and 101 need the caller's output path; for other types that argument is ignored
    // and the path comes from the DTIM map, which is why the map is processed before the lookup.
    const bool givenOutput = timType == kDkbTimType || timType == kFbfTimType;
    if (givenOutput && !PathGiven(timHeaderFile))
      Throw(
          L"pszTIMHeaderFile parameter must be set when generate DKBTim or FBFTim file!!!, your input is NULL");
    std::wstring blf = AbsolutePathArgument(blfFile);
    std::wstring unsignedTim = AbsolutePathArgument(timNoDSFile);
    std::wstring signature = AbsolutePathArgument(signedFile);
    if (!b.ProcessBLF(blf, false, false)) Throw(L"ProcessBLF failed.");
    ProcessDtimMapInfoOrThrow(b);
    std::wstring output;
    if (givenOutput) {
      output = AbsolutePathArgument(timHeaderFile);
    } else if (!b.FindDTimFileByType(uint32_t(timType), output)) {
      PrintAndThrow(L"DTIM don't exist in DTIM MapInfo.");
    }
    // Both inputs are read and the signature's size checked before anything is written; the
    // TIM is written under a temporary name and takes the output's name only when complete,
    // so a refused signature leaves no half-made TIM behind.
    FileCloser signatureFile{OpenForReadingOrThrow(signature)};
    FileCloser timFile{OpenForReadingOrThrow(unsignedTim)};
    std::vector<uint8_t> sig, tim;
    if (!ReadWhole(signatureFile.f, sig)) Throw(platform::FormatW(L"Read file %s failed.", signature.c_str()));
    // 256 bytes are accepted and 257 refused; a shorter signature is filled up below.
    if (sig.size() > kSignatureAreaBytes) Throw(L"Your signature file size is invalid!!!");
    if (!ReadWhole(timFile.f, tim)) Throw(platform::FormatW(L"Read file %s failed.", unsignedTim.c_str()));
    // Reversal comes before the padding. The bytes 01 02 03 04 become 04 03 02 01 followed by 252
    // zeros; padded first, the zeros would end up in front.
    if (reverseSignature) std::reverse(sig.begin(), sig.end());
    sig.resize(kSignatureAreaBytes, 0);
    // The temporary name lies in the output's own folder, so the rename does not have to cross
    // file systems.
    const std::wstring partial = output + L".part";
    FILE* out = OpenFile(partial, "wb");
    if (!out) Throw(platform::FormatW(L"Open file %s failed.", output.c_str()));
    bool written = std::fwrite(tim.data(), 1, tim.size(), out) == tim.size() &&
                   std::fwrite(sig.data(), 1, sig.size(), out) == sig.size();
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, as buffered bytes may only reach the disk here.
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(NativeFilePath(partial).c_str(), NativeFilePath(output).c_str()) != 0) {
      std::remove(NativeFilePath(partial).c_str());
      Throw(platform::FormatW(L"Write file %s failed.", output.c_str()));
    }
    return true;
  });
}

// Writes the two components of the DTIM public key to the files named by the caller. The key comes
// from the BLF itself, or from the second BLF when one is given.
PLINTHOR_API bool GenerateDtimPublicKeyCompFile(const char16_t* blfFile, const char16_t* dtimKeyBlfFile,
                                                const char16_t* rsaSysModulusFile,
                                                const char16_t* secondComponentFile) {
  return ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    if (!PathGiven(blfFile)) Throw(L"pszBlfFile must be set.\n");
    std::wstring blf = AbsolutePathArgument(blfFile);
    std::wstring keyBlf = PathGiven(dtimKeyBlfFile) ? AbsolutePathArgument(dtimKeyBlfFile) : std::wstring();
    if (!PathGiven(rsaSysModulusFile)) Throw(L"RsaSysModulusFile must be set.please set a filename for it");
    if (!PathGiven(secondComponentFile)) Throw(L"RsaSysModulusFile is not set.please set a filename for it");
    std::wstring modulus = AbsolutePathArgument(rsaSysModulusFile);
    std::wstring exponent = AbsolutePathArgument(secondComponentFile);
    bool read = !PathGiven(dtimKeyBlfFile) ? b.ProcessBLF(blf, false, true)
                                           : b.ProcessBLF(blf, false, false) && b.ProcessDTimKeyInfo(keyBlf);
    if (!read) Throw(L"ProcessBLF failed.");
    // A failed write is printed and returned as false without a throw, unlike the argument and BLF
    // errors above.
    if (!b.WriteDtimPublicKeyCompFile(modulus, exponent)) {
      PrintStdout(L"GenerateDtimPublicKeyCompFile failed.\n");
      return false;
    }
    return true;
  });
}

// Builds the TIM from the BLF and copies up to three images into the temporary folder, handing
// each path back through the caller's buffer. A buffer is written only when its image is in the
// descriptor and included in the TIM.
PLINTHOR_API bool PrepareJtagImages(const char16_t* blfFile, char16_t* timHeaderPath, char16_t* dkbImagePath,
                                    char16_t* tziiImagePath) {
  return ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    std::wstring blf = AbsolutePathArgument(blfFile);
    // Both flags are on because this export has no second BLF: signature and key data have to come
    // from this one.
    if (!b.ProcessBLF(blf, true, true)) Throw(L"ProcessBLF failed for some enable image is not exist ");
    if (!b.GenerateTim()) {
      PrintLog(L"\nGenerateTim failed\n");
      Throw(L"GenerateTim failed");
    }
    const std::wstring timHeader = b.TempPath(L"TimHeader.bin");
    const std::wstring dkb = b.TempPath(L"DKB.bin");
    const std::wstring tzii = b.TempPath(L"TZII.bin");
    std::vector<CImageDescription> images;
    // The descriptions are copied by value, so the loop below does not depend on the descriptor's
    // own list.
    for (const CImageDescription* image : b.MainDescriptor.GetImages()) images.push_back(*image);
    for (const CImageDescription& image : images) {
      if (image.GetTimIncluded() != 1) continue;
      const std::wstring id = image.GetIdName();
      if (id == L"TIMH") {
        CopyFileStream(image.GetImagePath(), timHeader);
        CopyToPathBuffer(timHeader, timHeaderPath);
      } else if (id == L"OBMI") {
        // The OBMI image leaves under another ID: DKBI is put in front of its bytes in DKB.bin.
        // TZII below keeps its own ID, while the TIM header is copied without a prefix.
        PrependImageIdToFile(image.GetImagePath(), dkb, CTimLib::IdTextToHex(L"DKBI"));
        CopyToPathBuffer(dkb, dkbImagePath);
      } else if (id == L"TZII") {
        PrependImageIdToFile(image.GetImagePath(), tzii, CTimLib::IdTextToHex(L"TZII"));
        CopyToPathBuffer(tzii, tziiImagePath);
      }
    }
    // The cleanup comes after the loop, when the image paths are no longer needed.
    b.ClearEraseOnlyAreas();
    b.Reset();
    return true;
  });
}

}  // extern "C"
