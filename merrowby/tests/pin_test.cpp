// The PIN-test update, through a copy of libMerrowby.so found by its exported names, with the
// PIN-test server's settings in Merrowby.ini beside the copy and the server on port 1433.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "dbtest.h"
#include "merrowby.h"
#include "platform/paths.h"

namespace {

// Turns the library's wide text into UTF-8, so it can be compared with the Chinese literals below.
std::string U8(const CString& s) { return CStringA(s).GetString(); }

// The library's waits (ten seconds of connect attempts) run fifty times faster.
const int kClock = (setenv("SUITE_CLOCK_SCALE", "50", 1), 0);

// The pointer types are taken from the header's declarations, so calls through them are checked
// against the real signatures although the functions are looked up at run time.
struct Library {
  void* handle = nullptr;
  decltype(&MERROWBY_UPDATE_PIN_TEST) pinTest = nullptr;
  decltype(&MERROWBY_INIT_FIRST) initFirst = nullptr;
  decltype(&MERROWBY_LOAD_ARG) loadArg = nullptr;
  decltype(&MERROWBY_LOAD_SERVER_PARAMS) loadServer = nullptr;
  decltype(&MERROWBY_CONN_SERVER) connect = nullptr;
  decltype(&MERROWBY_DISCON_SERVER) disconnect = nullptr;
  decltype(&MERROWBY_FREE_ALL) freeAll = nullptr;
  decltype(&MERROWBY_UPDATE_HISTORY_STD_CONN) updateHistory = nullptr;
  template <typename F>
  void Bind(F& f, const char* name) {
    // A missing symbol is recorded as a failure but does not stop the set-up; the pointer stays
    // null and must not be called.
    f = reinterpret_cast<F>(dlsym(handle, name));
    EXPECT_NE(f, nullptr) << name;
  }
};

class PinTest : public ::testing::Test {
 protected:
  // The PIN-test settings name a server without a port, so this server has to listen on 1433
  // itself. The variable is removed after the start to keep it from steering later scripts.
  static void SetUpTestSuite() {
    setenv("SUITE_PG_PORT", "1433", 1);
    ASSERT_TRUE(dbtest::ServerScript("start", PIN_STATE, {MERROWBY_SCHEMA}));
    unsetenv("SUITE_PG_PORT");
  }
  static void TearDownTestSuite() { dbtest::ServerScript("stop", PIN_STATE); }

  // Every test gets a new database, folder and copy of the library, so neither rows nor loaded
  // settings pass from one test to the next.
  void SetUp() override {
    server = dbtest::Server(std::string(PIN_STATE) + "/server.ini");
    ASSERT_TRUE(server.ok);
    ASSERT_EQ(server.port, "1433");
    db = std::make_unique<dbtest::TestDatabase>(server, "IMEI");
    // The library reads Merrowby.ini from the folder it lies in, so a private copy is what gives
    // the test its own settings.
    folder = platform::NativePath(platform::MakeTempFolder(L"merrowby"));
    ASSERT_TRUE(platform::CopyFileTo(CString(MERROWBY_LIBRARY), CString((folder + "/libMerrowby.so").c_str())));
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // library is loaded. The password holds a quote, a semicolon, a brace, an equals sign and a
    // blank, which a connection string could take for its own syntax.
    std::ofstream(folder + "/Merrowby.ini")
        << "[PinTest]\r\nLanServer=" << server.socket << "\r\nPublicServer=/nonexistent-public-server\r\n"
        << "User=station\r\nPassword=st'a;ti}on= pw\r\n";
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the copy's symbols out of the lookup for libraries loaded afterwards.
    lib.handle = dlopen((folder + "/libMerrowby.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // The mangled names spell out the parameter types (i for int, Pc for char*, PKw for const
    // wchar_t*), so they have to be updated together with any signature change.
    lib.Bind(lib.pinTest, "_Z24MERROWBY_UPDATE_PIN_TESTiPci");
    lib.Bind(lib.initFirst, "_Z19MERROWBY_INIT_FIRSTv");
    lib.Bind(lib.loadArg, "_Z17MERROWBY_LOAD_ARGiP16tagVesk_PROG_ARG");
    lib.Bind(lib.loadServer, "_Z27MERROWBY_LOAD_SERVER_PARAMSiPKwS0_S0_S0_");
    lib.Bind(lib.connect, "_Z20MERROWBY_CONN_SERVERii");
    lib.Bind(lib.disconnect, "_Z22MERROWBY_DISCON_SERVERii");
    lib.Bind(lib.freeAll, "_Z17MERROWBY_FREE_ALLv");
    lib.Bind(lib.updateHistory, "_Z32MERROWBY_UPDATE_HISTORY_STD_CONNiiPKwS0_bS0_S0_S0_S0_");
    // A known starting mark: a row that still says "untested" was not written.
    Q("UPDATE \"IMEI_STD_4G\" SET \"Reserved_8\" = 'untested'");
  }
  void TearDown() override {
    // The handle is null when SetUp stopped early. Otherwise freeAll runs while its code is still
    // loaded, and before the database that its connections use goes away.
    if (lib.handle) {
      lib.freeAll();
      dlclose(lib.handle);
    }
    db.reset();
    platform::RemoveTree(CString(folder.c_str()));
  }
  std::string Q(const std::string& sql) { return db->Sql(sql); }
  // Runs the update, returns its result and the message boxes it showed.
  int Pin(int type, const char* imei, int pass, std::string& boxes) {
    // The export takes a writable char*, so it gets a copy and not the literal.
    std::string text = imei;
    // Message boxes arrive on stderr here, and capturing it is how their text reaches the test.
    testing::internal::CaptureStderr();
    int r = lib.pinTest(type, text.data(), pass);
    boxes = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string Mark() { return Q("SELECT \"Reserved_8\" FROM \"IMEI_STD_4G\" WHERE \"IMEI\" = '860000000000001'"); }

  dbtest::ServerInfo server;
  std::unique_ptr<dbtest::TestDatabase> db;
  std::string folder;
  Library lib;
};

}  // namespace

TEST_F(PinTest, MarksTheDevicesRowPassedOrFailed) {
  std::string boxes;
  EXPECT_EQ(Pin(1, "860000000000001", 1, boxes), 1) << boxes;
  EXPECT_EQ(boxes, "");
  EXPECT_EQ(Mark(), "PASS_PIN_TEST");
  EXPECT_EQ(Pin(1, "860000000000001", 0, boxes), 1) << boxes;
  EXPECT_EQ(Mark(), "FAIL_PIN_TEST");
  // Only 1 counts as passed; 7 is marked failed just as 0 is.
  EXPECT_EQ(Pin(1, "860000000000001", 7, boxes), 1);
  EXPECT_EQ(Mark(), "FAIL_PIN_TEST");
  EXPECT_NE(Q("SELECT \"Update_Date\" FROM \"IMEI_STD_4G\" WHERE \"IMEI\" = '860000000000001'"), "");
  // Its own login and database: the statements came from the role in the settings file.
  EXPECT_NE(db->LogSinceStart().find("execute"), std::string::npos);
  // Counts the sessions of the role named in the settings file; zero means the update closed its
  // connection.
  EXPECT_EQ(Q("SELECT count(*) FROM pg_stat_activity WHERE usename = 'station'"), "0") << "closed afterwards";
}

TEST_F(PinTest, FailuresShowTheirBoxesAndWriteNothing) {
  struct Case { int type; const char* imei; const char* box; };
  // Type 1 uses LanServer and type 2 PublicServer; 0 and 3 lie just outside that range. The last
  // IMEI would match the existing row if it were pasted into the SQL, so "no such record" shows it
  // is passed as a value.
  const Case cases[] = {
      {3, "860000000000001", "FAIL, IP类型错误!"},
      {0, "860000000000001", "FAIL, IP类型错误!"},
      {2, "860000000000001", "FAIL, 连接数据库服务器失败!"},  // the public address reaches nothing here
      {1, "860000000000009", "FAIL, 数据库中没有此IMEI记录!"},
      {1, "860000000000001' OR '1'='1", "FAIL, 数据库中没有此IMEI记录!"},
  };
  for (const auto& c : cases) {
    std::string boxes;
    EXPECT_EQ(Pin(c.type, c.imei, 1, boxes), 0) << c.type << " " << c.imei;
    EXPECT_NE(boxes.find(c.box), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("st'a;ti}on"), std::string::npos) << "the password is never shown";
    EXPECT_EQ(Mark(), "untested");
  }
  // An unknown IMEI must not add a row either.
  EXPECT_EQ(Q("SELECT count(*) FROM \"IMEI_STD_4G\""), "1");
}

TEST_F(PinTest, TheCallersSlotOneIsLeftAsItWas) {
  std::vector<std::string> reports;
  tagVesk_PROG_ARG arg{&reports, [](const wchar_t* text, void* user) {
                         static_cast<std::vector<std::string>*>(user)->push_back(U8(CString(text)));
                       }};
  lib.initFirst();
  lib.loadArg(1, &arg);
  CString where((server.socket + ",1433").c_str());
  lib.loadServer(1, where, L"IMEI", L"factory", L"");
  std::string boxes;
  // Run between loading slot 1 and using it, so anything it overwrote there would show in the
  // checks that follow.
  ASSERT_EQ(Pin(1, "860000000000001", 1, boxes), 1) << boxes;
  // Slot 1 still has its own settings, station name and reporting.
  ASSERT_TRUE(lib.connect(1, MERROWBY_MODE_SENTRY));
  char host[64] = {};
  // The buffer is zeroed and longer than the length passed, so the name is terminated even if it
  // was cut off.
  gethostname(host, 60);
  // Mirrors the station name the lock row is expected to hold: upper case, or "NO NAME" when the
  // host has none.
  CString station(host[0] ? host : "No Name");
  station.MakeUpper();
  EXPECT_EQ(Q("SELECT \"OP_Enable\" || '|' || \"OP_User\" FROM \"Sentry\""), "NO|" + U8(station));
  lib.disconnect(1, MERROWBY_MODE_SENTRY);
  EXPECT_EQ(Q("SELECT \"OP_Enable\" FROM \"Sentry\""), "YES");
  lib.loadServer(1, L"x", L"", L"", L"");
  EXPECT_FALSE(lib.connect(1, MERROWBY_MODE_PLAIN));
  // Exactly one report, the one from the failed connect: neither the PIN test nor the lock round
  // trip sent anything to this callback.
  EXPECT_EQ(reports, std::vector<std::string>{"ERROR, 无服务器名数据!"});
}

// The server goes away in the middle of a run (this program's own server) and comes back.
TEST_F(PinTest, TheServerGoesAwayMidRunAndTheNextCallReconnects) {
  std::vector<std::string> reports;
  tagVesk_PROG_ARG arg{&reports, [](const wchar_t* text, void* user) {
                         static_cast<std::vector<std::string>*>(user)->push_back(U8(CString(text)));
                       }};
  lib.initFirst();
  lib.loadArg(1, &arg);
  lib.loadServer(1, CString((server.socket + ",1433").c_str()), L"IMEI", L"factory", L"");
  // One failed test of device H1 at station S; each call connects, takes the lock, writes and
  // gives the lock back.
  auto fail = [&] { return lib.updateHistory(1, MERROWBY_MODE_SENTRY, L"H1", L"SN", false, L"S", L"a", L"b", L"c"); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fail()) << i;

  ASSERT_TRUE(dbtest::ServerScript("halt", PIN_STATE));
  // Emptied before each failing call, so the lists compared below belong to that call alone.
  reports.clear();
  EXPECT_FALSE(fail());
  // Stops the test if the count is off, since both elements are indexed next.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "FAIL, Enable SQL 服务器失败");
  // rfind from position 0 asks whether the text starts this way. SQLSTATE class 08 is a connection
  // failure; the rest of the message is left open.
  EXPECT_EQ(reports[1].rfind("FAIL, 连接数据库发生异常, 错误:SQLSTATE 08", 0), 0u) << reports[1];
  reports.clear();
  EXPECT_FALSE(lib.updateHistory(1, MERROWBY_MODE_PLAIN, L"H1", L"SN", true, L"S", L"", L"", L""));
  // With the server still down this call ends in the connect timeout, reported once.
  EXPECT_EQ(reports, std::vector<std::string>{"FAIL, 连接SQL服务器超时!"});

  ASSERT_TRUE(dbtest::ServerScript("resume", PIN_STATE));
  // No settings are loaded again, so the slot has to recover by itself. Each entry opens with one
  // '[', and the length lost by removing them counts the entries: three before the halt plus this
  // one make 4, matching the counter S,4.
  EXPECT_TRUE(fail());
  // Four entries, counted four times: the calls that failed wrote nothing. The lock is free.
  EXPECT_EQ(Q("SELECT \"FAIL_REC\" || '|' || (length(\"TH_1\") - length(replace(\"TH_1\", '[', ''))) FROM \"HISTORY_STD\""),
            "S,4|4");
  // YES means the lock was given back, also after the calls that failed while the server was away.
  EXPECT_EQ(Q("SELECT \"OP_Enable\" FROM \"Sentry\""), "YES");
}
