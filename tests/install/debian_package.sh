#!/usr/bin/env bash
# Builds the Debian packages from the build folder and checks what dpkg will see: voksim
# (the simulator, images, driver disk, scenarios, docs) and voksim-imagecheck (imagecheck
# alone). For each: name, version and architecture; the files a user needs at their Debian
# places, and no file in both packages; dependencies that cover every shared library its
# program loads, at the symbol versions it asks for. voksim must install on a plain amd64
# system, so its dependencies name no package of another architecture; imagecheck loads
# i386 libraries, and its description says that i386 must be enabled.
# Usage: debian_package.sh BUILD WORK VERSION. Skips (77) without cpack or dpkg-deb.
set -euo pipefail
build=$1 work=$2 version=$3
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "cpack or dpkg-deb missing: skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/voksim_${version}_amd64.deb"
tool_deb="$work/voksim-imagecheck_${version}_amd64.deb"
made=$(cd "$work" && { ls -- *.deb 2>/dev/null || true; } | sort | tr '\n' ' ')
[ "$made" = "$(basename "$tool_deb") $(basename "$deb") " ] || fail "cpack made '$made', not $(basename "$deb") and $(basename "$tool_deb")"

for package in "voksim:$deb" "voksim-imagecheck:$tool_deb"; do
    name=${package%%:*} file=${package#*:}
    [ "$(dpkg-deb -f "$file" Package)" = "$name" ] || fail "$file: package name $(dpkg-deb -f "$file" Package), not $name"
    [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$name: version $(dpkg-deb -f "$file" Version), not $version"
    [ "$(dpkg-deb -f "$file" Architecture)" = amd64 ] || fail "$name: architecture"
    summary=$(dpkg-deb -f "$file" Description | sed -n 1p)
    [ -n "$summary" ] || fail "$name has no summary line"
done
[ "$(dpkg-deb -f "$deb" Description | sed -n 1p)" != "$(dpkg-deb -f "$tool_deb" Description | sed -n 1p)" ] || fail "both packages have the summary '$summary'"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/voksim ./usr/share/voksim/images/vok520x.sys ./usr/share/voksim/images/VOK640X.sys \
         ./usr/share/voksim/images/vok7160.sys ./usr/share/voksim/driverdisk/vokdisk.img \
         ./usr/share/voksim/scenarios/scenario.schema.json ./usr/share/voksim/scenarios/vok520x/disconnect-read.json \
         ./usr/share/man/man1/voksim.1.gz ./usr/share/bash-completion/completions/voksim ./usr/share/doc/voksim/README.md; do
    grep -qxF "$f" <<<"$files" || fail "$f is not in the voksim package"
done
if grep -q '^\./usr/share/voksim/scenarios/broken/' <<<"$files"; then fail "the refused test scenarios are packaged"; fi
if grep -qxF ./usr/bin/imagecheck <<<"$files"; then fail "imagecheck is in the voksim package, which then needs i386 Zydis"; fi

# voksim-imagecheck holds imagecheck and nothing else but folders, so that no file is in both
# packages (dpkg would refuse to install the second).
tool_files=$(dpkg-deb -c "$tool_deb" | awk '$1 !~ /^d/ {print $6}')
[ "$tool_files" = ./usr/bin/imagecheck ] || fail "voksim-imagecheck holds '$(tr '\n' ' ' <<<"$tool_files")', not ./usr/bin/imagecheck alone"

# The shipped images and the driver disk go in as built, byte for byte (never stripped).
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for image in vok520x VOK640X vok7160; do
    cmp -s "$build/images/$image.sys" "$unpacked/usr/share/voksim/images/$image.sys" || fail "the packaged $image.sys is not the one built"
done
cmp -s "$build/driverdisk/vokdisk.img" "$unpacked/usr/share/voksim/driverdisk/vokdisk.img" || fail "the packaged driver disk is not the one built"
# The packaged programs are the built ones, stripped: the same code, no debugging information.
dpkg-deb -x "$tool_deb" "$unpacked"
text() { objcopy -O binary --only-section=.text "$1" "$2"; }
for program in tools/voksim/voksim tools/imagecheck/imagecheck; do
    packaged="$unpacked/usr/bin/${program##*/}"
    if readelf -S "$packaged" | grep -E '\.(debug_info|symtab)' >/dev/null; then fail "the packaged ${program##*/} is not stripped"; fi
    text "$build/$program" "$work/built.text" && text "$packaged" "$work/packaged.text"
    [ -s "$work/built.text" ] && cmp -s "$work/built.text" "$work/packaged.text" || fail "the packaged ${program##*/} is not the one built"
done

# The names a Depends field gives, without versions; alternatives each count.
depended() { sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$1"; }
voksim_depends=$(dpkg-deb -f "$deb" Depends)
tool_depends=$(dpkg-deb -f "$tool_deb" Depends)
if depended "$voksim_depends" | grep ':' >/dev/null; then fail "voksim depends on a package of another architecture ($voksim_depends): a plain amd64 system cannot install it"; fi
dpkg-deb -f "$tool_deb" Description | grep -F 'dpkg --add-architecture i386' >/dev/null || fail "voksim-imagecheck's description does not say that it needs the i386 architecture"

# Every library a program loads belongs, in one of the folders the 32-bit loader searches, to
# a package its own package depends on. voksim is held to the 32-bit folders of the amd64
# architecture; imagecheck may also load from the i386 multiarch folders.
check_libraries() { # PROGRAM DEPENDS FOLDER...
    local program=$1 depends=$2 library dir path owners
    shift 2
    for library in $(objdump -p "$build/$program" | awk '/NEEDED/ {print $2}'); do
        owners=""
        for dir in "$@"; do
            path="$dir/$library"
            [ -e "$path" ] || continue
            # "pkg[:arch][, pkg[:arch]]: path"; dpkg knows a merged folder's files by one of its names.
            owners+=$({ dpkg -S "$path" 2>/dev/null || true; } | sed -n "s|: $path\$||p" | sed 's/, /\n/g')$'\n'
        done
        grep -q . <<<"$owners" || fail "no 32-bit package on this machine holds $library (looked in $*), which $program loads"
        grep -qxF -f <(depended "$depends") <<<"$owners" ||
            fail "$program loads $library from $(grep . <<<"$owners" | paste -sd' '), which its package's Depends ($depends) does not name"
    done
}
check_libraries tools/voksim/voksim "$voksim_depends" /lib32 /usr/lib32
check_libraries tools/imagecheck/imagecheck "$tool_depends" /lib32 /usr/lib32 /lib/i386-linux-gnu /usr/lib/i386-linux-gnu

# The version bounds are at least the newest symbol versions each program asks for.
check_bounds() { # PROGRAM DEPENDS
    local program=$1 depends=$2 glibc libc_bound glibcxx cxx_bound need
    newest() { objdump -T "$build/$program" | grep -o "$1_[0-9.]*" | sed "s/$1_//" | sort -uV | tail -1; }
    bound() { sed -n "s/.*$1 (>= \([0-9.]*\)).*/\1/p" <<<"$depends"; }
    glibc=$(newest GLIBC) libc_bound=$(bound libc6-i386)
    [ -n "$glibc" ] || fail "$program asks for no GLIBC symbol version"
    [ -n "$libc_bound" ] && dpkg --compare-versions "$libc_bound" ge "$glibc" || fail "$program: libc6-i386 bound '$libc_bound' is below GLIBC_$glibc"
    glibcxx=$(newest GLIBCXX) cxx_bound=$(bound 'lib32stdc++6')
    [ -n "$glibcxx" ] || fail "$program asks for no GLIBCXX symbol version"
    # GLIBCXX_3.4.29 first came with GCC 11, 3.4.30 with GCC 12.
    case $glibcxx in 3.4.29) need=11 ;; 3.4.30) need=12 ;; *) need=13 ;; esac
    [ -n "$cxx_bound" ] && dpkg --compare-versions "$cxx_bound" ge "$need" || fail "$program: lib32stdc++6 bound '$cxx_bound' is below GCC $need (GLIBCXX_$glibcxx)"
}
check_bounds tools/voksim/voksim "$voksim_depends"
check_bounds tools/imagecheck/imagecheck "$tool_depends"
echo "ok: $deb ($(wc -l <<<"$files") entries; Depends: $voksim_depends)"
echo "ok: $tool_deb (Depends: $tool_depends)"
