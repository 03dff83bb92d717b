/*
 * Turns configuration text into FBF codes and block lists, computes the two FBF checksums, and
 * reads FBF headers back from memory. FbfXorChecksum reads a file range in pieces and feeds them
 * to FbfXorAccumulator, which keeps a running 64-bit XOR and folds it to 32 bits in Value.
 * ReadFbfHeaders picks one of two header layouts by the format version and copies the master
 * block, device headers and image entries into a view. The parsers report bad input by returning
 * false with a message in error.
 */
#include "plinthor/fbf/fbf_format.h"

#include <cstring>
#include <cwctype>

namespace {

// This is a multiple of 8, so full pieces keep the accumulator on a word boundary and its fast
// loop does nearly all the work.
constexpr size_t kChecksumPiece = 8u << 20;

}  // namespace

// The code is the table position plus one, which leaves 0 for an unknown type: "WM" gives 1 and
// "RAW_LZMA" gives 12. Inserting a name in the middle would renumber all later ones. The match is
// exact and case sensitive.
uint32_t FbfImageKindCode(const std::wstring& type) {
  static const wchar_t* const kKinds[] = {L"WM",     L"YAFFS",      L"UBIFS",      L"JFFS2",
                                          L"RND",    L"SPARSE",     L"LZMA",       L"LZMA2",
                                          L"YAFFS_LZMA", L"UBIFS_LZMA", L"JFFS2_LZMA", L"RAW_LZMA"};
  for (uint32_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i)
    if (type == kKinds[i]) return i + 1;
  return 0;
}

// The table text may sit anywhere inside the signature, so surrounding characters do no harm, but
// the hex letters must be upper case. Each code equals the low byte of its signature: 0x53504917
// ends in 0x17 and gives 23.
uint32_t FlashCodeFromSignature(const std::wstring& signature) {
  static const struct {
    const wchar_t* text;
    uint32_t code;
  } kCodes[] = {{L"0x00000000", 0},  {L"0x4E414E01", 1},  {L"0x4E414E02", 2},  {L"0x58495003", 3},
                {L"0x4E414E04", 4},  {L"0x58495005", 5},  {L"0x4E414E06", 6},  {L"0x4D4D4307", 7},
                {L"0x4D4D4308", 8},  {L"0x4D4D4309", 9},  {L"0x5350490A", 10}, {L"0x4D4D430B", 11},
                {L"0x4D4D430C", 12}, {L"0x4E414E0D", 13}, {L"0x4E414E0E", 14}, {L"0x5849500F", 15},
                {L"0x4E414E10", 16}, {L"0x4E414E11", 17}, {L"0x4E414E12", 18}, {L"0x4E414E13", 19},
                {L"0x53444914", 20}, {L"0x53504917", 23}, {L"0x5350491A", 26}, {L"0x5350491B", 27},
                {L"0x5350491C", 28}};
  for (const auto& c : kCodes)
    if (signature.find(c.text) != std::wstring::npos) return c.code;
  return 255;
}

namespace {

// Text of nothing but white space gives an empty string, because b runs up to e and the second
// loop has nothing left.
std::wstring Trimmed(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The output value is written only on success.
bool ReadBlockNumber(const std::wstring& text, uint32_t& value) {
  std::wstring t = Trimmed(text);
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range test
  // after the loop can be relied on.
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (wchar_t c : t) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + uint64_t(c - L'0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = uint32_t(v);
  return true;
}

}  // namespace

// Blank text is a valid empty list, and "3, 7-5" gives 3, 5, 6, 7. Repeated blocks are kept and
// count towards the limit. On failure, blocks may still hold the items before the bad one.
bool ParseSkipBlocks(const std::wstring& text, std::vector<uint32_t>& blocks, std::wstring& error) {
  blocks.clear();
  std::wstring all = Trimmed(text);
  if (all.empty()) return true;
  size_t start = 0;
  // Allowing start to equal the size makes a trailing comma yield one more, empty item, which is
  // then rejected: "1," fails.
  while (start <= all.size()) {
    size_t comma = all.find(L',', start);
    std::wstring item = all.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    size_t dash = item.find(L'-');
    uint32_t first = 0, last = 0;
    // A single number is read into both ends, so the code below handles it as a range of one
    // block.
    bool ok = dash == std::wstring::npos ? ReadBlockNumber(item, first) && ReadBlockNumber(item, last)
                                         : ReadBlockNumber(item.substr(0, dash), first) &&
                                               ReadBlockNumber(item.substr(dash + 1), last);
    if (!ok) {
      error = L"Skip_Blocks_Number item \"" + Trimmed(item) + L"\" is not a block number or range";
      return false;
    }
    if (first > last) std::swap(first, last);
    // The count is taken in 64 bits, since the range 0-4294967295 would wrap to 0 in 32. Testing
    // before the push keeps the list within the limit.
    if (uint64_t(last) - first + 1 + blocks.size() > uint64_t(kFbfMaxSkipBlocks)) {
      error = L"Skip_Blocks_Number names more than 32 blocks";
      return false;
    }
    // A 32-bit counter could not pass a last of 0xFFFFFFFF, and the loop would not end.
    for (uint64_t b = first; b <= last; ++b) blocks.push_back(uint32_t(b));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return true;
}

// Each byte goes to the lane given by its position in the whole range, so the result does not
// depend on how the data is split between calls. Bytes beyond Length are ignored.
void FbfXorAccumulator::Add(const uint8_t* data, size_t size) {
  size_t n = size_t(std::min<uint64_t>(size, Length - Offset));
  size_t i = 0;
  // Single bytes are taken up to the next multiple of 8: from Offset 5, three bytes go to lanes 5,
  // 6 and 7.
  for (; i < n && (Offset + i) % 8 != 0; ++i) Wide ^= uint64_t(data[i]) << (8 * ((Offset + i) % 8));
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // The copy allows unaligned data. Its lanes agree with the byte shifts on a little-endian
    // host.
    std::memcpy(&w, data + i, 8);
    Wide ^= w;
  }
  for (; i < n; ++i) Wide ^= uint64_t(data[i]) << (8 * ((Offset + i) % 8));
  Offset += n;
}

uint32_t FbfXorAccumulator::Value() const {
  // The bytes still missing up to the end of the last word count as 0xFF. Sixteen of them in a
  // row XOR to nothing (every byte position twice), so only the remainder is added.
  uint64_t wide = Wide;
  // With Length 10 and all ten bytes added, the end rounds up to 12, so lanes 2 and 3 each get
  // 0xFF.
  const uint64_t missing = (Length + 3) / 4 * 4 - Offset;
  for (uint64_t p = Offset; p < Offset + missing % 16; ++p) wide ^= uint64_t(0xFF) << (8 * (p % 8));
  return uint32_t(wide) ^ uint32_t(wide >> 32);
}

// The checksum stays 0 on failure and for a zero length. A read error fails, while reaching the
// end of the file does not.
bool FbfXorChecksum(FILE* file, uint64_t offset, uint64_t length, uint32_t& checksum) {
  checksum = 0;
  if (!file) return false;
  if (length == 0) return true;
  if (fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(length, kChecksumPiece)));
  FbfXorAccumulator sum(length);
  for (uint64_t left = length; left > 0;) {
    size_t piece = size_t(std::min<uint64_t>(left, kChecksumPiece));
    size_t got = std::fread(buffer.data(), 1, piece, file);
    if (got < piece && std::ferror(file)) return false;
    sum.Add(buffer.data(), got);
    // Past the file's end there is nothing more to read: the rest counts as 0xFF.
    if (got < piece) break;
    left -= piece;
  }
  checksum = sum.Value();
  return true;
}

// Little-endian 16-bit words are summed by even and odd index, each sum wrapping at 65536, and the
// two are then added without wrapping. Words 0xFFFF, 1, 2, 3 give 1 + 4 = 5. A trailing odd byte
// is left out.
uint32_t FbfHeaderWordChecksum(const uint8_t* data, size_t size) {
  size_t words = size / 2;
  uint16_t even = 0, odd = 0;
  uint32_t last = 0;
  size_t paired = words & ~size_t(1);
  for (size_t i = 0; i < paired; ++i) {
    uint16_t w = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
    if (i % 2 == 0) even = uint16_t(even + w); else odd = uint16_t(odd + w);
  }
  // An unpaired last word is added in 32 bits instead of joining the even sum: 0xFFFF, 0, 1 gives
  // 0x10000.
  if (words % 2 == 1) last = uint32_t(data[2 * paired] | data[2 * paired + 1] << 8);
  return uint32_t(even) + uint32_t(odd) + last;
}

bool SetFbfMainCommands(MasterBlockHeader& header, uint32_t commands) {
  if (std::strncmp(header.Magic, kFbfMagic, sizeof header.Magic) != 0) return false;
  header.Main_Commands = commands;
  return true;
}

// The view is reset first, but after a failure it may hold the devices read so far.
bool ReadFbfHeaders(const uint8_t* data, size_t size, FbfHeaderView& view, std::wstring& error) {
  view = FbfHeaderView{};
  if (size < sizeof(MasterBlockHeader) || std::memcmp(data, kFbfMagic, sizeof kFbfMagic) != 0) {
    error = L"Error: Not a valid FBF file";
    return false;
  }
  std::memcpy(&view.FormatVersion, data + offsetof(MasterBlockHeader, Format_Version), 2);
  // Comparing n with size - at avoids the overflow that at + n could have with offsets taken from
  // the file.
  auto fits = [size](uint64_t at, uint64_t n) { return at <= size && n <= size - at; };
  if (view.FormatVersion == kFbfZelk92xFormatVersion) {
    if (!fits(0, sizeof view.Zelk92xMaster)) {
      error = L"FBF header is cut short";
      return false;
    }
    std::memcpy(&view.Zelk92xMaster, data, sizeof view.Zelk92xMaster);
    // The count must be checked before the loop, which uses it to index deviceHeaderOffset.
    if (view.Zelk92xMaster.nOfDevices > uint32_t(kFbfZelk92xMaxDevices)) {
      error = L"FBF header names too many devices";
      return false;
    }
    for (uint32_t d = 0; d < view.Zelk92xMaster.nOfDevices; ++d) {
      FbfDeviceView dev;
      uint64_t at = view.Zelk92xMaster.deviceHeaderOffset[d];
      if (!fits(at, sizeof dev.Zelk92xHeader)) {
        error = L"FBF device header lies outside the file";
        return false;
      }
      std::memcpy(&dev.Zelk92xHeader, data + at, sizeof dev.Zelk92xHeader);
      uint64_t n = dev.Zelk92xHeader.nOfImages;
      at += sizeof dev.Zelk92xHeader;
      // The entry count is capped before the resize, so a damaged header cannot ask for a huge
      // allocation.
      if (n > uint64_t(kFbfMaxEntries) || !fits(at, n * sizeof(Zelk92xImageStruct))) {
        error = L"FBF image entries lie outside the file";
        return false;
      }
      dev.Zelk92xImages.resize(size_t(n));
      if (n) std::memcpy(dev.Zelk92xImages.data(), data + at, size_t(n) * sizeof(Zelk92xImageStruct));
      view.Devices.push_back(std::move(dev));
    }
    return true;
  }
  if (view.FormatVersion != kFbfFormatVersion) {
    error = L"FBF Format_Version " + std::to_wstring(view.FormatVersion) + L" is not known";
    return false;
  }
  std::memcpy(&view.Master, data, sizeof view.Master);
  if (view.Master.nOfDevices > uint32_t(kFbfMaxDevices)) {
    error = L"FBF header names too many devices";
    return false;
  }
  for (uint32_t d = 0; d < view.Master.nOfDevices; ++d) {
    FbfDeviceView dev;
    uint64_t at = view.Master.deviceHeaderOffset[d];
    if (!fits(at, sizeof dev.Header)) {
      error = L"FBF device header lies outside the file";
      return false;
    }
    std::memcpy(&dev.Header, data + at, sizeof dev.Header);
    uint64_t n = dev.Header.nOfImages;
    at += sizeof dev.Header;
    // SkipBlockCount is checked here too, so users of the view can rely on it being within
    // kFbfMaxSkipBlocks.
    if (n > uint64_t(kFbfMaxEntries) || !fits(at, n * sizeof(image_struct)) ||
        dev.Header.SkipBlockCount > uint32_t(kFbfMaxSkipBlocks)) {
      error = L"FBF image entries lie outside the file";
      return false;
    }
    dev.Images.resize(size_t(n));
    if (n) std::memcpy(dev.Images.data(), data + at, size_t(n) * sizeof(image_struct));
    view.Devices.push_back(std::move(dev));
  }
  return true;
}
