// The download driver stand-in (see ovxdl.h). It links nothing of the download library: it reads
// the record through the shared header and the image store and the FBF and TIM files from their
// formats, as the vendor's driver does.
#include "ovxdl/ovxdl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- settings and trace ------------------------------------------------------------------------

std::string LibraryFolder() {
  // dladdr on one of the library's own functions yields the path it was loaded from, whatever the
  // working directory; "." stands in when that path has no folder.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InitializeBL), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    const size_t cut = path.rfind('/');
    if (cut != std::string::npos) return path.substr(0, cut);
  }
  return ".";
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

// The initial values hold when the file or a key is missing. InitializeBL's copy travels with the
// download, while TerminateBL reads the file anew, so an edit during a run can change
// TerminateFails but not the percents already taken.
struct Scenario {
  std::string result = "Success";
  int failState = kOvxdlDownloading;
  int failPercent = 40;
  int stallPercent = 40;
  std::vector<int> percents{0, 25, 50, 75, 100};
  std::string flashFolder;
  bool longText = false;
  bool terminateFails = false;
  std::string tracePath;
};

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

Scenario ReadScenario() {
  Scenario s;
  const char* named = std::getenv("OVXDL_SCENARIO");
  // An environment variable that is set but empty counts as unset. The default trace file and
  // flash folder follow the scenario file's folder, not the library's.
  const std::string path = named && *named ? named : LibraryFolder() + "/Ovxdl.ini";
  const char* trace = std::getenv("OVXDL_TRACE");
  s.tracePath = trace && *trace ? trace : FolderOf(path) + "/OvxdlTrace.txt";
  s.flashFolder = FolderOf(path) + "/OvxdlFlash";
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // The search for '=' comes first, so an empty line is skipped before line[0] is looked at.
    // Section headers are passed over without being remembered, so a key counts in whatever
    // section it stands.
    if (eq == std::string::npos || line[0] == ';' || line[0] == '[') continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "Result") s.result = value;
    else if (key == "FailState") s.failState = std::atoi(value.c_str());
    else if (key == "FailPercent") s.failPercent = std::atoi(value.c_str());
    else if (key == "StallPercent") s.stallPercent = std::atoi(value.c_str());
    else if (key == "FlashFolder") s.flashFolder = value;
    else if (key == "LongText") s.longText = value == "1";
    else if (key == "TerminateFails") s.terminateFails = value == "1";
    else if (key == "Percents") {
      // The list replaces the default one instead of extending it. "0,50,100" gives three reports,
      // and an empty value leaves none, so the run goes from burning the files straight to its
      // end.
      s.percents.clear();
      std::stringstream parts(value);
      std::string part;
      while (std::getline(parts, part, ',')) s.percents.push_back(std::atoi(part.c_str()));
    }
  }
  return s;
}

std::mutex g_traceMutex;

void Trace(const Scenario& s, const std::string& text) {
  // Host threads and the driver's thread both trace. The file is opened and closed for each line,
  // so a reader sees complete lines while a download runs.
  std::lock_guard<std::mutex> lock(g_traceMutex);
  if (FILE* f = std::fopen(s.tracePath.c_str(), "a")) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
  }
}

// ---- texts and paths ---------------------------------------------------------------------------

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A surrogate pair is joined into one code point and ++i consumes its second half: D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A high surrogate at the very end has no partner
    // and is encoded alone in three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
    else if (c < 0x10000) out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    else out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string TextOf(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The host hands paths in its Windows form; its separators are turned for the file system.
std::string NativeOf(const std::u16string& path) {
  std::string out = Narrow(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::u16string LeafOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    // Only ASCII letters are folded. The test also keeps tolower within the range it is defined
    // for, since a larger char16_t would not fit an unsigned char.
    if (x < 128) x = char16_t(std::tolower(x));
    if (y < 128) y = char16_t(std::tolower(y));
    if (x != y) return false;
  }
  return true;
}

// A read that would pass the end gives 0 instead of failing. ReadTim relies on this when it takes
// the version before checking the size, as 0 is no known version. memcpy allows unaligned offsets.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Le16(const std::string& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// ---- the image store ---------------------------------------------------------------------------

// BinFile.bin: image data, then the entry count, the entries {byte length of the UTF-16LE name
// with its terminator, the name, six segment offsets}, and the directory's offset last.
class Store {
 public:
  // Checks the whole directory before the store is used: each entry's name and segments must lie
  // inside the file, and the walk must end exactly at the trailing offset. The entries are copied
  // out, so the raw data can be dropped at the end.
  bool Open(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Refuse(why, "can't open the image store " + path);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data_.size() < 8) return Refuse(why, "the image store is too short");
    const uint32_t directory = Le32(data_, data_.size() - 4);
    // The 8 bytes are the entry count at the directory's start and the offset that closes the
    // file. The sum is made in 64 bits so that a huge offset can't wrap round.
    if (uint64_t(directory) + 8 > data_.size()) return Refuse(why, "the store's directory lies outside it");
    const uint32_t count = Le32(data_, directory);
    size_t at = directory + 4;
    for (uint32_t i = 0; i < count; ++i) {
      if (at + 4 > data_.size() - 4) return Refuse(why, "the store's directory is cut short");
      const uint32_t bytes = Le32(data_, at);
      at += 4;
      // The 24 bytes are the six offsets that follow the name. The limit of size - 4 keeps an
      // entry from running into the trailing directory offset.
      if (bytes < 2 || bytes % 2 || at + bytes + 24 > data_.size() - 4) return Refuse(why, "a bad name in the store");
      // The stored length includes the terminator: "A.bin" takes 12 bytes, so the string gets 12 /
      // 2 - 1 = 5 units and 10 bytes are copied.
      std::u16string name(bytes / 2 - 1, u'\0');
      std::memcpy(name.data(), data_.data() + at, bytes - 2);
      at += bytes;
      uint32_t seg[6];
      for (uint32_t& v : seg) {
        v = Le32(data_, at);
        at += 4;
      }
      std::string body;
      // With the four middle offsets zero, the entry is one run from seg[0] to seg[5]. Otherwise
      // three runs are joined: offsets 0, 100, 150, 200, 300, 340 give 100 + 50 + 40 = 190 bytes.
      const bool segmented = seg[1] || seg[2] || seg[3] || seg[4];
      auto take = [&](uint32_t from, uint32_t to) {
        // Image data ends where the directory begins, so a run may not reach past it. Equal bounds
        // are allowed and add nothing.
        if (to > directory || from > to) return false;
        body.append(data_, from, to - from);
        return true;
      };
      // The runs are appended in order and && stops at the first bad one, so the three calls must
      // stay in this sequence.
      const bool ok = segmented ? take(seg[0], seg[1]) && take(seg[2], seg[3]) && take(seg[4], seg[5])
                                : take(seg[0], seg[5]);
      if (!ok) return Refuse(why, "a store entry lies outside the data: " + Narrow(name));
      entries_[name] = std::move(body);
    }
    if (at != data_.size() - 4) return Refuse(why, "the store's directory has the wrong size");
    data_.clear();
    return true;
  }

  // An entry by the record's name; a package made elsewhere names its entries with the making
  // machine's folder, so a name is also found by its file name.
  const std::string* Find(const std::u16string& name) const {
    // An exact match wins. Otherwise the file names are compared without ASCII case and the first
    // match in map order is taken. The returned pointer belongs to the store and ends with it.
    auto it = entries_.find(name);
    if (it != entries_.end()) return &it->second;
    for (const auto& [stored, body] : entries_)
      if (SameNoCase(LeafOf(stored), LeafOf(name))) return &body;
    return nullptr;
  }

 private:
  static bool Refuse(std::string& why, const std::string& text) {
    why = text;
    return false;
  }
  std::string data_;
  std::map<std::u16string, std::string> entries_;
};

// ---- FBF and TIM headers -----------------------------------------------------------------------

struct FlashImage {
  uint32_t device = 0;
  uint64_t address = 0;
  std::string bytes;
};

struct FlashErase {
  uint32_t device = 0;
  uint64_t address = 0, size = 0;
};

struct FbfContent {
  std::string id;  // the 4-character image id before the file
  std::vector<FlashImage> images;
  std::vector<FlashErase> erases;
  std::vector<uint32_t> eraseAll;  // devices whose whole flash is erased
};

bool ReadFbf(const std::string& entry, FbfContent& out, std::string& why) {
  // The 4 bytes are the image id before the file. The 76 after it cover the master header up to
  // its fourth device offset, at 60 + 4 * 3.
  if (entry.size() < 4 + 76) {
    why = "an FBF file is too short";
    return false;
  }
  out.id = entry.substr(0, 4);
  const bool idOk = out.id == "DFBF" || (out.id.substr(1) == "FBF" && std::isdigit(static_cast<unsigned char>(out.id[0])));
  if (!idOk) {
    why = "an FBF file without its image id: " + out.id;
    return false;
  }
  const std::string f = entry.substr(4);
  // Twelve bytes are compared, so the magic's terminating zero must be there too.
  if (std::memcmp(f.data(), "Belmora_FBF\0", 12) != 0) {
    why = "an FBF file without its magic";
    return false;
  }
  const uint16_t version = Le16(f, 32), block = Le16(f, 34);
  const uint32_t devices = Le32(f, 52);
  const bool current = version == 11;
  if (!current && version != 10) {
    why = "an FBF file of Format_Version " + std::to_string(version);
    return false;
  }
  // The two versions differ in the number of devices, the size of the device header and of an
  // image entry, and the place of the entry count; the loops below use only these values.
  const uint32_t maxDevices = current ? 4 : 10, deviceSize = current ? 244 : 132, entrySize = current ? 52 : 28;
  const uint32_t countAt = current ? 240 : 124;
  if (block == 0 || devices == 0 || devices > maxDevices) {
    why = "an FBF master header with " + std::to_string(devices) + " devices and blocks of " + std::to_string(block);
    return false;
  }
  uint64_t totals[3] = {};
  for (uint32_t d = 0; d < devices; ++d) {
    const uint32_t at = Le32(f, 60 + 4 * d);
    if (uint64_t(at) + deviceSize > f.size()) {
      why = "an FBF device header lies outside the file";
      return false;
    }
    const uint32_t n = Le32(f, at + countAt);
    // The entries must end within the first block or the first 8192 bytes, whichever is larger.
    // For a version 11 device header at 512 with small blocks, 143 entries end exactly at 512 +
    // 244 + 143 * 52 = 8192, and one more is refused.
    if (uint64_t(at) + deviceSize + uint64_t(n) * entrySize > std::max<uint64_t>(block, 8192) || n > 200) {
      why = "the FBF image entries overrun the header region";
      return false;
    }
    if (current && Le32(f, at + 68) != 0) out.eraseAll.push_back(d);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = at + deviceSize + size_t(i) * entrySize;
      uint32_t commands, first, length, address, eraseSize;
      if (current) {
        eraseSize = Le32(f, e + 12), commands = Le32(f, e + 16), first = Le32(f, e + 20), length = Le32(f, e + 24),
        address = Le32(f, e + 28);
      } else {
        eraseSize = Le32(f, e), commands = Le32(f, e + 4), first = Le32(f, e + 8), length = Le32(f, e + 12),
        address = Le32(f, e + 16);
      }
      // Totals are summed before any entry is skipped, because the master header is compared with
      // all of them. An entry with commands 3 and length 1000 adds 1000 to each of the three
      // totals; with commands 1 it adds to the first two.
      if (commands & 7) totals[0] += length;
      if (commands & 1) totals[1] += length;
      if (commands & 2) totals[2] += length;
      // The address is widened before it is multiplied, since a block address can pass 32 bits:
      // 0x1000000 * 512 is 0x200000000.
      uint64_t flashAt = address;
      if (commands & 0x40000) flashAt *= 512;  // a block address
      // Bit 1 without bit 0 and with no length marks a pure erase of eraseSize bytes. Other
      // entries without bit 0, or without a length, have been counted above but write nothing.
      if ((commands & 3) == 2 && length == 0) {
        out.erases.push_back({d, flashAt, eraseSize});
        continue;
      }
      if (!(commands & 1) || length == 0) continue;
      // `first` counts blocks of the size given in the master header: block 3 with 4096-byte
      // blocks starts at byte 12288 of the file after its id.
      const uint64_t from = uint64_t(first) * block;
      if (from + length > f.size()) {
        why = "an FBF image lies outside the file";
        return false;
      }
      out.images.push_back({d, flashAt, f.substr(from, length)});
    }
  }
  // The sums are 64-bit, so lengths that add up to more than 32 bits can't match a header field by
  // wrapping.
  if (totals[0] != Le32(f, 36) || totals[1] != Le32(f, 40) || totals[2] != Le32(f, 44)) {
    why = "the FBF byte totals differ from its master header";
    return false;
  }
  return true;
}

// Gives the size of one image entry for a TIM version, or 0 for a version it doesn't know, which
// ReadTim refuses. For example 0x30102 gives 60 and 0x30300 gives 64.
uint32_t TimEntrySize(uint32_t version) {
  if (version >= 0x30101 && version <= 0x301FF) return 60;
  if (version >= 0x30200 && version <= 0x303FF) return 64;
  if (version == 0x30400) return 96;
  if (version > 0x30400) return 108;
  return 0;
}

// A TIM header file: its header and the ids of its images.
bool ReadTim(const std::string& entry, std::vector<uint32_t>& ids, std::string& why) {
  const uint32_t version = Le32(entry, 0), entrySize = TimEntrySize(version);
  if (entry.size() < 56 || entrySize == 0) {
    why = "a TIM header of an unknown version";
    return false;
  }
  const uint32_t n = Le32(entry, 44);
  if (n == 0 || 56 + uint64_t(n) * entrySize > entry.size()) {
    why = "the TIM's image entries overrun the file";
    return false;
  }
  // The entries start right after the 56-byte header, and each begins with its image id.
  for (uint32_t i = 0; i < n; ++i) ids.push_back(Le32(entry, 56 + i * entrySize));
  return true;
}

// The id a TIM lists an FBF file under: "DFBF" is FBFD, "<n>FBF" is FBF<n>.
uint32_t TimIdOfFbf(const std::string& prefix) {
  // "1FBF" becomes "FBF1" and so 0x46424631, the first character in the highest byte. This is the
  // form in which ReadTim's little-endian reads deliver the ids.
  const std::string name = prefix == "DFBF" ? "FBFD" : "FBF" + prefix.substr(0, 1);
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint8_t(name[3]);
}

// ---- the download ------------------------------------------------------------------------------

struct Download {
  Scenario scenario;
  PackageStatusCallback callback = nullptr;
  void* window = nullptr;
  std::vector<std::string> logLines;
  std::vector<FbfContent> fbfs;  // of the set the terminal takes
};

std::mutex g_control;  // InitializeBL and TerminateBL, from whichever threads the host calls them
std::mutex g_mutex;    // the stop request the driver's thread waits on
std::condition_variable g_wake;
std::thread g_thread;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
thread_local bool t_driverThread = false;  // set on the driver's own thread

// Everything that can make the record unusable is checked here, on the host's thread, so that
// InitializeBL can still answer 0. On success the download holds copies of the FBF contents and no
// longer needs the store or the record's lists.
bool Validate(InstanceParams* record, Download& d, std::string& why) {
  // The comma expression stores the reason and then returns false; the same form is used for the
  // other refusals.
  if (!record->StatusCallback) return why = "the record has no status callback", false;
  if (!record->FbfSetList || record->FbfSetList->Count == 0) return why = "the record names no FBF set", false;
  // The sets' files, in order; the first set is the one this terminal takes.
  std::vector<std::vector<std::u16string>> sets;
  for (ParamListNode* n = ParamListFirst(record->FbfSetList); !ParamListAtEnd(record->FbfSetList, n); n = n->Next) {
    const auto* set = static_cast<const FbfSetInfo*>(n->Element);
    std::vector<std::u16string> files;
    if (set && set->ImageFiles)
      for (ParamListNode* f = ParamListFirst(set->ImageFiles); !ParamListAtEnd(set->ImageFiles, f); f = f->Next)
        files.push_back(ParamStringValue(static_cast<const ParamString*>(f->Element)));
    // A set needs at least two files, a TIM header and one FBF file. Which is which is told from
    // their contents further down, not from their order.
    if (files.size() < 2) return why = "an FBF set without its header and FBF files", false;
    sets.push_back(files);
  }
  // Without a path in the record, the store is looked for beside the first set's first file. If
  // that name has no separator, npos + 1 wraps to 0 and the prefix is empty.
  const std::u16string storePath =
      record->BinFilePath ? TextOf(record->BinFilePath)
                          : sets[0][0].substr(0, sets[0][0].find_last_of(u"\\/") + 1) + u"BinFile.bin";
  Store store;
  if (!store.Open(NativeOf(storePath), why)) return false;
  d.logLines.push_back("Image store " + Narrow(storePath));

  auto fetch = [&](const std::u16string& name, const std::string*& body) {
    body = store.Find(name);
    if (!body) return why = "the image store holds no " + Narrow(name), false;
    d.logLines.push_back("Fetched " + Narrow(LeafOf(name)) + " (" + std::to_string(body->size()) + " bytes)");
    return true;
  };
  const std::string* body = nullptr;
  // The boot files go to the terminal's boot ROM only when it asks for them (a DKB download):
  // each is taken from the store or as a plain file; one that is neither is noted, not refused.
  for (const char16_t* boot : {record->DkbTimFile, record->DkbImageFile, record->ObmFile, record->WtmFile, record->TziiFile}) {
    const std::u16string name = TextOf(boot);
    if (name.empty()) continue;
    // The store comes before the file system, so a stored boot file is used even if a plain one
    // exists under the same path.
    if (const std::string* stored = store.Find(name)) {
      d.logLines.push_back("Fetched " + Narrow(LeafOf(name)) + " (" + std::to_string(stored->size()) + " bytes)");
    } else if (std::ifstream(NativeOf(name), std::ios::binary)) {
      d.logLines.push_back("Boot file " + Narrow(LeafOf(name)));
    } else {
      d.logLines.push_back("No boot file " + Narrow(LeafOf(name)));
    }
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    std::vector<uint32_t> listed;
    std::vector<FbfContent> fbfs;
    for (const std::u16string& file : sets[s]) {
      if (!fetch(file, body)) return false;
      // The magic is looked for at offset 4 because the image id comes first. The size test keeps
      // the comparison inside the entry.
      if (body->size() >= 16 && std::memcmp(body->data() + 4, "Belmora_FBF", 11) == 0) {
        FbfContent fbf;
        if (!ReadFbf(*body, fbf, why)) return why += " (" + Narrow(LeafOf(file)) + ")", false;
        fbfs.push_back(std::move(fbf));
      } else if (Le32(*body, 4) != 0x54494D48) {  // 'TIMH'
        return why = "neither an FBF file nor a TIM header: " + Narrow(LeafOf(file)), false;
      } else if (!ReadTim(*body, listed, why)) {
        return why += " (" + Narrow(LeafOf(file)) + ")", false;
      }
    }
    if (fbfs.empty() || listed.empty()) return why = "an FBF set without an FBF file or its TIM", false;
    // A set may hold several TIM headers; their ids are pooled in `listed`, and each FBF file of
    // the set has to appear there.
    for (const FbfContent& fbf : fbfs)
      if (std::find(listed.begin(), listed.end(), TimIdOfFbf(fbf.id)) == listed.end())
        return why = "the set's TIM does not list the FBF " + fbf.id, false;
    // Later sets are checked just as strictly, so a fault in one of them refuses the record, but
    // only the first set's contents are kept for Burn.
    if (s == 0) d.fbfs = std::move(fbfs);
  }
  d.callback = record->StatusCallback;
  d.window = record->WindowHandle;
  return true;
}

// The terminal's flash: one file per FBF device.
bool Burn(const Download& d, std::string& why) {
  std::map<uint32_t, int> files;
  // The result is not checked, since the folder may already exist. Only the last level is created;
  // a missing parent shows up as a failed open below.
  mkdir(d.scenario.flashFolder.c_str(), 0700);
  auto file = [&](uint32_t device, bool erase) {
    auto it = files.find(device);
    // Each device is opened once and its descriptor reused, and a failed open is remembered as -1.
    // O_TRUNC therefore acts only at a device's first open, which is why eraseAll is handled
    // before that FBF's erases and images.
    if (it != files.end()) return it->second;
    const std::string path = d.scenario.flashFolder + "/flash" + std::to_string(device) + ".bin";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (erase ? O_TRUNC : 0), 0600);
    files[device] = fd;
    return fd;
  };
  bool ok = true;
  for (const FbfContent& fbf : d.fbfs) {
    for (uint32_t device : fbf.eraseAll) file(device, true);
    // Erases come before the images of the same FBF, otherwise a range that overlaps an image
    // would wipe what was just written.
    for (const FlashErase& e : fbf.erases) {
      const int fd = file(e.device, false);
      const std::string blank(e.size, '\xFF');
      // Once `ok` is false, && skips the remaining writes, but the loops run on to the common
      // close at the end. A short write counts as a failure.
      ok = ok && fd >= 0 && pwrite(fd, blank.data(), blank.size(), off_t(e.address)) == ssize_t(blank.size());
    }
    for (const FlashImage& image : fbf.images) {
      const int fd = file(image.device, false);
      ok = ok && fd >= 0 &&
           pwrite(fd, image.bytes.data(), image.bytes.size(), off_t(image.address)) == ssize_t(image.bytes.size());
    }
  }
  for (auto& [device, fd] : files)
    if (fd >= 0) close(fd);
  if (!ok) why = "the flash files under " + d.scenario.flashFolder + " can't be written";
  return ok;
}

void Report(const Download& d, int state, int percent, const std::string& text) {
  OvxdlStatusRecord info{};
  info.State = state;
  info.Percent = percent;
  if (d.scenario.longText && state == kOvxdlDebugLog) {
    for (char16_t& c : info.Text) c = u'L';  // no terminator: the host must bound it
  } else {
    // At most 1023 units are copied into the zeroed record, so the last one stays as the
    // terminator.
    const std::u16string wide = Wide(text.substr(0, 1023));
    std::copy(wide.begin(), wide.end(), info.Text);
  }
  // The record lives on this stack frame, so its pointer is valid only during the callback.
  d.callback(d.window, state, &info);
}

// Waits a moment of the download, or until TerminateBL; false when stopped.
bool Pause(int ms) {
  // The predicate is tested before sleeping too, so a stop requested earlier ends the pause at
  // once.
  std::unique_lock<std::mutex> lock(g_mutex);
  return !g_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stop.load(); });
}

void RunDownload(Download d) {
  t_driverThread = true;
  const Scenario& s = d.scenario;
  const bool fail = s.result == "Fail", stall = s.result == "Stall";
  // True when the scenario fails at this state. The abort has then been reported, and the caller
  // must put the result in `ended` so that no later step reports again.
  auto failHere = [&](int state) {
    if (!fail || state != s.failState) return false;
    Report(d, kOvxdlAbort, s.failPercent, "Download aborted");
    Trace(s, "result Fail at state " + std::to_string(state));
    return true;
  };
  bool ended = false;
  for (int state : {kOvxdlImageInit, kOvxdlBootRomInit, kOvxdlBootLoader, kOvxdlConnecting}) {
    // A stop leaves `ended` false here; the steps below test g_stop themselves and fall through to
    // the final trace.
    if (!Pause(2)) break;
    Report(d, state, 0, "");
    if ((ended = failHere(state))) break;
  }
  if (!ended && !g_stop) {
    for (const std::string& line : d.logLines) Report(d, kOvxdlDebugLog, 0, line);
    std::string why;
    // The flash files are written in full before the first percent is reported, so a scripted
    // failure or stall while downloading still leaves them complete.
    if (!Burn(d, why)) {
      Trace(s, "refused: " + why);
      Report(d, kOvxdlAbort, 0, why);
      ended = true;
    }
  }
  for (size_t i = 0; !ended && !g_stop && i < s.percents.size(); ++i) {
    const int p = s.percents[i];
    // With the default percents and a limit of 40, 0 and 25 are reported and 50 ends the loop; a
    // failing run then reports its abort with FailPercent.
    if ((fail && s.failState == kOvxdlDownloading && p > s.failPercent) || (stall && p > s.stallPercent)) break;
    if (!Pause(2)) break;
    Report(d, kOvxdlDownloading, p, "");
  }
  // Failure is tested only at states 1 to 5 and 11. With another FailState the run goes on and
  // ends as passed.
  if (!ended && !g_stop && fail && s.failState == kOvxdlDownloading) ended = failHere(kOvxdlDownloading);
  if (!ended && stall) {
    Trace(s, "stalled");
    std::unique_lock<std::mutex> lock(g_mutex);
    // There is no time limit: only a stop request ends a stall, and the step after it is then
    // skipped.
    g_wake.wait(lock, [] { return g_stop.load(); });
  }
  if (!ended && !g_stop && Pause(2)) {
    Report(d, kOvxdlBurning, 100, "");
    if (!(ended = failHere(kOvxdlBurning))) {
      Report(d, kOvxdlPassed, 100, "Download passed");
      Trace(s, "result Success");
    }
  }
  if (g_stop) Trace(s, "terminated");
  // This has to be the last step, because InitializeBL takes a false g_running to mean that
  // joining this thread won't wait for a download.
  g_running = false;
}

// The library may be unloaded only with its thread ended.
struct Unload {
  // g_unload is defined after the mutex, the condition variable and the thread, so it is destroyed
  // before them and can still use all three. Destroying a std::thread that is still joinable would
  // end the process.
  ~Unload() {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_stop = true;
    }
    g_wake.notify_all();
    // The join happens outside the lock, since the driver's thread needs g_mutex to leave its
    // wait. A thread can't join itself, hence the id test.
    if (g_thread.joinable() && g_thread.get_id() != std::this_thread::get_id()) g_thread.join();
  }
} g_unload;

}  // namespace

extern "C" int InitializeBL(InstanceParams* record) {
  // Held for the whole call, so two hosts' threads can't both find g_running false and start a
  // download.
  std::lock_guard<std::mutex> control(g_control);
  Download d;
  d.scenario = ReadScenario();
  Trace(d.scenario, "InitializeBL");
  if (!record) {
    Trace(d.scenario, "refused: no record");
    return 0;
  }
  if (g_running) {
    Trace(d.scenario, "refused: a download still runs");
    return 0;
  }
  // A finished thread stays joinable until it is joined, and assigning over a joinable std::thread
  // would end the process. The test of g_running comes first, so this never waits for a live
  // download.
  if (g_thread.joinable()) g_thread.join();
  std::string why;
  if (!Validate(record, d, why)) {
    Trace(d.scenario, "refused: " + why);
    return 0;
  }
  for (const std::string& line : d.logLines) Trace(d.scenario, line);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = false;
  }
  // Set before the thread starts; afterwards, a quick run could already have cleared it and the
  // flag would stay true for good.
  g_running = true;
  // The thread owns its Download by value, so nothing on this stack is used after the return. The
  // callback and window pointers are the host's and must stay valid until the run ends.
  g_thread = std::thread(RunDownload, std::move(d));
  return 1;
}

extern "C" int TerminateBL() {
  const Scenario s = ReadScenario();
  Trace(s, "TerminateBL");
  // The scripted failure returns before any stop is requested, so the download carries on.
  if (s.terminateFails) return 0;
  // This branch must not take g_control: another thread inside TerminateBL may hold it while
  // joining this one, and the two would wait for each other.
  if (t_driverThread) {  // from the callback: the thread ends when the callback returns
    g_stop = true;
    g_wake.notify_all();
    return 1;
  }
  std::lock_guard<std::mutex> control(g_control);
  {
    // The flag is changed under the waiters' mutex, so it can't slip in between a waiter's test
    // and its sleep and leave the notification unheard.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
  }
  g_wake.notify_all();
  if (g_thread.joinable()) g_thread.join();
  return 1;
}

extern "C" int OvxdlThreadRunning() { return g_running ? 1 : 0; }
