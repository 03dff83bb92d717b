// One station for the lock contention: takes the Sentry lock through Merrowby until it has held
// it `times` times; while it holds it, it counts itself in and out of the Occupancy row.
// Usage: merrowby_station SERVER DATABASE TIMES (the station's name in MERROWBY_TEST_HOST).
// Prints "held N max M attempts A" and exits 0 when no other station was ever inside with it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "merrowby.h"
#include "platform/db/ado.h"

using namespace platform::db;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const CString server(argv[1]), database(argv[2]);
  const int times = std::atoi(argv[3]);
  CString me(std::getenv("MERROWBY_TEST_HOST"));
  me.MakeUpper();

  Connection own;
  DbError e;
  ServerSettings settings{server, database, L"factory", L""};
  if (!own.Open(LoadDriverSettings("."), settings, &e)) return 3;
  auto run = [&](const wchar_t* sql, Recordset* rows) {
    Command c;
    c.SetActiveConnection(&own);
    c.SetCommandText(sql);
    if (!c.Execute(rows, &e)) {
      std::fprintf(stderr, "%s\n", CStringA(e.description).GetString());
      std::exit(4);
    }
  };

  MERROWBY_INIT_FIRST();
  MERROWBY_LOAD_SERVER_PARAMS(1, server, database, L"factory", L"");
  int held = 0, attempts = 0, maxInside = 0;
  bool holderRight = true;
  while (held < times && attempts < times * 20) {
    ++attempts;
    if (!MERROWBY_CONN_SERVER(1, MERROWBY_MODE_SENTRY)) continue;
    Recordset rs;
    run(L"UPDATE \"Occupancy\" SET \"n\" = \"n\" + 1 RETURNING \"n\", (SELECT \"OP_User\" FROM \"Sentry\") AS \"holder\"", &rs);
    int inside = static_cast<int>(rs.Field(L"n")->AsInteger());
    holderRight = holderRight && rs.Field(L"holder")->AsText() == me;
    maxInside = inside > maxInside ? inside : maxInside;
    CString entry;
    entry.Format(L"INSERT INTO \"Entries\" (\"Station\", \"Inside\") VALUES ('%s', %d)", me.GetString(), inside);
    run(entry, nullptr);
    run(L"UPDATE \"Occupancy\" SET \"n\" = \"n\" - 1", nullptr);
    MERROWBY_DISCON_SERVER(1, MERROWBY_MODE_SENTRY);
    ++held;
  }
  MERROWBY_FREE_ALL();
  std::printf("held %d max %d attempts %d holder %s\n", held, maxInside, attempts, holderRight ? "right" : "wrong");
  return (maxInside == 1 && holderRight && held == times) ? 0 : 1;
}
