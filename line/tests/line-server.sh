# Sourced by scripts/line-tests and scripts/line-bench: a throwaway PostgreSQL in a temporary
# folder (Debian's initdb and pg_ctl, as the postgres user when run as root) on a free
# loopback port, with the line's tables, the dashboard's SELECT-only role and its indexes as
# README gives them. Sets work, LINE_OWNER_URL, LINE_URL and PGPASSFILE; stops the server
# and removes the folder on exit. Needs LINE_SEED (panelix-line-seed, which makes the tables).

start_line_server() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  [ -x "$bin/initdb" ] || { echo "no PostgreSQL server programs (scripts/install-deps)"; return 1; }
  work=$(mktemp -d /tmp/panelix-line.XXXXXX)
  as_server=()
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$work"
    as_server=(runuser -u postgres --)
  fi
  pg_bin=$bin
  trap stop_line_server EXIT

  local port
  port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
  echo secret > "$work/password"
  "${as_server[@]}" "$bin/initdb" -D "$work/data" -U panelix --pwfile="$work/password" \
    --auth=scram-sha-256 -E UTF8 --no-locale >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log"; return 1; }
  "${as_server[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 30 \
    -o "-p $port -k $work -c listen_addresses=127.0.0.1 ${LINE_SERVER_OPTIONS:-}" start >/dev/null \
    || { cat "$work/server.log"; return 1; }

  export PGPASSFILE=$work/pgpass
  printf '127.0.0.1:%s:*:panelix:secret\n127.0.0.1:%s:*:panelix_line:line-secret\n' "$port" "$port" > "$PGPASSFILE"
  chmod 600 "$PGPASSFILE"
  export LINE_OWNER_URL="postgresql://panelix@127.0.0.1:$port/postgres"
  export LINE_URL="postgresql://panelix_line@127.0.0.1:$port/postgres"

  "$LINE_SEED" "$LINE_OWNER_URL" init
  # The role and the indexes, as README gives them.
  psql -q -v ON_ERROR_STOP=1 "$LINE_OWNER_URL" <<'SQL'
CREATE ROLE panelix_line LOGIN PASSWORD 'line-secret';
GRANT SELECT ON panelix_records, panelix_failures, panelix_station_keys, panelix_engineer_keys
  TO panelix_line;
CREATE INDEX IF NOT EXISTS panelix_records_received ON panelix_records (received_at);
CREATE INDEX IF NOT EXISTS panelix_records_station_time ON panelix_records (station, time_utc);
SQL
}

stop_line_server() {
  "${as_server[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
