#!/usr/bin/env bash
# cpack -G DEB builds chanvet_VERSION_ARCH.deb: its control fields, a Depends
# that names the package of every library the program links, the files under
# /usr with their modes and checksums, a changelog lintian takes, and the
# program, manual page and bash completion unpacked from it working.
#
# Usage: deb.sh BUILD_DIR SOURCE_DIR VERSION
build="$(realpath "$1")" source="$(realpath "$2")" version="$3"
. "$(dirname "$0")/common.sh"

for tool in dpkg-deb dpkg-shlibdeps objdump; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup test installs it)"
done
arch="$(dpkg --print-architecture)"

# gzip instead of the package's xz, which takes seconds over a sanitizer
# build's program; what is packed does not change
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" \
   -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip) >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
deb="$tmp/out/chanvet_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$tmp/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = chanvet ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
for f in Maintainer Description Section Priority Installed-Size; do
  [ -n "$(field "$f")" ] || fail "no $f field"
done
# the extended description's lines, each after a blank, fit 80 columns
if field Description | tail -n +2 | awk 'length($0) > 80 { exit 1 }'; then :; else
  fail "a line of the description is longer than 80 columns: $(field Description)"
fi
depends="$(field Depends)"
[ -n "$depends" ] || fail "no Depends"
echo "Depends: $depends"

# contents: exactly the installed files, owned by root, with the usual modes
dpkg-deb -c "$deb" >"$tmp/contents"
got="$(awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$tmp/contents" | LC_ALL=C sort)"
want="$(expected_files chanvet.1.gz "$source")"
[ "$got" = "$want" ] || fail "package contents differ from the expected ones:
$(diff <(echo "$want") <(echo "$got"))"
awk '$2 != "root/root" { exit 1 }' "$tmp/contents" || fail "files not owned by root/root"
awk '$1 !~ /^d/ && $6 != "./usr/bin/chanvet" && $1 != "-rw-r--r--" { exit 1 }' "$tmp/contents" ||
  fail "a data file is not mode 0644: $(grep -v '^d' "$tmp/contents" | grep -v ' ./usr/bin/')"
grep -q '^-rwxr-xr-x .* \./usr/bin/chanvet$' "$tmp/contents" || fail "usr/bin/chanvet is not 0755"
if awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$tmp/contents" | grep -v '^usr/'; then
  fail "files outside /usr"
fi

mkdir "$tmp/x"
dpkg-deb -x "$deb" "$tmp/x"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums >"$tmp/md5sums"
(cd "$tmp/x" && md5sum --quiet -c "$tmp/md5sums") || fail "md5sums do not match the files"
[ "$(wc -l <"$tmp/md5sums")" -eq "$(echo "$want" | wc -l)" ] || fail "md5sums misses files"

# Depends: the package of every library the program needs is named
bin="$tmp/x/usr/bin/chanvet"
depends_names="$(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//')"
needed="$(objdump -p "$bin" | awk '$1 == "NEEDED" { print $2 }')"
[ -n "$needed" ] || fail "no NEEDED entries in the program"
ldd "$bin" >"$tmp/ldd"
# dpkg knows a library under one of its names (merged /usr, symbolic links);
# one dpkg -S for all of them
candidates() { echo "$1"; realpath "$1"; echo "/usr$1"; echo "${1#/usr}"; }
for lib in $needed; do
  path="$(awk -v l="$lib" '$1 == l && $3 ~ /^\// { print $3 }' "$tmp/ldd")"
  [ -n "$path" ] || fail "ldd does not resolve $lib"
  candidates "$path"
done | sort -u >"$tmp/candidates"
xargs dpkg -S <"$tmp/candidates" >"$tmp/owners" 2>/dev/null || true
for lib in $needed; do
  path="$(awk -v l="$lib" '$1 == l { print $3 }' "$tmp/ldd")"
  owner=""
  for p in $(candidates "$path"); do
    owner="$(awk -v p="$p" '$NF == p { sub(/:.*/, "", $1); print $1; exit }' "$tmp/owners")"
    [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no package owns $path ($lib)"
  grep -qxF "$owner" <<<"$depends_names" || fail "Depends lacks $owner, which holds $lib"
done
if grep -q -- '-dev$' <<<"$depends_names"; then fail "Depends names a -dev package"; fi

# the changelog of a native package, compressed, in Debian's format, of
# this version
changelog="$tmp/x/usr/share/doc/chanvet/changelog.gz"
gzip -t "$changelog" || fail "the changelog is not gzip data"
zcat "$changelog" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's version is not $version: $(cat "$tmp/changelog")"
[ -n "$(dpkg-parsechangelog -l "$tmp/changelog" -S Maintainer)" ] || fail "the changelog has no maintainer"

# the unpacked program, manual page and completion work
[ "$("$bin" version)" = "chanvet v$version" ] || fail "version: $("$bin" version)"
"$bin" check --help >/dev/null || fail "check --help failed"
page="$tmp/x/usr/share/man/man1/chanvet.1.gz"
gzip -t "$page" || fail "the manual page is not gzip data"
warnings="$(man_warnings "$page")"
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "chanvet check" ||
  fail "man -l does not show the page"
out="$(bash -c '
  source "$1"
  COMP_WORDS=("$2" check --js); COMP_CWORD=2; COMP_LINE="chanvet check --js"; COMP_POINT=${#COMP_LINE}
  __chanvet_complete
  printf "%s\n" "${COMPREPLY[@]}"' _ "$tmp/x/usr/share/bash-completion/completions/chanvet" "$bin")"
[ "$out" = "--json" ] || fail "bash completion of \"chanvet check --js\" gave: $out"
echo "ok: $(basename "$deb")"
