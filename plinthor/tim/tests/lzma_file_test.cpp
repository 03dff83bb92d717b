/*
 * Checks LZMA packing and unpacking by comparing results with xz and lzma_alone and by feeding in
 * damaged or missing input. LzmaProcessFile packs with mode 0 and unpacks with mode 1, returning 1
 * or 0; the detailed cause is read afterwards from LastLzmaFileResult, so that call must follow
 * the one it explains. A packed file is 5 property bytes, an 8-byte little-endian size and the
 * compressed data, and several tests edit those fields directly. Console text is part of the
 * expected behaviour and is captured around the calls.
 */
#include "plinthor/tim/lzma_file.h"

#include "tim_test_support.h"

namespace {

// `size` is the length of the generated input. The values run from nothing, where a header must
// still be written, past 64 KiB by 17 bytes, to 700 KiB.
struct LzmaCase {
  const char* name;
  size_t size;
};

class LzmaRoundTrip : public testing::TestWithParam<LzmaCase> {};

// Our file decodes with xz, equals lzma_alone's with the same settings, and expands again.
TEST_P(LzmaRoundTrip, XzDecodesItAndLzmaAloneWritesTheSameBytes) {
  ConsoleForced console;
  ScratchFolder dir;
  std::string data = MixedData(GetParam().size, 7);
  WriteBytes(dir / "in.bin", data);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LzmaProcessFile(dir.Wide("in.bin").c_str(), dir.Wide("in.lzma").c_str(), 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string packed = ReadBytes(dir / "in.lzma");
  ASSERT_GE(packed.size(), 13u);
  // The first byte packs the three literal and position settings as (pb * 5 + lp) * 9 + lc, here
  // (2 * 5 + 0) * 9 + 3 = 93 = 0x5D. The other four are the dictionary size 1 << 24,
  // little-endian. The explicit length 5 keeps the zero bytes, at which a plain literal would end.
  std::string header("\x5D\x00\x00\x00\x01", 5);
  // The unpacked size follows as 8 bytes, lowest first: 10 bytes of input give 0A and seven zeros.
  for (int i = 0; i < 8; ++i) header.push_back(char(uint64_t(data.size()) >> (8 * i)));
  EXPECT_EQ(packed.substr(0, 13), header);

  ASSERT_EQ(Shell("xz --format=lzma -dc " + dir / "in.lzma" + " > " + dir / "xz.out"), 0);
  EXPECT_TRUE(ReadBytes(dir / "xz.out") == data);
  // One match-finder thread or two: the SDK writes the same stream.
  for (const char* threads : {"1", "2"}) {
    // Equal bytes depend on equal settings: the dictionary, fast bytes, match finder and cycle
    // count here must change together with those of the packing code, or the streams differ while
    // both still decode.
    ASSERT_EQ(Shell("lzma_alone e " + dir / "in.bin" + " " + dir / "alone.lzma" +
                    " -a1 -d24 -fb32 -mc32 -lc3 -lp0 -pb2 -mfbt4 -mt" + threads + " >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(ReadBytes(dir / "alone.lzma") == packed) << "differs from lzma_alone -mt" << threads;
  }

  testing::internal::CaptureStdout();
  // Unpacks the file lzma_alone wrote last, so the expanding side is run on a stream from another
  // program, though one just shown to equal ours.
  ASSERT_EQ(LzmaProcessFile(dir.Wide("alone.lzma").c_str(), dir.Wide("back.bin").c_str(), 1), 1);
  char expect[64];
  // The size is printed in hex with no newline: 700 KiB is 716800 bytes and gives
  // ___unpackSize=af000___.
  std::snprintf(expect, sizeof expect, "___unpackSize=%zx___", data.size());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
  EXPECT_TRUE(ReadBytes(dir / "back.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LzmaRoundTrip,
                         testing::Values(LzmaCase{"Empty", 0}, LzmaCase{"TenBytes", 10},
                                         LzmaCase{"OneBufferAndABit", 65536 + 17},
                                         LzmaCase{"SeveralBuffers", 700 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// xz writes an unknown size and an end marker: that stream expands; our stream (no marker) with
// its size made unknown is a data error.
TEST(LzmaFile, UnknownSizeNeedsTheEndMarker) {
  ConsoleForced console;
  ScratchFolder dir;
  std::string data = MixedData(100000, 3);
  WriteBytes(dir / "in.bin", data);
  ASSERT_EQ(Shell("xz --format=lzma -c " + dir / "in.bin" + " > " + dir / "xz.lzma"), 0);
  ASSERT_EQ(ReadBytes(dir / "xz.lzma").substr(5, 8), std::string(8, '\xFF'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(LzmaProcessFile(dir.Wide("xz.lzma").c_str(), dir.Wide("xz.out").c_str(), 1), 1);
  // The size field is 64 bits of ones, but eight digits are printed, so the console text shows its
  // low half. It does not tell an unknown size from a real one with the same low bits.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "___unpackSize=ffffffff___");
  EXPECT_TRUE(ReadBytes(dir / "xz.out") == data);

  ASSERT_TRUE(LzmaCompressFile(dir.Wide("in.bin").c_str(), dir.Wide("ours.lzma").c_str()));
  std::string ours = ReadBytes(dir / "ours.lzma");
  // Overwrites bytes 5 to 12, the size field, and leaves the compressed data alone. With neither a
  // size nor an end marker the decoder runs out of input without learning that it has finished.
  ours.replace(5, 8, std::string(8, '\xFF'));
  WriteBytes(dir / "nomark.lzma", ours);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LzmaProcessFile(dir.Wide("nomark.lzma").c_str(), dir.Wide("nomark.out").c_str(), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "___unpackSize=ffffffff___Data error\n");
  EXPECT_EQ(plinthor::LastLzmaFileResult(), plinthor::kLzmaDataError);
}

// A stream shorter than its size field: data error, the output holds what could be decoded.
TEST(LzmaFile, TruncatedStreamIsADataErrorAndKeepsWhatWasDecoded) {
  ConsoleForced console;
  ScratchFolder dir;
  std::string data = MixedData(300000, 5);
  WriteBytes(dir / "in.bin", data);
  ASSERT_TRUE(LzmaCompressFile(dir.Wide("in.bin").c_str(), dir.Wide("in.lzma").c_str()));
  std::string packed = ReadBytes(dir / "in.lzma");
  // The first half still contains the whole header, so the full size is announced, 300000 =
  // 0x493e0, before decoding fails.
  WriteBytes(dir / "cut.lzma", packed.substr(0, packed.size() / 2));
  testing::internal::CaptureStdout();
  EXPECT_EQ(LzmaProcessFile(dir.Wide("cut.lzma").c_str(), dir.Wide("cut.out").c_str(), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "___unpackSize=493e0___Data error\n");
  EXPECT_EQ(plinthor::LastLzmaFileResult(), plinthor::kLzmaDataError);
  std::string partial = ReadBytes(dir / "cut.out");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), data.size());
  // What was written must be a true beginning of the original. The output file therefore exists
  // after a failure, and a caller has to look at the result, not at the file, to know whether it
  // is complete.
  EXPECT_TRUE(data.compare(0, partial.size(), partial) == 0);
}

struct FailureCase {
  const char* name;
  int mode;
  // Must point to at least 12 bytes, because exactly 12 are copied whatever the text contains.
  const char* input;      // written into the folder unless null
  bool outputIsFolder;    // the output path names a folder: it cannot be created
  const char* message;
  int code;
};

class LzmaFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(LzmaFailure, ResultMessageAndOutput) {
  ConsoleForced console;
  ScratchFolder dir;
  const FailureCase& c = GetParam();
  // The length is given explicitly because the header case contains zero bytes, at which a C
  // string would end.
  if (c.input) WriteBytes(dir / "in.bin", std::string(c.input, 12));
  // A folder already standing at the output path makes opening it for writing fail, without
  // relying on file permissions.
  if (c.outputIsFolder) std::filesystem::create_directory(dir / "out.bin");
  testing::internal::CaptureStdout();
  EXPECT_EQ(LzmaProcessFile(dir.Wide("in.bin").c_str(), dir.Wide("out.bin").c_str(), c.mode), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  EXPECT_EQ(plinthor::LastLzmaFileResult(), c.code);
  // The two branches fix the order of work: a missing input leaves no output behind, so the input
  // is opened first, while a short header leaves an empty file, so the output is created before
  // the header has been accepted.
  if (!c.input) {
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
  } else if (!c.outputIsFolder) {
    EXPECT_EQ(ReadBytes(dir / "out.bin"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzmaFailure,
    testing::Values(
        FailureCase{"MissingInput", 0, nullptr, false, "Can not open input file\n", plinthor::kLzmaReadError},
        FailureCase{"OutputNotCreatable", 0, "123456789012", true, "Can not open output file\n",
                    plinthor::kLzmaWriteError},
        // Shorter than the 13-byte header: no message, an empty output.
        FailureCase{"TwelveBytesToExpand", 1, "\x5D\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", false, "",
                    plinthor::kLzmaInputEof}),
    [](const auto& info) { return std::string(info.param.name); });

// Properties the decoder refuses (lc + lp beyond the SDK's limit, byte 0 above 224).
TEST(LzmaFile, BadPropertiesFailWithoutMessage) {
  ConsoleForced console;
  ScratchFolder dir;
  // 0xE1 is 225, one above the highest valid property byte, (4 * 5 + 4) * 9 + 8 = 224. The size
  // field is zero, so the refusal has to come from the properties and not from missing data.
  WriteBytes(dir / "bad.lzma", std::string("\xE1\x00\x00\x00\x01", 5) + std::string(8, '\0') + "xxxx");
  testing::internal::CaptureStdout();
  EXPECT_EQ(LzmaProcessFile(dir.Wide("bad.lzma").c_str(), dir.Wide("out.bin").c_str(), 1), 0);
  // The size is printed before the properties are refused, and no error text follows; the result
  // code is what tells this failure from a data error.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "___unpackSize=0___");
  EXPECT_EQ(plinthor::LastLzmaFileResult(), plinthor::kLzmaUnsupported);
}

// The in-memory form (patch compression) is the file form without the size field.
TEST(LzmaMemory, EqualsTheFileStreamWithoutItsSize) {
  ScratchFolder dir;
  std::string data = MixedData(200000, 11);
  WriteBytes(dir / "in.bin", data);
  ASSERT_TRUE(LzmaCompressFile(dir.Wide("in.bin").c_str(), dir.Wide("in.lzma").c_str()));
  std::string file = ReadBytes(dir / "in.lzma");
  std::vector<uint8_t> packed;
  ASSERT_EQ(plinthor::LzmaCompressMemory(reinterpret_cast<const uint8_t*>(data.data()), data.size(), packed),
            plinthor::kLzmaOk);
  // Bytes 5 to 12 are left out, so the memory form is 8 bytes shorter than the file. It carries
  // neither the size nor an end marker, and whoever stores it must keep the unpacked size
  // elsewhere.
  EXPECT_TRUE(Bytes(packed) == file.substr(0, 5) + file.substr(13));
}

}  // namespace
