#!/usr/bin/env bash
# The demo of the Quick start: the stream server serves the bundled MPEG-TS
# and HLS files with ranges, chanvet finds the four live channels online and
# the two dead ones offline, and the server is gone when the run is over.
#
# Usage: demo.sh BUILD_DIR SOURCE_DIR
build="$(realpath "$1")" source="$(realpath "$2")"
. "$(dirname "$0")/../packaging/common.sh"
run="$source/examples/demo/run"

"$run" "$build/chanvet" "$build/chanvet-demo-server" >"$tmp/out" 2>"$tmp/err" ||
  fail "the demo failed: $(cat "$tmp/out" "$tmp/err")"
grep -q ' Checked successfully! online=4 onlinePercent=66.67% offline=2 offlinePercent=33.33% ' \
  "$tmp/out" || fail "not four online and two offline: $(cat "$tmp/out")"
for title in 'Demo News HD' 'Demo Sport' 'Demo Movies' 'Demo Cartoons'; do
  grep -q "\] ONLINE '$title'\$" "$tmp/out" || fail "$title is not online: $(cat "$tmp/out")"
done
grep -q "\] OFFLINE 'Demo Music (gone from the server)'\$" "$tmp/out" || fail "Music not offline"
grep -q "\] ERROR 'Demo Weather (server down)'\$" "$tmp/out" || fail "Weather not an error"
[ "$(grep -c '> MimeType: video/mp2t$' "$tmp/out")" -eq 2 ] || fail "TS content type"
[ "$(grep -c '> MimeType: application/vnd.apple.mpegurl$' "$tmp/out")" -eq 2 ] ||
  fail "HLS content type"

# the server is stopped once the check is over
port="$(sed -n 's|^demo: streams served on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$tmp/err")"
[ -n "$port" ] || fail "the demo did not say where it served: $(cat "$tmp/err")"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the stream server still runs"; fi

# options reach chanvet; the probes got ranged answers for the live streams
"$run" "$build/chanvet" "$build/chanvet-demo-server" --json --quiet >"$tmp/json" 2>/dev/null ||
  fail "the demo with --json --quiet failed"
[ "$(wc -l <"$tmp/json")" -eq 1 ] && [ "$(head -c1 "$tmp/json")" = "[" ] ||
  fail "--json --quiet did not print the one report line: $(head -c 300 "$tmp/json")"
[ "$(grep -o '"status":206' "$tmp/json" | wc -l)" -eq 4 ] || fail "not four 206 answers"
[ "$(grep -o '"status":404' "$tmp/json" | wc -l)" -eq 1 ] || fail "not one 404 answer"
echo "ok: the demo shows 4 live and 2 dead channels"
