// bsdiff 4.3's difference scan and the two patch writers.
#include <bzlib.h>

#include <cstring>
#include <new>
#include <sys/stat.h>

#include "bsdiff_core.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace plinthor {

// Walks the new data looking for its longest matches in the old and emits a triple when the
// alignment between the two changes: bytes around a match go to Diff as differences, bytes that
// fit neither neighbour go to Extra verbatim. Over all triples the first two fields add up to
// newSize, so neither buffer outgrows its reserve. An empty new block gives no triples and still
// succeeds.
bool ComputeBsdiff(const int32_t* I, const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t newSize,
                   BsdiffResult& r, const SuffixHeads* heads) {
  try {
    r.Triples.clear();
    r.Diff.clear();
    r.Extra.clear();
    r.Diff.reserve(size_t(newSize) + 1);
    r.Extra.reserve(size_t(newSize) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int32_t scan = 0, len = 0, pos = 0;
  int32_t lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < newSize) {
    int32_t oldScore = 0;
    // Skips the match just handled. scsc runs ahead of scan and never goes back, so a byte enters
    // the score once even though the match window slides by one.
    int32_t scsc = scan += len;
    for (; scan < newSize; ++scan) {
      len = SuffixSearch(I, old, oldSize, data + scan, newSize - scan, &pos, heads);
      // oldScore counts the bytes of the candidate match that the previous alignment, lastOffset,
      // would also get right.
      for (; scsc < scan + len; ++scsc)
        if (scsc + lastOffset < oldSize && old[scsc + lastOffset] == data[scsc]) ++oldScore;
      // Stops when the old alignment does equally well, or when the new match beats it by more
      // than 8 bytes. With oldScore 11 a match of 20 is taken (20 > 19); with oldScore 12 it is
      // not (20 > 20 fails) and the scan moves on.
      if ((len == oldScore && len != 0) || len > oldScore + 8) break;
      // The byte at scan leaves the window on the next step, so its share of the score goes too.
      if (scan + lastOffset < oldSize && old[scan + lastOffset] == data[scan]) --oldScore;
    }
    // The match only continues the previous alignment, so nothing is emitted and the next round
    // jumps over it. At the end of the data the pending bytes must still be flushed, hence the
    // second test.
    if (len == oldScore && scan != newSize) continue;

    // Forward extension from the last match.
    int32_t s = 0, sf = 0, lenf = 0;
    // Keeps the length with the best value of matches minus mismatches, 2s - i. For hit, hit,
    // miss, hit, hit the values are 1, 2, 1, 2, 3, so lenf becomes 5; on a tie the shorter length
    // stays.
    for (int32_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
      if (old[lastPos + i] == data[lastScan + i]) ++s;
      ++i;
      if (s * 2 - i > sf * 2 - lenf) {
        sf = s;
        lenf = i;
      }
    }
    // Backward extension from the new match.
    int32_t lenb = 0;
    // When scan has reached the end there is no new match to extend, and lenb stays 0 so that the
    // last triple covers everything left.
    if (scan < newSize) {
      int32_t sb = 0;
      s = 0;
      for (int32_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (old[pos - i] == data[scan - i]) ++s;
        if (s * 2 - i > sb * 2 - lenb) {
          sb = s;
          lenb = i;
        }
      }
    }
    // Both extensions can claim the same bytes. The loop finds the split where the previous match
    // gains most over the new one: if they overlap from 100 to 110 and lens is 4, lenf drops by 6
    // and lenb by 4, and both now meet at 104.
    if (lastScan + lenf > scan - lenb) {
      int32_t overlap = (lastScan + lenf) - (scan - lenb);
      int32_t ss = 0, lens = 0;
      s = 0;
      for (int32_t i = 0; i < overlap; ++i) {
        if (data[lastScan + lenf - overlap + i] == old[lastPos + lenf - overlap + i]) ++s;
        if (data[scan - lenb + i] == old[pos - lenb + i]) --s;
        if (s > ss) {
          ss = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }
    // The difference wraps modulo 256, so equal bytes become zero and adding the old byte restores
    // the new one.
    for (int32_t i = 0; i < lenf; ++i) r.Diff.push_back(uint8_t(data[lastScan + i] - old[lastPos + i]));
    int32_t extra = (scan - lenb) - (lastScan + lenf);
    r.Extra.insert(r.Extra.end(), data + lastScan + lenf, data + lastScan + lenf + extra);
    // The third field moves the old position from the end of this diff run to where the next one
    // starts, and may be negative.
    r.Triples.push_back({lenf, extra, (pos - lenb) - (lastPos + lenf)});
    lastScan = scan - lenb;
    lastPos = pos - lenb;
    lastOffset = pos - scan;
  }
  return true;
}

// The old size at 32 follows the three lengths a bsdiff 4 header normally holds, which puts the
// control block at 40. The extra block's length is not stored: it is what remains after the other
// two.
void MakePatchHeader(uint8_t* header, int32_t controlLength, int32_t diffLength, int32_t newSize, int32_t oldSize) {
  std::memcpy(header, "BSDIFF40", 8);
  WriteSignMagnitude(controlLength, header + 8);
  WriteSignMagnitude(diffLength, header + 16);
  WriteSignMagnitude(newSize, header + 24);
  WriteSignMagnitude(oldSize, header + 32);
}

FILE* OpenNarrowPath(const char* path, const char* mode) {
  if (!path || !*path) return nullptr;
  return OpenFile(platform::Utf8ToWide(path), mode);
}

bool RemoveNarrowPath(const char* path) {
  return std::remove(NativeFilePath(platform::Utf8ToWide(path)).c_str()) == 0;
}

// Sizes are kept as int32_t throughout the patch code, so a file over INT32_MAX bytes is reported
// as a read failure before anything is allocated.
ReadWholeResult ReadWholeFile(const char* path, std::vector<uint8_t>& data) {
  FILE* f = OpenNarrowPath(path, "rb");
  if (!f) return ReadWholeResult::kOpenFailed;
  int64_t size = StreamLength(f);
  if (size < 0 || size > INT32_MAX) {
    std::fclose(f);
    return ReadWholeResult::kReadFailed;
  }
  try {
    // One spare byte so that an empty file still has a valid data pointer.
    data.assign(size_t(size) + 1, 0);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    return ReadWholeResult::kNoMemory;
  }
  size_t got = std::fread(data.data(), 1, size_t(size), f);
  std::fclose(f);
  // Drops the spare byte from the size while the allocation stays, so size() is the file's length.
  data.resize(size_t(size));
  return got == size_t(size) ? ReadWholeResult::kOk : ReadWholeResult::kReadFailed;
}

bool SortOld(const uint8_t* old, int32_t oldSize, std::vector<int32_t>& I) {
  try {
    std::vector<int32_t> V(size_t(oldSize) + 1);
    I.assign(size_t(oldSize) + 1, 0);
    SuffixSort(I.data(), V.data(), old, oldSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Appends behind whatever out already holds, so offsets count from start. Three triples make 72
// control bytes, and the diff block then begins at start + 112.
void AppendRawPatch(const BsdiffResult& diff, int32_t newSize, int32_t oldSize, std::vector<uint8_t>& out) {
  size_t start = out.size(), control = diff.Triples.size() * 24;
  out.resize(start + 40 + control);
  MakePatchHeader(&out[start], int32_t(control), int32_t(diff.Diff.size()), newSize, oldSize);
  // This pointer is valid only until the inserts below, which may move the buffer; the control
  // block is therefore finished first.
  uint8_t* at = &out[start + 40];
  for (const auto& triple : diff.Triples)
    for (int32_t field : triple) {
      WriteSignMagnitude(field, at);
      at += 8;
    }
  out.insert(out.end(), diff.Diff.begin(), diff.Diff.end());
  out.insert(out.end(), diff.Extra.begin(), diff.Extra.end());
}

namespace {

// One bzip2 stream of `size` bytes appended to the file. 0, or the failing call's message.
bool WriteBzipBlock(FILE* file, const uint8_t* data, size_t size, std::wstring& error) {
  int bzerr = BZ_OK;
  // Block size 9 is bzip2's largest, 900 kB. An empty block skips the write loop but still
  // produces a well-formed empty stream.
  BZFILE* bz = BZ2_bzWriteOpen(&bzerr, file, 9, 0, 0);
  if (bzerr != BZ_OK) {
    error = platform::FormatW(L"BZ2_bzWriteOpen, bz2err = %d", bzerr);
    return false;
  }
  // BZ2_bzWrite takes an int length: large blocks go in pieces.
  while (size > 0) {
    int piece = size > (1u << 30) ? 1 << 30 : int(size);
    BZ2_bzWrite(&bzerr, bz, const_cast<uint8_t*>(data), piece);
    if (bzerr != BZ_OK) {
      error = platform::FormatW(L"BZ2_bzWrite, bz2err = %d", bzerr);
      // The message is built before this call because the close overwrites bzerr. The 1 abandons
      // the stream, releasing it without finishing its output.
      BZ2_bzWriteClose(&bzerr, bz, 1, nullptr, nullptr);
      return false;
    }
    data += piece;
    size -= size_t(piece);
  }
  BZ2_bzWriteClose(&bzerr, bz, 0, nullptr, nullptr);
  if (bzerr != BZ_OK) {
    error = platform::FormatW(L"BZ2_bzWriteClose, bz2err = %d", bzerr);
    return false;
  }
  return true;
}

// Reports a failure of MakeBsdiffPatch; the caller decides what the failed patch means.
int Fail(const std::wstring& message) {
  // Out-of-memory failures come with an empty message and print nothing.
  if (!message.empty()) PrintStdout(L"%s", message.c_str());
  return 1;
}

std::wstring Wide(const char* path) { return platform::Utf8ToWide(path ? path : ""); }

// Reads a whole input of MakeBsdiffPatch with its messages.
bool ReadInput(const char* path, std::vector<uint8_t>& data, std::wstring& error) {
  switch (ReadWholeFile(path, data)) {
    case ReadWholeResult::kOk: return true;
    case ReadWholeResult::kOpenFailed: error = L"Open failed :"; break;
    case ReadWholeResult::kNoMemory: error = L"Malloc failed :"; break;
    case ReadWholeResult::kReadFailed: error = L"Read failed :"; break;
  }
  error += Wide(path);
  return false;
}

}  // namespace

}  // namespace plinthor

using namespace plinthor;

// Returns 0 on success and 1 on failure. A failure after the patch file is opened leaves the
// partial file in place.
int MakeBsdiffPatch(const char* patchPath, const char* oldPath, const char* newPath) {
  std::wstring error;
  std::vector<uint8_t> old, data;
  if (!ReadInput(oldPath, old, error)) return Fail(error);
  int32_t oldSize = int32_t(old.size());
  std::vector<int32_t> I;
  if (!SortOld(old.data(), oldSize, I)) return Fail(L"");
  if (!ReadInput(newPath, data, error)) return Fail(error);
  int32_t newSize = int32_t(data.size());

  BsdiffResult diff;
  if (!ComputeBsdiff(I.data(), old.data(), oldSize, data.data(), newSize, diff)) return Fail(L"");
  // Frees the suffix array, four bytes per old byte, before compression starts.
  I = {};

  FILE* pf = OpenNarrowPath(patchPath, "wb");
  if (!pf) return Fail(L"Open failed " + Wide(patchPath));
  auto failClosing = [&](const std::wstring& message) {
    std::fclose(pf);
    return Fail(message);
  };
  uint8_t header[40];
  // The compressed lengths are not known yet; this header with zero lengths holds the first 40
  // bytes until it is overwritten.
  MakePatchHeader(header, 0, 0, newSize, oldSize);
  if (std::fwrite(header, 1, 40, pf) != 40) return failClosing(L"fwrite(" + Wide(patchPath) + L")");

  std::vector<uint8_t> control(diff.Triples.size() * 24);
  for (size_t t = 0; t < diff.Triples.size(); ++t)
    for (int f = 0; f < 3; ++f) WriteSignMagnitude(diff.Triples[t][f], &control[t * 24 + f * 8]);
  int64_t lengths[3];
  const std::vector<uint8_t>* blocks[3] = {&control, &diff.Diff, &diff.Extra};
  int64_t start = 40;
  for (int b = 0; b < 3; ++b) {
    if (!WriteBzipBlock(pf, blocks[b]->data(), blocks[b]->size(), error)) return failClosing(error);
    int64_t end = ftello(pf);
    if (end < 0) return failClosing(L"ftello");
    // Lengths are those of the compressed streams, measured by file position: a control stream
    // ending at 190 has length 150.
    lengths[b] = end - start;
    start = end;
  }
  MakePatchHeader(header, int32_t(lengths[0]), int32_t(lengths[1]), newSize, oldSize);
  if (fseeko(pf, 0, SEEK_SET) != 0) return failClosing(L"fseeko");
  if (std::fwrite(header, 1, 40, pf) != 40) return failClosing(L"fwrite(" + Wide(patchPath) + L")");
  // Buffered bytes may reach the disk only here, so a failing close fails the patch.
  if (std::fclose(pf) != 0) return Fail(L"fclose");
  return 0;
}

// Writes the same layout without compression, returning 0 or -1 and reporting through the log. A
// null block is accepted as an empty one, provided its size is 0.
int MakeRawBsdiffPatch(const uint8_t* oldData, int32_t oldSize, const uint8_t* newData, int32_t newSize,
                       const char* patchPath) {
  static const uint8_t kNothing = 0;
  std::vector<uint8_t> old(oldData ? oldData : &kNothing, (oldData ? oldData : &kNothing) + oldSize);
  old.push_back(0);  // a valid pointer for an empty block
  std::vector<int32_t> I;
  BsdiffResult diff;
  if (!SortOld(old.data(), oldSize, I) ||
      !ComputeBsdiff(I.data(), old.data(), oldSize, newData ? newData : &kNothing, newSize, diff)) {
    PrintLog(L"malloc fail\n");
    return -1;
  }

  FILE* pf = OpenNarrowPath(patchPath, "wb+");
  std::wstring path = Wide(patchPath);
  if (!pf) {
    PrintLog(L"%s", path.c_str());
    return -1;
  }
  bool ok = true;
  // Once a write fails, ok stays false and the later steps are skipped, but the file is still
  // closed. The where number only tells the log which write failed.
  auto put = [&](const void* bytes, size_t size, int where) {
    if (std::fwrite(bytes, 1, size, pf) == size) return true;
    PrintLog(L"fwrite(%s)(%d)", path.c_str(), where);
    ok = false;
    return false;
  };
  uint8_t header[40];
  MakePatchHeader(header, 0, 0, newSize, oldSize);
  put(header, 40, 362);
  static const int kTripleWhere[3] = {434, 444, 454};
  for (const auto& triple : diff.Triples) {
    for (int f = 0; f < 3 && ok; ++f) {
      uint8_t number[8];
      WriteSignMagnitude(triple[f], number);
      put(number, 8, kTripleWhere[f]);
    }
    if (!ok) break;
  }
  int64_t afterControl = ok ? ftello(pf) : -1;
  if (ok && afterControl < 0) {
    PrintLog(L"ftello");
    ok = false;
  }
  if (ok && !diff.Diff.empty() && std::fwrite(diff.Diff.data(), 1, diff.Diff.size(), pf) != diff.Diff.size()) {
    PrintLog(L"fwrite(%s)(%d) dblen[%d]", path.c_str(), 481, int(diff.Diff.size()));
    ok = false;
  }
  int64_t afterDiff = ok ? ftello(pf) : -1;
  if (ok && afterDiff < 0) {
    PrintLog(L"ftello");
    ok = false;
  }
  if (ok && !diff.Extra.empty() &&
      std::fwrite(diff.Extra.data(), 1, diff.Extra.size(), pf) != diff.Extra.size()) {
    PrintLog(L"fwrite(%s)(%d) eblen[%d]", path.c_str(), 502, int(diff.Extra.size()));
    ok = false;
  }
  if (ok) {
    // The blocks are stored raw, so the control length is 24 times the number of triples and the
    // diff length is diff.Diff.size().
    MakePatchHeader(header, int32_t(afterControl - 40), int32_t(afterDiff - afterControl), newSize, oldSize);
    if (fseeko(pf, 0, SEEK_SET) != 0) {
      PrintLog(L"fseeko");
      ok = false;
    } else {
      put(header, 40, 519);
    }
  }
  if (std::fclose(pf) != 0) {
    PrintLog(L"fclose");
    ok = false;
  }
  return ok ? 0 : -1;
}
