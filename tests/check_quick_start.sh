#!/usr/bin/env bash
# The README's promise to a new user: what the project is and its two commands, then the
# workstation's quick start at once; the quick start builds the tools alone and keeps the
# product key and the work trees outside the clone, and the clone ignores key files wherever
# they are put (the development key and the tests' key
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

# The quick start's shell lines, followed as a shell would follow their `cd`s: every key file
# they name (--key's value, PACKAGE_KEY_FILE, a .key file written) and every work tree they
# write (mkdir, cp, >, --output, --out) lies outside the clone; its builds are tool builds of
# their own with the tests off, never build/, which stays the test command's.
quick_start=$(awk '/^## Quick start/ { on = 1; next } /^## / { on = 0 } on' README.md |
    awk '/^```sh$/ { code = 1; next } /^```$/ { code = 0 } code')
[[ -n $quick_start ]] || fail "the quick start has no shell lines"
while IFS= read -r problem; do
    fail "$problem"
done < <(python3 - "$clone" "$quick_start" <<'PYTHON' || echo "the quick start's lines could not be read"
import os, shlex, sys

clone, home = sys.argv[1], "/nonexistent-home"
cwd = previous = clone
keys = writes = builds = 0

def resolve(word):
    word = word.replace("$HOME", home).replace("$PWD", cwd)
    if word.startswith("~"):
        word = home + word[1:]
    return os.path.normpath(os.path.join(cwd, word))

def outside(path, what, word):
    if path == clone or path.startswith(clone + "/"):
        print(f"the quick start keeps {what} in the clone: {word}")

for line in sys.argv[2].splitlines():
    if line.lstrip().startswith("#"):
        continue
    code = line.split(" #")[0].replace("(", " ").replace(")", " ")
    for segment in code.replace("&&", ";").split(";"):
        words = shlex.split(segment)
        if not words:
            continue
        if words[0] == "cd":
            target = previous if words[1:] == ["-"] else resolve(words[1] if len(words) > 1 else home)
            previous, cwd = cwd, target
            continue
        if words[0] == "cmake" and "-B" in words:
            builds += 1
            directory = words[words.index("-B") + 1]
            if directory.rstrip("/") == "build":
                print("the quick start builds in build/, the test command's")
            if "-DUPGRADE_BUILD_TESTS=OFF" not in words:
                print(f"the quick start builds {directory} with the tests")
        for index, word in enumerate(words):
            following = words[index + 1] if index + 1 < len(words) else ""
            if word in ("--key", "-k"):
                keys += 1
                outside(resolve(following), "a key", following)
            elif word.startswith("-DPACKAGE_KEY_FILE="):
                keys += 1
                value = word.split("=", 1)[1]
                outside(resolve(value), "a key", value)
            elif word in (">", "--output", "-o", "--out"):
                writes += 1
                outside(resolve(following), "a work tree", following)
        if words[0] == "mkdir":
            for word in words[1:]:
                if not word.startswith("-") and word != "700":
                    writes += 1
                    outside(resolve(word), "a work tree", word)
        elif words[0] == "cp":
            writes += 1
            outside(resolve(words[-1]), "a work tree", words[-1])

if keys < 4 or writes < 6 or builds < 2:
    print(f"the quick start names {keys} keys, {writes} writes and {builds} builds: its lines were not understood")
PYTHON
)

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
echo "quick start: the tools built alone, the key and the work trees outside the clone"
