#!/usr/bin/env bash
# The Debian package as scripts/package-deb builds it, from the programs this test tree already
# made: its control fields, its files, and an install and a removal in a scratch root that no
# one else uses (dpkg --root), which leaves the machine's own package database alone.
#   package_deb_test.sh <source dir> <build dir>
set -uo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
expect_eq() {  # <what> <expected> <actual>
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
field() { grep "^$1=" "$build/package-info" | cut -d= -f2-; }

pkg=$(field package)
version=$(field version)
arch=$(dpkg --print-architecture)

# Trees that must not become a package: a test tree unless the check asks for it, one with the
# fixture pages, and a development build always.
refused() {  # <case> <tests> <ui> <dev> <flag> <reason part>
  local tree=$tmp/refused-$1
  mkdir -p "$tree"
  printf 'package=%s\nversion=%s\nauthors=a\ndescription=d\nhomepage=https://h\nui=%s\ntests=%s\ndev=%s\n' \
    "$pkg" "$version" "$3" "$2" "$4" > "$tree/package-info"
  local out
  if out=$("$src/scripts/package-deb" $5 "$tree" "$tree/out" 2>&1); then
    fail "$1: a package was built"
  elif ! grep -qF -- "$6" <<<"$out"; then
    fail "$1: expected the reason '$6', got '$out'"
  fi
}
refused test-tree ON OFF OFF "" "is a test tree (-DTESTS=ON)"
refused fixture-pages OFF OFF OFF "" "embeds the fixture pages"
refused development OFF ON ON "--test-build" "is a development build (-DDEV=ON)"

deb=$("$src/scripts/package-deb" --test-build "$build" "$tmp/out") || { echo "FAIL: package-deb failed"; exit 1; }
expect_eq "file name" "$tmp/out/${pkg}_${version}_${arch}.deb" "$deb"

# The control fields.
control() { dpkg-deb -f "$deb" "$1"; }
expect_eq Package "$pkg" "$(control Package)"
expect_eq Version "$version" "$(control Version)"
expect_eq Architecture "$arch" "$(control Architecture)"
expect_eq Maintainer "$(field authors)" "$(control Maintainer)"
expect_eq Homepage "$(field homepage)" "$(control Homepage)"
expect_eq Description "$(field description)" "$(control Description | head -n1)"
expect_eq Section games "$(control Section)"
# Every library the two programs link comes from a package the package depends on, so that apt
# installs it with the launcher.
depends=" $(control Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | tr '\n' ' ') "
sonames=$(for p in "$build/$pkg" "$build/$pkg-window"; do
            readelf -d "$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
          done | sort -u)
# One look through the package database for all of them: "<packages>: <path>" per file.
set -f  # the patterns go to dpkg as they are
held=$(dpkg -S $(sed 's|^|*/|' <<<"$sonames") 2>/dev/null)
set +f
for soname in $sonames; do
  owners=$(awk -F': ' -v s="$soname" '{ n = split($2, parts, "/"); if (parts[n] == s) print $1 }' <<<"$held" |
           tr ',' '\n' | sed 's/:.*//; s/ //g' | sort -u)
  [ -n "$owners" ] || { fail "no installed package holds $soname"; continue; }
  found=0
  # A package or a name it provides (the logging library's shlibs name the build it was made on).
  for name in $owners $(for owner in $owners; do dpkg-query -W -f='${Provides}\n' "$owner"; done | tr ',' '\n' | sed 's/(.*)//; s/ //g'); do
    [[ $depends == *" $name "* ]] && found=1
  done
  [ "$found" = 1 ] || fail "$soname comes from $(echo $owners), which Depends does not name: $depends"
done

# The files: the two programs together, the front on the PATH, the desktop entry, the icons.
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
expected=$(sort <<EOF
./usr/bin/$pkg -> ../lib/$pkg/$pkg
./usr/lib/$pkg/$pkg
./usr/lib/$pkg/$pkg-window
./usr/share/applications/$pkg.desktop
./usr/share/icons/hicolor/128x128/apps/$pkg.png
./usr/share/icons/hicolor/256x256/apps/$pkg.png
./usr/share/icons/hicolor/32x32/apps/$pkg.png
EOF
)
expect_eq "file list" "$expected" "$listed"
dpkg-deb -c "$deb" | awk '{ print $2, $6 }' | grep -v '^root/root ' | while read -r line; do fail "not owned by root: $line"; done

x=$tmp/extracted
dpkg-deb -x "$deb" "$x"
entry=$x/usr/share/applications/$pkg.desktop
for line in "Type=Application" "Exec=$pkg %u" "Icon=$pkg" "MimeType=x-scheme-handler/rivedovuzod;" "Terminal=false"; do
  grep -qxF -- "$line" "$entry" || fail "the desktop entry lacks '$line': $(cat "$entry")"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
fi
for size in 32 128 256; do
  icon=$x/usr/share/icons/hicolor/${size}x$size/apps/$pkg.png
  # A PNG's signature, then its header's width and height.
  expect_eq "icon ${size}x$size signature" "89504e470d0a1a0a" "$(od -An -tx1 -N8 "$icon" | tr -d ' \n')"
  expect_eq "icon ${size}x$size size" "$size $size" "$(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')"
done
# The front on the PATH is a link to the file beside which it looks for the window program.
front=$(readlink -f "$x/usr/bin/$pkg")
[ -x "$(dirname "$front")/$pkg-window" ] || fail "no window program beside the front program $front"
expect_eq "extracted version" "$pkg $version" "$("$x/usr/bin/$pkg" version 2>&1)"
expect_eq "the shipped window program has no debug information" "" \
  "$(readelf -S "$x/usr/lib/$pkg/$pkg-window" | grep -o '\.debug_info')"

# Installed into a scratch root and removed again. Its libraries are not in that root; dpkg is
# told to go on without them (the fresh-system install with apt is in the README's measurement).
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
in_root() { dpkg --root="$root" --log="$tmp/dpkg.log" --force-not-root "$@" >>"$tmp/dpkg.out" 2>&1; }
in_root --force-depends -i "$deb" || fail "dpkg -i failed: $(cat "$tmp/dpkg.out")"
expect_eq "status after install" "install ok installed" "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$pkg" 2>&1)"
expect_eq "installed version" "$pkg $version" "$("$root/usr/bin/$pkg" version 2>&1)"
for f in usr/share/applications/$pkg.desktop usr/share/icons/hicolor/256x256/apps/$pkg.png usr/lib/$pkg/$pkg-window; do
  [ -f "$root/$f" ] || fail "not installed: /$f"
done
in_root -r "$pkg" || fail "dpkg -r failed: $(cat "$tmp/dpkg.out")"
in_root --purge "$pkg" || fail "dpkg --purge failed: $(cat "$tmp/dpkg.out")"
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
expect_eq "left after removal" "" "$left"
expect_eq "status after removal" "" "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$pkg" 2>/dev/null)"

[ "$failed" = 0 ] && echo "package-deb: $(basename "$deb") ($(stat -c %s "$deb") bytes) checked"
exit "$failed"
