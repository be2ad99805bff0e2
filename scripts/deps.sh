#!/usr/bin/env bash
# Installs, on Debian 12, whatever the build needs and is missing. Safe to run again.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_file /usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so || need+=(g++-multilib)
have_cmd i686-w64-mingw32-g++ || need+=(g++-mingw-w64-i686)
have_cmd i686-w64-mingw32-ld || need+=(binutils-mingw-w64-i686)
have_file /usr/src/googletest/CMakeLists.txt || need+=(googletest)
have_file /usr/include/nlohmann/json.hpp || need+=(nlohmann-json3-dev)
have_file /usr/include/CLI/CLI.hpp || need+=(libcli11-dev)
have_file /usr/include/valijson/validator.hpp || need+=(libvalijson-dev)
have_file /usr/include/xxhash.h || need+=(libxxhash-dev)   # completion data hashes
have_cmd jq || need+=(jq)   # scripts/regenerate-reports.sh
have_cmd mcopy || need+=(mtools)
{ have_cmd mkfs.fat || have_file /usr/sbin/mkfs.fat || have_file /sbin/mkfs.fat; } || need+=(dosfstools)
# The timeline page's test loads it in a real browser.
{ have_cmd chromium || have_cmd chromium-browser; } || need+=(chromium)
have_file /usr/bin/time || need+=(time)  # scripts/bench.sh: peak memory
# imagecheck decodes the images with Zydis and is 32-bit like the whole build: it needs the
# i386 library, so dpkg must know the i386 architecture.
add_i386=false
have_file /usr/lib/i386-linux-gnu/libZydis.so || { need+=(libzydis-dev:i386); dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true; }
have_cmd help2man || need+=(help2man)    # voksim's manual page
have_cmd xmllint || need+=(libxml2-utils)  # the tests read voksim's JUnit files with it
have_cmd valgrind || need+=(valgrind)  # scripts/callgrind-blocks.sh
have_cmd clang-format || need+=(clang-format)  # scripts/format.sh, the style test

if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if $add_i386; then $sudo dpkg --add-architecture i386; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${need[@]}"
fi
