/*
 * Turns a parsed BLF back into text and puts that text on disk. FromParser() copies what a
 * CBlfParser holds into a BlfDocument that can outlive it. The section writers build their lines
 * in a local string and hand it to Put(), so a failed stream shows in its own state and not in
 * their result, which is true on each path. The line builders return text for a caller to join.
 * SaveBlfText() takes the finished text, has BlfTextBytes() set the line ends and the encoding,
 * and replaces the target through a temporary file.
 */
#include "plinthor/blf/blf_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/util/file_utils.h"

namespace {

// Appends only while the stream is good, then flushes it.
void Put(std::wostream& out, const std::wstring& text) {
  if (out.good()) out << text;
  out.flush();
}

// The plain BLF form of one package, as the reader's block rule reads it back.
void AppendPackageBlock(std::wstring& text, CReservedPackageData& package, bool withComments) {
  // The name opens the block and, behind "End_", closes it, so both lines must come from the same
  // value.
  const std::wstring name = package.GetPackageName();
  // The reader pads this package with such pairs; they are its own, not the BLF's.
  const bool cita = name == L"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID";
  text += platform::FormatW(L"%s\n", name.c_str());
  for (const NameValuePair* pair : package.GetNameValuePairs()) {
    // Both halves must be zero for a pair to be dropped: 0x00000000 = 0x00000010 is still written.
    // Without withComments the padding is written too.
    if (withComments && cita && pair->first == L"0x00000000" && pair->second == L"0x00000000") continue;
    std::wstring comment;
    // The comment follows the value after a semicolon with no blank, as in "A = 0x1;note". A pair
    // without a comment gets no semicolon.
    if (withComments && package.GetComment(pair->first, comment))
      text += platform::FormatW(L"%s = %s;%s\n", pair->first.c_str(), pair->second.c_str(), comment.c_str());
    else
      text += platform::FormatW(L"%s = %s\n", pair->first.c_str(), pair->second.c_str());
  }
  text += platform::FormatW(L"End_%s\n", name.c_str());
}

// Derives the closing line from the name, so RSA_Public_Exponent ends with
// End_RSA_Public_Exponent, and leaves the layout of the words to AppendKeyWordBlock().
void AppendBlock(std::wstring& text, const wchar_t* name, const WordList& words) {
  std::wstring end = std::wstring(L"End_") + name;
  AppendKeyWordBlock(text, name, end.c_str(), words);
}

// A null key gives false, because dynamic_cast of a null pointer is null. The same holds for a key
// whose class is not derived from CPublicKey.
bool PrivateWords(CKey* key) {
  auto* k = dynamic_cast<CPublicKey*>(key);
  return k && !k->GetPrivateKeyList().empty();
}

}  // namespace

// Written by hand because the two lists hold unique_ptr, which cannot be copied. A new field must
// be added to this list as well: one left out compiles and silently takes its default value in the
// copy.
BlfDocument::BlfDocument(const BlfDocument& o)
    : Blf_Version_Number(o.Blf_Version_Number), UE_Boot_Option(o.UE_Boot_Option), Flash_Block_Size(o.Flash_Block_Size),
      Flash_NandID(o.Flash_NandID), Max_Upload_Split_Size(o.Max_Upload_Split_Size),
      Max_FBF_Split_Size(o.Max_FBF_Split_Size), Max_OTA_Image_Size(o.Max_OTA_Image_Size),
      OTA_Image_Split_Size(o.OTA_Image_Split_Size), PlatformCode(o.PlatformCode), Flash_Family(o.Flash_Family),
      Spare_Area_Size(o.Spare_Area_Size), Data_Area_Size(o.Data_Area_Size), FBF_Sector_Size(o.FBF_Sector_Size),
      ProductionMode(o.ProductionMode), Skip_Blocks_Number(o.Skip_Blocks_Number), Erase_All_Flash(o.Erase_All_Flash),
      Reset_BBT(o.Reset_BBT), Trusted(o.Trusted), SkipTimBuilder(o.SkipTimBuilder), EraseOnlyAreas(o.EraseOnlyAreas),
      Descriptor(o.Descriptor) {
  // Each element gets a new object, so the two documents never share one. The lists must hold no
  // null pointer, since each is dereferenced.
  for (const auto& t : o.EmmcTypes) EmmcTypes.push_back(std::make_unique<EmmcTypeImages>(*t));
  for (const auto& s : o.NandSignatures) NandSignatures.push_back(std::make_unique<NandSignature>(*s));
}

// The parser's lists hold plain pointers, so the objects behind them are copied and the document
// does not depend on the parser keeping them. The parse must have run before this call.
std::unique_ptr<BlfDocument> BlfDocument::FromParser(CBlfParser& parser) {
  auto d = std::make_unique<BlfDocument>();
  // This record survives from one parse to the next: a parser used for two files can still hold a
  // value of the first that the second did not read, and it would be copied here.
  const BlfTextFields& s = parser.GetBlfTextFields();
  d->Blf_Version_Number = s.BlfVersionNumber;
  d->UE_Boot_Option = s.UeBootOption;
  d->Flash_Block_Size = s.FlashBlockSize;
  d->Flash_NandID = s.FlashNandId;
  d->Max_Upload_Split_Size = s.MaxUploadSplitSize;
  d->Max_FBF_Split_Size = s.MaxFbfSplitSize;
  d->Max_OTA_Image_Size = s.MaxOtaImageSize;
  d->OTA_Image_Split_Size = s.OtaImageSplitSize;
  // Taken from the parser's own result, not from the text record, and cut to 16 bits.
  d->PlatformCode = uint16_t(parser.GetParsedPlatFormType());
  d->Flash_Family = s.FlashFamily;
  d->Spare_Area_Size = s.SpareAreaSize;
  d->Data_Area_Size = s.DataAreaSize;
  d->FBF_Sector_Size = s.FbfSectorSize;
  d->ProductionMode = int32_t(s.ProductionMode);
  d->Skip_Blocks_Number = s.SkipBlocksNumber;
  d->Erase_All_Flash = s.EraseAllFlash;
  d->Reset_BBT = s.ResetBbt;
  d->Trusted = s.Trusted;
  d->SkipTimBuilder = s.SkipTimBuilder;
  // Areas are stored by value, while the two lists below hold owned objects.
  for (const EraseOnlyArea* a : parser.GetEraseOnlyAreas()) d->EraseOnlyAreas.push_back(*a);
  for (const EmmcTypeImages* t : parser.GetEmmcTypeImages()) d->EmmcTypes.push_back(std::make_unique<EmmcTypeImages>(*t));
  for (const NandSignature* n : parser.GetNandSignatures()) d->NandSignatures.push_back(std::make_unique<NandSignature>(*n));
  d->Descriptor = parser.GetTimDescriptor();
  return d;
}

std::wstring BlfSectionLine(const std::wstring& name) { return platform::FormatW(L"[%s]\n", name.c_str()); }

std::wstring BlfTextLine(const std::wstring& key, const std::wstring& value) {
  return platform::FormatW(L"%s = %s\n", key.c_str(), value.c_str());
}

// Signed 64 bits take a uint32_t without a change of sign: 0xFFFFFFFF is written as 4294967295,
// not as -1. The cast makes the argument match %lld whatever type int64_t is.
std::wstring BlfNumberLine(const std::wstring& key, int64_t value) {
  return platform::FormatW(L"%s = %lld\n", key.c_str(), static_cast<long long>(value));
}

// Lower-case digits without leading zeros: 4096 gives 0x1000 and 0 gives 0x0.
std::wstring BlfHexLine(const std::wstring& key, uint32_t value) {
  return platform::FormatW(L"%s = 0x%x\n", key.c_str(), value);
}

// The three save-state lines come first and are left out entirely when trusted is false; the five
// lines after them are common to both cases.
std::wstring BlfTimHeaderLines(CTimDescriptor& d, bool trusted) {
  std::wstring t;
  if (trusted) {
    t += BlfTextLine(L"WTM_Save_State_Flash_Signature", d.GetWtmSaveStateFlashSignature());
    t += BlfTextLine(L"WTM_Save_State_Flash_Entry_Address", d.GetWtmSaveStateFlashEntryAddress());
    t += BlfTextLine(L"WTM_Save_State_BackUp_Entry_Address", d.GetWtmSaveStateBackUpEntryAddress());
  }
  t += BlfTextLine(L"Boot_Flash_Signature", d.GetBootFlashSignature());
  t += BlfTextLine(L"Processor_Type", d.GetProcessorType());
  t += BlfTextLine(L"OEM_UniqueID", d.GetOemUniqueId());
  t += BlfTextLine(L"Issue_Date", d.GetIssueDate());
  t += BlfTextLine(L"Version", d.GetVersion());
  return t;
}

// platformType picks both the source and the form. Type 1 writes main as bare words, type 0 writes
// the named pairs of text without comments, and other types write the named pairs of main with
// comments.
bool WriteBlfReservedDataSection(std::wostream& out, int32_t platformType, CTimDescriptor& main, CTimDescriptor& text) {
  std::wstring t;
  if (platformType == 1) {
    // A size of zero leaves out the whole section, heading included, and counts as success.
    if (main.GetReservedDataSize() == 0) return true;
    auto line = [&t](const std::wstring& s) { t += platform::FormatW(L"%s\n", s.c_str()); };
    auto& packages = main.GetReservedPackages();
    line(L"[Reserved Data]");
    line(CTimLib::FormatHex32(kReservedAreaId));
    // The closing package written after the loop is counted too: three packages give a count of 4.
    line(CTimLib::FormatHex32(uint32_t(packages.size() + 1)));
    for (CReservedPackageData* p : packages) {
      line(p->GetPackageIdText());
      // The size in bytes covers the id word and the size word besides the data, four bytes each:
      // three data words give 4 * 3 + 8 = 20.
      line(CTimLib::FormatHex32(uint32_t(4 * p->GetDataList().size() + 8)));
      for (const std::wstring* word : p->GetDataList()) line(*word);
    }
    line(CTimLib::FormatHex32(kReservedAreaEndId));
    // The closing package has no data, so its size is just the 8 bytes of its own id and size.
    t += L"0x00000008\n";
    line(L"End Reserved Data");
  } else {
    // A reference, so the chosen descriptor is not copied. The size test below looks at this one
    // alone.
    CTimDescriptor& from = platformType == 0 ? text : main;
    if (from.GetReservedDataSize() == 0) return true;
    t += L"[Reserved_Data]\n";
    for (CReservedPackageData* p : from.GetReservedPackages()) AppendPackageBlock(t, *p, platformType != 0);
    t += L"[End_Reserved_Data]\n";
  }
  Put(out, t);
  return true;
}

bool WriteBlfKeysDataSection(std::wostream& out, CTimDescriptor& main) {
  std::wstring t;
  // Chooses the field names and units for the whole section: from 0x30300 on key sizes are written
  // in bits and the encryption algorithm is named.
  const bool bits = main.GetTimHeader().Version >= 0x30300;
  if (!main.GetKeys().empty()) {
    t += L"[Keys_Data]\n";
    int n = 0;
    for (CKey* key : main.GetKeys()) {
      ++n;
      // Both helpers capture by reference, so they see the current n: the second key's lines start
      // with 2_KEY_.
      auto text = [&](const wchar_t* field, const std::wstring& value) {
        t += platform::FormatW(L"%d_KEY_%s = %s\n", n, field, value.c_str());
      };
      auto number = [&](const wchar_t* field, uint32_t value) {
        t += platform::FormatW(L"%d_KEY_%s = %d\n", n, field, int(value));
      };
      t += platform::FormatW(L"Begin_KEY_%d\n", n);
      if (bits) text(L"Encrypt_Algorithm_ID", key->GetEncryptAlgorithm());
      text(L"Key_ID", key->GetKeyIdTag());
      text(L"Hash_Algorithm_ID", key->GetHashAlgorithm());
      if (bits) {
        number(L"Key_Size_in_bits", key->GetKeySize());
        number(L"Public_Key_Size_in_bytes", key->GetPublicKeySize());
      } else {
        // Bits to bytes: a 2048-bit key is written as 256.
        number(L"Modulus_Size_in_bytes", key->GetKeySize() >> 3);
        number(L"Public_Key_Size_in_bytes", key->GetPublicKeySize() / 8);
      }
      // The words live in the lists of the key's class.
      if (auto* ecc = dynamic_cast<CECCKey*>(key)) {
        // A key of neither class gets its common lines and no word block.
        AppendBlock(t, L"ECDSA_Public_Key_CompX", ecc->GetPublicKeyCompXList());
        AppendBlock(t, L"ECDSA_Public_Key_CompY", ecc->GetPublicKeyCompYList());
      } else if (auto* rsa = dynamic_cast<CRSAKey*>(key)) {
        AppendBlock(t, L"RSA_Public_Exponent", rsa->GetPublicExponentList());
        AppendBlock(t, L"RSA_System_Modulus", rsa->GetSystemModulusList());
      }
      t += platform::FormatW(L"End_KEY_%d\n", n);
    }
  }
  t += L"End_Keys_Data\n";
  Put(out, t);
  return true;
}

// A null key writes nothing and is no error. The private words go out only on request, so the
// caller decides whether the text holds a secret.
bool WriteBlfDtimKeysDataSection(std::wostream& out, CKey* key, uint32_t timVersion, bool withPrivateKey) {
  if (!key) return true;
  std::wstring t = BlfSectionLine(L"DTIM_Keys_Data");
  t += BlfTextLine(L"Hash_Algorithm_ID", key->GetHashAlgorithm());
  t += BlfTextLine(L"DSA_Algorithm", key->GetEncryptAlgorithm());
  t += BlfNumberLine(timVersion < 0x30300 ? L"Modulus_Size_in_bytes" : L"Key_Size_in_bits", key->GetKeySize());
  Put(out, t);
  // The heading is already in the stream; without this it would be written a second time with the
  // words.
  t.clear();
  if (auto* ecc = dynamic_cast<CECCKey*>(key)) {
    if (withPrivateKey) AppendBlock(t, L"ECDSA_Private_Key", ecc->GetPrivateKeyList());
    // CompY comes before CompX here, the reverse of WriteBlfKeysDataSection().
    AppendBlock(t, L"ECDSA_Public_Key_CompY", ecc->GetPublicKeyCompYList());
    AppendBlock(t, L"ECDSA_Public_Key_CompX", ecc->GetPublicKeyCompXList());
  } else if (auto* rsa = dynamic_cast<CRSAKey*>(key)) {
    AppendBlock(t, L"RSA_Public_Exponent", rsa->GetPublicExponentList());
    AppendBlock(t, L"RSA_System_Modulus", rsa->GetSystemModulusList());
    if (withPrivateKey) AppendBlock(t, L"RSA_Private_Key", rsa->GetPrivateKeyList());
  }
  t += L"End_DTIM_Keys_Data\n";
  Put(out, t);
  return true;
}

// Asks the signature key and the DTIM key. The list behind GetKeys() is not asked, and
// WriteBlfKeysDataSection() writes no private words from it.
bool HasPrivateKeyWords(CTimDescriptor& d) {
  return PrivateWords(d.GetDigitalSignature().GetDsaKey()) || PrivateWords(d.GetDtimKey());
}

// Gives each line feed a carriage return unless it already has one, so "a\nb" and "a\r\nb" both
// end as "a\r\nb" and mixed text comes out even. The result is UTF-8.
std::string BlfTextBytes(const std::wstring& text) {
  std::wstring crlf;
  // Room for one added character in sixteen, 170 for a text of 160; more line ends merely make the
  // string grow.
  crlf.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) crlf.push_back(L'\r');
    crlf.push_back(text[i]);
  }
  return platform::WideToUtf8(crlf);
}

// On failure returns false with an errno value in *error, if error is not null; on success *error
// is left as it was. Until the rename the target is untouched, so a failed save leaves the old
// file whole.
bool SaveBlfText(const std::wstring& path, const std::wstring& text, BlfFileMode mode, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  const std::string target = plinthor::NativeFilePath(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // EISDIR stands for everything that is not a regular file, a device or pipe included.
  if (exists && !S_ISREG(st.st_mode)) return fail(EISDIR);
  // A read-only BLF stays read-only: the rename would replace it whatever its mode.
  if (exists && ::access(target.c_str(), W_OK) != 0) return fail(EACCES);

  // A new file beside the target, so that the rename replaces it in one step.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already taken, and the next attempt uses the next counter value. The
  // process id separates processes, the atomic counter separates threads. Any error but EEXIST
  // ends the search at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode == BlfFileMode::OwnerOnly ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  int code = 0;
  // For OwnerOnly the mode is set again because the umask may have removed bits at open, and a
  // failure ends the save. Otherwise an existing file's permission bits are carried over, and a
  // failure there is ignored.
  if (mode == BlfFileMode::OwnerOnly) {
    if (::fchmod(fd, 0600) != 0) code = errno;
  } else if (exists) {
    ::fchmod(fd, st.st_mode & 07777);
  }
  const std::string bytes = BlfTextBytes(text);
  // write() may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
  // byte 4096. An interrupted call is repeated, not counted as an error.
  for (size_t done = 0; code == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
    } else {
      done += size_t(n);
    }
  }
  // The bytes must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  // Closed also after an earlier error, whose code is then kept.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    // Passes the saved code, as unlink() may have changed errno.
    return fail(code);
  }
  return true;
}
