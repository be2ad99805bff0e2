#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what dpkg will see: name,
# version and architecture; the files a user needs at their Debian places; and dependencies
# that cover every shared library the programs load, at the symbol versions they ask for.
# Usage: debian_package.sh BUILD WORK VERSION. Skips (77) without cpack or dpkg-deb.
set -euo pipefail
build=$1 work=$2 version=$3
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "cpack or dpkg-deb missing: skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/voksim_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb (made: $(ls "$work"))"

[ "$(dpkg-deb -f "$deb" Package)" = voksim ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/voksim ./usr/bin/imagecheck ./usr/share/voksim/images/vok520x.sys ./usr/share/voksim/images/VOK640X.sys \
         ./usr/share/voksim/images/vok7160.sys ./usr/share/voksim/driverdisk/vokdisk.img \
         ./usr/share/voksim/scenarios/scenario.schema.json ./usr/share/voksim/scenarios/vok520x/disconnect-read.json \
         ./usr/share/man/man1/voksim.1.gz ./usr/share/bash-completion/completions/voksim ./usr/share/doc/voksim/README.md; do
    grep -qxF "$f" <<<"$files" || fail "$f is not in the package"
done
if grep -q '^\./usr/share/voksim/scenarios/broken/' <<<"$files"; then fail "the refused test scenarios are packaged"; fi

# The shipped images and the driver disk go in as built, byte for byte (never stripped).
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for image in vok520x VOK640X vok7160; do
    cmp -s "$build/images/$image.sys" "$unpacked/usr/share/voksim/images/$image.sys" || fail "the packaged $image.sys is not the one built"
done
cmp -s "$build/driverdisk/vokdisk.img" "$unpacked/usr/share/voksim/driverdisk/vokdisk.img" || fail "the packaged driver disk is not the one built"

# Every library the programs load belongs to a package the package depends on.
depends=$(dpkg-deb -f "$deb" Depends)
for program in tools/voksim/voksim tools/imagecheck/imagecheck; do
    for library in $(objdump -p "$build/$program" | awk '/NEEDED/ {print $2}'); do
        owner=""
        for dir in /lib32 /usr/lib32; do
            [ -e "$dir/$library" ] && owner=$(dpkg -S "$dir/$library" 2>/dev/null | cut -d: -f1) && break
        done
        [ -n "$owner" ] || fail "no 32-bit package on this machine holds $library, which $program loads"
        sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qxF "$owner" || fail "$program loads $library from $owner, which Depends ($depends) does not name"
    done
done

# The version bounds are at least the newest symbol versions the program asks for.
newest() { objdump -T "$build/tools/voksim/voksim" | grep -o "$1_[0-9.]*" | sed "s/$1_//" | sort -uV | tail -1; }
bound() { sed -n "s/.*$1 (>= \([0-9.]*\)).*/\1/p" <<<"$depends"; }
glibc=$(newest GLIBC) libc_bound=$(bound libc6-i386)
[ -n "$libc_bound" ] && dpkg --compare-versions "$libc_bound" ge "$glibc" || fail "libc6-i386 bound '$libc_bound' is below GLIBC_$glibc"
glibcxx=$(newest GLIBCXX) cxx_bound=$(bound lib32stdc++6)
# GLIBCXX_3.4.29 first came with GCC 11, 3.4.30 with GCC 12.
case $glibcxx in 3.4.29) need=11 ;; 3.4.30) need=12 ;; *) need=13 ;; esac
[ -n "$cxx_bound" ] && dpkg --compare-versions "$cxx_bound" ge "$need" || fail "lib32stdc++6 bound '$cxx_bound' is below GCC $need (GLIBCXX_$glibcxx)"
echo "ok: $deb ($(wc -l <<<"$files") entries; Depends: $depends)"
