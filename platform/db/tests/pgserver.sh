#!/usr/bin/env bash
# A private PostgreSQL server for the database tests.
#
#   pgserver.sh start STATE_DIR [SQL_FILE...]  new cluster in a temporary folder, started on a
#                                              socket folder of its own (no TCP); the SQL files
#                                              fill the template database "factory_template"
#   pgserver.sh halt STATE_DIR                 stops the server, keeps its data
#   pgserver.sh resume STATE_DIR               starts it again on the same socket
#   pgserver.sh stop STATE_DIR                 stops it and removes its folder
#
# The server's port (the number in its socket's name) is SUITE_PG_PORT, 5432 by default.
# STATE_DIR/server.ini tells the tests where the server is, STATE_DIR/Database.ini which ODBC
# driver reaches it. The server refuses to run as root,
# so under root (CI) the cluster belongs to 'nobody'. Each build folder has its own STATE_DIR and
# so its own socket folder: the plain and sanitizer builds never meet.
set -euo pipefail
cmd=$1 state=$2; shift 2
state=$(mkdir -p "$state" && cd "$state" && pwd)
ini=$state/server.ini

bin=${SUITE_PG_BIN:-}
if [ -z "$bin" ]; then
  for d in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    [ -x "$d/pg_ctl" ] && { bin=$d; break; }
  done
fi
[ -n "$bin" ] || { echo "pgserver: no PostgreSQL server programs (package postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

value() { [ -f "$ini" ] && sed -n "s/^$1=//p" "$ini" | head -n1 || true; }

pg_start() {
  local root=$1 port=$2
  as_owner "$bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 30 -s \
    -o "-k $root -c listen_addresses= -p $port -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c log_statement=all -c log_line_prefix=%m[%p] -c max_connections=200" start
}

case $cmd in
start)
  old=$(value Root)
  if [ -n "$old" ] && [ -d "$old" ]; then
    as_owner "$bin/pg_ctl" -D "$old/data" -m immediate -s stop >/dev/null 2>&1 || true
    rm -rf "$old"
  fi
  rm -f "$ini"
  root=$(mktemp -d /tmp/suite-pg.XXXXXX)
  chmod 755 "$root"
  if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$root"; fi
  as_owner "$bin/initdb" -D "$root/data" -U factory -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$root/initdb.log" 2>&1 \
    || { cat "$root/initdb.log" >&2; exit 1; }
  # The superuser needs no password on its socket; every other role logs in with its password.
  printf 'local all factory trust\nlocal all all scram-sha-256\n' >"$root/data/pg_hba.conf"
  port=${SUITE_PG_PORT:-5432}
  pg_start "$root" "$port"
  psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$root" -p "$port" -U factory)
  "${psql[@]}" -d postgres -c 'CREATE DATABASE factory_template' >/dev/null
  for f in "$@"; do "${psql[@]}" -d factory_template -f "$f" >/dev/null; done
  # The driver settings that point the code under test at this server's ODBC driver. The
  # driver is named by its file: the settings of its odbcinst.ini entry (Debian's turns on a
  # log file per process in /tmp) do not apply then.
  driver=$(ls /usr/lib/*/odbc/psqlodbcw.so 2>/dev/null | head -n1 || true)
  printf '[Database]\r\nDriver=%s\r\nDialect=PostgreSQL\r\n' "${driver:-PostgreSQL Unicode}" >"$state/Database.ini"
  # The tests' own driver registry (ODBCSYSINI): none of the system's driver options.
  printf '[ODBC]\nTrace=No\n' >"$state/odbcinst.ini"
  cat >"$ini" <<INI
[Server]
Root=$root
Socket=$root
Port=$port
User=factory
Bin=$bin
Log=$root/server.log
INI
  ;;
halt)
  root=$(value Root)
  as_owner "$bin/pg_ctl" -D "$root/data" -m fast -w -s stop
  ;;
resume)
  root=$(value Root)
  pg_start "$root" "$(value Port)"
  ;;
stop)
  root=$(value Root)
  if [ -n "$root" ] && [ -d "$root" ]; then
    as_owner "$bin/pg_ctl" -D "$root/data" -m fast -w -s stop >/dev/null 2>&1 || true
    rm -rf "$root"
  fi
  rm -f "$ini"
  ;;
*)
  echo "usage: pgserver.sh start|halt|resume|stop STATE_DIR [SQL_FILE...]" >&2; exit 2 ;;
esac
