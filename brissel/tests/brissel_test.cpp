// Brissel's exports with their default constants (no Brissel.ini beside the library).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <random>
#include <string>

#include "brissel.h"

namespace {

std::string Encrypt(const std::string& in) {
  CStringA out;
  TarnwickFactory_Encrypt(CStringA(in), &out);
  return out.str();
}

std::string Decrypt(const std::string& in) {
  CStringA out;
  TarnwickFactory_Decrypt(CStringA(in), &out);
  return out.str();
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

class BrisselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These cases expect the default constants: a setting beside the loaded library would
    // change every answer.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&TarnwickFactory_Encrypt), &info), 0);
    const auto ini = std::filesystem::path(info.dli_fname).parent_path() / "Brissel.ini";
    ASSERT_FALSE(std::filesystem::exists(ini)) << "remove " << ini << " to run these tests";
  }
};

// Answers worked out by hand from the scrambler's definition with the default constants
// (start 0x5EB1, multiplier 0xA3C7, addend 0x1F6D).
TEST_F(BrisselTest, KnownAnswersWithDefaultConstants) {
  const struct {
    std::string plain;
    const char* letters;
  } cases[] = {
      {"", ""},
      {"A", "BF"},  // 0x41 ^ 0x5E = 31 = 1 * 26 + 5
      {Bytes({0x00}), "DQ"},
      {Bytes({0xFF}), "GF"},
      {"Hello, world", "AWIIICEBELIYHTCEGPIBIMHM"},
      {Bytes({'a', 0x00, 'b', 0x00}), "CLFAIRGN"},
      {"SN123456789", "ANBXDNAHDYDQEEHAFYEHCZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(Encrypt(c.plain), c.letters);
    EXPECT_EQ(Decrypt(c.letters), c.plain);
  }
}

TEST_F(BrisselTest, EmptyInputGivesEmptyOutputAndReplacesOldContents) {
  CStringA out("previous");
  TarnwickFactory_Encrypt(CStringA(), &out);
  EXPECT_TRUE(out.IsEmpty());
  out = "previous";
  TarnwickFactory_Decrypt(CStringA(), &out);
  EXPECT_TRUE(out.IsEmpty());

  out = "previous contents that are longer than the answer";
  TarnwickFactory_Encrypt(CStringA("A"), &out);
  EXPECT_EQ(out.str(), "BF");
  TarnwickFactory_Decrypt(CStringA("BF"), &out);
  EXPECT_EQ(out.str(), "A");
}

TEST_F(BrisselTest, NullOutputIsLeftAlone) {
  TarnwickFactory_Encrypt(CStringA("text"), nullptr);
  TarnwickFactory_Decrypt(CStringA("AAAA"), nullptr);
}

TEST_F(BrisselTest, EveryByteValueAloneGivesTwoLettersAndComesBack) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string plain = Bytes({b});
    const std::string letters = Encrypt(plain);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_GE(letters[0], 'A');
    EXPECT_LE(letters[0], 'J');
    EXPECT_GE(letters[1], 'A');
    EXPECT_LE(letters[1], 'Z');
    EXPECT_EQ(Decrypt(letters), plain);
  }
}

TEST_F(BrisselTest, AllByteValuesInOneStringRoundTrip) {
  std::string up, down;
  for (int b = 0; b < 256; ++b) up.push_back(static_cast<char>(b));
  for (int b = 255; b >= 0; --b) down.push_back(static_cast<char>(b));
  for (const std::string& plain : {up, down, up + down}) {
    const std::string letters = Encrypt(plain);
    EXPECT_EQ(letters.size(), 2 * plain.size());
    const std::string back = Decrypt(letters);
    ASSERT_EQ(back.size(), plain.size());
    EXPECT_EQ(back, plain);
  }
}

// Random byte strings of many lengths, zero bytes included: the letters are two per byte, the
// first of each pair in "A".."J", and decrypting gives the bytes back with their full length.
TEST_F(BrisselTest, RandomInputsRoundTrip) {
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> zero_heavy(0, 3);
  for (size_t length = 0; length <= 600; length += (length < 40 ? 1 : 37)) {
    for (int round = 0; round < 4; ++round) {
      std::string plain;
      for (size_t i = 0; i < length; ++i)
        plain.push_back(static_cast<char>(round == 3 && zero_heavy(rng) != 0 ? 0 : byte(rng)));
      SCOPED_TRACE(::testing::Message() << "length " << length << " round " << round);
      const std::string letters = Encrypt(plain);
      ASSERT_EQ(letters.size(), 2 * length);
      for (size_t i = 0; i < letters.size(); ++i) {
        ASSERT_GE(letters[i], 'A');
        ASSERT_LE(letters[i], i % 2 == 0 ? 'J' : 'Z');
      }
      const std::string back = Decrypt(letters);
      ASSERT_EQ(back.size(), length);
      ASSERT_EQ(back, plain);
    }
  }
}

// Zero bytes inside the input are scrambled like any other byte: the CStringA carries its
// length, so nothing stops at the first zero in either direction.
TEST_F(BrisselTest, ZeroBytesInsideAreKept) {
  const std::string cases[] = {
      Bytes({0x00, 0x00, 0x00, 0x00}),
      Bytes({'A', 0x00, 'B'}),
      Bytes({0x00, 0xFF, 0x00, 0xFF, 0x00}),
      std::string("tail zero") + '\0',
  };
  for (const std::string& plain : cases) {
    const std::string letters = Encrypt(plain);
    EXPECT_EQ(letters.size(), 2 * plain.size());
    EXPECT_EQ(Decrypt(letters), plain);
  }
  // A text that differs only after a zero byte scrambles differently.
  EXPECT_NE(Encrypt(Bytes({'A', 0x00, 'B'})), Encrypt(Bytes({'A', 0x00, 'C'})));
  // A decrypted result that is all zero bytes keeps its full length.
  const std::string zeros(16, '\0');
  const std::string back = Decrypt(Encrypt(zeros));
  EXPECT_EQ(back.size(), 16u);
  EXPECT_EQ(back, zeros);
}

TEST_F(BrisselTest, OddLengthIgnoresTheLastLetter) {
  const std::string letters = Encrypt("Hello, world");
  for (const char extra : {'A', 'Z', 'Q', '!', '\0'}) {
    EXPECT_EQ(Decrypt(letters + extra), "Hello, world");
  }
  EXPECT_EQ(Decrypt("B"), "");
  EXPECT_EQ(Decrypt("BFG"), "A");
}

TEST_F(BrisselTest, SameInputGivesSameLettersOnEveryCall) {
  const std::string first = Encrypt("IMEI 861234567890123");
  Encrypt("something else in between");
  Decrypt("ABCDEFGH");
  EXPECT_EQ(Encrypt("IMEI 861234567890123"), first);
}

// A change of one byte changes its own pair and, through the running key, the pairs after it.
TEST_F(BrisselTest, RunningKeyCarriesChangesForward) {
  const std::string a = Encrypt("ABCDEFGH");
  const std::string b = Encrypt("ABCXEFGH");
  EXPECT_EQ(a.substr(0, 6), b.substr(0, 6));
  EXPECT_NE(a.substr(6, 2), b.substr(6, 2));
  EXPECT_NE(a.substr(8), b.substr(8));
}

// Every pair of letters with a value below 256 is something Encrypt can write, and decrypting
// then encrypting gives the same letters back.
TEST_F(BrisselTest, ValidLetterTextsSurviveDecryptThenEncrypt) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 255);
  for (int length : {1, 2, 3, 17, 128, 400}) {
    std::string letters;
    for (int i = 0; i < length; ++i) {
      const int s = value(rng);
      letters.push_back(static_cast<char>('A' + s / 26));
      letters.push_back(static_cast<char>('A' + s % 26));
    }
    EXPECT_EQ(Encrypt(Decrypt(letters)), letters) << length;
  }
}

// Characters outside "A".."Z" are not refused: each counts as its byte value minus 65 and every
// pair is taken modulo 256, so they decrypt as the letter pair with the same value would.
TEST_F(BrisselTest, CharactersOutsideTheAlphabetDecryptByTheirValue) {
  const struct {
    std::string odd;
    const char* same_as;
  } cases[] = {
      {"KA", "AE"},                    // 10 * 26 = 260 -> 4
      {"ZZ", "GH"},                    // 25 * 26 + 25 = 675 -> 163
      {"aA", "CM"},                    // 'a' counts 32: 832 -> 64
      {"@A", "IW"},                    // '@' counts -1: -26 -> 230
      {"A[", "BA"},                    // '[' counts 26
      {Bytes({0x00, 0x00}), "BL"},     // -65 * 27 = -1755 -> 37
      {Bytes({0xFF, 0xFF}), "AK"},     // 190 * 27 = 5130 -> 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.same_as);
    EXPECT_EQ(Decrypt(c.odd), Decrypt(c.same_as));
  }
  // Mixed into a longer text, they move the running key just as their value does.
  const std::string tail = Encrypt("xyz");
  EXPECT_EQ(Decrypt("KAKAKA" + tail), Decrypt("AEAEAE" + tail));
}

}  // namespace
