#!/usr/bin/env bash
# The example systemd service and timer pass systemd-analyze verify without a
# word of complaint, and the logrotate rule passes logrotate's dry run; each
# part is skipped (exit 77 when both are) where the tool is not installed.
#
# Usage: systemd.sh SOURCE_DIR
source="$(realpath "$1")"
. "$(dirname "$0")/../packaging/common.sh"

ran=0
if command -v systemd-analyze >/dev/null; then
  cp "$source/examples/chanvet.service" "$source/examples/chanvet.timer" "$tmp/"
  # --man=no: the page named by Documentation= is not installed here
  if ! systemd-analyze verify --man=no "$tmp/chanvet.service" "$tmp/chanvet.timer" \
       >"$tmp/verify.log" 2>&1; then
    fail "systemd-analyze verify failed: $(cat "$tmp/verify.log")"
  fi
  # unknown keys and bad values are only warnings there: none is allowed
  [ ! -s "$tmp/verify.log" ] || fail "systemd-analyze verify complains: $(cat "$tmp/verify.log")"
  echo "ok: systemd-analyze verify"
  ran=1
else
  echo "skipped: systemd-analyze is not installed"
fi

if command -v logrotate >/dev/null; then
  sed "s|/var/log/chanvet/|$tmp/log/|; /^ *su /d; /^ *create /d" \
    "$source/examples/chanvet.logrotate" >"$tmp/logrotate.conf"
  mkdir "$tmp/log" && echo line >"$tmp/log/chanvet.log"
  logrotate -d -s "$tmp/state" "$tmp/logrotate.conf" >"$tmp/logrotate.log" 2>&1 ||
    fail "logrotate -d failed: $(cat "$tmp/logrotate.log")"
  if grep -qiE '^error|unknown option|bad ' "$tmp/logrotate.log"; then
    fail "logrotate complains: $(cat "$tmp/logrotate.log")"
  fi
  echo "ok: logrotate -d"
  ran=1
else
  echo "skipped: logrotate is not installed"
fi
[ "$ran" -eq 1 ] || exit 77
