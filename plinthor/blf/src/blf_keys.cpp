// The key sections of a BLF: [Keys_Data] into the descriptor's keys, [Digital_Signature_Data]
// into its digital signature and record, [DTIM_Keys_Data] into its DTIM key. Key words stay
// texts; the signature record is filled from them at the end.
#include <memory>
#include <vector>

#include "blf_text.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/winformat.h"

namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Matched by containment, first hit winning.
const wchar_t* const kAlgorithms[] = {
    L"Belmora_DS", L"PKCS1_v1_5_Fenwold", L"PKCS1_v2_1_Fenwold", L"PKCS1_v1_5_Ippcp",
    L"PKCS1_v2_1_Ippcp", L"ECDSA_256", L"ECDSA_521",
};

struct HashRow {
  const wchar_t* Name;
  uint32_t Bytes;
};
const HashRow kHashes[] = {{L"SHA-160", 20}, {L"SHA-256", 32}, {L"SHA-512", 64}};

// The algorithm number of a text, or -1.
int AlgorithmNumber(const std::wstring& text) {
  for (int i = 0; i < 7; ++i)
    if (Contains(text, kAlgorithms[i])) return i;
  return -1;
}

const HashRow* FindHash(const std::wstring& text) {
  for (const HashRow& row : kHashes)
    if (Contains(text, row.Name)) return &row;
  return nullptr;
}

bool IsEcdsa(int algorithm) { return algorithm == 5 || algorithm == 6; }

// The largest signing key whose signature lists are made: beyond every key the TIM records hold.
constexpr uint32_t kMaxSigningKeyBits = 16384;

struct KeyLists {
  const wchar_t* Name;
  WordList* List;
};

// Reads the words of one component section, from the line after its name to the line that holds
// "End_" and the name: every line that holds "0x" and a '=' adds its value.
void ReadWords(const std::vector<std::wstring>& lines, size_t& i, const std::wstring& name, WordList& list) {
  const std::wstring end = L"End_" + name;
  while (i < lines.size()) {
    const std::wstring& line = lines[i++];
    if (Contains(line, end)) return;
    std::wstring field, value;
    if (Contains(line, L"0x") && CTimLib::SplitNameValue(line, field, value)) list.push_back(new std::wstring(value));
  }
}

// Reads the component sections named in `lists` whenever a line holds one of the names, until
// `stop` says the block has ended (true) or the lines run out (false).
template <class Stop>
bool ReadComponents(const std::vector<std::wstring>& lines, size_t& i, const std::vector<KeyLists>& lists, Stop stop) {
  while (i < lines.size()) {
    const std::wstring& line = lines[i++];
    if (stop(line)) return true;
    for (const KeyLists& l : lists) {
      if (Contains(line, l.Name)) {
        ReadWords(lines, i, l.Name, *l.List);
        break;
      }
    }
  }
  return false;
}

std::vector<KeyLists> PublicLists(CKey& key) {
  if (auto* ecc = dynamic_cast<CECCKey*>(&key))
    return {{L"ECDSA_Public_Key_CompX", &ecc->GetPublicKeyCompXList()},
            {L"ECDSA_Public_Key_CompY", &ecc->GetPublicKeyCompYList()}};
  auto& rsa = dynamic_cast<CRSAKey&>(key);
  return {{L"RSA_Public_Exponent", &rsa.GetPublicExponentList()}, {L"RSA_System_Modulus", &rsa.GetSystemModulusList()}};
}

std::vector<KeyLists> AllLists(CPublicKey& key) {
  std::vector<KeyLists> lists = PublicLists(key);
  lists.push_back({dynamic_cast<CECCKey*>(&key) ? L"ECDSA_Private_Key" : L"RSA_Private_Key", &key.GetPrivateKeyList()});
  return lists;
}

[[noreturn]] void KeyFailure(const wchar_t* what) {
  std::wstring text = std::wstring(L"Failed to parse key to get ") + what + L" in blf file";
  PrintStdout(L"%s\n", text.c_str());
  throw CPlinthorexception(text + L" in ParseKeyInfo");
}

}  // namespace

bool CBlfParser::ParseKeyInfo() {
  TimHeader& header = Descriptor.GetTimHeader();
  header.NumKeys = static_cast<uint32_t>(Number(L"TIM_Configuration", L"Number_of_Keys", 0));
  const uint32_t version = header.Version;
  std::vector<std::wstring> lines = ReadBlfLinesOrThrow(BlfPath, L"Open blf file failed in ParseKeyInfo");

  size_t i = 0;
  while (i < lines.size() && !Contains(lines[i], L"Keys_Data")) ++i;
  ++i;
  int algorithm = 0;  // a key without its algorithm line is made like the one before it
  int count = 0;
  while (i < lines.size()) {
    const std::wstring& line = lines[i++];
    if (Contains(line, L"End_Keys_Data")) break;
    if (!Contains(line, platform::FormatW(L"Begin_KEY_%d", count + 1))) continue;
    if (i >= lines.size()) break;
    std::wstring name, value;
    const std::wstring& first = lines[i++];
    if (version >= 0x30300 && Contains(first, L"Encrypt_Algorithm_ID") && SplitNameValue(first, name, value))
      algorithm = std::max(0, AlgorithmNumber(value));
    std::unique_ptr<CKey> key(IsEcdsa(algorithm) ? static_cast<CKey*>(new CECCKey) : new CRSAKey);
    const std::wstring end = platform::FormatW(L"End_KEY_%d", count + 1);
    if (!ReadComponents(lines, i, PublicLists(*key), [&](const std::wstring& l) { return Contains(l, end); }))
      break;  // cut off by the end of the file: no key
    Descriptor.GetKeys().push_back(key.release());
    ++count;
  }

  int n = 0;
  for (CKey* key : Descriptor.GetKeys()) {
    ++n;
    auto field = [n](const wchar_t* name) { return platform::FormatW(L"%d_KEY_%s", n, name); };
    std::wstring id = Text(L"Keys_Data", field(L"Key_ID"), L"NOT AVAILABLE");
    key->SetKeyIdTag(id);
    std::wstring hashText = Text(L"Keys_Data", field(L"Hash_Algorithm_ID"), L"NOT AVAILABLE");
    const HashRow* hash = FindHash(hashText);
    if (!hash) KeyFailure(L"Hash_Algorithm_ID");
    key->SetHashAlgorithmId(hash->Bytes);
    key->SetHashAlgorithm(hash->Name);
    if (version >= 0x30300) {
      int32_t bits = Number(L"Keys_Data", field(L"Key_Size_in_bits"), -1);
      if (bits == -1) KeyFailure(L"Key_Size_in_bytes");
      key->SetKeySize(static_cast<uint32_t>(bits));
      int32_t publicBits = Number(L"Keys_Data", field(L"Public_Key_Size_in_bytes"), -1);
      if (publicBits == -1) KeyFailure(L"Public_Key_Size_in_bytes");
      key->SetPublicKeySize(static_cast<uint32_t>(publicBits));
      int algorithmId = AlgorithmNumber(Text(L"Keys_Data", field(L"Encrypt_Algorithm_ID"), L"NOT AVAILABLE"));
      if (algorithmId < 0) KeyFailure(L"Encrypt_Algorithm_ID");
      key->SetEncryptAlgorithm(kAlgorithms[algorithmId]);
      key->SetEncryptAlgorithmId(static_cast<uint32_t>(algorithmId));
    } else {
      int32_t bytes = Number(L"Keys_Data", field(L"Modulus_Size_in_bytes"), -1);
      if (bytes == -1) KeyFailure(L"Modulus_Size_in_bytes");
      key->SetKeySize(static_cast<uint32_t>(bytes) * 8u);
      int32_t publicBytes = Number(L"Keys_Data", field(L"Public_Key_Size_in_bytes"), -1);
      if (publicBytes == -1) KeyFailure(L"Public_Key_Size_in_bytes");
      key->SetPublicKeySize(static_cast<uint32_t>(publicBytes) * 8u);
    }
  }
  return true;
}

CKey* CBlfParser::ReadSigningKey(bool forSignature) {
  const std::wstring& path = KeySourcePath();
  const wchar_t* section = forSignature ? L"Digital_Signature_Data" : L"DTIM_Keys_Data";
  const uint32_t version = Descriptor.GetTimHeader().Version;
  DigitalSignatureRecord& record = Descriptor.GetSignatureRecord();

  int algorithm = AlgorithmNumber(GetBlfString(section, L"DSA_Algorithm", L"NOT AVAILABLE", path));
  if (algorithm < 0)
    throw CPlinthorexception(forSignature ? L"unknown DSAID in ParseDSAInfo" : L"unknown DSAID in ParseDtimKeyInfo");
  // The signature record of an older TIM holds only an RSA key; an ECDSA signing key there would
  // be signed with the wrong record.
  if (forSignature && IsEcdsa(algorithm) && version < 0x30300) {
    PrintStdout(L"ECDSA signing key needs TIM version 0x30300 or later\n");
    throw CPlinthorexception(L"ECDSA signing key needs TIM version 0x30300 or later in ParseDSAInfo");
  }
  if (forSignature) record.SignatureAlgorithmID = static_cast<uint32_t>(algorithm);
  CPublicKey* key = IsEcdsa(algorithm) ? static_cast<CPublicKey*>(new CECCKey) : new CRSAKey;
  if (forSignature) Descriptor.GetDigitalSignature().SetDsaKey(key);
  else Descriptor.SetDtimKey(key);

  const HashRow* hash = FindHash(GetBlfString(section, L"Hash_Algorithm_ID", L"NOT AVAILABLE", path));
  if (!hash) throw CPlinthorexception(L"unknown HashAlgID in ParseDSAInfo");
  if (forSignature) record.HashAlgorithmID = hash->Bytes;
  key->SetEncryptAlgorithm(kAlgorithms[algorithm]);
  key->SetHashAlgorithmId(hash->Bytes);
  key->SetHashAlgorithm(hash->Name);
  key->SetEncryptAlgorithmId(static_cast<uint32_t>(algorithm));

  const wchar_t* sizeKey = version >= 0x30300 ? L"Key_Size_in_bits" : L"Modulus_Size_in_bytes";
  auto bits = static_cast<uint32_t>(GetBlfInt(section, sizeKey, path.c_str(), 0));
  if (forSignature) {
    // The signature's word lists are made for the size: a damaged number must not make millions.
    if (bits > kMaxSigningKeyBits) {
      PrintStdout(L"Key size %u of the digital signature is out of range\n", bits);
      throw CPlinthorexception(L"Key size out of range in ParseDSAInfo");
    }
    record.KeySize = bits;
    Descriptor.GetDigitalSignature().SetKeySize(bits);
  } else {
    key->SetKeySize(bits);
  }

  std::vector<std::wstring> lines = ReadBlfLinesOrThrow(path, L"Open blf file failed in ParseDSAInfo");
  const std::wstring end = std::wstring(L"End_") + section;
  const std::vector<KeyLists> lists = AllLists(*key);
  size_t i = 0;
  while (i < lines.size()) {
    if (!Contains(lines[i++], section)) continue;
    ReadComponents(lines, i, lists, [&](const std::wstring& l) { return Contains(l, end); });
  }
  return key;
}

bool CBlfParser::ParseDSAInfo() {
  ReadSigningKey(true);
  if (!Descriptor.FillDigitalSignatureRecord())
    throw CPlinthorexception(L"The digital signature record cannot be filled in ParseDSAInfo");
  return true;
}

bool CBlfParser::ParseDtimKeyInfo() {
  ReadSigningKey(false);
  return true;
}
