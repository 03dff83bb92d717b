// The QMSL library (libQMSL_MSVC9R.so): the QLIB functions the download engine calls, talking
// to the module over its COM port. See qmsl/qlib.h for the frames and the .qcn file form.
#include "qmsl/qlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Carries the QLIB calls to the module over a serial port and keeps the NV values between calls. A
// handle is a pointer to a Connection, which Valid looks up in a shared set before use. Exchanges
// with the module go through Transact, which frames a request, sends it and waits for the answer
// with the same sub-command. NV data passes through the connection's record list: a definition
// file names the items, the module or a .qcn file fills the list, and the list is written to a
// .qcn file or back to the module. The definition must be loaded before values are read from the
// module.
struct NvRecord {
  uint16_t item = 0;
  uint8_t index = 0;
  uint8_t kind = 0;
  Bytes value;
};

// State behind one handle. The definition says which items to ask for, while records holds the
// values last read or loaded. Bytes in input have been received but not yet cut into frames, and
// they stay there from one Transact call to the next.
struct Connection {
  int fd = -1;
  unsigned int comPort = 0;
  std::vector<int> definition;
  bool definitionLoaded = false;
  std::vector<NvRecord> records;
  Bytes input;
};

// Held just while the set of open connections is looked at or changed, not during port traffic, so
// a slow reply on one handle does not hold up a connect on another port.
std::mutex g_mutex;
std::set<Connection*> g_connections;

// How long a reply may take: one second, shortened when the suite's clock runs faster
// (SUITE_CLOCK_SCALE), never below 300 ms.
int ReplyWaitMs() {
  const char* scale = std::getenv("SUITE_CLOCK_SCALE");
  double s = scale ? std::atof(scale) : 1.0;
  // A scale of 2 gives 500 ms; a scale of 5 would give 200 ms and is raised to 300. An unset,
  // non-numeric or smaller scale leaves the full second.
  return s > 1.0 ? std::max(300, static_cast<int>(1000 / s)) : 1000;
}

// Works on the lowest bit first, which is why the polynomial 0x1021 appears bit-reversed as
// 0x8408. The start value 0xFFFF and the final inversion belong to the X.25 form: the digits
// "123456789" give 0x906E, and no bytes at all give 0.
uint16_t Crc(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

// Keeps 0x7E out of the frame's content so that it can only mean a frame boundary. 0x7E goes out
// as 7D 5E and 0x7D as 7D 5D; Transact undoes this on the way in.
void Put(Bytes& out, uint8_t b) {
  if (b == 0x7E || b == 0x7D) {
    out.push_back(0x7D);
    out.push_back(b ^ 0x20);
  } else {
    out.push_back(b);
  }
}

// The folder this library was loaded from: its ComPorts.ini names the ports.
std::string LibraryFolder() {
  Dl_info info{};
  // Asking the loader about one of the library's own functions gives the library's path whatever
  // the program's working folder is. With no path or no slash in it, the current folder is used.
  if (dladdr(reinterpret_cast<void*>(&QLIB_ConnectServer), &info) && info.dli_fname) {
    std::string p = info.dli_fname;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) return p.substr(0, slash);
  }
  return ".";
}

// The casts to unsigned char matter, since isspace is undefined for negative char values, which
// bytes above 0x7F can be. Text of nothing but spaces comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Returns the first Device value found under the port's section; port 5 looks for [COM5]. Section
// and key names match in either letter case. A missing file, section or key gives an empty string,
// which makes the connect fail.
std::string DevicePath(unsigned int comPort) {
  std::ifstream in(LibraryFolder() + "/ComPorts.ini");
  std::string line, section, wanted = "COM" + std::to_string(comPort);
  while (std::getline(in, line)) {
    line = Trim(line);
    // The length test comes first so that front and back are not called on an empty line.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || strcasecmp(section.c_str(), wanted.c_str()) != 0) continue;
    std::string key = Trim(line.substr(0, eq));
    if (strcasecmp(key.c_str(), "Device") == 0) return Trim(line.substr(eq + 1));
  }
  return {};
}

// The handle is compared as an address and not read through, so a null or already closed handle
// yields nullptr instead of touching freed memory.
Connection* Valid(QLIB_HANDLE h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* c = static_cast<Connection*>(h);
  return g_connections.count(c) ? c : nullptr;
}

// Sends one library frame and waits for its answer; the answer's fields after the sub-command.
bool Transact(Connection* c, uint8_t sub, const Bytes& fields, Bytes& answer) {
  // Accepting null lets the entry points pass Valid's result straight in.
  if (c == nullptr || c->fd < 0) return false;
  Bytes body{0x4B, sub};
  body.insert(body.end(), fields.begin(), fields.end());
  Bytes frame{0x7E};
  for (uint8_t b : body) Put(frame, b);
  // Taken over the plain body, before escaping, to match the receiving side, which unescapes first
  // and checks afterwards. The CRC's own bytes go low byte first and are escaped like the others.
  uint16_t crc = Crc(body.data(), body.size());
  Put(frame, static_cast<uint8_t>(crc & 0xFF));
  Put(frame, static_cast<uint8_t>(crc >> 8));
  frame.push_back(0x7E);
  size_t sent = 0;
  // One deadline covers both sending and waiting. Unrelated frames do not extend it, so a
  // chattering module cannot keep the call from ending.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyWaitMs());
  while (sent < frame.size()) {
    ssize_t n = write(c->fd, frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN) {
      return false;
    } else {
      // The port is non-blocking, so a full output queue shows up as EAGAIN; a short sleep gives
      // it time to drain.
      if (std::chrono::steady_clock::now() > until) return false;
      usleep(1000);
    }
  }
  for (;;) {
    // Frames already received: the first one answering this sub-command with a good CRC.
    for (;;) {
      // Without an end flag the bytes are only part of a frame and stay in input until more
      // arrive.
      auto end = std::find(c->input.begin(), c->input.end(), 0x7E);
      if (end == c->input.end()) break;
      Bytes raw(c->input.begin(), end);
      c->input.erase(c->input.begin(), end + 1);
      Bytes f;
      // A 7D 5E pair becomes 7E again. An escape byte with nothing after it is kept as it stands,
      // and the CRC check then decides about the frame.
      for (size_t i = 0; i < raw.size(); ++i) f.push_back(raw[i] == 0x7D && i + 1 < raw.size() ? raw[++i] ^ 0x20 : raw[i]);
      // The shortest frame has a command, a sub-command and two CRC bytes. This drops the empty
      // piece before an opening flag and also keeps the subtractions below from wrapping.
      if (f.size() < 4) continue;
      uint16_t got = static_cast<uint16_t>(f[f.size() - 2] | (f[f.size() - 1] << 8));
      // Frames that fail here are discarded for good, such as a late answer to an earlier
      // sub-command.
      if (Crc(f.data(), f.size() - 2) != got || f[0] != 0x4B || f[1] != sub) continue;
      // Only the fields between the header and the CRC remain. They may be empty, so callers check
      // the size before reading.
      answer.assign(f.begin() + 2, f.end() - 2);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{c->fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    uint8_t buf[1024];
    ssize_t n = read(c->fd, buf, sizeof buf);
    // Zero bytes after poll reported the port ready means the other end is gone; EAGAIN just means
    // waiting again.
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) continue;
      return false;
    }
    c->input.insert(c->input.end(), buf, buf + n);
  }
}

// Runs the body of a C entry point: nothing may leave the library as an exception, so any
// failure inside (an allocation, a library throw) becomes the function's failure result.
template <class Result, class Body>
Result Guarded(Result onFailure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// An item id: decimal digits only, within the 16-bit range the records keep.
bool ParseItemId(const char* text, int& id) {
  if (text == nullptr || *text == '\0') return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Testing inside the loop bounds the value before the next digit is added, so a long run of
    // digits cannot overflow it. 65535 passes and 65536 fails; id is left untouched on failure.
    if (value > 0xFFFF) return false;
  }
  id = static_cast<int>(value);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Collects the ids of every <NvItem id="N"/> element of the definition text, in order, in one
// pass over the text (no backtracking, no recursion, so no text can make it slow or deep).
// False when an NvItem element is unterminated, malformed, or has no valid id.
bool CollectItems(const std::string& s, std::vector<int>& ids) {
  static const std::string kTag = "<NvItem";
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string::npos) {
    if (s.compare(i, 4, "<!--") == 0) {
      size_t close = s.find("-->", i + 4);
      // A comment that is never closed swallows the rest of the text; the ids collected up to then
      // still count.
      if (close == std::string::npos) return true;
      i = close + 3;
      continue;
    }
    size_t p = i + kTag.size();
    // The character after the tag must end the name, so <NvItemList> is passed over and not taken
    // for an item.
    if (s.compare(i, kTag.size(), kTag) != 0 || (p < s.size() && !IsBlank(s[p]) && s[p] != '/' && s[p] != '>')) {
      ++i;
      continue;
    }
    bool haveId = false;
    for (;;) {
      while (p < s.size() && IsBlank(s[p])) ++p;
      if (p >= s.size()) return false;  // unterminated element
      if (s[p] == '>') break;
      if (s[p] == '/') {
        if (p + 1 < s.size() && s[p + 1] == '>') break;
        return false;
      }
      const size_t nameStart = p;
      while (p < s.size() && !IsBlank(s[p]) && s[p] != '=' && s[p] != '/' && s[p] != '>') ++p;
      const std::string name = s.substr(nameStart, p - nameStart);
      while (p < s.size() && IsBlank(s[p])) ++p;
      if (p >= s.size() || s[p] != '=') return false;
      ++p;
      while (p < s.size() && IsBlank(s[p])) ++p;
      if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) return false;
      const char quote = s[p++];
      // The value runs to the same kind of quote that opened it, so a '>' or '/' inside the quotes
      // does not end the element.
      const size_t close = s.find(quote, p);
      if (close == std::string::npos) return false;
      // Attributes other than id are stepped over, but they must still be well formed. Ids are
      // added as found, with repeats kept.
      if (name == "id") {
        int id = 0;
        if (!ParseItemId(s.substr(p, close - p).c_str(), id)) return false;
        ids.push_back(id);
        haveId = true;
      }
      p = close + 1;
    }
    if (!haveId) return false;
    i = p + 1;
  }
  return true;
}

}  // namespace

extern "C" {

// Both settings are accepted without being stored, and need no connection.
unsigned char QLIB_SetLibraryMode(unsigned char) { return 1; }
unsigned char QLIB_SetTargetType(unsigned char) { return 1; }

QLIB_HANDLE QLIB_ConnectServer(unsigned int comPort) {
  return Guarded<QLIB_HANDLE>(nullptr, [&]() -> QLIB_HANDLE {
    std::string device = DevicePath(comPort);
    if (device.empty()) return nullptr;
    // Non-blocking mode keeps the open from waiting on a modem line and lets Transact apply its
    // own deadline. O_NOCTTY stops the port from becoming the program's controlling terminal.
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios t{};
    // Raw mode keeps the terminal layer from altering or echoing frame bytes. A device without
    // terminal settings is used as it is.
    if (tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      cfsetspeed(&t, B115200);
      tcsetattr(fd, TCSANOW, &t);
    }
    auto* c = new Connection;
    c->fd = fd;
    c->comPort = comPort;
    // The connection enters the set only once it is filled in, since from then on Valid will
    // accept it.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.insert(c);
    return c;
  });
}

unsigned char QLIB_FlushRxBuffer(QLIB_HANDLE h) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (!c) return 0;
    // Received bytes can wait in two places, the system's queue and the connection's own buffer,
    // and both are emptied.
    tcflush(c->fd, TCIFLUSH);
    c->input.clear();
    return 1;
  });
}

unsigned char QLIB_IsPhoneConnected(QLIB_HANDLE h) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Bytes answer;
    // Success takes an answer whose first byte is 0; silence until the deadline counts as not
    // connected.
    return Transact(Valid(h), 0x01, {}, answer) && !answer.empty() && answer[0] == 0 ? 1 : 0;
  });
}

unsigned char QLIB_SetLogFlags(QLIB_HANDLE h, uint32_t) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    return Valid(h) ? 1 : 0;
  });
}

void QLIB_DisconnectServer(QLIB_HANDLE h) {
  Guarded<int>(0, [&]() -> int {
    Connection* c = Valid(h);
    if (!c) return 0;
    {
      // The handle leaves the set before the port is closed, so later calls with it are refused
      // and a second disconnect does nothing.
      std::lock_guard<std::mutex> lock(g_mutex);
      g_connections.erase(c);
    }
    close(c->fd);
    delete c;
    return 0;
  });
}

void QLIB_DisconnectAllServers() {
  Guarded<int>(0, [&]() -> int {
    std::set<Connection*> all;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // Swapping empties the shared set in one step under the lock; the closing is then done
      // without holding it.
      all.swap(g_connections);
    }
    for (Connection* c : all) {
      close(c->fd);
      delete c;
    }
    return 0;
  });
}

// The timeout id and value are not used: Transact takes its wait from ReplyWaitMs.
unsigned char QLIB_ConfigureTimeOut(QLIB_HANDLE h, uint32_t, uint32_t) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    return Valid(h) ? 1 : 0;
  });
}

unsigned char QLIB_FTM_GET_COMMAND_CODE(QLIB_HANDLE h, short* code) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Bytes answer;
    // The code arrives low byte first, so 4B 00 reads as 75. The caller's variable is written only
    // after a complete answer.
    if (!code || !Transact(Valid(h), 0x02, {}, answer) || answer.size() < 2) return 0;
    *code = static_cast<short>(answer[0] | (answer[1] << 8));
    return 1;
  });
}

unsigned char QLIB_FTM_SET_COMMAND_CODE(QLIB_HANDLE h, short code) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    // 75 is 0x4B, the command byte Transact puts into its frames, so it is the one code that can
    // be confirmed. Nothing is sent.
    return Valid(h) && code == 75 ? 1 : 0;
  });
}

unsigned char QLIB_DIAG_CONTROL_F(QLIB_HANDLE h, int mode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Bytes answer;
    // The mode travels as a single byte.
    if (!Transact(Valid(h), 0x03, {static_cast<uint8_t>(mode)}, answer) || answer.empty()) return 0;
    return answer[0] == 0 ? 1 : 0;
  });
}

unsigned char QLIB_IsFTM_Mode(QLIB_HANDLE h, unsigned char* isFtm) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Bytes answer;
    if (!isFtm || !Transact(Valid(h), 0x04, {}, answer) || answer.empty()) return 0;
    *isFtm = answer[0];
    return 1;
  });
}

unsigned char QLIB_GetPhoneOperatingMode(QLIB_HANDLE h, uint32_t* mode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Bytes answer;
    // Four bytes are needed for the 32-bit mode. Each is widened to unsigned before shifting, as a
    // top byte of 0x80 or more would not fit a signed int.
    if (!mode || !Transact(Valid(h), 0x05, {}, answer) || answer.size() < 4) return 0;
    *mode = uint32_t(answer[0]) | (uint32_t(answer[1]) << 8) | (uint32_t(answer[2]) << 16) | (uint32_t(answer[3]) << 24);
    return 1;
  });
}

unsigned char QLIB_NV_ClearNVValues(QLIB_HANDLE h) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (!c) return 0;
    // Clears the values held in memory; the module is not contacted and the loaded definition
    // stays.
    c->records.clear();
    return 1;
  });
}

// A return of 1 does not by itself mean that items were loaded: a readable file without usable
// items returns 1 with result code 3. Code 1 stands for bad arguments and 2 for a file that cannot
// be opened.
unsigned char QLIB_NV_LoadNVDefinitionFile(QLIB_HANDLE h, const char* path, unsigned short* itemCount, uint32_t* resultCode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (resultCode) *resultCode = 1;
    if (!c || !path || !resultCode) return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *resultCode = 2;
      return 0;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The old definition goes before the new text is judged, so a rejected file leaves none
    // loaded. A file that cannot be opened has already returned and leaves the old one in place.
    c->definition.clear();
    c->definitionLoaded = false;
    std::vector<int> ids;
    // A file that names no item, or one with a bad id, loads nothing.
    if (!CollectItems(text.str(), ids) || ids.empty() || ids.size() > 0xFFFF) {
      *resultCode = 3;
      return 1;
    }
    c->definition = ids;
    c->definitionLoaded = true;
    if (itemCount) *itemCount = static_cast<unsigned short>(c->definition.size());
    *resultCode = 0;
    return 1;
  });
}

unsigned char QLIB_NV_LoadNVsFromMobile(QLIB_HANDLE h, unsigned short* itemCount, uint32_t* resultCode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (resultCode) *resultCode = 1;
    if (!c || !resultCode) return 0;
    if (!c->definitionLoaded) {
      *resultCode = 7;
      return 0;
    }
    // Values are replaced, not added to. If the module stops answering midway, the call fails with
    // code 1 and the records read so far remain.
    c->records.clear();
    for (int item : c->definition) {
      for (int index = 0; index < 256; ++index) {
        Bytes answer;
        // The item goes low byte first: 1943 is 0x0797 and is sent as 97 07, followed by the
        // index.
        Bytes fields{static_cast<uint8_t>(item & 0xFF), static_cast<uint8_t>(item >> 8), static_cast<uint8_t>(index)};
        if (!Transact(c, 0x06, fields, answer) || answer.empty()) return 0;
        if (answer[0] != 0 || answer.size() < 3) break;  // inactive item, or past its last index
        NvRecord r;
        r.item = static_cast<uint16_t>(item);
        r.index = static_cast<uint8_t>(index);
        r.kind = answer[1];
        // Byte 0 of the answer is the status and byte 1 the kind; the value starts at byte 3, so a
        // three-byte answer gives an empty value.
        r.value.assign(answer.begin() + 3, answer.end());
        c->records.push_back(r);
        // Kind 0 has a single value, so no further index is asked for. Other kinds go on until the
        // module reports a nonzero status or index 255 is done.
        if (r.kind == 0) break;
      }
    }
    // Counts records, so an item read at three indexes counts three times.
    if (itemCount) *itemCount = static_cast<unsigned short>(c->records.size());
    *resultCode = 0;
    return 1;
  });
}

unsigned char QLIB_NV_WriteNVsToQCN(QLIB_HANDLE h, const char* path, uint32_t* resultCode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (resultCode) *resultCode = 1;
    if (!c || !path || !resultCode) return 0;
    // The whole file is built in memory before the path is opened. Item 1943, index 0, kind 0 with
    // value 01 02 becomes 97 07 00 00 02 01 02; an empty list gives just the 12-byte header.
    Bytes out = {'Q', 'S', 'Q', 'C', 'N', 0x01, 0x00, 0x00};
    uint32_t n = static_cast<uint32_t>(c->records.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (const NvRecord& r : c->records) {
      out.push_back(static_cast<uint8_t>(r.item & 0xFF));
      out.push_back(static_cast<uint8_t>(r.item >> 8));
      out.push_back(r.index);
      out.push_back(r.kind);
      out.push_back(static_cast<uint8_t>(r.value.size()));
      out.insert(out.end(), r.value.begin(), r.value.end());
    }
    FILE* f = fopen(path, "wb");
    if (!f) {
      *resultCode = 2;
      return 0;
    }
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, because buffered data may fail to reach the disk only then.
    ok = fclose(f) == 0 && ok;
    if (!ok) {
      *resultCode = 2;
      return 0;
    }
    *resultCode = 0;
    return 1;
  });
}

unsigned char QLIB_NV_LoadNVsFromQCN(QLIB_HANDLE h, const char* path, unsigned short* itemCount, uint32_t* resultCode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (resultCode) *resultCode = 1;
    if (!c || !path || !resultCode) return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *resultCode = 2;
      return 0;
    }
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t magic[8] = {'Q', 'S', 'Q', 'C', 'N', 0x01, 0x00, 0x00};
    // The magic and the record count take 12 bytes. A file of the wrong form gives result code 4
    // with a return of 1, so callers must read the code.
    if (b.size() < 12 || std::memcmp(b.data(), magic, 8) != 0) {
      *resultCode = 4;
      return 1;
    }
    uint32_t n = uint32_t(b[8]) | (uint32_t(b[9]) << 8) | (uint32_t(b[10]) << 16) | (uint32_t(b[11]) << 24);
    // Records gather in a local list first, so a damaged file leaves the connection's present
    // values alone.
    std::vector<NvRecord> records;
    size_t at = 12;
    for (uint32_t i = 0; i < n; ++i) {
      // The first test makes the length byte at offset 4 readable for the second. With a record at
      // 12 and a length of 2, the file must have at least 19 bytes. This also ends the loop early
      // when the count claims more records than the file holds.
      if (at + 5 > b.size() || at + 5 + b[at + 4] > b.size()) {
        *resultCode = 4;
        return 1;
      }
      NvRecord r;
      r.item = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
      r.index = b[at + 2];
      r.kind = b[at + 3];
      r.value.assign(b.begin() + static_cast<long>(at) + 5, b.begin() + static_cast<long>(at) + 5 + b[at + 4]);
      at += 5 + r.value.size();
      records.push_back(r);
    }
    c->records = records;
    if (itemCount) *itemCount = static_cast<unsigned short>(records.size());
    *resultCode = 0;
    return 1;
  });
}

unsigned char QLIB_NV_WriteNVsToMobile(QLIB_HANDLE h, uint32_t* resultCode) {
  return Guarded<unsigned char>(0, [&]() -> unsigned char {
    Connection* c = Valid(h);
    if (resultCode) *resultCode = 1;
    if (!c || !resultCode) return 0;
    uint32_t refused = 0;
    for (const NvRecord& r : c->records) {
      Bytes fields{static_cast<uint8_t>(r.item & 0xFF), static_cast<uint8_t>(r.item >> 8), r.index, r.kind,
                   static_cast<uint8_t>(r.value.size())};
      fields.insert(fields.end(), r.value.begin(), r.value.end());
      Bytes answer;
      // No answer stops the transfer with result code 1, and records already accepted by the
      // module stay written.
      if (!Transact(c, 0x07, fields, answer) || answer.empty()) return 0;
      // A refusal does not stop the loop; the remaining records are still sent. Status 2 becomes
      // result code 6 and other nonzero statuses 5, with a later refusal replacing an earlier one.
      if (answer[0] != 0) refused = answer[0] == 2 ? 6 : 5;
    }
    *resultCode = refused;
    return refused ? 0 : 1;
  });
}

}  // extern "C"
