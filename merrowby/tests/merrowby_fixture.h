// A Merrowby database of the test's own, slot 1 pointed at it, and the reports collected.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dbtest.h"
#include "merrowby.h"

// The library's waits (the station lock polls every 1500 ms and gives up after 10 s) run fifty
// times faster; set before the library first reads its clock.
inline const int kMerrowbyClock = (setenv("SUITE_CLOCK_SCALE", "50", 1), 0);

inline std::string U8(const CString& s) { return CStringA(s).GetString(); }
inline CString W(const std::string& s) { return CString(s.c_str()); }

class MerrowbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.server().ok);
    setenv("MERROWBY_TEST_HOST", "station-a", 1);
    MERROWBY_INIT_FIRST();
    arg.user = &reports;
    arg.callback = [](const wchar_t* text, void* user) {
      static_cast<std::vector<std::string>*>(user)->push_back(U8(CString(text)));
    };
    MERROWBY_LOAD_ARG(1, &arg);
    Load(1);
  }
  void TearDown() override {
    MERROWBY_FREE_ALL();
    unsetenv("MERROWBY_TEST_HOST");
  }
  void Load(int slot, const char* user = "factory", const char* password = "") {
    MERROWBY_LOAD_SERVER_PARAMS(slot, W(db.server().socket + "," + db.server().port), W(db.name()), W(user), W(password));
  }
  std::string Q(const std::string& sql) { return db.Sql(sql); }
  std::string Sentry() { return Q("SELECT \"OP_Enable\" || '|' || \"OP_User\" || '|' || \"Reserved_1\" FROM \"Sentry\""); }
  std::string Reports() {
    std::string all;
    for (auto& r : reports) all += r + "\n";
    return all;
  }

  dbtest::TestDatabase db;
  tagVesk_PROG_ARG arg{};
  std::vector<std::string> reports;
};
