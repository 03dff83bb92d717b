#include "plinthor/store/package_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <stdio_ext.h>
#include <vector>

#include "platform/utf.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// A code point's place in UTF-16 code-unit order: characters above U+FFFF start with a
// surrogate unit, which sorts below U+E000..U+FFFF.
uint32_t Utf16OrderKey(wchar_t ch) {
  auto c = static_cast<uint32_t>(ch);
  if (c >= 0xE000 && c <= 0xFFFF) return c + 0x200000u;
  return c;
}

constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;

bool Seek64(FILE* file, uint64_t position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

// Reads move the stream only when it stands elsewhere: a move drops the stream's buffer, and
// readers go through an image in small pieces. `known` is where the stream stands, or -1.
bool SeekForRead(FILE* file, uint64_t position, int64_t* known) {
  if (known && *known >= 0 && uint64_t(*known) == position) return true;
  bool ok = Seek64(file, position);
  if (known) *known = ok ? int64_t(position) : -1;
  return ok;
}

constexpr size_t kStreamBuffer = 1 << 16;

}  // namespace

bool Utf16NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint32_t ka = Utf16OrderKey(a[i]), kb = Utf16OrderKey(b[i]);
    if (ka != kb) return ka < kb;
  }
  return a.size() < b.size();
}

namespace plinthor {

FILE* OpenImageStoreFile(const std::wstring& file, const char* mode) {
  const std::string native = NativeFilePath(file);
  const size_t slash = native.find_last_of('/');
  struct stat st;
  if (slash != std::string::npos && slash > 0 && ::lstat(native.substr(0, slash).c_str(), &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    PrintLog(L"The folder of the image store %s is a link; the store is not opened.\n", file.c_str());
    return nullptr;
  }
  const std::string m = mode ? mode : "rb";
  int flags = O_CLOEXEC | O_NOFOLLOW;
  const bool update = m.find('+') != std::string::npos;
  if (m[0] == 'r') flags |= update ? O_RDWR : O_RDONLY;
  else if (m[0] == 'w') flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  int fd = ::open(native.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == ELOOP) PrintLog(L"The image store %s is a link; it is not opened.\n", file.c_str());
    return nullptr;
  }
  FILE* f = ::fdopen(fd, m.c_str());
  if (!f) ::close(fd);
  return f;
}

size_t ReadImageBytes(FILE* file, const SegmentTable& t, uint64_t& position, uint8_t* buffer,
                      size_t need, int64_t* known) {
  if (!file) return 0;
  auto read = [&](uint8_t* into, size_t n) {
    size_t got = std::fread(into, 1, n, file);
    if (known) *known = got == n ? *known + int64_t(got) : -1;
    return got;
  };
  if (!t.IsSegmented()) {
    if (!SeekForRead(file, position, known)) return 0;
    size_t got = read(buffer, need);
    position += got;
    return got;
  }
  size_t done = 0;
  if (!SeekForRead(file, position, known)) return 0;
  // Each segment in turn: read what lies in it, then move to the start of the next one.
  const uint32_t starts[3] = {t.Start1, t.Start2, t.Start3};
  const uint32_t ends[3] = {t.End1, t.End2, t.End3};
  for (int s = 0; s < 3 && need > 0; ++s) {
    if (position < starts[s] || position >= ends[s]) continue;
    uint64_t left = ends[s] - position;
    size_t take = s == 2 ? need : static_cast<size_t>(std::min<uint64_t>(need, left));
    size_t got = read(buffer + done, take);
    done += got;
    need -= got;
    position += got;
    if (got < take) break;
    if (need > 0 && s < 2) {
      // Crossing into the next segment; an empty one is passed over.
      int next = s + 1;
      while (next < 2 && starts[next] == ends[next]) ++next;
      position = starts[next];
      if (!SeekForRead(file, position, known)) break;
    }
  }
  return done;
}

}  // namespace plinthor

PackageStore::~PackageStore() { Close(); }

void PackageStore::SetBuffer() {
  Buffer.resize(kStreamBuffer);
  std::setvbuf(File, Buffer.data(), _IOFBF, Buffer.size());
}

bool PackageStore::Fail(const wchar_t* format, const std::wstring& name) {
  PrintLog(format, name.c_str());
  return false;
}

bool PackageStore::Open(const wchar_t* folder, const char* mode) {
  if (folder) {
    Folder = folder;
    FilePath = Folder + L"\\BinFile.bin";
  }
  Close();
  File = plinthor::OpenImageStoreFile(FilePath, mode);
  Updatable = File && mode && std::strchr(mode, '+');
  if (File) SetBuffer();
  return File != nullptr;
}

bool PackageStore::EnsureOpen() {
  // Open for reading and writing already: the session goes on. Opened for one of the two only
  // (an emptied store, an extraction), it is opened again for both.
  if (File && Updatable) return true;
  Close();
  File = plinthor::OpenImageStoreFile(FilePath, "rb+");
  Updatable = File != nullptr;
  if (!File) return Fail(L"Open image store %s failed.\n", FilePath);
  SetBuffer();
  StreamPos = -1;
  return true;
}

bool PackageStore::Write(const std::wstring& name, const void* data, size_t elementSize,
                         size_t count) {
  if (!EnsureOpen()) return false;
  // Writers hand an image over in many pieces, one after the other: the stream moves, flushes
  // and the file is measured only where a piece needs it.
  const bool inPlace = StreamPos == kAfterWrite;
  StreamPos = -1;
  if (!Extents.count(name)) {
    if (platform::WideToUtf16(name).size() > kMaxImageNameUnits)
      return Fail(L"Image name too long for the image store: %s\n", name);
    int64_t length = plinthor::StreamLength(File);
    if (length < 0 || uint64_t(length) > kMaxOffset)
      return Fail(L"The image store is full (4 GiB) before image %s.\n", name);
    DataEnd = static_cast<uint32_t>(length);
    Extents[name] = {DataEnd, DataEnd};
    Positions[name] = DataEnd;
    SegmentTable table;
    table.Start1 = DataEnd;
    Segments[name] = table;
  }
  uint64_t bytes = uint64_t(elementSize) * count;
  if (elementSize != 0 && bytes / elementSize != count) return Fail(L"Write to image %s too large.\n", name);
  uint64_t position = Positions[name];
  uint64_t end = position + bytes;
  if (end > kMaxOffset)
    return Fail(L"Image %s would pass the 4 GiB limit of the image store; nothing written.\n", name);
  if (TouchesSharedPiece(position, end))
    return Fail(L"Image %s would overwrite a piece other images share; nothing written.\n", name);
  if (!(inPlace && WriteEnd == position) && !Seek64(File, position))
    return Fail(L"Seek in the image store failed for image %s.\n", name);
  if (count > 0 && std::fwrite(data, elementSize, count, File) != count)
    return Fail(L"Write to the image store failed for image %s (disk full?).\n", name);
  Positions[name] = static_cast<uint32_t>(end);
  SegmentTable& table = Segments[name];
  if (table.End3 < end) table.End3 = static_cast<uint32_t>(end);
  auto& extent = Extents[name];
  if (end > extent.second) extent.second = static_cast<uint32_t>(end);
  // Bytes left in the stream's buffer are flushed now, so that a full disk fails this image's
  // write; whole buffers have gone to the file already.
  if (__fpending(File) > 0 && std::fflush(File) != 0)
    return Fail(L"Write to the image store failed for image %s (disk full?).\n", name);
  // The file reaches at least as far as this write (RefreshDataEnd measures it).
  DataEnd = std::max(DataEnd, static_cast<uint32_t>(end));
  StreamPos = kAfterWrite;
  WriteEnd = end;
  return true;
}

// Whether the file holds exactly these bytes at `at` (inside a slot's piece).
bool PackageStore::SlotHolds(uint32_t at, const void* data, size_t byteCount) {
  if (!File) return false;
  StreamPos = -1;
  if (!Seek64(File, at)) return false;
  const auto* want = static_cast<const uint8_t*>(data);
  uint8_t piece[4096];
  for (size_t done = 0; done < byteCount;) {
    size_t n = std::min(sizeof piece, byteCount - done);
    if (std::fread(piece, 1, n, File) != n || std::memcmp(piece, want + done, n) != 0) return false;
    done += n;
  }
  return true;
}

// Whether writing [start, end) would change bytes of a slot's piece that an image other than
// its owner points at. The owner only ever appends to its piece, past its end.
bool PackageStore::TouchesSharedPiece(uint64_t start, uint64_t end) const {
  for (const Slot& slot : Slots) {
    if (slot.References > 0 && start < slot.SlotEnd && end > slot.SlotStart) return true;
  }
  return false;
}

bool PackageStore::WriteSegment(const std::wstring& name, const void* data, size_t byteCount,
                                int slotNumber) {
  if (slotNumber < 0 || slotNumber >= kSlotCount) return Fail(L"Bad image store slot for image %s.\n", name);
  if (!Extents.count(name)) return Write(name, data, 1, byteCount);
  Slot& slot = Slots[slotNumber];
  Sharing& share = Shares[name];
  SegmentTable& table = Segments[name];
  const uint32_t position = Positions[name];
  auto own = [&] { return Write(name, data, 1, byteCount); };

  switch (share.kind) {
    case Sharing::Closed:
      return own();
    case Sharing::Owner:
      // The owner goes on filling its piece while it writes it without a break.
      if (share.slot != slotNumber || position != slot.SlotEnd || position != table.End3) {
        share.kind = Sharing::Closed;
        return own();
      }
      if (!Write(name, data, 1, byteCount)) return false;
      slot.SlotEnd = Positions[name];
      table.End2 = slot.SlotEnd;
      table.Start3 = slot.SlotEnd;
      return true;
    case Sharing::Referrer: {
      const uint64_t at = uint64_t(slot.SlotStart) + share.matched;
      if (share.slot == slotNumber && at + byteCount <= slot.SlotEnd && SlotHolds(uint32_t(at), data, byteCount)) {
        share.matched += static_cast<uint32_t>(byteCount);
        table.End2 = slot.SlotStart + share.matched;
        return true;
      }
      // The run of repeated bytes has ended: the rest are the image's own, after the run.
      share.kind = Sharing::Closed;
      return own();
    }
    case Sharing::None:
      break;
  }
  // An image takes part in one shared run, and only from its end, in its plain form.
  if (table.IsSegmented() || position != table.End3) return own();
  if (slot.Owner.empty()) {
    slot.Owner = name;
    slot.SlotStart = position;
    table.Start1 = Extents[name].first;
    table.End1 = position;
    table.Start2 = position;
    if (!Write(name, data, 1, byteCount)) return false;
    slot.SlotEnd = Positions[name];
    table.End2 = slot.SlotEnd;
    table.Start3 = slot.SlotEnd;
    table.End3 = std::max(table.End3, slot.SlotEnd);
    share.kind = Sharing::Owner;
    share.slot = slotNumber;
    return true;
  }
  if (slot.Owner != name && byteCount > 0 && uint64_t(slot.SlotStart) + byteCount <= slot.SlotEnd &&
      SlotHolds(slot.SlotStart, data, byteCount)) {
    table.Start1 = Extents[name].first;
    table.End1 = position;
    table.Start2 = slot.SlotStart;
    table.End2 = slot.SlotStart + static_cast<uint32_t>(byteCount);
    table.Start3 = position;
    table.End3 = position;
    ++slot.References;
    share.kind = Sharing::Referrer;
    share.slot = slotNumber;
    share.matched = static_cast<uint32_t>(byteCount);
    return true;
  }
  return own();
}

int PackageStore::Read(const std::wstring& name, void* buffer, size_t elementSize, size_t count) {
  // Write gives every image an entry in all three maps at once, so the segment table and the
  // position stand for the extent as well.
  auto seg = Segments.find(name);
  if (seg == Segments.end() || !File) return 0;
  auto position = Positions.find(name);
  if (position == Positions.end()) return 0;
  return ReadImage(seg->second, position->second, buffer, elementSize, count);
}

int PackageStore::ReadImage(const SegmentTable& table, uint32_t& storedPosition, void* buffer,
                            size_t elementSize, size_t count) {
  uint64_t position = storedPosition;
  size_t need = elementSize * count;
  size_t got = plinthor::ReadImageBytes(File, table, position, static_cast<uint8_t*>(buffer), need, &StreamPos);
  storedPosition = static_cast<uint32_t>(std::min<uint64_t>(position, kMaxOffset));
  if (!table.IsSegmented()) return elementSize ? static_cast<int>(got / elementSize) : 0;
  return static_cast<int>(got);
}

int PackageStore::Seek(const std::wstring& name, int64_t offset, int origin) {
  auto extent = Extents.find(name);
  if (extent == Extents.end()) return -1;
  int64_t base;
  if (origin == 0) base = extent->second.first;
  else if (origin == 2) base = extent->second.second;
  else base = Positions[name];
  int64_t target = base + offset;
  if (target < 0 || uint64_t(target) > kMaxOffset) return -1;
  Positions[name] = static_cast<uint32_t>(target);
  if (!File) return -1;
  StreamPos = -1;
  return fseeko(File, static_cast<off_t>(target), SEEK_SET);
}

uint32_t PackageStore::GetImageSize(const std::wstring& name) const {
  auto seg = Segments.find(name);
  return seg == Segments.end() ? 0 : static_cast<uint32_t>(seg->second.Length());
}

bool PackageStore::ImageExists(const std::wstring& name) const { return Extents.count(name) != 0; }

bool PackageStore::GetSegmentTable(const std::wstring& name, SegmentTable& table) const {
  auto seg = Segments.find(name);
  if (seg == Segments.end()) return false;
  table = seg->second;
  return true;
}

bool PackageStore::ClearFirstBlock(const std::wstring& name) {
  auto extent = Extents.find(name);
  if (extent == Extents.end()) return false;
  const uint64_t start = extent->second.first, blockEnd = start + 4096;
  // A shorter image (a DKB TIM reserving its flash block) is cleared only when nothing lies
  // behind it: the block is then reserved in the file, so the next image begins after it, but the
  // image keeps its own length and a reader of the entry gets only its bytes.
  if (GetImageSize(name) < 4096) {
    if (!EnsureOpen()) return false;
    const int64_t fileEnd = plinthor::StreamLength(File);
    bool alone = !Segments[name].IsSegmented() && fileEnd >= 0 && extent->second.second >= uint64_t(fileEnd);
    for (const auto& [other, otherExtent] : Extents)
      if (other != name && otherExtent.first >= start && otherExtent.first < blockEnd) alone = false;
    if (!alone || blockEnd > kMaxOffset) return Fail(L"Image %s is shorter than one block; not cleared.\n", name);
  }
  if (TouchesSharedPiece(start, blockEnd))
    return Fail(L"Image %s holds a piece other images share; not cleared.\n", name);
  if (!EnsureOpen()) return false;
  StreamPos = -1;
  uint8_t ff[1024];
  std::memset(ff, 0xFF, sizeof ff);
  if (!Seek64(File, extent->second.first)) return Fail(L"Seek in the image store failed for image %s.\n", name);
  for (int i = 0; i < 4; ++i)
    if (std::fwrite(ff, 1, sizeof ff, File) != sizeof ff) return Fail(L"Write to the image store failed for image %s.\n", name);
  if (std::fflush(File) != 0) return Fail(L"Write to the image store failed for image %s.\n", name);
  DataEnd = std::max<uint32_t>(DataEnd, static_cast<uint32_t>(blockEnd));
  return true;
}

bool PackageStore::ExtractImage(const std::wstring& name) {
  auto extent = Extents.find(name);
  if (extent == Extents.end() || !File) return false;
  // The image's entries are looked up once: the copy goes through the same reads as Read, a
  // piece at a time.
  auto seg = Segments.find(name);
  auto at = Positions.find(name);
  if (seg == Segments.end() || at == Positions.end()) return false;
  const SegmentTable& table = seg->second;
  uint32_t& position = at->second;
  uint32_t kept = position;
  position = extent->second.first;
  FILE* out = plinthor::OpenFile(name, "wb");
  if (!out) {
    position = kept;
    return Fail(L"Create file %s failed.\n", name);
  }
  std::vector<char> outBuffer(kStreamBuffer);
  std::setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
  uint64_t left = static_cast<uint32_t>(table.Length());  // as GetImageSize gives it
  uint8_t piece[1024];
  bool ok = true;
  while (left > 0 && ok) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof piece));
    int got = ReadImage(table, position, piece, 1, n);
    if (got != static_cast<int>(n) || std::fwrite(piece, 1, n, out) != n) ok = false;
    left -= n;
  }
  if (std::fclose(out) != 0) ok = false;
  position = kept;
  if (!ok) return Fail(L"Extract image %s failed.\n", name);
  return true;
}

bool PackageStore::ExtractAll() {
  RewindAll();
  Close();
  File = plinthor::OpenImageStoreFile(FilePath, "rb");
  Updatable = false;
  if (!File) return Fail(L"Open image store %s failed.\n", FilePath);
  SetBuffer();
  bool ok = true;
  for (const auto& entry : Segments) ok = ExtractImage(entry.first) && ok;
  return ok;
}

void PackageStore::RewindAll() {
  for (auto& entry : Extents) Positions[entry.first] = entry.second.first;
}

bool PackageStore::WriteDirectory() {
  // A session that holds the file open for update goes on with it; otherwise it is opened so.
  if (!File || !Updatable) {
    Close();
    File = plinthor::OpenImageStoreFile(FilePath, "rb+");
    if (!File) return Fail(L"Open image store %s failed.\n", FilePath);
  }
  Updatable = false;
  StreamPos = -1;
  int64_t end = plinthor::StreamLength(File);
  // The directory follows the image data at once; its offset is where the data ends.
  if (end < 0 || uint64_t(end) > kMaxOffset) {
    Close();
    return Fail(L"The image store %s passes 4 GiB; no directory written.\n", FilePath);
  }
  DataEnd = static_cast<uint32_t>(end);
  std::vector<uint8_t> bytes;
  auto put32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(Segments.size()));
  for (const auto& [name, t] : Segments) {
    std::u16string units = platform::WideToUtf16(name);
    put32(static_cast<uint32_t>(2 * (units.size() + 1)));
    for (char16_t u : units) {
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    for (uint32_t v : {t.Start1, t.End1, t.Start2, t.End2, t.Start3, t.End3}) put32(v);
  }
  put32(DataEnd);
  bool ok = Seek64(File, DataEnd) && std::fwrite(bytes.data(), 1, bytes.size(), File) == bytes.size();
  if (std::fclose(File) != 0) ok = false;
  File = nullptr;
  if (!ok) return Fail(L"Write the directory of %s failed (disk full?).\n", FilePath);
  return true;
}

void PackageStore::RefreshDataEnd() {
  if (!File) return;
  int64_t length = plinthor::StreamLength(File);
  if (length >= 0) DataEnd = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(length), kMaxOffset));
}

bool PackageStore::Flush() { return !File || std::fflush(File) == 0; }

void PackageStore::Close() {
  CloseFileIfOpen(File);
  Updatable = false;
  StreamPos = -1;
}

void PackageStore::Reset() {
  Close();
  Extents.clear();
  Positions.clear();
  Segments.clear();
  for (Slot& slot : Slots) slot = Slot();
  Shares.clear();
  DataEnd = 0;
}

namespace {
std::atomic<PackageStore::FolderInUseCheck> g_folderInUse{nullptr};
}

void PackageStore::SetFolderInUseCheck(FolderInUseCheck check) { g_folderInUse = check; }

bool PackageStore::Release() {
  Close();
  FolderInUseCheck inUse = g_folderInUse.load();
  if (!Folder.empty() && FileExists(Folder)) {
    if (inUse && inUse(Folder))
      PrintStdout(L"Work folder %s is in use by another program; kept\n", Folder.c_str());
    else if (!DeleteTempFolder(Folder, true))
      PrintStdout(L"DeleteTempFolder failed\n");
  }
  Reset();
  return true;
}

PackageStore& GetPackageStore() {
  static PackageStore store;
  return store;
}
