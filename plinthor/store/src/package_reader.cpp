/*
 * Serves the images of a package file by name, using the directory stored behind the image data.
 * LoadDirectory comes first: it opens the file, checks the whole directory and fills a segment
 * table and a read position for each name. Seek and Read then work from those, so each image keeps
 * its own place although all share one stream. StreamPos tells where that stream stands, or -1
 * when unknown, which makes the next read seek.
 */
#include "plinthor/store/package_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// Counts the closing zero too, so at most 1023 characters of two bytes.
constexpr uint32_t kMaxNameBytes = 2048;
constexpr size_t kEntryFixedBytes = 4 + 24;  // L and the six offsets

using plinthor::Le32;

bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t n) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, n, file) == n;
}

// Whether a table describes bytes that all lie in the data region [0, dataEnd).
bool TableInside(const SegmentTable& t, uint32_t dataEnd) {
  // A plain image is one run from Start1 to End3; its other offsets are not looked at.
  if (!t.IsSegmented()) return t.Start1 <= t.End3 && t.End3 <= dataEnd;
  return t.Start1 <= t.End1 && t.End1 <= dataEnd && t.Start2 <= t.End2 && t.End2 <= dataEnd &&
         t.Start3 <= t.End3 && t.End3 <= dataEnd;
}

}  // namespace

// Returns false so that callers can report and leave in one statement.
bool PackageReader::Refuse(const std::wstring& text) {
  Error = text;
  PrintLog(L"%s\n", text.c_str());
  return false;
}

bool PackageReader::LoadDirectory(const std::wstring& path, std::list<std::wstring>& names) {
  Segments.clear();
  Positions.clear();
  Error.clear();
  Path = path;
  Close();
  File = plinthor::OpenFile(path, "rb");
  if (!File) return Refuse(platform::FormatW(L"Open package image file %s failed.", path.c_str()));
  // Empties both maps, so no image from a half-read directory can be looked up.
  auto bad = [&](const wchar_t* why) {
    Segments.clear();
    Positions.clear();
    return Refuse(platform::FormatW(L"Package image file %s is damaged: %s.", path.c_str(), why));
  };
  int64_t size = plinthor::StreamLength(File);
  // The smallest file is an entry count and the directory offset, four bytes each. A negative
  // length ends here too.
  if (size < 8) return bad(L"too short for a directory");
  uint8_t word[4];
  if (!ReadAt(File, uint64_t(size) - 4, word, 4)) return bad(L"cannot read the directory offset");
  uint64_t dataEnd = Le32(word);
  uint64_t dirEnd = uint64_t(size) - 4;  // the directory lies in [dataEnd, dirEnd)
  if (dataEnd + 4 > dirEnd) return bad(L"directory offset past the end of the file");
  // The whole directory is small: read it at once and walk it in memory.
  std::vector<uint8_t> dir(static_cast<size_t>(dirEnd - dataEnd));
  if (!ReadAt(File, dataEnd, dir.data(), dir.size())) return bad(L"cannot read the directory");
  StreamPos = -1;
  uint64_t count = Le32(dir.data());
  // An entry takes at least 28 + 2 = 30 bytes, so 64 bytes of directory allow (64 - 4) / 30 = 2.
  // This bounds the loop before any entry is read.
  if (count > (dir.size() - 4) / (kEntryFixedBytes + 2)) return bad(L"more entries than the directory can hold");
  size_t at = 4;
  std::list<std::wstring> found;
  for (uint64_t i = 0; i < count; ++i) {
    if (dir.size() - at < kEntryFixedBytes) return bad(L"directory entry past the end of the directory");
    uint32_t length = Le32(&dir[at]);
    at += 4;
    if (length < 2 || length % 2 != 0 || length > kMaxNameBytes) return bad(L"bad name length");
    if (dir.size() - at < length + 24) return bad(L"directory entry past the end of the directory");
    std::u16string units;
    for (uint32_t k = 0; k + 1 < length; k += 2) {
      char16_t u = static_cast<char16_t>(dir[at + k] | (dir[at + k + 1] << 8));
      // The name ends at its first zero, but the walk still passes over the full stated length.
      if (u == 0) break;
      units.push_back(u);
    }
    at += length;
    if (units.empty()) return bad(L"empty image name");
    SegmentTable t;
    uint32_t* fields[6] = {&t.Start1, &t.End1, &t.Start2, &t.End2, &t.Start3, &t.End3};
    for (uint32_t* f : fields) {
      *f = Le32(&dir[at]);
      at += 4;
    }
    std::wstring name = platform::Utf16ToWide(units);
    if (!TableInside(t, static_cast<uint32_t>(dataEnd))) return bad(L"image offsets outside the image data");
    if (Segments.count(name)) return bad(L"an image name appears twice");
    Segments[name] = t;
    Positions[name] = t.Start1;
    found.push_back(name);
  }
  if (at != dir.size()) return bad(L"the directory size does not match its entries");
  // The caller's list grows only after every check has passed, in directory order.
  names.splice(names.end(), found);
  return true;
}

// The offset counts from Start1: 100 and 20 give file position 120.
bool PackageReader::Seek(const std::wstring& name, uint32_t offset) {
  auto seg = Segments.find(name);
  if (seg == Segments.end()) return false;
  uint64_t position = uint64_t(seg->second.Start1) + offset;
  Positions[name] = position;
  StreamPos = -1;
  return File && fseeko(File, static_cast<off_t>(position), SEEK_SET) == 0;
}

// A plain image gives 1 when all bytes were read and 0 otherwise; a segmented one gives the number
// of bytes. The position moves on by what was read in both cases.
int PackageReader::Read(const std::wstring& name, void* buffer, size_t count) {
  // LoadDirectory gives every name a table and a position at once.
  auto seg = Segments.find(name);
  if (seg == Segments.end() || !File) return 0;
  auto position = Positions.find(name);
  if (position == Positions.end()) return 0;
  size_t got = plinthor::ReadImageBytes(File, seg->second, position->second, static_cast<uint8_t*>(buffer), count, &StreamPos);
  if (!seg->second.IsSegmented()) return got == count ? 1 : 0;
  return static_cast<int>(got);
}

uint64_t PackageReader::GetImageSize(const std::wstring& name) const {
  auto seg = Segments.find(name);
  return seg == Segments.end() ? 0 : seg->second.Length();
}

bool PackageReader::GetSegmentTable(const std::wstring& name, SegmentTable& table) const {
  auto seg = Segments.find(name);
  if (seg == Segments.end()) return false;
  table = seg->second;
  return true;
}

// Names, tables and positions survive, so reading can go on where it stopped.
bool PackageReader::Reopen() {
  Close();
  File = plinthor::OpenFile(Path, "rb");
  return File != nullptr;
}

void PackageReader::Close() {
  CloseFileIfOpen(File);
  StreamPos = -1;
}
