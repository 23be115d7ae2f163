# Helpers of the packaging and example tests (sourced).
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A temporary folder, removed at exit; the path is in $tmp.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The files an installation holds under its prefix, sorted; the manual page
# as $1 names it (chanvet.1, or chanvet.1.gz in the Debian package, which
# compresses the changelog too).
expected_files() {
  local man="$1" source="$2" f gz=""
  [[ $man == *.gz ]] && gz=.gz
  {
    echo bin/chanvet
    echo "share/man/man1/$man"
    echo share/bash-completion/completions/chanvet
    echo share/zsh/vendor-completions/_chanvet
    echo share/fish/vendor_completions.d/chanvet.fish
    echo share/doc/chanvet/README.md
    echo share/doc/chanvet/copyright
    echo "share/doc/chanvet/changelog$gz"
    # every example but the demo, which needs the source tree's stream server
    (cd "$source/examples" && find . -path ./demo -prune -o -type f -print) |
      while read -r f; do echo "share/doc/chanvet/examples/${f#./}"; done
  } | LC_ALL=C sort
}

# Warnings of groff and man about the page in $1 (plain or gzip-compressed).
man_warnings() {
  local page="$1" text
  if [[ $page == *.gz ]]; then text="$(zcat "$page")"; else text="$(cat "$page")"; fi
  if command -v groff >/dev/null; then
    printf '%s\n' "$text" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1
  fi
  if command -v man >/dev/null; then
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null
  fi
}
