// Reliable-data (RND) files: a handful of small files (device identity files, MEP data files or
// a web-data folder tree) packed into one binary image, and unpacked again.
//
// Layout, all numbers little-endian:
//   header   20 bytes  {0xCAFECAFE, Adler-32, 4121, 0, 0}
//   entries  from offset 20: a 136-byte entry header, then the data area (content, then
//            pad-count bytes of 0xFF; the length is always a multiple of 4)
//   end mark 0xDADADADA after the last entry
//   fill     0xFF up to 0x20000 bytes, unless the file holds web data (no fill, no limit)
// The checksum is Adler-32 over offset 8 up to the end mark.
//
// Entry names are 8-bit text in the suite's ANSI form (UTF-8, read back as the code page of the
// AnsiCodePage setting when not valid UTF-8); a backslash separates sub-folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The entry types, spelt as the library's public header spells them (a macro may be defined again
// with the same text, so either header may come first).
#define RND_TYPE_FILE 0xCAFE0010u
#define RND_TYPE_MEP 0xCAFE0015u
#define RND_TYPE_WEBDATA 0xCAFE1000u

inline constexpr uint32_t kRndMagic = 0xCAFECAFE;
inline constexpr uint32_t kRndFixedWord = 4121;
inline constexpr uint32_t kRndEndMark = 0xDADADADA;
inline constexpr uint32_t kRndErased = 0xFFFFFFFF;
inline constexpr uint32_t kRndImageSize = 0x20000;  // a file without web data, filled
inline constexpr uint32_t kRndDataOffset = 20;
inline constexpr uint32_t kRndNameSize = 116;
inline constexpr uint32_t kRndMaxLength = 0xFFFFFF;  // the length word's 24 bits
inline constexpr uint32_t kRndMepTail = 21;          // a MEP file's 20-byte tail and final byte

struct RndFileHeader {
  uint32_t Magic;
  uint32_t Checksum;
  uint32_t FixedWord;
  uint32_t Reserved[2];
};

struct RndEntryHeader {
  uint32_t Type;
  uint32_t LengthWord;  // bits 0-23 length of the data area, bits 24-31 pad count
  char Name[kRndNameSize];
  uint32_t Reserved[3];
};

static_assert(sizeof(RndFileHeader) == 20 && sizeof(RndEntryHeader) == 136);
static_assert(offsetof(RndEntryHeader, Name) == 8 && offsetof(RndEntryHeader, Reserved) == 124);

// One entry as the parser found it (the exports hand it on in the public header's
// RndEntryRecord, which has the same fields). For a MEP entry Size is the size of the restored
// file, otherwise the content length.
struct RndExtractedEntry {
  uint32_t Type;
  char Name[kRndNameSize];  // as stored
  uint32_t Reserved1;
  uint32_t Reserved2;
  uint32_t Size;
};

// One item of a build (the exports take it from the public header's RndBuildItem): files or
// folders, absolute or relative to the host program's folder; the build rewrites each path into
// its absolute form.
struct RndSourceItem {
  uint32_t Unused = 0;
  uint32_t Type = 0;
  std::vector<std::wstring> Paths;
};

// Adler-32 (RFC 1950) of a block, continuing from `adler` (1 to start).
uint32_t RndAdler32(uint32_t adler, const uint8_t* data, size_t length);

// The data area of one entry: the content length before the pad and the whole length; false for
// a MEP source of a size the format has no layout for.
struct RndEntryLayout {
  uint32_t ContentLength;
  uint32_t PadCount;
  uint32_t Length;  // content + pad, a multiple of 4
};
bool RndLayoutFor(uint32_t type, uint64_t sourceSize, RndEntryLayout& layout);

// Writes one RND file. The file is written under a temporary name beside the output path and
// takes that name only when FinishRnd succeeds, so a failed build leaves no partial RND (and an
// earlier file of that name stays as it was).
class CRndBuilder {
 public:
  CRndBuilder();
  virtual ~CRndBuilder();
  CRndBuilder(const CRndBuilder&) = delete;
  CRndBuilder& operator=(const CRndBuilder&) = delete;

  bool CreateRnd(const wchar_t* path);
  // One entry for a source file at the end of the file. Throws CPlinthorexception when the
  // source cannot be opened; false (nothing of the entry left in the file) for an invalid MEP
  // size, a name or content the format cannot hold, or a short read.
  bool AddEntry(const std::wstring& name, uint32_t type, const std::wstring& sourcePath);
  // Every file below the folder, named by its path below `baseFolder`.
  bool AddFolder(const std::wstring& folder, uint32_t type, const std::wstring& baseFolder);
  // End mark, checksum and (without the no-fill flag) the fill; then the file takes its name.
  bool FinishRnd(bool noFill);

 private:
  void Init();
  bool WriteBytes(const void* data, size_t size);
  bool WritePad(uint32_t count, uint8_t value = 0xFF);
  // Cuts the file back to `offset` after a failed entry.
  void TruncateTo(int64_t offset);
  void Discard();

  std::vector<uint8_t> WorkBuffer;
  RndFileHeader FileHeader{};
  RndEntryHeader EntryHeader{};
  uint32_t PadCount = 0;
  FILE* File = nullptr;
  std::wstring RndPath;
  std::string TempNativePath;  // the file being written, until FinishRnd renames it
};

// Unpacks one RND file into a folder. Nothing is written before the whole file has been checked:
// magic, checksum, every entry's sizes inside the file and every name inside the output folder.
class CRndParser {
 public:
  CRndParser() = default;
  virtual ~CRndParser();
  CRndParser(const CRndParser&) = delete;
  CRndParser& operator=(const CRndParser&) = delete;

  bool InitRndParser(const wchar_t* outputFolder, const std::wstring& rndPath);
  // `room`: how many records the caller's list still takes; an entry beyond it ends the
  // extraction with false before its file is written.
  bool ExtractEntries(std::vector<RndExtractedEntry>& entries, size_t room = SIZE_MAX);

 private:
  struct Entry {
    int64_t Offset;  // of the entry header
    uint32_t Type;
    uint32_t ContentLength;
    uint32_t MepSize;  // MEP entries: the restored file's size
    RndExtractedEntry Record;
    std::wstring Name;
  };
  // The checks; false with a message box naming what is wrong.
  bool ReadEntries(std::vector<Entry>& out);
  bool Damaged(const wchar_t* format, ...);

  FILE* File = nullptr;
  const wchar_t* OutputFolder = nullptr;  // the caller's text, not copied
  std::wstring RndPath;
};

// The build procedure behind RNDBuilder: every item's files and folders into the RND file.
// Throws CPlinthorexception for an empty path, a failed CreateRnd, identity files over 128 KiB,
// a source that cannot be opened and a listed file that cannot be added; false when a listed
// file does not exist or FinishRnd fails.
bool BuildReliableDataFile(std::vector<RndSourceItem>& items, const wchar_t* rndPath);

// The parse procedure behind RNDParser: the entries of the RND file as files in the output
// folder, appended to `entries` (at most `room` of them). False when the file cannot be read, is
// refused, or an entry cannot be written or finds no room.
bool ParseReliableDataFile(const wchar_t* rndPath, const wchar_t* outputFolder, std::vector<RndExtractedEntry>& entries,
                           size_t room = SIZE_MAX);
