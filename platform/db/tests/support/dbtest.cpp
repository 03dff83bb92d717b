/*
 * Gives a database test its own PostgreSQL database on a server that is already running. Server
 * reads the connection details from a key=value state file, TestDatabase copies the template
 * through psql and drops the copy in its destructor, and Settings hands the code under test what
 * it needs to connect. Setup and checks run in psql child processes, so they do not depend on the
 * code being tested. The driver choice travels in environment variables, which belong to the whole
 * process and stay set after a TestDatabase is gone.
 */
#include "dbtest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace dbtest {

ServerInfo Server(const std::string& stateFile) {
  ServerInfo info;
  info.stateFile = stateFile;
  std::ifstream in(stateFile);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first equals sign, so a value may hold more of them. Lines without one
    // and unknown keys are skipped.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Socket") info.socket = value;
    else if (key == "Port") info.port = value;
    else if (key == "User") info.user = value;
    else if (key == "Bin") info.bin = value;
    else if (key == "Log") info.log = value;
  }
  // A state file that cannot be opened yields no lines, so both texts stay empty and ok is false.
  // TestDatabase then reports the path instead of running psql.
  info.ok = !info.socket.empty() && !info.bin.empty();
  return info;
}

std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // For example, it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string Psql(const ServerInfo& server, const std::string& database, const std::string& sql, bool mayFail) {
  platform::ProcessOptions options;
  options.timeoutMs = static_cast<int>(60000 * platform::ClockScale());  // real seconds, whatever the scale
  // The database by the environment: psql would read a name holding '=' as a connection string.
  options.environment = {"PGDATABASE=" + database};
  // -X keeps a personal psqlrc from changing the output. Several statements in one -c text run as
  // a single transaction, so CREATE DATABASE and DROP DATABASE must be sent alone.
  auto result = platform::RunProcess({server.bin + "/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h",
                                      server.socket, "-p", server.port, "-U", server.user, "-c", sql},
                                     options);
  // With mayFail the error text comes back as the result; the TestDatabase constructor searches it
  // for ERROR.
  if (!mayFail) {
    EXPECT_EQ(result.exitCode, 0) << "psql failed on: " << sql << "\n" << result.output;
  }
  std::string out = result.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool ServerScript(const std::string& command, const std::string& stateFolder, const std::vector<std::string>& sqlFiles) {
  std::vector<std::string> argv = {"/bin/bash", DB_SERVER_SCRIPT, command, stateFolder};
  argv.insert(argv.end(), sqlFiles.begin(), sqlFiles.end());
  platform::ProcessOptions options;
  options.timeoutMs = static_cast<int>(120000 * platform::ClockScale());
  auto result = platform::RunProcess(argv, options);
  EXPECT_EQ(result.exitCode, 0) << "pgserver.sh " << command << ": " << result.output;
  return result.exitCode == 0;
}

void UsePostgreSqlDriver(const std::string& stateFile) {
  // A path without a slash gives an empty folder, and the settings then go to ./Database.ini.
  std::string folder = stateFile.substr(0, stateFile.rfind('/') == std::string::npos ? 0 : stateFile.rfind('/'));
  std::string path = (folder.empty() ? std::string(".") : folder) + "/Database.ini";
  if (!std::ifstream(path)) {
    // No fixture has run: the settings go beside the state file all the same.
    platform::CreateFolder(CString(platform::Utf8ToWide(folder).c_str()));
    std::ofstream(path) << "[Database]\r\nDriver=PostgreSQL Unicode\r\nDialect=PostgreSQL\r\n";
  }
  setenv("SUITE_DB_SETTINGS", path.c_str(), 1);
  // unixODBC reads its driver registry from there: the system's driver options (Debian turns
  // on a psqlODBC log file per process) stay out of the tests.
  if (std::ifstream(folder + "/odbcinst.ini")) setenv("ODBCSYSINI", folder.c_str(), 1);
}

TestDatabase::TestDatabase(const ServerInfo& server, const std::string& name) : server_(server), name_(name) {
  if (!server_.ok) {
    ADD_FAILURE() << "no database server: " << server_.stateFile << " (the CTest fixture starts it)";
    return;
  }
  static std::atomic<int> counter{0};
  // The process id separates test programs running side by side, the counter the databases within
  // one: t_4711_0, then t_4711_1.
  if (name_.empty()) name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    // Opened at its end, the log gives its present size as the position. LogSinceStart seeks
    // there, so it skips what earlier tests caused but includes the DROP and CREATE below.
    std::ifstream log(server_.log, std::ios::binary | std::ios::ate);
    logStart_ = log ? static_cast<long long>(log.tellg()) : 0;
  }
  // A run that was killed may have left a database of this name, and CREATE would then fail.
  Psql(server_, "postgres", "DROP DATABASE IF EXISTS \"" + name_ + "\"");
  // Two copies of the template at once are refused; try again shortly.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Failure is allowed here because a busy template is expected. Fifty tries, 0.1 s apart, wait
    // about five seconds besides the time psql takes.
    std::string out = Psql(server_, "postgres", "CREATE DATABASE \"" + name_ + "\" TEMPLATE factory_template", true);
    if (out.find("ERROR") == std::string::npos) break;
    usleep(100000);
  }
  UsePostgreSqlDriver(server_.stateFile);
}

TestDatabase::~TestDatabase() {
  // FORCE ends connections the test still holds, which would otherwise block the drop.
  if (server_.ok) Psql(server_, "postgres", "DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)", true);
}

CString TestDatabase::ServerText() const {
  // The socket folder stands where a host name would, as in /tmp/sock,5432; the connection string
  // builder splits it at the comma.
  return CString(platform::Utf8ToWide(server_.socket + "," + server_.port).c_str());
}

platform::db::ServerSettings TestDatabase::Settings() const {
  platform::db::ServerSettings s;
  s.server = ServerText();
  s.database = CString(platform::Utf8ToWide(name_).c_str());
  s.user = CString(platform::Utf8ToWide(server_.user).c_str());
  return s;
}

std::string TestDatabase::LogSinceStart() const {
  std::ifstream log(server_.log, std::ios::binary);
  log.seekg(logStart_);
  std::stringstream ss;
  ss << log.rdbuf();
  return ss.str();
}

}  // namespace dbtest
