#!/usr/bin/env bash
# The README's promise to a new user: what the project is and its two commands, then the
# workstation's quick start at once; the quick start keeps the product key outside the clone,
# and the clone ignores key files wherever they are put (the development key and the tests' key
# files are tracked on purpose).
set -euo pipefail
cd "$(dirname "$0")/.."
clone=$PWD
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The README's beginning: what the project is, both programs named, then its two commands, then
# the quick start straight away.
mapfile -t sections < <(sed -n 's/^## //p' README.md)
[[ ${sections[0]:-} == "The two commands" ]] || fail "the README's first section is '${sections[0]:-}', not 'The two commands'"
[[ ${sections[1]:-} == "Quick start for firmware engineers" ]] ||
    fail "the README's second section is '${sections[1]:-}', not the quick start"
introduction=$(sed -n '2,/^## /p' README.md)
for program in upgrade_tool package_tool; do
    grep -q "\`$program\`" <<<"$introduction" || fail "the README's introduction does not name $program"
done
commands_lines=$(awk '/^## The two commands/ { on = 1; next } /^## / { on = 0 } on' README.md | grep -c .)
((commands_lines <= 10)) || fail "the two commands take $commands_lines lines before the quick start"

# The quick start's shell lines, and every key file they name: --key's value, PACKAGE_KEY_FILE,
# and where a line writes a .key file. Each must lie outside the clone (~ and $HOME stand for a
# home directory elsewhere, a relative path is the clone's).
quick_start=$(awk '/^## Quick start/ { on = 1; next } /^## / { on = 0 } on' README.md |
    awk '/^```sh$/ { code = 1; next } /^```$/ { code = 0 } code')
[[ -n $quick_start ]] || fail "the quick start has no shell lines"
mapfile -t keys < <(grep -oE -- '(--key|-k) [^ ]+|PACKAGE_KEY_FILE=[^ ]+|> *[^ )]+\.key' <<<"$quick_start" |
    sed -E 's/^(--key|-k) //; s/^PACKAGE_KEY_FILE=//; s/^> *//')
((${#keys[@]} >= 4)) || fail "the quick start names ${#keys[@]} key files: its lines were not understood"
home=/nonexistent-home
for key in "${keys[@]}"; do
    path=${key/#\~/$home}
    path=${path/#\$HOME/$home}
    path=${path/#\$PWD/$clone}
    [[ $path == /* ]] || path=$clone/$path
    [[ $path == "$clone"/* ]] && fail "the quick start keeps a key in the clone: $key"
done

# Key files are ignored wherever they are put; the tracked ones stay tracked.
if git -C "$clone" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    for name in product.key keys/product.key fw/setup/camera.key docs/old.key; do
        git -C "$clone" check-ignore -q --no-index "$name" || fail ".gitignore does not cover $name"
    done
    for name in keys/development.key tests/key_files/short_key.key; do
        git -C "$clone" check-ignore -q --no-index "$name" && fail ".gitignore ignores $name, which is tracked on purpose"
        git -C "$clone" ls-files --error-unmatch "$name" >/dev/null 2>&1 || fail "$name is not tracked"
    done
else
    echo "not a git work tree: .gitignore not checked"
fi

if ((failures > 0)); then
    echo "quick start: $failures check(s) failed" >&2
    exit 1
fi
echo "quick start: the key stays outside the clone"
