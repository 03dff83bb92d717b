// The shared rules of the AT upgrades: reports cut from a delivery, the line acknowledgement,
// the model check, the hex text of an .srec header and its model key.
#include <gtest/gtest.h>

#include "atupgrade/protocol.h"
#include "atupgrade/reports.h"
#include "atupgrade/run_driver.h"

#include <thread>

using namespace atupgrade;

TEST(Reports, EachReportOfADeliveryInOrder) {
  struct Case {
    const char* delivery;
    std::vector<std::string> reports;
  } cases[] = {
      {"\r\nOK\r\n", {"OK"}},
      {"\r\nOK\r", {"OK"}},  // the pages' port delivers up to the last CR
      {"\n\r\nRDY\r", {"RDY"}},
      {"\r\n", {}},
      {"", {}},
      {"\r\n41 OK\r\n\r\nDownload OK\r\n", {"41 OK", "Download OK"}},
      {"\r\n+MCUBIN:Updated Line41\r\nOK\r\n\r\n+MCUBIN:Update OK\r\n", {"+MCUBIN:Updated Line41\r\nOK", "+MCUBIN:Update OK"}},
      {"\r\nTransmitted[600/600]\r\nOK\r\n\r\n+BLEBIN:Update OK\r\n", {"Transmitted[600/600]\r\nOK", "+BLEBIN:Update OK"}},
      {"\r\n+CANBIN:Update Package OK\r\n\r\n+CANBIN:Update Package Finish\r\n",
       {"+CANBIN:Update Package OK", "+CANBIN:Update Package Finish"}},
      // A final result closes the information before it.
      {"\r\nMcu_TK653_V1.0.0\r\n\r\nOK\r\n", {"Mcu_TK653_V1.0.0\r\n\r\nOK"}},
      {"\r\nRevision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK\r\n",
       {"Revision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK"}},
      {"\r\nOK\r\n\r\nMUPD READY\r\n", {"OK", "MUPD READY"}},
      {"\r\nRDY\r\n\r\nMcuver:TK653_V1.0.1\r\n\r\nOK\r\n", {"RDY", "Mcuver:TK653_V1.0.1\r\n\r\nOK"}},
      // An echoed command is a report of its own before the answer.
      {"AT+CSUB\r\n\r\nRevision: X\r\n\r\nOK\r\n", {"AT+CSUB", "Revision: X\r\n\r\nOK"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitReports(c.delivery), c.reports) << c.delivery;
}

TEST(LineAck, TheWholeNumberFollowedByOk) {
  struct Case {
    const char* text;
    long long line;
    bool ack;
  } cases[] = {
      {"\r\n1 OK\r", 1, true},       {"\n1 OK\r", 1, true},          {"1 OK", 1, true},
      {"\r\n1 OK\r\n", 1, true},     {"\r\n11 OK\r", 1, false},      {"\r\n21 OK\r", 1, false},
      {"11 OK", 1, false},           {"21 OK", 1, false},            {"\r\n11 OK\r", 11, true},
      {"11 OK", 11, true},           {"AT+X\r\n12 OK\r", 12, true},  {"\r\n1 OKAY\r", 1, true},
      {"\r\n2 OK\r\n1 OK\r", 1, true}, {"\r\n1OK\r", 1, false},       {"\r\n1 ok\r", 1, false},
      // No digit in front is all the number needs: the same rule for the pages and Ostrel.
      {"+MCUBIN:1 OK\r", 1, true},   {"Line 7 OK", 7, true},         {"x17 OK", 7, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLineAck(c.text, c.line), c.ack) << c.text << " / " << c.line;
}

TEST(ModelCheck, SubEditionFileAndVersionTokens) {
  using V = ModelVerdict;
  struct Case {
    const char* sub;
    const char* fileToken;
    const char* versionToken;
    V mcu, ble;
  } cases[] = {
      {"TK653_EU", "TK653", "", V::Allowed, V::Allowed},
      {"AB100_EU", "AB100", "", V::Allowed, V::Allowed},  // holds the file token
      {"TK999_EU", "TK999", "", V::Allowed, V::Allowed},
      {"AB100_EU", "ZZ9", "", V::Refused, V::Refused},
      {"AB100_EU", "ZZ9", "xZZ9y", V::Allowed, V::Allowed},  // the version's token
      {"Q", "ZZ", "ZZ1", V::Allowed, V::Allowed},
      {"Q", "ZZ", "YY", V::Refused, V::Refused},
      {"RM27P_X", "RM27P", "RM27P", V::RefusedSilently, V::RefusedSilently},
      {"RM27P_A", "ZZ", "", V::RefusedSilently, V::RefusedSilently},
      {"RM27_X", "ZZ9", "", V::Allowed, V::Allowed},
      {"VNE-642/TK642", "ZZ9", "", V::Allowed, V::Allowed},
      {"VNE-642 TK642", "ZZ", "", V::Allowed, V::Allowed},
      {"VNE-642", "ZZ9", "", V::Refused, V::Refused},
      {"TK61B_KVO", "ZZ9", "", V::Allowed, V::Allowed},
      {"X_KVO TK61B", "ZZ", "", V::Allowed, V::Allowed},
      {"TK61B", "ZZ9", "", V::Refused, V::Refused},
      {"TK418W-2", "ZZ9", "", V::Allowed, V::Allowed},
      {"HX421NRA", "ZZ9", "", V::Allowed, V::Allowed},
      {"HX426NRA", "ZZ9", "", V::Refused, V::Allowed},  // the BLE list only
      {"HX471NRA", "ZZ9", "", V::Refused, V::Allowed},
      {"tk653", "ZZ9", "", V::Refused, V::Refused},  // case matters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckModel(c.sub, c.fileToken, c.versionToken, ModelList::Mcu), c.mcu) << c.sub << " / " << c.fileToken;
    EXPECT_EQ(CheckModel(c.sub, c.fileToken, c.versionToken, ModelList::Ble), c.ble) << c.sub << " / " << c.fileToken;
  }
}

TEST(HexText, TheTwoReadings) {
  struct Case {
    const char* text;
    std::string pairsOnly, blankEndsPair;
  } cases[] = {
      {"4D6375", "Mcu", "Mcu"},
      {"4D 63\t75\r\n5F", "Mcu_", "Mcu_"},
      {"4D6", "M", std::string("M\x06")},
      {"4D 6 3", "Mc", std::string("M\x06\x03")},  // a blank ends a pair; a last single digit
      {"4d\t63\r\n75", "Mcu", "Mcu"},
      {"G0", "", std::string(1, static_cast<char>(16 * 16))},  // letters past F count 16 to 35
      {"", "", ""},
      {"4G41", "D", std::string("\x50\x41")},  // G: skipped, or a digit of value 16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHexText(c.text, HexReading::PairsOnly), c.pairsOnly) << c.text;
    EXPECT_EQ(DecodeHexText(c.text, HexReading::BlankEndsPair), c.blankEndsPair) << c.text;
  }
}

TEST(HexText, ModelKeyOfTheFilesHeader) {
  struct Case {
    const char* firstLine;
    const char* key;
  } cases[] = {
      {"S01300004D63755F544B3635335F56312E302E3188", "_TK"},  // "Mcu_TK653_V1.0.1"
      {"S00B00004D6375544B363533AA", "TK6"},                    // "McuTK653"
      {"S00900005858544B36AA", "TK6"},                          // "XXTK6": from position 2
      {"S00900004142434445463D", "CDE"},                        // "ABCDEF"
      {"S0070000584D6375AA", ""},                               // "XMcu": nothing after it
      {"S0030000FC", ""},                                       // an S0 record without data
      {"S00", ""},                                              // shorter than 10 characters
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelKey(c.firstLine, HexReading::PairsOnly), c.key) << c.firstLine;
    EXPECT_EQ(ModelKey(c.firstLine, HexReading::BlankEndsPair), c.key) << c.firstLine;
  }
}

TEST(RunDriverDeathTest, AWindowThreadCallFromAnotherThreadFailsLoudly) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        platform::ui::EnsureApplication();
        CWnd window;
        RunDriver driver(window, {WM_USER + 1, 0, 1, 2});
        driver.Queue("\r\nOK\r\n");  // any thread may queue
        std::thread port([&] { driver.Drain(); });
        port.join();
      },
      "RunDriver::Drain");
}
