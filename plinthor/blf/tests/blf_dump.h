// A text dump of everything a parse leaves in a CBlfParser, for comparison with dumps written by
// hand. Characters outside printable ASCII are written as \uXXXX, runs of three or more equal
// words as "word*count", and the fixture's folder as "$DIR".
#pragma once

#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "plinthor/blf/blf_parser.h"
#include "plinthor/model/erd_base.h"
#include "platform/utf.h"

namespace blfdump {

inline std::string Esc(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) {
    if (ch >= 0x20 && ch < 0x7F) {
      out.push_back(static_cast<char>(ch));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(ch));
      out += buf;
    }
  }
  return out;
}

// Quoted when it is empty or has a blank at an end, so that no dump line ends in a blank.
inline std::string Q(const std::wstring& text) {
  // The test for empty must come first, since front() and back() need at least one character.
  bool quote = text.empty() || text.front() == L' ' || text.back() == L' ';
  return quote ? "'" + Esc(text) + "'" : Esc(text);
}

// Always eight digits, so 4096 is 0x00001000 and columns of words compare evenly.
inline std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Gathers the dump in Text: Image() and Key() append a titled section through Line() and Num(),
// and Dump() calls them in a fixed order. Names, order and spacing are the format the dumps
// written by hand rely on, so a change here means changing those too.
class Dumper {
 public:
  // An empty folder turns the replacement in Path() off.
  explicit Dumper(std::wstring folder) : Folder(std::move(folder)) {}

  // Works on its own copy and replaces each occurrence, so with the folder /tmp/x the path
  // /tmp/x/a.bin is shown as $DIR/a.bin wherever the test ran.
  std::string Path(std::wstring path) const {
    // An empty string is found at position 0 every time, so without this check the loop would not
    // end.
    if (!Folder.empty())
      for (size_t at; (at = path.find(Folder)) != std::wstring::npos;) path.replace(at, Folder.size(), L"$DIR");
    return Esc(path);
  }

  // Compares the words, not the pointers to them. For a a a b b the first run has n = 3 and gives
  // "a*3"; the pair is too short and is written word by word, giving "a*3 b b".
  static std::string Words(const WordList& list) {
    std::string out;
    for (auto it = list.begin(); it != list.end();) {
      auto run = it;
      size_t n = 0;
      while (run != list.end() && **run == **it) ++run, ++n;
      // Quoting keeps an empty word visible as '' in the joined line.
      out += (out.empty() ? "" : " ") + Q(**it);
      if (n >= 3) {
        out += "*" + std::to_string(n);
        it = run;
      } else {
        // Steps by one word, not to the end of the run: the second b of a pair is counted afresh
        // with n = 1 and written by the next round.
        ++it;
      }
    }
    return out;
  }

  // An empty value ends the line at the equals sign, so no blank trails it. The value is taken as
  // it is; wide text is escaped by the overload below.
  void Line(const std::string& name, const std::string& value) {
    Text += name + " =" + (value.empty() ? "" : " " + value) + "\n";
  }
  void Line(const std::string& name, const std::wstring& value) { Line(name, Esc(value)); }
  void Num(const std::string& name, long long value) { Line(name, std::to_string(value)); }

  // Serves the descriptor's images and those of the eMMC and NAND lists alike; the title tells
  // them apart.
  void Image(const std::string& title, CImageDescription& im) {
    Text += "[" + title + "]\n";
    Line("IdName", im.GetIdName());
    Line("ImageId", im.GetImageId());
    Line("NextIdName", im.GetNextIdName());
    Line("NextImageId", im.GetNextImageId());
    Num("Enable", im.GetEnable());
    Num("TimIncluded", im.GetTimIncluded());
    Num("Partition", im.GetPartitionNumber());
    // Path() has already escaped the text, and its narrow result goes to the overload that does
    // not escape again.
    Line("Path", Path(im.GetImagePath()));
    Line("Type", im.GetImageType());
    Line("BlfFlashEntryAddress", im.GetBlfFlashEntryAddress());
    Line("FlashEntryBlockAddress", im.GetFlashEntryBlockAddress());
    Line("FlashEntryAddress", im.GetFlashEntryAddress());
    Line("LoadAddress", im.GetLoadAddress());
    Line("SizeToCrc", im.GetSizeToCrc());
    Line("HashAlgorithmId", im.GetHashAlgorithmId());
    // Text and number are both shown because they can differ: an erase size given as 131072 keeps
    // its text while its number is 0.
    Line("EraseSize", Q(im.GetEraseSizeText()) + " (" + Hex(im.GetEraseSize()) + ")");
    Line("ImageSizeToHash", Q(im.GetImageSizeToHash()) + " (" + Hex(im.GetImageSizeToHashValue()) + ")");
    Num("Changed", im.IsChanged());
  }

  // A missing key still gets its section, with the class "none", so its absence is part of the
  // comparison. A key that is neither RSA nor ECDSA shows the common lines.
  void Key(const std::string& title, CKey* key) {
    Text += "[" + title + "]\n";
    if (!key) {
      Line("Class", std::string("none"));
      return;
    }
    auto* rsa = dynamic_cast<CRSAKey*>(key);
    auto* ecc = dynamic_cast<CECCKey*>(key);
    Line("Class", std::string(rsa ? "RSA" : ecc ? "ECDSA" : "other"));
    Line("KeyId", Q(key->GetKeyIdTag()) + " " + Q(key->GetKeyId()));
    Line("Hash", key->GetHashAlgorithm());
    Line("Algorithm", key->GetEncryptAlgorithm() + L" " + std::to_wstring(key->GetEncryptAlgorithmId()));
    Num("KeySize", key->GetKeySize());
    Num("PublicKeySize", key->GetPublicKeySize());
    Num("Encrypted", key->IsEncrypted());
    if (rsa) {
      Line("Exponent", Words(rsa->GetPublicExponentList()));
      Line("Modulus", Words(rsa->GetSystemModulusList()));
    }
    if (ecc) {
      Line("CompX", Words(ecc->GetPublicKeyCompXList()));
      Line("CompY", Words(ecc->GetPublicKeyCompYList()));
    }
    // Asked through the shared base class, after the public words, and printed even when the list
    // is empty.
    if (auto* pk = dynamic_cast<CPublicKey*>(key)) Line("Private", Words(pk->GetPrivateKeyList()));
  }

  // Starts from an empty Text, so one Dumper can dump several parsers in turn. Lists are numbered
  // from 1, with n set back before each.
  std::string Dump(CBlfParser& p) {
    Text.clear();
    Text += "[Parser]\n";
    Num("PlatFormType", p.GetParsedPlatFormType());
    Line("PlatformName", std::wstring(p.GetPlatformName()));
    Num("FlashType", p.GetParsedFlashType());
    // to_string() turns each bool into 0 or 1.
    Line("Flags", "BBCS " + std::to_string(p.IsBbcsEnabled()) + ", CRCS " + std::to_string(p.IsCrcsEnabled()) +
                      ", TIM " + std::to_string(p.HasTim()) + ", RecoveryTIM " + std::to_string(p.HasRecoveryTim()) +
                      ", SecondRecoveryTIM " + std::to_string(p.HasSecondRecoveryTim()) + ", DTIM " +
                      std::to_string(p.HasDtim()) + ", EmmcLists " + std::to_string(p.HasEmmcImageLists()));

    // This record is not cleared between parses, so after a second parse it can show values of the
    // first file.
    BlfTextFields& s = p.GetBlfTextFields();
    Text += "[Settings]\n";
    Line("Blf_Version_Number", s.BlfVersionNumber);
    Line("Flash_Family", s.FlashFamily);
    Line("Skip_Blocks_Number", s.SkipBlocksNumber);
    Line("Data_Area_Size", s.DataAreaSize);
    Line("Spare_Area_Size", s.SpareAreaSize);
    Line("FlasherLoadAddress", s.FlasherLoadAddress);
    Line("OTA_Image_Split_Size", s.OtaImageSplitSize);
    Line("Flash_Block_Size", Hex(s.FlashBlockSize));
    Num("FBF_Sector_Size", s.FbfSectorSize);
    Line("Max_FBF_Split_Size", Hex(s.MaxFbfSplitSize));
    Line("Max_OTA_Image_Size", Hex(s.MaxOtaImageSize));
    Num("ProductionMode", s.ProductionMode);
    Line("Max_Upload_Split_Size", Hex(s.MaxUploadSplitSize));
    Line("Flash_NandID", Hex(s.FlashNandId));
    Num("Erase_All_Flash", s.EraseAllFlash);
    Num("UE_Boot_Option", s.UeBootOption);
    Num("Reset_BBT", s.ResetBbt);
    Num("BBCS", s.BbcsEnabled);
    Num("CRCS", s.CrcsEnabled);
    Num("Trusted", s.Trusted);
    Num("SkipTimBuilder", s.SkipTimBuilder);
    Num("64BitAddress", s.Is64BitAddress);

    CTimDescriptor& d = p.GetTimDescriptor();
    Text += "[Descriptor]\n";
    Line("Processor", d.GetProcessorType());
    Line("ErdProcessor", d.GetExtendedReservedData().GetProcessorText());
    Line("Version", d.GetVersion());
    Line("Issue_Date", d.GetIssueDate());
    Line("OEM_UniqueID", d.GetOemUniqueId());
    Line("Boot_Flash_Signature", d.GetBootFlashSignature());
    Num("Trusted", d.GetTrusted());
    Line("WTM", d.GetWtmSaveStateFlashSignature() + L" " + d.GetWtmSaveStateFlashEntryAddress() + L" " +
                    d.GetWtmSaveStateBackUpEntryAddress());
    // The header is shown as raw 32-bit words, whatever its fields are called. The loop needs a
    // TimHeader of at least 14 words, 56 bytes.
    const TimHeader& h = d.GetTimHeader();
    const uint32_t* w = reinterpret_cast<const uint32_t*>(&h);
    std::string header;
    for (size_t i = 0; i < 14; ++i) header += (i ? " " : "") + Hex(w[i]);
    Line("Header", header);
    Num("Changed", d.IsChanged());

    int n = 0;
    for (CImageDescription* im : d.GetImages()) Image("Image " + std::to_string(++n), *im);

    n = 0;
    for (CReservedPackageData* r : d.GetReservedPackages()) {
      Text += "[Reserved " + std::to_string(++n) + "]\n";
      Line("Id", r->GetPackageIdText() + L" " + r->GetPackageName());
      Line("Words", Words(r->GetDataList()));
      std::string fields;
      // Counts empty names too, so the number is the place in the list: "", A, "", B gives "2:A,
      // 4:B".
      size_t pos = 0;
      for (const std::wstring* f : r->GetFieldNameList()) {
        ++pos;
        if (!f->empty()) fields += (fields.empty() ? "" : ", ") + std::to_string(pos) + ":" + Esc(*f);
      }
      Line("Fields", fields);
      std::string pairs;
      // Counts all pairs but prints the first four: with seven, the line ends in ", ... (7
      // pairs)". The increment sits in the condition so that it also runs for pairs not printed.
      size_t shown = 0;
      for (const NameValuePair* pv : r->GetNameValuePairs())
        if (shown++ < 4) pairs += (pairs.empty() ? "" : ", ") + Q(pv->first) + "=" + Q(pv->second);
      if (shown > 4) pairs += ", ... (" + std::to_string(shown) + " pairs)";
      Line("Pairs", pairs);
      std::string comments;
      for (const auto& [name, comment] : r->GetComments())
        comments += (comments.empty() ? "" : ", ") + Esc(name) + ":" + Esc(comment);
      Line("Comments", comments);
    }

    CExtendedReservedData& erd = d.GetExtendedReservedData();
    Text += "[Extended]\n";
    Num("Size", erd.GetSize());
    std::string packages;
    // Each package is its type code as one character, a colon and its size.
    for (CErdBase* e : erd.GetPackages())
      packages += (packages.empty() ? "" : " ") + std::string(1, static_cast<char>(e->GetTypeCode())) + ":" +
                  std::to_string(e->PackageSize());
    Line("Packages", packages);

    n = 0;
    for (CKey* key : d.GetKeys()) Key("Key " + std::to_string(++n), key);
    Key("Signature key", d.GetDigitalSignature().GetDsaKey());
    // The three lists share a line and keep their brackets when empty: "RSA() R() S()".
    Line("Signature words", "RSA(" + Words(d.GetDigitalSignature().GetRsaSignatureList()) + ") R(" +
                                Words(d.GetDigitalSignature().GetEcdsaSignatureRList()) + ") S(" +
                                Words(d.GetDigitalSignature().GetEcdsaSignatureSList()) + ")");
    // Words that are not zero, each behind its byte offset: if just the words 0 and 3 are set, the
    // offsets shown are 0 and 12. A record of zeros gives an empty line.
    std::string record;
    const auto* rw = reinterpret_cast<const uint32_t*>(&d.GetSignatureRecord());
    for (size_t i = 0; i < sizeof(DigitalSignatureRecord) / 4; ++i)
      if (rw[i]) record += (record.empty() ? "" : " ") + std::to_string(i * 4) + ":" + Hex(rw[i]);
    Line("Record", record);
    Key("DTIM key", d.GetDtimKey());

    n = 0;
    for (EraseOnlyArea* a : p.GetEraseOnlyAreas()) {
      Text += "[EraseOnly " + std::to_string(++n) + "]\n";
      Line("Area", Q(a->FlashStartAddress) + " " + Q(a->Size) + " " + std::to_string(a->Partition) + " " +
                       std::to_string(a->Enable));
    }
    n = 0;
    // The image number restarts for each type, and the title carries both, as in "Emmc 2 image 1".
    for (EmmcTypeImages* t : p.GetEmmcTypeImages()) {
      std::string title = "Emmc " + std::to_string(++n);
      Text += "[" + title + "]\n";
      Line("EMMC_Size", t->EMMC_Size);
      int i = 0;
      for (CImageDescription* im : t->Images) Image(title + " image " + std::to_string(++i), *im);
    }
    n = 0;
    for (NandSignature* s2 : p.GetNandSignatures()) {
      std::string title = "Nand " + std::to_string(++n);
      Text += "[" + title + "]\n";
      Line("NandSign_Value", s2->NandSign_Value);
      int k = 0;
      // Three levels deep, so a title reads "Nand 1 id 2 image 1"; k restarts for each signature
      // and i for each id.
      for (NandIdImages* id : s2->NandIds) {
        std::string idTitle = title + " id " + std::to_string(++k);
        Text += "[" + idTitle + "]\n";
        Line("NandId", id->NandId);
        Line("NandSize", id->NandSize);
        int i = 0;
        for (CImageDescription* im : id->Images) Image(idTitle + " image " + std::to_string(++i), *im);
      }
    }
    return Text;
  }

 private:
  // What Path() replaces by $DIR.
  std::wstring Folder;
  // Grows until the next Dump() clears it.
  std::string Text;
};

}  // namespace blfdump
