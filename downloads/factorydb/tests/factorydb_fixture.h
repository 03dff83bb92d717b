// A factory database of the test's own, and a client connected to it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbtest.h"
#include "factorydb/SqlServerDb.h"

inline std::string U8(const CString& s) { return CStringA(s).GetString(); }

class FactoryDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.server().ok);
    ASSERT_TRUE(sql.ConnectTo(ServerText().c_str(), "factory", "", db.name().c_str()));
  }
  std::string ServerText() const { return db.server().socket + "," + db.server().port; }
  std::string Q(const std::string& query) { return db.Sql(query); }

  dbtest::TestDatabase db;
  CSqlServerDb sql;
};

// A value that would end the statement and start another if it were pasted into SQL text.
inline const char kHostile[] = "O'Brien\"; DROP TABLE x; --";
