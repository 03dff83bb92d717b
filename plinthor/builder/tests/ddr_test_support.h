// The vendor-DDR and DTIM tests' ground: the "ddr" BLF in a program folder of its own (trusted
// with openssl keys, or untrusted), and TIM files read back by the independent TIM decoder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "fbf_sets_support.h"
#include "openssl_keys.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

namespace ddrtest {

namespace fs = std::filesystem;

// A 1024-bit RSA key of its own for the DTIM, beside the TIM's 2048-bit signature key.
struct DtimKey {
  std::string pem;
  std::vector<uint8_t> modulus, privateExponent;
  uint32_t exponent = 0;
  explicit DtimKey(const std::string& folder) : pem(folder + "/dtim.pem") {
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + pem + " 2>/dev/null");
    std::string text = RunCommand("openssl rsa -in " + pem + " -noout -modulus 2>/dev/null");
    if (text.rfind("Modulus=", 0) == 0) modulus = HexBytes(text.substr(8));
    std::string dump = RunCommand("openssl pkey -in " + pem + " -noout -text 2>/dev/null");
    std::smatch m;
    if (std::regex_search(dump, m, std::regex("publicExponent: (\\d+)"))) exponent = std::stoul(m[1]);
    privateExponent = TextBlock(dump, "privateExponent:");
  }
  bool Ready() const { return modulus.size() == 128 && exponent != 0; }
};

inline std::vector<uint8_t> BigEndian32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// "#1 = 0x..." lines, least significant word first, as a BLF key block holds them.
inline std::string WordLines(const std::vector<uint8_t>& bigEndian, size_t words) {
  std::string out;
  int i = 1;
  for (const std::wstring& w : WordTexts(bigEndian, words))
    out += "#" + std::to_string(i++) + " = " + platform::WideToUtf8(w) + "\n";
  return out;
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The "ddr" BLF copied into a new program folder and read into a new builder.
struct DdrBlf {
  TempProgramFolder root;
  ConsoleForced console;
  BoxRecorder boxes;
  std::unique_ptr<CPackageBuilder> b;
  std::wstring blf;
  std::unique_ptr<DtimKey> dtimKey;

  explicit DdrBlf(bool trusted) : b(std::make_unique<CPackageBuilder>(root.path())) {
    fs::create_directories(Native("ddr"));
    for (const char* leaf : {"obm.bin", "prim.bin", "pp.bin", "sys.img"})
      fs::copy_file(fs::path(PLINTHOR_BUILDER_DATA) / "ddr" / leaf, Native(std::string("ddr/") + leaf));
    std::string text = ReadBytes(std::string(PLINTHOR_BUILDER_DATA) + "/ddr/ddr.blf.in");
    ReplaceAll(text, "@TRUSTED@", trusted ? "1" : "0");
    if (trusted) {
      dtimKey = std::make_unique<DtimKey>(root.native());
      const OpensslKeys& ds = Keys();
      ReplaceAll(text, "@DS_EXPONENT@", WordLines(BigEndian32(ds.rsaExponent), 64));
      ReplaceAll(text, "@DS_MODULUS@", WordLines(ds.rsaModulus, 64));
      ReplaceAll(text, "@DS_PRIVATE@", WordLines(ds.rsaPrivate, 64));
      ReplaceAll(text, "@DTIM_EXPONENT@", WordLines(BigEndian32(dtimKey->exponent), 32));
      ReplaceAll(text, "@DTIM_MODULUS@", WordLines(dtimKey->modulus, 32));
      ReplaceAll(text, "@DTIM_PRIVATE@", WordLines(dtimKey->privateExponent, 32));
    } else {
      for (const char* key : {"@DS_EXPONENT@", "@DS_MODULUS@", "@DS_PRIVATE@", "@DTIM_EXPONENT@", "@DTIM_MODULUS@",
                              "@DTIM_PRIVATE@"})
        ReplaceAll(text, key, "#1 = 0x00000001");
    }
    WriteBytes(Native("ddr/ddr.blf"), text);
    blf = root.Win(L"ddr\\ddr.blf");
    b->ForDownload = true;
    b->PreparationBlfPath = blf;
    EXPECT_TRUE(b->ProcessBLF(blf, true, true));
  }
  std::string Native(const std::string& leaf) const { return root.Native(leaf); }
  std::wstring Win(const std::wstring& leaf) const { return root.Win(leaf); }
};

// The fields of a TIM file as the independent decoder prints them.
using Fields = std::map<std::string, std::string>;
inline Fields Decode(const std::string& path) {
  std::string out = RunPython(ReadBytes(PLINTHOR_MODEL_DATA "/tim_decoder.py"), "'" + path + "'");
  Fields fields;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// An image store entry copied out to a file, so that outside tools can read it.
inline bool CopyOutOfStore(const std::wstring& name, const std::string& file) {
  PackageStore& store = GetPackageStore();
  std::string bytes(store.GetImageSize(name), '\0');
  if (bytes.empty() || store.Seek(name, 0, 0) != 0 || store.Read(name, bytes.data(), bytes.size()) != int(bytes.size()))
    return false;
  WriteBytes(file, bytes);
  return true;
}

// The words of the decoder's "0x..,0x.." list as the big-endian bytes of one number of `bytes`.
inline std::string WordsToBigEndian(const std::string& list, size_t bytes) {
  std::vector<uint32_t> words;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) words.push_back(uint32_t(std::stoul(item, nullptr, 16)));
  words.resize(bytes / 4, 0);
  std::string out;
  for (auto it = words.rbegin(); it != words.rend(); ++it)
    for (int s = 24; s >= 0; s -= 8) out.push_back(char(*it >> s));
  return out;
}

}  // namespace ddrtest
