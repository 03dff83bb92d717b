/*
 * Packs files into one Reliable Data file and unpacks them again. Such a file is a header with an
 * Adler-32 checksum, then entries of a header and content padded to four bytes, then an end mark.
 * CRndBuilder needs the order CreateRnd, AddEntry or AddFolder, FinishRnd; it writes to a
 * temporary file that takes the target's name only when complete. CRndParser needs InitRndParser
 * before ExtractEntries, and it checks the structure and the checksum before it writes the first
 * output file. BuildReliableDataFile and ParseReliableDataFile run these sequences for callers.
 */
#include "plinthor/builder/rnd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// Paths may have at most 1023 characters. A longer one makes the build throw and the parse return
// false.
constexpr size_t kPathBufferChars = 1024;
// The builder reads pieces of this size into WorkBuffer, which holds kRndImageSize bytes, so this
// must not become larger than kRndImageSize.
constexpr size_t kChunk = 0x20000;

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

std::wstring LeafName(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

bool SeekTo(FILE* file, int64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

// A short read counts as failure, whether it comes from the end of the file or from an error.
bool ReadExact(FILE* file, void* data, size_t size) { return std::fread(data, 1, size, file) == size; }

// The whole source, when it still has the size it had when it was opened.
bool ReadWhole(FILE* source, uint64_t size, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(size));
  if (size != 0 && !ReadExact(source, out.data(), out.size())) return false;
  // One more byte here means that the file grew after it was measured. One that shrank has already
  // failed in the read above.
  return std::fgetc(source) == EOF;
}

// A stored name that stays inside the output folder: relative, no drive part, and no part that
// is empty, "." or "..". Both separators count, as both name folders once the path is mapped.
bool IsContainedName(const std::wstring& name) {
  if (name.empty() || IsSeparator(name[0])) return false;
  // Refuses C:x as well as C:\x, since both name a drive.
  if (name.size() >= 2 && name[1] == L':') return false;
  size_t start = 0;
  for (;;) {
    size_t cut = name.find_first_of(L"\\/", start);
    std::wstring part = name.substr(start, cut == std::wstring::npos ? std::wstring::npos : cut - start);
    // web\..\x fails at its second part. An empty part also covers a doubled separator and one at
    // the end of the name.
    if (part.empty() || part == L"." || part == L"..") return false;
    if (cut == std::wstring::npos) return true;
    start = cut + 1;
  }
}

}  // namespace

// The sum can be built in pieces: start with 1 and pass each result into the next call. For the
// single byte 0x61 after a start of 1, both halves become 98, which gives 0x00620062.
uint32_t RndAdler32(uint32_t adler, const uint8_t* data, size_t length) {
  constexpr uint32_t kMod = 65521;
  constexpr size_t kMaxRun = 5552;  // the longest run whose sums cannot overflow 32 bits
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (length > 0) {
    size_t run = std::min(length, kMaxRun);
    length -= run;
    while (run--) {
      a += *data++;
      b += a;
    }
    // The remainder is taken once per run and not per byte, which is correct only while a run
    // stays within kMaxRun.
    a %= kMod;
    b %= kMod;
  }
  return b << 16 | a;
}

// Works out how many bytes a source takes in the file: ContentLength is the stored content with
// any inner fill, PadCount the 0 to 3 bytes behind it, and Length the sum of both. It returns
// false only for an MEP source whose size is not in the list.
bool RndLayoutFor(uint32_t type, uint64_t sourceSize, RndEntryLayout& layout) {
  uint64_t content = sourceSize;
  if (type == RND_TYPE_MEP) {
    static constexpr uint64_t kMepSizes[] = {162, 166, 258, 2036, 2040};
    if (std::find(std::begin(kMepSizes), std::end(kMepSizes), sourceSize) == std::end(kMepSizes)) return false;
    // The fill goes between body and tail and brings the body to a multiple of 16. A body of 130
    // bytes gets 14 more; one of 144 gets none.
    uint64_t body = sourceSize - kRndMepTail;
    content = sourceSize + (16 - body % 16) % 16;
  } else if (type == RND_TYPE_FILE && sourceSize == 256) {
    content = 257;  // an identity file of 256 bytes is stored with a terminating 0x00
  }
  // An identity file of 256 bytes has content 257, so it gets 3 pad bytes and a length of 260.
  uint64_t pad = (4 - content % 4) % 4;
  uint64_t length = content + pad;
  // Values beyond 32 bits are capped rather than cut off. A huge source thus still fails the
  // length check in AddEntry instead of wrapping round to a small length.
  layout.ContentLength = static_cast<uint32_t>(std::min<uint64_t>(content, UINT32_MAX));
  layout.PadCount = static_cast<uint32_t>(pad);
  layout.Length = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  return true;
}

// ---- Builder ----

CRndBuilder::CRndBuilder() { Init(); }

CRndBuilder::~CRndBuilder() { Discard(); }

void CRndBuilder::Init() {
  WorkBuffer.assign(kRndImageSize, 0xFF);
  // The checksum stays 0 until FinishRnd knows it.
  FileHeader = RndFileHeader{kRndMagic, 0, kRndFixedWord, {0, 0}};
  std::memcpy(WorkBuffer.data(), &FileHeader, sizeof FileHeader);
}

// Closes and removes the unfinished file. An empty TempNativePath means there is none, so repeated
// calls do no harm, and a finished file is left alone because FinishRnd clears the path after the
// rename.
void CRndBuilder::Discard() {
  if (File) {
    std::fclose(File);
    File = nullptr;
  }
  if (!TempNativePath.empty()) {
    ::unlink(TempNativePath.c_str());
    TempNativePath.clear();
  }
}

bool CRndBuilder::WriteBytes(const void* data, size_t size) {
  // Zero bytes succeed without looking at `data`, which may be null for an empty vector.
  return size == 0 || std::fwrite(data, 1, size, File) == size;
}

// Writes in blocks of at most 256 bytes: a count of 600 goes out as 256, 256 and 88.
bool CRndBuilder::WritePad(uint32_t count, uint8_t value) {
  uint8_t block[256];
  std::memset(block, value, sizeof block);
  while (count > 0) {
    uint32_t n = std::min<uint32_t>(count, sizeof block);
    if (!WriteBytes(block, n)) return false;
    count -= n;
  }
  return true;
}

void CRndBuilder::TruncateTo(int64_t offset) {
  // Buffered bytes have to reach the file before it is cut. Otherwise they would be written later,
  // behind the new end.
  std::fflush(File);
  if (::ftruncate(fileno(File), static_cast<off_t>(offset)) != 0) PrintLog(L"Truncate %s failed.\n", RndPath.c_str());
  SeekTo(File, offset);
}

// Starts a new file and drops one that was begun but not finished. Only a placeholder header is
// written here, so the file is not valid before FinishRnd.
bool CRndBuilder::CreateRnd(const wchar_t* path) {
  if (!path) return false;
  PrintStdout(L"CreateRnd for file %s\n", path);
  Discard();
  RndPath = path;
  // A name of our own beside the target, made anew (never an existing file or a planted link),
  // so the target keeps its old content until the new file is complete.
  std::string temp = plinthor::NativeFilePath(RndPath) + ".part";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  File = ::fdopen(fd, "w+b");
  if (!File) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  // Set only once the stream exists. The failures above therefore clean up by hand, while Discard
  // does it from here on.
  TempNativePath = temp;
  FileHeader.Checksum = 0;
  if (!WriteBytes(&FileHeader, sizeof FileHeader)) {
    Discard();
    return false;
  }
  return true;
}

// Appends one source file as an entry. A source that cannot be opened throws; other failures
// return false, and the output is then as it was, because the entry is either not begun or cut off
// again.
bool CRndBuilder::AddEntry(const std::wstring& name, uint32_t type, const std::wstring& sourcePath) {
  if (!File) return false;
  std::fseek(File, 0, SEEK_END);
  // Kept as the point to cut back to when writing this entry fails.
  const int64_t entryStart = ftello(File);
  FILE* source = plinthor::OpenFile(sourcePath, "rb");
  if (!source) throw CPlinthorexception::Format(L"open file %s is not exist\n", sourcePath.c_str());
  // Closes the source on each of the returns below.
  struct SourceCloser {
    FILE* f;
    ~SourceCloser() { std::fclose(f); }
  } closer{source};
  const int64_t size = plinthor::StreamLength(source);
  if (size < 0) return false;

  PrintStdout(L"AddEntry:sFileNametoRD is %s\n", name.c_str());
  std::string narrow = platform::WideToUtf8(name);
  // The limit counts UTF-8 bytes, not characters. A name must be shorter than the field, so that
  // at least one zero byte of the cleared header remains behind it.
  if (narrow.size() >= kRndNameSize) {
    PrintLog(L"Entry name %s is too long for the Reliable Data file.\n", name.c_str());
    return false;
  }

  EntryHeader = RndEntryHeader{};
  EntryHeader.Type = type;
  std::memcpy(EntryHeader.Name, narrow.data(), narrow.size());
  RndEntryLayout layout;
  if (!RndLayoutFor(type, static_cast<uint64_t>(size), layout)) {
    MessageBoxPrintf(L"Invalid input MEP file size for RD bin,please check if your MEP bin file is right");
    return false;
  }
  // The length shares a word with the pad count, so a larger one would not fit into its part.
  if (layout.Length > kRndMaxLength) {
    PrintLog(L"File %s is too large for the Reliable Data file.\n", sourcePath.c_str());
    return false;
  }
  PadCount = layout.PadCount;
  // The pad count sits in the top byte. Length 260 with 3 pad bytes gives 0x03000104, from which
  // the parser gets back a content of 257 bytes.
  EntryHeader.LengthWord = layout.Length | PadCount << 24;

  bool ok = true;
  if (type == RND_TYPE_FILE || type == RND_TYPE_MEP) {
    if (type == RND_TYPE_MEP) PrintStdout(L"AddEntry for MEP TYPE %s\n", sourcePath.c_str());
    std::vector<uint8_t> content;
    // The content is read in full before the header is written, so a source that changed in the
    // meantime costs no cut in the output.
    if (!ReadWhole(source, static_cast<uint64_t>(size), content)) return false;
    ok = WriteBytes(&EntryHeader, sizeof EntryHeader);
    if (type == RND_TYPE_FILE) {
      // Adds the terminating byte of a 256-byte identity file. For other sizes the difference is 0
      // and nothing is written.
      ok = ok && WriteBytes(content.data(), content.size()) && WritePad(layout.ContentLength - content.size(), 0x00);
    } else {
      // The tail is written behind the fill, so it forms the last bytes of the content.
      // ExtractEntries finds it from that end.
      size_t body = content.size() - kRndMepTail;
      ok = ok && WriteBytes(content.data(), body) && WritePad(layout.ContentLength - content.size()) &&
           WriteBytes(content.data() + body, kRndMepTail);
    }
  } else {
    ok = WriteBytes(&EntryHeader, sizeof EntryHeader);
    uint64_t left = static_cast<uint64_t>(size);
    // Other types may be large and are copied through WorkBuffer in pieces. An error in the middle
    // leaves a partial entry, which is cut off below.
    while (ok && left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      ok = ReadExact(source, WorkBuffer.data(), n) && WriteBytes(WorkBuffer.data(), n);
      left -= n;
    }
    // A source that grew since it was measured would not match its length word.
    ok = ok && std::fgetc(source) == EOF;
    std::memset(WorkBuffer.data(), 0xFF, WorkBuffer.size());
  }
  ok = ok && WritePad(PadCount);
  if (!ok) {
    TruncateTo(entryStart);
    return false;
  }
  return true;
}

// Adds the files below a folder, with names relative to the base folder. Returns false when this
// folder cannot be opened or one of its own files cannot be added.
bool CRndBuilder::AddFolder(const std::wstring& folderIn, uint32_t type, const std::wstring& baseFolderIn) {
  namespace fs = std::filesystem;
  const std::wstring folder = WithoutTrailingSeparators(folderIn);
  const std::wstring baseFolder = WithoutTrailingSeparators(baseFolderIn);
  std::error_code ec;
  fs::directory_iterator it(plinthor::NativeFilePath(folder), ec);
  if (ec) return false;
  // Sorted by name, so that one folder always gives the same file.
  std::vector<std::pair<std::wstring, bool>> children;
  for (const fs::directory_entry& e : it) {
    std::error_code sec;
    // This status describes a link itself and not its target. A link to a file therefore counts as
    // a file here and is added with the target's content.
    fs::file_status st = e.symlink_status(sec);
    if (sec) continue;
    bool isFolder = fs::is_directory(st);
    // A linked folder is not walked: a link back up the tree would never end.
    if (fs::is_symlink(st) && fs::is_directory(e.status(sec))) continue;
    children.emplace_back(platform::Utf8ToWide(e.path().filename().string()), isFolder);
  }
  std::sort(children.begin(), children.end());
  for (const auto& [leaf, isFolder] : children) {
    std::wstring child = folder + L"\\" + leaf;
    if (isFolder) {
      AddFolder(child, type, baseFolder);
      continue;
    }
    // With the base C:\web, the file C:\web\css\a.css gets the name css\a.css. The extra 1 skips
    // the separator behind the base.
    std::wstring name = child.size() > baseFolder.size() ? child.substr(baseFolder.size() + 1) : leaf;
    std::replace(name.begin(), name.end(), L'/', L'\\');
    if (!AddEntry(name, type, child)) return false;
  }
  return true;
}

// Completes the file with the end mark, checksum and fill, then gives it its real name. With
// noFill the size limit and the fill are both left out. After a failure the temporary file is gone
// and the target still has its former content.
bool CRndBuilder::FinishRnd(bool noFill) {
  if (!File) return false;
  std::fseek(File, 0, SEEK_END);
  int64_t end = ftello(File);
  // An end at offset 10 gets 2 bytes, so that the mark starts at a multiple of four.
  bool ok = end >= static_cast<int64_t>(sizeof FileHeader) && WritePad(static_cast<uint32_t>((4 - end % 4) % 4));
  end = ftello(File);
  const uint32_t mark = kRndEndMark;
  ok = ok && WriteBytes(&mark, sizeof mark) && std::fflush(File) == 0;

  // Adler-32 over offset 8 up to the end mark, as it stands in the file.
  uint32_t adler = 1;
  // The sum starts behind the magic and the checksum field, which could not cover itself. The
  // flush above is also needed because the stream turns from writing to reading here.
  ok = ok && SeekTo(File, 8);
  for (int64_t left = end - 8; ok && left > 0;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, kChunk));
    ok = ReadExact(File, WorkBuffer.data(), n);
    adler = RndAdler32(adler, WorkBuffer.data(), n);
    left -= static_cast<int64_t>(n);
  }
  std::memset(WorkBuffer.data(), 0xFF, WorkBuffer.size());
  FileHeader.Checksum = adler;
  // The checksum field lies directly behind the four bytes of the magic.
  ok = ok && SeekTo(File, 4) && WriteBytes(&FileHeader.Checksum, sizeof FileHeader.Checksum);

  if (ok && !noFill) {
    // The 4 is the end mark, which `end` does not include. A file of exactly kRndImageSize bytes
    // is still accepted and gets no fill.
    int64_t length = end + 4;
    if (length > static_cast<int64_t>(kRndImageSize)) {
      PrintStdout(L"RND file length is larger than 128k.\n");
      Discard();
      return false;
    }
    ok = SeekTo(File, length) && WritePad(static_cast<uint32_t>(kRndImageSize - length));
  }
  // The data is forced to disk before the rename, so that a crash cannot leave the target's name
  // on incomplete content.
  ok = ok && std::fflush(File) == 0 && ::fsync(fileno(File)) == 0;
  // A write error may show up only at the close, so its result counts. File is set to null at
  // once, as Discard would otherwise close it a second time.
  int closed = std::fclose(File);
  File = nullptr;
  ok = ok && closed == 0 && ::rename(TempNativePath.c_str(), plinthor::NativeFilePath(RndPath).c_str()) == 0;
  if (!ok) {
    PrintLog(L"Write Reliable Data file %s failed.\n", RndPath.c_str());
    Discard();
    return false;
  }
  // The temporary name no longer exists after the rename. With the path empty, the destructor has
  // nothing to remove.
  TempNativePath.clear();
  return true;
}

// ---- Parser ----

CRndParser::~CRndParser() {
  if (File) std::fclose(File);
}

// The result is false in all cases, so that a check can report and leave in one return statement.
bool CRndParser::Damaged(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring reason = platform::VFormatW(format, args);
  va_end(args);
  MessageBoxPrintf(L"Reliable Data File \"%s\" is damaged: %s", RndPath.c_str(), reason.c_str());
  return false;
}

// Opens the file and checks its size; the content is examined later by ReadEntries. A file above
// kRndImageSize passes only if its first entry has the web data type, which matches the builder
// leaving out the limit for such data.
bool CRndParser::InitRndParser(const wchar_t* outputFolder, const std::wstring& rndPath) {
  if (!outputFolder) return false;
  if (!IsFolder(outputFolder)) CreateFolder(outputFolder);
  // Only the pointer is kept, so the caller's text has to stay valid until ExtractEntries has
  // finished.
  OutputFolder = outputFolder;
  RndPath = rndPath;
  if (File) std::fclose(File);
  File = plinthor::OpenFile(rndPath, "rb");
  if (!File) {
    MessageBoxPrintf(L"Open Reliable Data File Failed!");
    return false;
  }
  int64_t length = plinthor::StreamLength(File);
  if (length > static_cast<int64_t>(kRndImageSize)) {
    uint8_t word[4] = {};
    uint32_t firstType = SeekTo(File, kRndDataOffset) && ReadExact(File, word, 4) ? plinthor::Le32(word) : 0;
    if (firstType == RND_TYPE_WEBDATA) {
      PrintStdout(L"RebiableDada is Webdata.bin file.");
      return true;
    }
    MessageBoxPrintf(L"Images length amount:0x%x bytes exceeds 0x20000 bytes limit!", static_cast<unsigned>(length));
    return false;
  }
  return true;
}

// Collects the entries first and checks the sum afterwards, because only the walk shows where the
// summed range ends. `out` may thus already hold entries when the result is false, and the caller
// must not use them then.
bool CRndParser::ReadEntries(std::vector<Entry>& out) {
  const int64_t length = plinthor::StreamLength(File);
  RndFileHeader header;
  if (length < static_cast<int64_t>(sizeof header) || !SeekTo(File, 0) || !ReadExact(File, &header, sizeof header))
    return Damaged(L"it is shorter than its header");
  if (header.Magic != kRndMagic) return Damaged(L"magic 0x%08X is not 0x%08X", header.Magic, kRndMagic);

  // The entries up to the end mark, erased space or the end of the file.
  int64_t pos = kRndDataOffset;
  for (;;) {
    if (pos == length) break;
    uint8_t word[4];
    if (length - pos < 4 || !SeekTo(File, pos) || !ReadExact(File, word, 4))
      return Damaged(L"the entry at offset 0x%x is cut off", static_cast<unsigned>(pos));
    // Tested before a whole entry header is read, since the mark may be the last four bytes of the
    // file.
    if (plinthor::Le32(word) == kRndEndMark) break;
    RndEntryHeader h;
    if (length - pos < static_cast<int64_t>(sizeof h) || !SeekTo(File, pos) || !ReadExact(File, &h, sizeof h)) {
      // Less than a header is left, but erased space may still be that short. The word at the
      // place of the length decides, as it does for a complete header below.
      if (length - pos >= 8 && SeekTo(File, pos + 4) && ReadExact(File, word, 4) && plinthor::Le32(word) == kRndErased)
        break;
      return Damaged(L"the entry at offset 0x%x is cut off", static_cast<unsigned>(pos));
    }
    if (h.LengthWord == kRndErased) break;
    // Splits the word AddEntry made: 0x03000104 gives an area of 260 bytes with 3 pad bytes.
    const uint32_t areaLength = h.LengthWord & kRndMaxLength, pad = h.LengthWord >> 24;
    // The first test keeps the content length from going below zero. The second is done in 64
    // bits, so a large length cannot wrap round and pass.
    if (pad > areaLength || pos + static_cast<int64_t>(sizeof h) + areaLength > length)
      return Damaged(L"the entry at offset 0x%x has a bad size 0x%08X", static_cast<unsigned>(pos), h.LengthWord);

    Entry e{};
    e.Offset = pos;
    e.Type = h.Type;
    e.ContentLength = areaLength - pad;
    std::memcpy(e.Record.Name, h.Name, kRndNameSize);
    e.Record.Type = h.Type;
    e.Record.Reserved1 = h.Reserved[0];
    e.Record.Reserved2 = h.Reserved[1];
    // The name may fill its field without a zero byte, so the search for its end stops at the
    // field size.
    e.Name = platform::OutsideTextToWide(std::string_view(h.Name, strnlen(h.Name, kRndNameSize)));
    if (!IsContainedName(e.Name)) return Damaged(L"the entry name \"%s\" leaves the output folder", e.Name.c_str());
    e.Record.Size = e.ContentLength;
    if (e.Type == RND_TYPE_MEP) {
      // The file position is right behind the entry header here, so this reads the first four
      // content bytes, which give the size of the MEP data without its fill.
      if (e.ContentLength < 4 || !ReadExact(File, word, 4))
        return Damaged(L"the MEP entry %s is too short", e.Name.c_str());
      e.MepSize = plinthor::Le32(word);
      // ExtractEntries subtracts the tail from this size and writes that many bytes of the
      // content, so both limits must hold before it runs.
      if (e.MepSize < kRndMepTail || e.MepSize > e.ContentLength)
        return Damaged(L"the MEP entry %s gives a bad size %u", e.Name.c_str(), e.MepSize);
      e.Record.Size = e.MepSize;
    }
    out.push_back(std::move(e));
    pos += static_cast<int64_t>(sizeof h) + areaLength;
  }

  uint32_t adler = 1;
  std::vector<uint8_t> chunk(kChunk);
  if (!SeekTo(File, 8)) return Damaged(L"it cannot be read");
  // Covers offset 8 up to the point where the entries stopped, which leaves out the end mark and
  // the fill.
  for (int64_t left = pos - 8; left > 0;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, kChunk));
    if (!ReadExact(File, chunk.data(), n)) return Damaged(L"it cannot be read");
    adler = RndAdler32(adler, chunk.data(), n);
    left -= static_cast<int64_t>(n);
  }
  if (adler != header.Checksum) return Damaged(L"checksum 0x%08X does not match 0x%08X", header.Checksum, adler);
  return true;
}

// Writes the entries as files below the output folder and appends a record for each. If it fails
// partway, the files and records finished before that remain.
bool CRndParser::ExtractEntries(std::vector<RndExtractedEntry>& entries, size_t room) {
  if (!File || !OutputFolder) return false;
  std::vector<Entry> found;
  if (!ReadEntries(found)) return false;
  const std::wstring folder = OutputFolder;
  std::vector<uint8_t> content;
  size_t added = 0;
  for (const Entry& e : found) {
    // `room` limits what this call adds, whatever the list held before. With a room of 2, the
    // third entry ends the call before its file is made.
    if (added++ >= room) {
      PrintLog(L"No room for the entry %s of %s in the list.\n", e.Name.c_str(), RndPath.c_str());
      return false;
    }
    // Makes each folder level in turn: css\img\a.png needs css first and then css\img. A folder
    // that cannot be made shows up when the file is opened.
    for (size_t cut = e.Name.find_first_of(L"\\/"); cut != std::wstring::npos;
         cut = e.Name.find_first_of(L"\\/", cut + 1)) {
      std::wstring sub = folder + L"\\" + e.Name.substr(0, cut);
      if (!IsFolder(sub)) ::mkdir(plinthor::NativeFilePath(sub).c_str(), 0777);
    }
    std::wstring target = folder + L"\\" + e.Name;
    content.resize(e.ContentLength);
    bool read = SeekTo(File, e.Offset + static_cast<int64_t>(sizeof(RndEntryHeader))) &&
                (content.empty() || ReadExact(File, content.data(), content.size()));
    // The target is opened only after the content was read, so a failed read does not empty a file
    // that is already there.
    FILE* out = read ? plinthor::OpenFile(target, "wb") : nullptr;
    bool ok = out != nullptr;
    if (ok && e.Type == RND_TYPE_MEP) {
      // Leaves out the fill: with a body of 130 bytes stored as 144, the first 130 bytes are
      // written and then the tail from the end of the content.
      size_t body = e.MepSize - kRndMepTail;
      ok = std::fwrite(content.data(), 1, body, out) == body &&
           std::fwrite(content.data() + content.size() - kRndMepTail, 1, kRndMepTail, out) == kRndMepTail;
    } else if (ok) {
      ok = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    }
    // The close writes the last buffered bytes, so its failure makes the file incomplete.
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) {
      MessageBoxPrintf(L"Create File: \"%s\"Failed!", target.c_str());
      return false;
    }
    entries.push_back(e.Record);
  }
  return true;
}

// ---- The two procedures ----

bool BuildReliableDataFile(std::vector<RndSourceItem>& items, const wchar_t* rndPathIn) {
  // Runs in two passes: the first makes the paths in `items` absolute, in the caller's own
  // objects, and adds up the file sizes; the second writes the entries. A missing file returns
  // false, while an entry that cannot be added throws.
  PrintStdout(L"RNDBuilder for %s\n", rndPathIn ? rndPathIn : L"");
  if (!rndPathIn || !*rndPathIn) throw CPlinthorexception(L"Input RNDFilename is empty");
  std::wstring rndPath = rndPathIn;
  if (rndPath.size() >= kPathBufferChars) throw CPlinthorexception(L"Input RNDFilename is too long");
  SetAbsolutePath(rndPath, false);

  uint64_t total = 0;
  bool hasFile = false, hasWebData = false;
  for (RndSourceItem& item : items) {
    hasFile = hasFile || item.Type == RND_TYPE_FILE;
    hasWebData = hasWebData || item.Type == RND_TYPE_WEBDATA;
    for (std::wstring& path : item.Paths) {
      PrintStdout(L"file is %s\n", path.c_str());
      if (path.size() >= kPathBufferChars) throw CPlinthorexception::Format(L"file %s is too long", path.c_str());
      SetAbsolutePath(path, false);
      PrintStdout(L"file is %s  after SetAbsolutePath\n", path.c_str());
      // Folders and missing files do not count towards the total. A missing one is reported in the
      // second pass.
      if (IsFolder(path) || !FileExists(path)) continue;
      FILE* f = plinthor::OpenFile(path, "rb");
      if (!f) {
        PrintLog(L"Open file %s failed when get file size.", path.c_str());
        continue;
      }
      total += static_cast<uint64_t>(std::max<int64_t>(plinthor::StreamLength(f), 0));
      std::fclose(f);
    }
  }

  CRndBuilder builder;
  if (!builder.CreateRnd(rndPath.c_str())) throw CPlinthorexception(L"CreateRnd failed");
  // This early check applies only when an identity file is among the items; other builds meet the
  // limit in FinishRnd. The throw ends `builder`, whose destructor removes the temporary file.
  if (hasFile && total > kRndImageSize)
    throw CPlinthorexception::Format(L"Images length amount:0x%x bytes exceeds 0x%x bytes limit!",
                                     static_cast<unsigned>(std::min<uint64_t>(total, UINT32_MAX)), kRndImageSize);

  // Counts over all items, not per item, so an identity file in a second item does not get the
  // first name again.
  int identityFiles = 0;
  for (RndSourceItem& item : items) {
    for (const std::wstring& path : item.Paths) {
      PrintStdout(L"RNDBuilder %s..............\n", path.c_str());
      PrintStdout(L"AddEntry for file %s\n", path.c_str());
      if (IsFolder(path)) {
        std::wstring folder = WithoutTrailingSeparators(path);
        size_t cut = folder.find_last_of(L"\\/");
        // Web data keeps the folder's own name: C:\out\web gives names like web\index.html. For
        // other types the folder is its own base, and the name is just index.html.
        std::wstring base = item.Type == RND_TYPE_WEBDATA && cut != std::wstring::npos && cut > 0
                                ? folder.substr(0, cut) : folder;
        builder.AddFolder(folder, item.Type, base);
        continue;
      }
      if (!FileExists(path)) {
        PrintLog(L"File %s don't exist.\n", path.c_str());
        return false;  // the builder discards what it wrote
      }
      std::wstring name = item.Type == RND_TYPE_FILE ? (identityFiles++ == 0 ? L"IMEI.bin" : L"IMEI2.bin")
                                                     : LeafName(path);
      if (!builder.AddEntry(name, item.Type, path))
        throw CPlinthorexception::Format(L"File %s failed for:%s", path.c_str(), L"");
    }
  }
  // One web data item is enough to leave the whole file without fill and size limit.
  return builder.FinishRnd(hasWebData);
}

// Bad arguments and damaged files give false, where the build throws for a bad path. A null output
// folder is refused by InitRndParser.
bool ParseReliableDataFile(const wchar_t* rndPathIn, const wchar_t* outputFolder, std::vector<RndExtractedEntry>& entries,
                           size_t room) {
  if (!rndPathIn) return false;
  std::wstring rndPath = rndPathIn;
  if (rndPath.size() >= kPathBufferChars) return false;
  SetAbsolutePath(rndPath, true);
  CRndParser parser;
  if (!parser.InitRndParser(outputFolder, rndPath)) {
    PrintLog(L"InitRndParser failed.\n");
    return false;
  }
  return parser.ExtractEntries(entries, room);
}
