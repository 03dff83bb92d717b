/*
 * Reads a package image file from its end: the last four bytes tell where the image data stops and
 * the directory of named images starts. LoadDirectory checks that directory and fills Segments and
 * Positions, which Seek, Read and GetImageSize look up by image name on one shared open File.
 * PrepareFbfSets then pairs the listed names into header and FBF files and copies settings from
 * the first FBF image into an InstanceParams. LoadDirectory has to run first, since it supplies
 * the path and the tables.
 */
#include "model/package_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/file_utils.h"
#include "model/plinthor_exception.h"
#include "platform/utf.h"
#include "platform/winformat.h"

namespace {

constexpr uint32_t kMaxNameBytes = 2048;
constexpr size_t kEntryFixedBytes = 4 + 24;  // L and the six offsets
constexpr size_t kMasterHeaderSize = 76;
constexpr size_t kDeviceHeaderSize = 1804;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t n) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, n, file) == n;
}

// The file-name part of an image name (the names are the paths of the making machine).
std::wstring FileNamePart(const std::wstring& name) {
  size_t cut = name.find_last_of(L"\\/");
  return cut == std::wstring::npos ? name : name.substr(cut + 1);
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Whether a table describes bytes that all lie in the data region [0, dataEnd).
bool TableInside(const SegmentTable& t, uint32_t dataEnd) {
  // An unsegmented image is the single run from Start1 to End3; the other four offsets are not
  // looked at. Start equal to end passes, so an empty image is accepted.
  if (!t.IsSegmented()) return t.Start1 <= t.End3 && t.End3 <= dataEnd;
  return t.Start1 <= t.End1 && t.End1 <= dataEnd && t.Start2 <= t.End2 && t.End2 <= dataEnd &&
         t.Start3 <= t.End3 && t.End3 <= dataEnd;
}

}  // namespace

bool PackageReader::Refuse(const std::wstring& text) {
  Error = text;
  PrintLog(L"%s\n", text.c_str());
  return false;
}

// Names reach the caller's list only after the whole directory has passed, so a refusal leaves
// that list as it was. Example: an 8-byte file of zeros has dataEnd 0 and a count of 0, and loads
// as an empty package.
bool PackageReader::LoadDirectory(const std::wstring& path, std::list<std::wstring>& names) {
  Segments.clear();
  Positions.clear();
  Error.clear();
  Path = path;
  Close();
  File = plinthor::OpenFile(path, "rb");
  if (!File) return Refuse(platform::FormatW(L"Open package image file %s failed.", path.c_str()));
  auto bad = [&](const wchar_t* why) {
    Segments.clear();
    Positions.clear();
    return Refuse(platform::FormatW(L"Package image file %s is damaged: %s.", path.c_str(), why));
  };
  int64_t size = plinthor::StreamLength(File);
  if (size < 8) return bad(L"too short for a directory");
  uint8_t word[4];
  if (!ReadAt(File, uint64_t(size) - 4, word, 4)) return bad(L"cannot read the directory offset");
  uint64_t dataEnd = Le32(word);
  uint64_t dirEnd = uint64_t(size) - 4;  // the directory lies in [dataEnd, dirEnd)
  // The four bytes are the entry count, which even an empty directory needs. The 64-bit sum cannot
  // wrap, and the test keeps the buffer size below from going negative.
  if (dataEnd + 4 > dirEnd) return bad(L"directory offset past the end of the file");
  // The whole directory is small: read it at once and walk it in memory.
  std::vector<uint8_t> dir(static_cast<size_t>(dirEnd - dataEnd));
  if (!ReadAt(File, dataEnd, dir.data(), dir.size())) return bad(L"cannot read the directory");
  StreamPos = -1;
  uint64_t count = Le32(dir.data());
  // Bounds the count before the loop uses it: a 64-byte directory has 60 bytes after the count
  // word, room for at most 2 entries of 30 bytes.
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
      // A zero unit ends the name early, but the full length is still skipped below, so padding is
      // allowed.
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
  names.splice(names.end(), found);
  return true;
}

// The offset counts from the image's Start1. The position is stored even when the file is closed
// and the result is false, so a Read after Reopen starts from it.
bool PackageReader::Seek(const std::wstring& name, uint32_t offset) {
  auto seg = Segments.find(name);
  if (seg == Segments.end()) return false;
  uint64_t position = uint64_t(seg->second.Start1) + offset;
  Positions[name] = position;
  StreamPos = -1;
  return File && fseeko(File, static_cast<off_t>(position), SEEK_SET) == 0;
}

// The result depends on the table: a segmented image gives the number of bytes read, an
// unsegmented one 1 for a full read and 0 for a short one. A full read of 76 bytes thus gives 76
// or 1.
int PackageReader::Read(const std::wstring& name, void* buffer, size_t count) {
  auto seg = Segments.find(name);
  if (seg == Segments.end() || !File) return 0;
  uint64_t position = Positions[name];
  size_t got = plinthor::ReadImageBytes(File, seg->second, position, static_cast<uint8_t*>(buffer), count, &StreamPos);
  Positions[name] = position;
  if (!seg->second.IsSegmented()) return got == count ? 1 : 0;
  return static_cast<int>(got);
}

uint64_t PackageReader::GetImageSize(const std::wstring& name) const {
  auto seg = Segments.find(name);
  return seg == Segments.end() ? 0 : seg->second.Length();
}

bool PackageReader::Reopen() {
  Close();
  File = plinthor::OpenFile(Path, "rb");
  return File != nullptr;
}

void PackageReader::Close() {
  CloseFileIfOpen(File);
  StreamPos = -1;
}

// Returns 1 on success and 0 after a refusal. The record is changed only after the last check, so
// a refusal leaves it untouched.
int PackageReader::PrepareFbfSets(InstanceParams& record, std::list<std::wstring> names) {
  Error.clear();
  // 1. The DKB files.
  std::wstring dkbTim, dkbImage;
  for (auto it = names.begin(); it != names.end();) {
    std::wstring file = FileNamePart(*it);
    // Matching is case-sensitive and ignores the folders. When several names match, the last one
    // is kept and all of them are removed.
    if (Contains(file, L"DKB") && Contains(file, L"tim")) {
      dkbTim = *it;
      it = names.erase(it);
    } else if (Contains(file, L"Dkb.bin")) {
      dkbImage = *it;
      it = names.erase(it);
    } else {
      ++it;
    }
  }
  // 2. The remaining names in directory order.
  names.sort(Utf16NameLess());
  if (names.size() < 2) {
    Refuse(L"The package holds no FBF set (a header and an FBF file).");
    return 0;
  }
  struct Pair {
    std::wstring first, second, vendor, flash;
  };
  std::vector<Pair> pairs;
  std::wstring firstFile = FileNamePart(names.front());
  // The first file name decides for the whole package: without "0x" in it, the first two names
  // form the set and further ones are ignored.
  if (!Contains(firstFile, L"0x")) {
    // 3. One set without identifiers.
    auto it = names.begin();
    Pair p{*it, *std::next(it), L"Reserve", L"Reserve"};
    pairs.push_back(p);
  } else {
    // 4. Sets named by their DDR vendor and flash identifiers, two names each.
    while (!names.empty()) {
      std::wstring first = names.front();
      std::wstring file = FileNamePart(first);
      size_t p = file.find(L"0x");
      // The identifiers take twelve characters from the first "0x" on: in
      // "a_0x00010x0002_header.bin" p is 2, the vendor becomes "0x0001" and the flash "0x0002".
      if (p == std::wstring::npos || p + 12 > file.size()) {
        Refuse(platform::FormatW(L"Package image %s has no DDR vendor and flash identifiers.", first.c_str()));
        return 0;
      }
      if (names.size() < 2) {
        Refuse(platform::FormatW(L"Package image %s has no partner in its FBF set.", first.c_str()));
        return 0;
      }
      std::wstring second = *std::next(names.begin());
      std::wstring ids = file.substr(p, 12);
      if (FileNamePart(second).find(ids) == std::wstring::npos) {
        Refuse(platform::FormatW(L"Package image %s has no partner in its FBF set.", first.c_str()));
        return 0;
      }
      pairs.push_back({first, second, file.substr(p, 6), file.substr(p + 6, 6)});
      names.pop_front();
      names.pop_front();
    }
  }
  // 5. Header file first, then the FBF file.
  std::list<FbfSetInfo*> sets;
  for (const Pair& p : pairs) {
    bool firstIsHeader = Contains(FileNamePart(p.first), L"header");
    const std::wstring& header = firstIsHeader ? p.first : p.second;
    const std::wstring& fbf = firstIsHeader ? p.second : p.first;
    // Owned through raw pointers until the splice into the record; fail deletes them on a refusal
    // before that.
    auto* set = new FbfSetInfo;
    set->DDRVendorID = platform::WideToUtf16(p.vendor);
    set->FlashInfo = platform::WideToUtf16(p.flash);
    set->ImageFiles->push_back(new std::u16string(platform::WideToUtf16(header)));
    set->ImageFiles->push_back(new std::u16string(platform::WideToUtf16(fbf)));
    set->SetOption1 = 1;
    set->SetOption2 = 1;
    sets.push_back(set);
    PrintStdout(L"FBF head:%s FBF:%s\n", header.c_str(), fbf.c_str());
  }
  // 7. The settings of the first FBF file's first device header, checked before anything is
  // handed over.
  std::wstring fbf = FileNamePart(pairs.front().first).find(L"header") != std::wstring::npos
                         ? pairs.front().second
                         : pairs.front().first;
  auto fail = [&](const std::wstring& why) {
    for (FbfSetInfo* set : sets) delete set;
    Refuse(why);
    Close();
    return 0;
  };
  if (!Reopen()) return fail(platform::FormatW(L"Open package image file %s failed.", Path.c_str()));
  uint64_t length = GetImageSize(fbf);
  uint8_t master[kMasterHeaderSize];
  // The master header starts at byte 4 of the image, so 80 bytes are needed. An unknown name has
  // length 0 and fails here before Segments is indexed, which would add an entry.
  if (length < 4 + kMasterHeaderSize || !Seek(fbf, 4) || Read(fbf, master, sizeof master) != (Segments[fbf].IsSegmented() ? int(sizeof master) : 1))
    return fail(platform::FormatW(L"FBF image %s is too short for its master header.", fbf.c_str()));
  uint32_t deviceOffset = Le32(master + 60);
  std::vector<uint8_t> device(kDeviceHeaderSize);
  // The device offset counts from the master header, hence the 4: offset 76 needs an image of 4 +
  // 76 + 1804 = 1884 bytes. The 64-bit sum keeps a large offset from wrapping past the test.
  if (uint64_t(4) + deviceOffset + kDeviceHeaderSize > length || !Seek(fbf, 4 + deviceOffset) ||
      Read(fbf, device.data(), device.size()) != (Segments[fbf].IsSegmented() ? int(kDeviceHeaderSize) : 1))
    return fail(platform::FormatW(L"FBF image %s has no device header at offset %u.", fbf.c_str(), deviceOffset));
  Close();
  // 6. The DKB names, and the sets into the record.
  FreeText(record.DkbTimFile);
  FreeText(record.DkbImageFile);
  record.DkbTimFile = AllocText(platform::WideToUtf16(dkbTim));
  record.DkbImageFile = AllocText(platform::WideToUtf16(dkbImage));
  if (!record.FbfSetList) record.FbfSetList = new FbfSetInfoList;
  // Moves the pointers, so the record's list owns the sets from here on; sets already in it stay
  // in front.
  record.FbfSetList->splice(record.FbfSetList->end(), sets);
  // 8. The settings.
  record.PlatFormType = device[229];
  // These bits are only added: ones already set in the record stay set when the header word is 0.
  // FlashFamilyType likewise changes only for a nonzero word.
  if (Le32(&device[68]) != 0) record.Command |= kCommandEraseAll;
  if (Le32(&device[72]) != 0) record.Command |= kCommandResetBbt;
  if (Le32(&device[76]) != 0) record.FlashFamilyType = 0;
  record.BbcsEnable = device[230];
  record.CrcsEnable = device[231];
  return 1;
}
