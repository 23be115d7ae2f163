#!/usr/bin/env bash
# The command lines of the example systemd service and crontab, run for real
# with the built program against a registry served by the demo's stream
# server: the log lines pass through (to the journal, or appended to the log
# file), the JSON report alone lands in report.json, and a pass that prints
# no report leaves the last report in place.
#
# Usage: report.sh BUILD_DIR SOURCE_DIR
build="$(realpath "$1")" source="$(realpath "$2")"
. "$(dirname "$0")/../packaging/common.sh"

# --- a registry of one playlist with four live and two dead channels
"$build/chanvet-demo-server" --root "$source/examples/demo/streams" --port-file "$tmp/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 1 200); do [ -s "$tmp/port" ] && break; sleep 0.05; done
[ -s "$tmp/port" ] || fail "the stream server did not start"
mkdir -p "$tmp/etc" "$tmp/state" "$tmp/log" "$tmp/bin"
sed "s/@PORT@/$(cat "$tmp/port")/g" "$source/examples/demo/demo.m3u" >"$tmp/etc/demo.m3u"
printf '[demo]\nname = Demo\nsrc = -f\npls = %s\n' "$tmp/etc/demo.m3u" >"$tmp/etc/playlists.ini"
cp "$source/examples/channels.json" "$tmp/etc/channels.json"
ln -s "$build/chanvet" "$tmp/bin/chanvet"

# The example's paths moved into the temporary folder.
relocate() {
  sed -e "s|/usr/bin/chanvet|$tmp/bin/chanvet|g" -e "s|/etc/chanvet/|$tmp/etc/|g" \
      -e "s|/var/lib/chanvet|$tmp/state|g" -e "s|/var/log/chanvet/|$tmp/log/|g"
}

# ExecStart= of the service: continued lines joined as systemd joins them,
# the command given to "bash -o pipefail -c" unquoted.
service_cmd="$(awk '
  /^ExecStart=/ { on = 1 }
  on { line = $0; more = sub(/\\$/, " ", line); cmd = cmd line; if (!more) { print cmd; exit } }
' "$source/examples/chanvet.service")"
[[ $service_cmd == "ExecStart=/bin/bash -o pipefail -c '"*"'" ]] ||
  fail "unexpected ExecStart shape: $service_cmd"
service_cmd="${service_cmd#"ExecStart=/bin/bash -o pipefail -c '"}"
service_cmd="${service_cmd%"'"}"
service_cmd="$(relocate <<<"$service_cmd")"
grep -q '^WorkingDirectory=/var/lib/chanvet$' "$source/examples/chanvet.service" ||
  fail "the service no longer runs in /var/lib/chanvet"

# The command of the crontab line (after five time fields and the user).
cron_cmd="$(grep -E '^[^#A-Z]' "$source/examples/chanvet.cron" | sed -E 's/^([^ ]+ +){6}//')"
[ -n "$cron_cmd" ] || fail "no crontab line"
cron_cmd="$(relocate <<<"$cron_cmd")"

check_report() {  # $1: what ran
  [ -s "$tmp/state/report.json" ] || fail "$1: no report.json"
  [ "$(wc -l <"$tmp/state/report.json")" -eq 1 ] || fail "$1: report.json is not one line"
  [ "$(head -c1 "$tmp/state/report.json")" = "[" ] || fail "$1: report.json is not the report"
  [ "$(grep -o '"isOnline":true' "$tmp/state/report.json" | wc -l)" -eq 5 ] ||
    fail "$1: the report does not hold one readable playlist with four live channels"
  [ ! -e "$tmp/state/report.json.new" ] || fail "$1: report.json.new left behind"
}

# --- the service: logs on standard output (the journal), the report to the file
(cd "$tmp/state" && bash -o pipefail -c "$service_cmd") >"$tmp/journal" 2>&1 ||
  fail "the service's command failed: $(cat "$tmp/journal")"
check_report service
grep -q ' Checked successfully! online=4 ' "$tmp/journal" || fail "no log lines: $(cat "$tmp/journal")"
if grep -q '^\[' "$tmp/journal"; then fail "the report went to the journal too"; fi

# --- cron: logs appended to the log file, the report to the file
rm -f "$tmp/state/report.json"
for pass in 1 2; do
  (cd / && PATH="$tmp/bin:/usr/bin:/bin" bash -c "$cron_cmd") >"$tmp/cron.out" 2>&1 ||
    fail "the crontab command failed: $(cat "$tmp/cron.out")"
done
[ ! -s "$tmp/cron.out" ] || fail "cron would mail: $(cat "$tmp/cron.out")"
check_report cron
[ "$(grep -c ' Checked successfully! online=4 ' "$tmp/log/chanvet.log")" -eq 2 ] ||
  fail "the log does not hold both passes: $(cat "$tmp/log/chanvet.log")"
if grep -q '^\[' "$tmp/log/chanvet.log"; then fail "the report went to the log too"; fi

# --- a pass without a report (an empty registry) keeps the last report
cp "$tmp/state/report.json" "$tmp/report.before"
: >"$tmp/etc/playlists.ini"
(cd "$tmp/state" && bash -o pipefail -c "$service_cmd") >"$tmp/journal" 2>&1 ||
  fail "the service's command failed on an empty registry: $(cat "$tmp/journal")"
grep -q 'There are no playlists to check' "$tmp/journal" || fail "not an empty run: $(cat "$tmp/journal")"
cmp -s "$tmp/report.before" "$tmp/state/report.json" || fail "an empty pass replaced the report"
echo "ok: service and crontab split log and report"
