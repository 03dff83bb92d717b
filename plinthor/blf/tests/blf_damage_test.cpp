// Random damage to valid BLF files: every parse ends in a result or in the library's exception,
// never in a crash (run under ASan/UBSan), a hang or another exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "blf_parse_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A damaged copy. Bytes that separate folders are never added, so that no damage makes the
// parser create a TIM file outside the test's folder.
std::string Damage(const std::string& text, std::mt19937& rng) {
  std::string t = text;
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  auto byte = [&]() {
    char c;
    do c = static_cast<char>(pick(256));
    while (c == '/' || c == '\\' || c == ':');
    return c;
  };
  const char* numbers[] = {"0", "-1", "0x7FFFFFFF", "2147483647", "4294967295", "0xFFFFFFFFFF", "99999999999", "16385"};
  int rounds = 1 + static_cast<int>(pick(6));
  for (int r = 0; r < rounds && !t.empty(); ++r) {
    std::vector<std::string> lines = Lines(t);
    switch (pick(9)) {
      case 0: t[pick(t.size())] = byte(); break;
      case 1: t.erase(pick(t.size()), 1 + pick(8)); break;
      case 2: t.insert(pick(t.size()), 1, byte()); break;
      case 3: t.resize(pick(t.size())); break;
      case 4: lines.erase(lines.begin() + static_cast<long>(pick(lines.size()))); t = Join(lines); break;
      case 5: lines.insert(lines.begin() + static_cast<long>(pick(lines.size())), lines[pick(lines.size())]); t = Join(lines); break;
      case 6: std::swap(lines[pick(lines.size())], lines[pick(lines.size())]); t = Join(lines); break;
      case 7: {  // a value replaced by an extreme number
        std::string& line = lines[pick(lines.size())];
        size_t eq = line.find('=');
        if (eq != std::string::npos) line = line.substr(0, eq + 1) + " " + numbers[pick(std::size(numbers))];
        t = Join(lines);
        break;
      }
      default: {  // a begin or end line dropped, so that a block runs on
        for (size_t i = 0; i < lines.size(); ++i) {
          size_t at = (i + pick(lines.size())) % lines.size();
          if (lines[at].rfind("End_", 0) == 0 || lines[at].rfind("Begin_", 0) == 0) {
            lines.erase(lines.begin() + static_cast<long>(at));
            break;
          }
        }
        t = Join(lines);
      }
    }
  }
  return t;
}

}  // namespace

TEST(BlfDamage, DamagedFilesEndInAResultOrTheLibrarysException) {
  const fs::path seeds = fs::path(SUITE_SOURCE_DIR) / "fuzz/seeds/fuzz_blf";
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& entry : fs::directory_iterator(seeds)) inputs.emplace_back(entry.path().filename().string(), ReadFileText(entry.path()));
  std::sort(inputs.begin(), inputs.end());
  ASSERT_EQ(inputs.size(), 4u);

  BlfFolder folder;
  BoxRecorder boxes;
  std::mt19937 rng(20261219);
  size_t parsed = 0, refused = 0, thrown = 0;
  for (const auto& [name, text] : inputs) {
    std::wstring path = folder.Write(name, text);
    {
      // Every seed parses as it stands.
      CBlfParser parser;
      testing::internal::CaptureStdout();
      bool ok = false;
      std::wstring error = ThrownText([&] { ok = parser.ParseBlfFile(path, true, true, true); });
      std::string log = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(ok) << name << " " << platform::WideToUtf8(error) << "\n" << log;
    }
    for (int i = 0; i < 200; ++i) {
      std::string damaged = Damage(text, rng);
      folder.Write(name, damaged);
      CBlfParser parser;
      testing::internal::CaptureStdout();
      bool ok = false;
      try {
        ok = parser.ParseBlfFile(path, true, true, true);
        CBlfParser::GetReservedBlockEnabled(L"CRCS", L"End_CRCS", path);
        ok ? ++parsed : ++refused;
      } catch (const CPlinthorexception& e) {
        EXPECT_FALSE(e.GetText().empty());
        ++thrown;
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << " round " << i << ": " << e.what() << "\n" << damaged;
      }
      testing::internal::GetCapturedStdout();
    }
  }
  // The damage is neither always fatal nor always harmless.
  EXPECT_GT(parsed, 100u);
  EXPECT_GT(refused + thrown, 50u);
  std::printf("parsed %zu, refused %zu, thrown %zu\n", parsed, refused, thrown);
  // No damage made a file outside the test's folder.
  for (const char* name : {"/TIM.bin", "/TIM_rec.bin"}) EXPECT_FALSE(fs::exists(name));
}
