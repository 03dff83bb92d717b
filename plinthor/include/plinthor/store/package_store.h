// The image store file "BinFile.bin": one container of named images with a directory at its
// end, written while a download is prepared and read back from a download package.
//
// BinFile.bin (unsigned 32-bit little-endian numbers): image data [0, D); N at D; N directory
// entries in ascending name order, each {L = 2 x (characters + 1), the name in UTF-16LE with its
// terminating zero, the six offsets of its SegmentTable}; D in the last 4 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct SegmentTable {
  uint32_t Start1 = 0, End1 = 0, Start2 = 0, End2 = 0, Start3 = 0, End3 = 0;

  bool IsSegmented() const { return End1 != 0 || Start2 != 0 || End2 != 0 || Start3 != 0; }
  uint64_t Length() const {
    auto span = [](uint32_t start, uint32_t end) { return end >= start ? uint64_t(end - start) : 0; };
    if (!IsSegmented()) return span(Start1, End3);
    return span(Start1, End1) + span(Start2, End2) + span(Start3, End3);
  }
  bool operator==(const SegmentTable&) const = default;
};

// Image names in the order of their UTF-16 code units, as the directory stores them.
struct Utf16NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The largest name the directory holds: 1023 UTF-16 units and the terminating zero.
inline constexpr size_t kMaxImageNameUnits = 1023;

namespace plinthor {
// Opens the image store file with a stdio mode ("rb", "rb+", "wb", "ab"), never through a link:
// a store file or a store folder that is a link is refused with a log line, so nothing outside
// the folder is read or written as the store.
FILE* OpenImageStoreFile(const std::wstring& file, const char* mode);
// Reads `need` bytes of an image from `position` on, following its segment table; moves the
// position on. Returns the number of bytes read.
// `known` (optional) is where the stream stands, or -1; it is kept up to date.
size_t ReadImageBytes(FILE* file, const SegmentTable& table, uint64_t& position, uint8_t* buffer,
                      size_t need, int64_t* known = nullptr);
}  // namespace plinthor

class PackageStore {
 public:
  static constexpr int kSlotCount = 15;

  PackageStore() = default;
  ~PackageStore();
  PackageStore(const PackageStore&) = delete;
  PackageStore& operator=(const PackageStore&) = delete;

  bool Open(const wchar_t* folder, const char* mode);
  bool Write(const std::wstring& name, const void* data, size_t elementSize, size_t count);
  // Writes a piece of an image that other images may repeat, through one of the 15 slots. The
  // first image to use a free slot owns it and its pieces are written there; a later image
  // whose pieces equal the slot's bytes, in order from its start, refers to them instead of
  // writing them again. Pieces that differ, or come after the image's one shared run, are
  // written as the image's own bytes. So every image reads back exactly what it was given, and
  // no image can change bytes another image's table points at.
  bool WriteSegment(const std::wstring& name, const void* data, size_t byteCount, int slot);
  int Read(const std::wstring& name, void* buffer, size_t elementSize, size_t count);
  // Bytes: the element size 1; the result counts bytes.
  int Read(const std::wstring& name, void* buffer, size_t byteCount) { return Read(name, buffer, 1, byteCount); }
  int Seek(const std::wstring& name, int64_t offset, int origin);
  uint32_t GetImageSize(const std::wstring& name) const;
  bool ImageExists(const std::wstring& name) const;
  // Writes 4096 bytes of 0xFF at the image's start; its position, extent and table stay. An image
  // shorter than a block must be the last in the file: the block is then reserved there (the next
  // image begins after it) while the image keeps its own length.
  bool ClearFirstBlock(const std::wstring& name);
  bool ExtractImage(const std::wstring& name);
  bool ExtractAll();
  void RewindAll();
  // Appends the directory and closes the file; an open session's file is written as it stands.
  bool WriteDirectory();
  void RefreshDataEnd();
  bool IsOpen() const { return File != nullptr; }
  // Puts what was written into the file; the file stays open. True when nothing is open.
  bool Flush();
  void Close();
  void Reset();
  bool Release();

  // Whether another program uses the store's folder too, so Release must leave it; set by the
  // owner of the work folders.
  using FolderInUseCheck = bool (*)(const std::wstring& folder);
  static void SetFolderInUseCheck(FolderInUseCheck check);

  const std::wstring& GetFolder() const { return Folder; }
  const std::wstring& GetFilePath() const { return FilePath; }
  uint32_t GetDataEnd() const { return DataEnd; }
  bool GetSegmentTable(const std::wstring& name, SegmentTable& table) const;

 private:
  bool EnsureOpen();
  void SetBuffer();
  // Read on an image's entries, already looked up.
  int ReadImage(const SegmentTable& table, uint32_t& storedPosition, void* buffer, size_t elementSize,
                size_t count);
  bool Fail(const wchar_t* format, const std::wstring& name);
  bool SlotHolds(uint32_t at, const void* data, size_t byteCount);
  bool TouchesSharedPiece(uint64_t start, uint64_t end) const;

  FILE* File = nullptr;
  bool Updatable = false;  // File is open for reading and writing
  int64_t StreamPos = -1;  // where File stands after the last read, -1 when unknown
  // StreamPos after a Write: File stands at WriteEnd, in writing.
  static constexpr int64_t kAfterWrite = -2;
  uint64_t WriteEnd = 0;
  std::vector<char> Buffer;  // File's stream buffer
  std::map<std::wstring, std::pair<uint32_t, uint32_t>, Utf16NameLess> Extents;
  std::map<std::wstring, uint32_t, Utf16NameLess> Positions;
  std::map<std::wstring, SegmentTable, Utf16NameLess> Segments;
  // The shared pieces and, per image, how it takes part in them.
  struct Slot {
    std::wstring Owner;  // empty while the slot is free
    uint32_t SlotStart = 0, SlotEnd = 0;
    int References = 0;  // images other than the owner whose table points into the piece
  };
  struct Sharing {
    enum Kind { None, Owner, Referrer, Closed } kind = None;
    int slot = -1;
    uint32_t matched = 0;  // a referrer's bytes taken from the slot so far
  };
  Slot Slots[kSlotCount];
  std::map<std::wstring, Sharing, Utf16NameLess> Shares;
  uint32_t DataEnd = 0;
  std::wstring FilePath;
  std::wstring Folder;
};

// The library's one image store.
PackageStore& GetPackageStore();
