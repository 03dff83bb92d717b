// The simulated host-mode target, driven with packets built here from the protocol: the known
// answers of the host interface, the checks it makes of every packet, the loader start and the
// programmer's commands, and its FCS against Debian's python3-crcmod.
#include "sim/lod_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "sim/simport.h"

namespace {

using sim::LodBytes;

// Feeds hand-built packets to a LodTarget and compares what TakeOutput() returns byte for byte.
// Request() does its own escaping and check, so an error in the target's framing code is not
// repeated in the input. TakeOutput() empties the queue, so each expectation sees just what was
// sent since the previous one. StartLoader() has to run before Command(), because slots are
// ignored until the loader is up. The texts read here are two-digit bytes with one separator
// between them.
LodBytes Hex(const std::string& text) {
  LodBytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// A request as the host sends it.
LodBytes Request(uint8_t command, uint32_t address, const LodBytes& data) {
  LodBytes plain{0xFF, command, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
  plain.insert(plain.end(), data.begin(), data.end());
  uint8_t check = 0;
  for (uint8_t b : plain) check ^= b;
  plain.push_back(check);
  // The check is already in plain but is not counted: one data byte makes eight bytes and a length
  // of 7.
  size_t length = plain.size() - 1;
  plain.insert(plain.begin(), {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  LodBytes out{0xAD};
  // Length and check are escaped like the rest; just the start byte stays outside the loop.
  for (uint8_t b : plain) {
    if (b == 0x11 || b == 0x13 || b == 0x5C) {
      out.push_back(0x5C);
      out.push_back(static_cast<uint8_t>(0xFF - b));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

LodBytes Words(std::initializer_list<uint32_t> words) {
  LodBytes out;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return out;
}

void Send(sim::LodTarget& t, const LodBytes& bytes) { t.Receive(bytes.data(), bytes.size()); }

TEST(LodTarget, HostInterfaceKnownAnswers) {
  sim::LodTarget t;
  // Reads the probe word 0x09120711. Its lowest byte, 0x11, comes first in the reply and therefore
  // appears as 5C EE.
  Send(t, Hex("AD 00 07 FF 02 04 40 A2 01 03 19"));
  EXPECT_EQ(t.TakeOutput(), Hex("AD 00 06 FF 03 5C EE 07 12 09 F1"));
  Send(t, Hex("AD 00 07 FF 84 03 00 00 00 80 F8"));
  EXPECT_EQ(t.Register(3), 0x80);
  Send(t, Hex("AD 00 0A FF 82 00 50 A2 A1 66 00 00 00 48"));
  EXPECT_EQ(t.Word(0xA1A25000), 0x66u);
  // Register writes 1 = 0x02 and 5 = 0xFD after 3 = 0x80 enter host mode: event 0xFF000001.
  Send(t, Request(0x84, 1, {0x02}));
  // Register writes are not answered, and register 1 alone does not enter host mode.
  EXPECT_TRUE(t.TakeOutput().empty());
  Send(t, Request(0x84, 5, {0xFD}));
  EXPECT_EQ(t.TakeOutput(), Hex("AD 00 06 FF 00 01 00 00 FF 01"));
  EXPECT_TRUE(t.hostMode());
  Send(t, Request(0x04, 0, {0x03}));
  EXPECT_EQ(t.TakeOutput(), sim::LodFrame(0x03, {0x5A}));
  EXPECT_TRUE(t.errors().empty());
  // Two reads, three register writes and one word write.
  EXPECT_EQ(t.packets(), 6);
}

TEST(LodTarget, FindsWhatIsWrongWithAPacket) {
  struct Case {
    const char* name;
    LodBytes bytes;
    const char* error;
  } cases[] = {
      {"bad check", Hex("AD 00 07 FF 02 04 40 A2 01 03 18"), "check 18 should be 19"},
      {"invalid escape", Hex("AD 00 07 FF 02 5C 00 40 A2 01 03 19"), "invalid escape 5C 00"},
      {"garbage", Hex("01 02 03"), "garbage: 3 bytes outside a packet"},
      {"marker", Hex("AD 00 07 FE 02 04 40 A2 01 03 18"), "marker FE is not FF"},
      {"short", Hex("AD 00 02 FF 02 FD"), "length 2 shorter than a request"},
      {"read without id", Request(0x02, 0x01A24004, {0x04}), "read request without its id byte 03"},
  };
  for (const Case& c : cases) {
    sim::LodTarget t;
    Send(t, c.bytes);
    ASSERT_FALSE(t.errors().empty()) << c.name;
    // Just the first error is compared, because the remains of a broken packet can add a garbage
    // error behind it.
    EXPECT_EQ(t.errors()[0], c.error) << c.name;
    EXPECT_TRUE(t.TakeOutput().empty()) << c.name;
    // The next good packet is still understood.
    Send(t, Request(0x02, 0x01A24004, {0x03}));
    EXPECT_EQ(t.TakeOutput(), Hex("AD 00 06 FF 03 5C EE 07 12 09 F1")) << c.name;
  }
}

TEST(LodTarget, PacketsInPiecesAndFlowControl) {
  sim::LodTarget t;
  LodBytes read = Request(0x02, 0x01A24004, {0x03});
  // One byte per call makes the parser keep the unfinished packet between calls, also in the
  // middle of its escapes.
  for (uint8_t b : read) Send(t, {b});
  LodBytes reply = t.TakeOutput();
  EXPECT_EQ(reply, Hex("AD 00 06 FF 03 5C EE 07 12 09 F1"));
  // After the host's XOFF the reply waits for its XON.
  Send(t, {0x13});
  // The request is carried out while the host holds the line; just its reply is kept back.
  Send(t, read);
  EXPECT_TRUE(t.TakeOutput().empty());
  Send(t, {0x11});
  EXPECT_EQ(t.TakeOutput(), reply);
  EXPECT_TRUE(t.errors().empty());
}

// Starts the loader the way the host does and checks the programmer's access record.
void StartLoader(sim::LodTarget& t, const sim::LodTargetConfig& c) {
  // A block at an address with no special meaning to the target. The start itself depends on the
  // 0xFF word and register 5.
  Send(t, Request(0x83, 0xA0000000, Words({1, 2, 3})));
  Send(t, Request(0x82, sim::lodmap::kLoaderStart, Words({0xFF})));
  Send(t, Request(0x84, 5, {0xFF}));
  // Exactly three event frames in this order also shows that the word writes before them were not
  // answered.
  EXPECT_EQ(t.TakeOutput(), [] {
    LodBytes e = sim::LodFrame(0, Words({0xFF000004}));
    for (uint32_t v : {0x57u, 0xF0u}) {
      LodBytes f = sim::LodFrame(0, Words({v}));
      e.insert(e.end(), f.begin(), f.end());
    }
    return e;
  }());
  // Follows the pointers as a host would: fixed address to access record, and its word at 0xA4 to
  // the command area.
  uint32_t q = t.Word(sim::lodmap::kAccessPointer);
  uint32_t a = t.Word(q + 0xA4);
  EXPECT_EQ(a, c.commandArea);
  EXPECT_EQ(t.Word(a + 0x2C), c.ramBuffers[0]);
  EXPECT_EQ(t.Word(a + 0x38), c.bufferBytes);
}

// Writes the record with a zero command word first, which starts nothing, then the command word
// alone. The command thus finds its whole record in place.
void Command(sim::LodTarget& t, uint32_t slot, uint32_t code, uint32_t flash, uint32_t ram, uint32_t size) {
  Send(t, Request(0x83, slot, Words({0, flash, ram, size, 0})));
  Send(t, Request(0x82, slot, Words({code})));
}

TEST(LodTarget, ProgrammerRunsCommandsAndChecksTheFcs) {
  sim::LodTargetConfig c;
  sim::LodTarget t(c);
  StartLoader(t, c);
  uint32_t s0 = c.commandArea + 4, s1 = c.commandArea + 0x18;
  Command(t, s0, 2, 0x010000, c.ramBuffers[0], 0x10000);
  EXPECT_TRUE(t.TakeOutput().empty()) << "the erase is still busy";
  // The second word consists of bytes that must be escaped, so the flash comparison below also
  // covers unescaping of block data.
  Send(t, Request(0x83, c.ramBuffers[0], Words({0x11223344, 0x5C5C1313})));
  Command(t, s1, 1, 0x010000, c.ramBuffers[0], 8);
  // Starting the program released the erase's event; the program's own is now held back in turn.
  EXPECT_EQ(t.TakeOutput(), sim::LodFrame(0, Words({0xF0})));
  LodBytes data = Words({0x11223344, 0x5C5C1313});
  EXPECT_EQ(t.Flash(0x010000, 8), data);
  // A one-entry FCS table: address, length, FCS.
  Send(t, Request(0x83, c.ramBuffers[1], Words({0x010000, 8, sim::LodFcs(data.data(), data.size())})));
  // The check is not deferred, so the program's held-back 0xF1 comes out first and the check's
  // 0xF0 right behind it.
  Command(t, s0, 5, 0, c.ramBuffers[1], 1);
  LodBytes both = sim::LodFrame(0, Words({0xF1}));
  LodBytes f0 = sim::LodFrame(0, Words({0xF0}));
  both.insert(both.end(), f0.begin(), f0.end());
  EXPECT_EQ(t.TakeOutput(), both);
  EXPECT_TRUE(t.fcsPassed());
  // Here the block itself carries a nonzero command word, so the command runs without a second
  // write.
  Send(t, Request(0x83, s1, Words({4, 0, 0, 0, 0})));
  EXPECT_EQ(t.TakeOutput(), sim::LodFrame(0, Words({0xF1})));
  EXPECT_TRUE(t.ended());
  // The streamed text is evaluated on failure alone, so errors()[0] is not touched while the list
  // is empty.
  EXPECT_TRUE(t.errors().empty()) << t.errors()[0];
  // A block into the buffer the latest program reads is reported.
  Command(t, s0, 1, 0x010008, c.ramBuffers[2], 4);
  Send(t, Request(0x83, c.ramBuffers[2], Words({7})));
  ASSERT_EQ(t.errors().size(), 1u);
  EXPECT_NE(t.errors()[0].find("RAM buffer 2 written"), std::string::npos);
}

TEST(LodTarget, FcsKnownAnswersAndCrcmod) {
  EXPECT_EQ(sim::LodFcs(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCB864Eu);
  EXPECT_EQ(sim::LodFcs(reinterpret_cast<const uint8_t*>("abc"), 3), 0x9E703Du);
  // The fixed seed gives the same bytes in every run.
  std::mt19937 gen(3);
  sim::ScopedProgramFolder folder;  // the case list, removed with the folder
  const std::string dir = folder.native();
  std::ofstream list(dir + "/fcs_cases.txt");
  std::vector<uint32_t> ours;
  // 32768 is the default buffer size, the largest program the target then accepts.
  for (size_t n : {1u, 2u, 31u, 32768u, 4u}) {
    LodBytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    for (uint8_t x : b) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", x);
      list << two;
    }
    list << "\n";
    ours.push_back(sim::LodFcs(b.data(), b.size()));
  }
  // Flushes the list to disk before Python opens it.
  list.close();
  // crcmod wants the polynomial with its top bit, hence 0x1BBA1B5, and takes initCrc as a finished
  // value: 0 with this xorOut starts the register at 0xFFFFFF. The print reverses the three bytes
  // as LodFcs() does.
  std::string cmd = "/usr/bin/python3 -c \"import sys,crcmod\n"
                    "f=crcmod.mkCrcFun(0x1BBA1B5, initCrc=0, rev=True, xorOut=0xFFFFFF)\n"
                    "for l in open(sys.argv[1]):\n"
                    "  c=f(bytes.fromhex(l.strip()))\n"
                    "  print('%06X' % (((c & 0xFF) << 16) | (c & 0xFF00) | (c >> 16)))\" " +
                    dir + "/fcs_cases.txt";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64];
  size_t i = 0;
  // The bound on i keeps extra output from reading past ours.
  while (fgets(line, sizeof line, p) != nullptr && i < ours.size()) {
    EXPECT_EQ(std::stoul(line, nullptr, 16), ours[i]) << "case " << i;
    ++i;
  }
  // A nonzero status means that Python or the import of crcmod failed.
  EXPECT_EQ(pclose(p), 0);
  // Without this, output that ends early would pass with cases left uncompared.
  EXPECT_EQ(i, ours.size());
}

TEST(LodTarget, Faults) {
  {
    sim::LodTargetConfig c;
    // Replies count from 1, so the first is good and the second carries the wrong check.
    c.faults.badCheckReply = 2;
    sim::LodTarget t(c);
    LodBytes read = Request(0x02, 0x01A24004, {0x03});
    Send(t, read);
    EXPECT_EQ(t.TakeOutput(), sim::LodFrame(3, Words({0x09120711})));
    Send(t, read);
    EXPECT_EQ(t.TakeOutput(), sim::LodFrame(3, Words({0x09120711}), true));
  }
  {
    sim::LodTargetConfig c;
    // The first packet is still answered; the second is taken in but gets no reply.
    c.faults.silentFromPacket = 2;
    sim::LodTarget t(c);
    LodBytes read = Request(0x02, 0x01A24004, {0x03});
    Send(t, read);
    EXPECT_FALSE(t.TakeOutput().empty());
    Send(t, read);
    EXPECT_TRUE(t.TakeOutput().empty());
  }
  {
    sim::LodTargetConfig c;
    // Just the middle one of the loader's three start events is lost, and the others keep their
    // order.
    c.faults.dropEvents = {0x57};
    sim::LodTarget t(c);
    Send(t, Request(0x82, sim::lodmap::kLoaderStart, Words({0xFF})));
    Send(t, Request(0x84, 5, {0xFF}));
    EXPECT_EQ(t.eventsSent(), (std::vector<uint32_t>{0xFF000004, 0xF0}));
  }
}

}  // namespace
