#!/usr/bin/env bash
# The completion offers what voksim really has: every command of `voksim --help`, every
# option of each command's --help, the values of --build and --trace-level, and scenario
# files. A new option without its completion fails here.
# Usage: bash_completion.sh VOKSIM COMPLETION. Skips (77) without the bash-completion package.
set -uo pipefail
voksim=$1 completion=$2
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed: skipped"; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What bash would offer for the words given; the last one is the word being completed.
complete_words() {
    bash -c 'source "$1"; source "$2"; shift 2
             COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _voksim; printf "%s\n" "${COMPREPLY[@]}"' _ "$framework" "$completion" "$@"
}

offered=$(complete_words voksim "")
commands=$("$voksim" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "no commands found in voksim --help"
for command in $commands --version; do
    grep -qxF -- "$command" <<<"$offered" || fail "'voksim <TAB>' does not offer $command"
done
for command in $commands; do
    # The option column only: the first word of each option line, not options named in a description.
    options=$("$voksim" "$command" --help | sed -nE 's/^ +(-[a-z],)?(--[a-z][a-z-]*).*/\2/p' | sort -u)
    offered=$(complete_words voksim "$command" --)
    for option in $options; do
        grep -qxF -- "$option" <<<"$offered" || fail "'voksim $command --<TAB>' does not offer $option"
    done
done

[ "$(complete_words voksim run --build "" | sort | tr '\n' ' ')" = "host image " ] || fail "--build values"
[ "$(complete_words voksim run --trace-level s)" = signals ] || fail "--trace-level values"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/one.json" "$dir/notes.txt"
offered=$(cd "$dir" && complete_words voksim show "")
grep -qxF one.json <<<"$offered" && ! grep -qxF notes.txt <<<"$offered" || fail "'voksim show <TAB>' offers $offered, not the JSON file alone"
[ $failures -eq 0 ] && echo "ok: completion covers $(wc -w <<<"$commands") commands and their options"
exit $((failures > 0))
