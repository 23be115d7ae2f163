#!/usr/bin/env bash
# cmake --install puts the program, its manual page, the completions of bash,
# zsh and fish and the documentation where those look for them, under the
# prefix and below DESTDIR; the installed files are the ones the program and
# its command tree give.
#
# Usage: install.sh BUILD_DIR SOURCE_DIR
build="$(realpath "$1")" source="$(realpath "$2")"
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"
got="$(cd "$tmp/prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
want="$(expected_files chanvet.1 "$source")"
[ "$got" = "$want" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$got"))"

# DESTDIR stages the same tree under another root
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/chanvet >"$tmp/install.log" 2>&1 ||
  fail "cmake --install with DESTDIR failed: $(cat "$tmp/install.log")"
got="$(cd "$tmp/stage/opt/chanvet" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
[ "$got" = "$want" ] || fail "DESTDIR install differs:
$(diff <(echo "$want") <(echo "$got"))"
[ -z "$(ls -A "$tmp/stage" | grep -v '^opt$')" ] || fail "DESTDIR install wrote outside the prefix"

p="$tmp/prefix"
[ -x "$p/bin/chanvet" ] || fail "bin/chanvet is not executable"
"$p/bin/chanvet" version >"$tmp/version" || fail "the installed chanvet version failed"
[ "$(cat "$tmp/version")" = "$("$build/chanvet" version)" ] || fail "installed program differs"

# the completion files are what "chanvet completion SHELL" prints
cmp -s "$p/share/bash-completion/completions/chanvet" <("$p/bin/chanvet" completion bash) ||
  fail "bash completion file differs from chanvet completion bash"
cmp -s "$p/share/zsh/vendor-completions/_chanvet" <("$p/bin/chanvet" completion zsh) ||
  fail "zsh completion file differs from chanvet completion zsh"
cmp -s "$p/share/fish/vendor_completions.d/chanvet.fish" <("$p/bin/chanvet" completion fish) ||
  fail "fish completion file differs from chanvet completion fish"
bash -n "$p/share/bash-completion/completions/chanvet" || fail "bash completion: syntax error"

# the bash completion, loaded from the installed file, completes
out="$(bash -c '
  source "$1"
  COMP_WORDS=("$2" ch); COMP_CWORD=1; COMP_LINE="chanvet ch"; COMP_POINT=${#COMP_LINE}
  __chanvet_complete
  printf "%s\n" "${COMPREPLY[@]}"' _ "$p/share/bash-completion/completions/chanvet" "$p/bin/chanvet")"
[ "$out" = "check" ] || fail "bash completion of \"chanvet ch\" gave: $out"

# the manual page renders without a warning and shows what help shows
warnings="$(man_warnings "$p/share/man/man1/chanvet.1")"
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
grep -q '^\.SH EXIT STATUS$' "$p/share/man/man1/chanvet.1" || fail "no EXIT STATUS section"
for opt in $("$p/bin/chanvet" check --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qF -- "\\fB$(sed 's/-/\\-/g' <<<"$opt")\\fR" "$p/share/man/man1/chanvet.1" ||
    fail "the manual page lacks $opt of chanvet check --help"
done
echo "ok: $(echo "$want" | wc -l) files installed as expected"
