#!/usr/bin/env bash
# Installing and packaging the host package tool. One case a run, named by the argument:
#   host-component  cmake --install --component host: package_tool, its man page, completion and
#                   the schema of info --json
#   full-install    a plain install through DESTDIR: the workstation's alone; --component device:
#                   the device's alone
#   deb             the host .deb: no maintainer, no package; control fields, contents, Depends
#                   from dpkg-shlibdeps, a stripped binary with full RELRO, the changelog and
#                   copyright, runs; lintian reports no error and no warning
#   man-page        renders without a groff warning and says what package_tool --help says
#   completion      the bash completion offers the commands of package_tool --help, and each
#                   command the options the tool takes with it
#   docs            docs/package_tool.md has a row for every command and option of the help, each
#                   command takes every value its help offers, and the help, the man page and the
#                   docs agree on key-tables: a summary line, and tables that reveal the key
# Settings come from the environment (tests/CMakeLists.txt): PACKAGING_CMAKE, PACKAGING_CPACK,
# PACKAGING_BUILD_DIR, PACKAGING_PREFIX, PACKAGING_BINDIR, PACKAGING_MANDIR, PACKAGING_DATAROOTDIR,
# PACKAGING_VERSION, PACKAGING_MAN_PAGE, PACKAGING_COMPLETION, PACKAGING_TOOL,
# PACKAGING_SHARED_LIBCRYPTO (1 when package_tool links libcrypto dynamically),
# PACKAGING_LIBRARY_PATH (a private libcrypto's directory, for installed copies of the tool),
# PACKAGING_MAINTAINER (the build's UPGRADE_PACKAGE_MAINTAINER, empty when none was set),
# PACKAGING_DOCS (docs/package_tool.md), PACKAGING_KEY_FILE (a key file for key-tables),
# PACKAGING_INFO_SCHEMA (docs/package_tool_info.schema.json, installed unchanged).
# The device tool is installed, never run.
set -euo pipefail
export LC_ALL=C.UTF-8

case_name=${1:?usage: check_packaging.sh host-component|full-install|deb|man-page|completion|docs}
work=$(mktemp -d)
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# cmake --install (and cpack's install) writes install_manifest*.txt into the build tree: a test
# install leaves the build's own record as it found it. The cases that install hold a lock in
# CTest, so none overlaps another.
saved_manifests=$work/saved_manifests
mkdir "$saved_manifests"
installs=false
[[ $case_name == host-component || $case_name == full-install || $case_name == deb ]] && installs=true
if $installs; then
    for manifest in "$PACKAGING_BUILD_DIR"/install_manifest*.txt; do
        [[ -e $manifest ]] && cp -p "$manifest" "$saved_manifests/"
    done
fi
cleanup() {
    if $installs; then
        rm -f "$PACKAGING_BUILD_DIR"/install_manifest*.txt
        for manifest in "$saved_manifests"/*; do
            [[ -e $manifest ]] && cp -p "$manifest" "$PACKAGING_BUILD_DIR/"
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# expect_tree DIR WHAT PATH...: DIR holds exactly these files and links (relative paths).
expect_tree() {
    local dir=$1 what=$2
    shift 2
    local expected actual
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(cd "$dir" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
    if [[ $actual != "$expected" ]]; then
        fail "$what: files differ from what was expected"
        diff <(echo "$expected") <(echo "$actual") >&2 || true
    fi
}

# runs_as_package_tool BINARY WHAT: the installed binary starts (its libraries resolve) and
# answers --version and --help as the tool does.
runs_as_package_tool() {
    local what=$2 output run=("$1")
    if [[ ! -x $1 ]]; then
        fail "$what: $1 is not an executable file"
        return
    fi
    # The build tree's copy finds a private libcrypto through its build RPATH, which an install
    # removes.
    if [[ -n ${PACKAGING_LIBRARY_PATH:-} ]]; then
        run=(env "LD_LIBRARY_PATH=$PACKAGING_LIBRARY_PATH" "$1")
    fi
    if ! output=$("${run[@]}" --version 2>&1); then
        fail "$what: --version failed: $output"
    elif [[ $output != "package_tool $PACKAGING_VERSION (source "*")"$'\n'"OpenSSL "* ]]; then
        fail "$what: --version printed '$output', expected 'package_tool $PACKAGING_VERSION (source …)' and the OpenSSL version"
    fi
    if ! output=$("${run[@]}" --help 2>&1) || [[ $output != "Usage: package_tool COMMAND"* ]]; then
        fail "$what: --help did not print the usage: $output"
    fi
    if ! output=$("${run[@]}" encrypt --help 2>&1) || [[ $output != "Usage: package_tool encrypt"* ]]; then
        fail "$what: encrypt --help did not print its usage: $output"
    fi
}

host_files() {
    local root=$1
    echo "$root$PACKAGING_BINDIR/package_tool"
    echo "$root$PACKAGING_MANDIR/man1/package_tool.1.gz"
    echo "$root$PACKAGING_DATAROOTDIR/bash-completion/completions/package_tool"
    echo "$root$PACKAGING_DATAROOTDIR/package_tool/package_tool_info.schema.json"
}

# expect_gzip_9n FILE SOURCE WHAT: FILE is SOURCE gzipped as Debian wants it: best compression,
# no file name and no time in its header.
expect_gzip_9n() {
    local file=$1 source=$2 what=$3 header
    if ! zcat "$file" | cmp -s - "$source"; then
        fail "$what is not $source gzipped"
        return
    fi
    # ID1 ID2 CM FLG MTIME(4) XFL OS: no FNAME flag, MTIME 0, XFL 2 (best compression).
    header=$(head -c 10 "$file" | od -An -tx1 | tr -d ' \n')
    [[ ${header:0:8} == 1f8b0800 && ${header:8:8} == 00000000 && ${header:16:2} == 02 ]] ||
        fail "$what is not gzip -9n: header $header"
}

# The host component alone, into a prefix of its own: no device tool on a workstation.
check_host_component() {
    local prefix=$work/prefix
    if ! "$PACKAGING_CMAKE" --install "$PACKAGING_BUILD_DIR" --component host --prefix "$prefix" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cmake --install --component host failed"
        return
    fi
    mapfile -t files < <(host_files "")
    expect_tree "$prefix" "host component" "${files[@]}"
    runs_as_package_tool "$prefix/$PACKAGING_BINDIR/package_tool" "installed package_tool"
    expect_gzip_9n "$prefix/$PACKAGING_MANDIR/man1/package_tool.1.gz" "$PACKAGING_MAN_PAGE" "the installed man page"
    cmp -s "$prefix/$PACKAGING_DATAROOTDIR/bash-completion/completions/package_tool" "$PACKAGING_COMPLETION" ||
        fail "the installed completion is not tools/package_tool.bash-completion"
    cmp -s "$prefix/$PACKAGING_DATAROOTDIR/package_tool/package_tool_info.schema.json" "$PACKAGING_INFO_SCHEMA" ||
        fail "the installed schema is not docs/package_tool_info.schema.json"
}

# A plain install is the workstation's: the host component, never the device tool (built with
# the development key unless told otherwise). Then the device component, named, alone, as a
# camera image's sysroot wants it.
check_full_install() {
    local root=$work/root prefix=${PACKAGING_PREFIX#/}
    if ! DESTDIR=$root "$PACKAGING_CMAKE" --install "$PACKAGING_BUILD_DIR" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cmake --install with DESTDIR failed"
        return
    fi
    mapfile -t files < <(host_files "$prefix/")
    expect_tree "$root" "plain install" "${files[@]}"

    local sysroot=$work/sysroot
    if ! DESTDIR=$sysroot "$PACKAGING_CMAKE" --install "$PACKAGING_BUILD_DIR" --component device >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cmake --install --component device failed"
        return
    fi
    expect_tree "$sysroot" "device component" "$prefix/$PACKAGING_BINDIR/upgrade_tool"
}

# A maintainer for the test's .deb when the build names none: an address in the .test domain,
# which is reserved for tests, passed to cpack as the configured one would be.
test_maintainer="Package tool packaging test <packaging-test@camera-package-tool.test>"

# The .deb as the build's package target makes it, built by cpack into a directory of the test's
# own so that nothing is left in the build tree. Without a maintainer there is no package.
check_deb() {
    local maintainer=${PACKAGING_MAINTAINER:-} cpack_options=()
    if [[ -z $maintainer ]]; then
        if "$PACKAGING_CPACK" --config "$PACKAGING_BUILD_DIR/CPackConfig.cmake" -B "$work/refused" >"$work/log" 2>&1; then
            fail "cpack made a .deb with no maintainer"
        elif ! grep -q "names no maintainer: configure the build with" "$work/log"; then
            cat "$work/log" >&2
            fail "cpack without a maintainer did not say to set UPGRADE_PACKAGE_MAINTAINER"
        fi
        maintainer=$test_maintainer
        cpack_options=(-D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$maintainer")
    fi
    if ! "$PACKAGING_CPACK" --config "$PACKAGING_BUILD_DIR/CPackConfig.cmake" -B "$work/cpack" \
        "${cpack_options[@]}" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cpack failed"
        return
    fi
    local debs=("$work"/cpack/*.deb)
    if [[ ${#debs[@]} != 1 || ! -f ${debs[0]} ]]; then
        fail "cpack made ${#debs[@]} packages, one .deb expected: ${debs[*]}"
        return
    fi
    local deb=${debs[0]} arch name=camera-package-tool
    arch=$(dpkg --print-architecture)
    [[ $(basename "$deb") == "${name}_${PACKAGING_VERSION}_$arch.deb" ]] ||
        fail "package file is called $(basename "$deb")"

    # Control fields.
    local field value
    for field in Package Version Architecture Maintainer Description Depends Section; do
        value=$(dpkg-deb -f "$deb" "$field")
        [[ -n $value ]] || fail "control field $field is missing or empty"
    done
    [[ $(dpkg-deb -f "$deb" Package) == "$name" ]] || fail "Package is $(dpkg-deb -f "$deb" Package)"
    [[ $(dpkg-deb -f "$deb" Version) == "$PACKAGING_VERSION" ]] || fail "Version is $(dpkg-deb -f "$deb" Version)"
    [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "Architecture is $(dpkg-deb -f "$deb" Architecture)"
    [[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]] ||
        fail "Maintainer is '$(dpkg-deb -f "$deb" Maintainer)', '$maintainer' was set"
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # dpkg-shlibdeps names the package of every shared library the tool links, libc's included.
    [[ $depends == *libc6* ]] || fail "Depends does not name libc6: '$depends'"
    if [[ $PACKAGING_SHARED_LIBCRYPTO == 1 ]]; then
        [[ $depends =~ libssl|libcrypto ]] || fail "Depends does not name OpenSSL's library package: '$depends'"
    else
        [[ ! $depends =~ libssl|libcrypto ]] || fail "Depends names OpenSSL for a static libcrypto: '$depends'"
    fi

    # Contents: the host component under /usr and the package's documents, nothing of the device.
    local unpacked=$work/unpacked doc=usr/share/doc/$name
    dpkg-deb -x "$deb" "$unpacked"
    mapfile -t files < <(host_files usr/)
    expect_tree "$unpacked" ".deb contents" "${files[@]}" "$doc/changelog.gz" "$doc/copyright"
    if find "$unpacked" -name upgrade_tool | grep -q .; then
        fail ".deb holds upgrade_tool"
    fi
    runs_as_package_tool "$unpacked/usr/$PACKAGING_BINDIR/package_tool" "packaged package_tool"
    # The files a package installs belong to root.
    if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
        fail ".deb holds files not owned by root: $(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"
    fi
    expect_gzip_9n "$unpacked/usr/$PACKAGING_MANDIR/man1/package_tool.1.gz" "$PACKAGING_MAN_PAGE" "the packaged man page"

    # The binary: stripped, and relocations read-only after start (RELRO, resolved at once).
    local binary=$unpacked/usr/$PACKAGING_BINDIR/package_tool
    readelf -S "$binary" | grep -q '\.symtab' && fail "the packaged package_tool is not stripped"
    readelf -lW "$binary" | grep -q 'GNU_RELRO' || fail "the packaged package_tool has no RELRO segment"
    readelf -dW "$binary" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        fail "the packaged package_tool does not resolve its symbols at start (-z now)"

    # A native package's Debian changelog, its first entry this version signed by the maintainer,
    # and a machine-readable copyright file.
    local changelog
    changelog=$(zcat "$unpacked/$doc/changelog.gz")
    [[ $(head -n 1 <<<"$changelog") == "$name ($PACKAGING_VERSION) "* ]] ||
        fail "the changelog's first entry is '$(head -n 1 <<<"$changelog")'"
    grep -q "^ -- $maintainer  " <<<"$changelog" || fail "the changelog is not signed by $maintainer"
    head -c 10 "$unpacked/$doc/changelog.gz" | od -An -tx1 | tr -d ' \n' | grep -q '^1f8b080000000000' ||
        fail "the changelog is not gzip -9n"
    [[ $(head -n 1 "$unpacked/$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "the copyright file is not machine-readable: $(head -n 1 "$unpacked/$doc/copyright")"
    grep -q "^Copyright: [0-9]* the upgrade_tool authors$" "$unpacked/$doc/copyright" ||
        fail "the copyright file does not name the upgrade_tool authors as the holder"
    grep -q "^License: Apache-2.0$" "$unpacked/$doc/copyright" || fail "the copyright file names no Apache-2.0 licence"
    grep -q '"/usr/share/common-licenses/Apache-2.0"' "$unpacked/$doc/copyright" ||
        fail "the copyright file does not point at the common licence text"
    cmp -s "$unpacked/usr/$PACKAGING_DATAROOTDIR/package_tool/package_tool_info.schema.json" "$PACKAGING_INFO_SCHEMA" ||
        fail "the packaged schema is not docs/package_tool_info.schema.json"

    # Debian's own checks: no error and no warning (information tags are shown, not failed).
    local report status=0
    report=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
    report=$(grep -v '^running with root privileges' <<<"$report" || true)
    echo "lintian: ${report:-no tags}"
    ((status == 0)) || fail "lintian found errors or warnings (status $status)"
}

# plain_text FILE: the man page as plain text, on lines long enough that no synopsis wraps.
plain_text() {
    groff -man -Tascii -rLL=250n -P-cbou "$1" | sed 's/  */ /g; s/^ //; s/ $//'
}

# help_commands: the commands package_tool --help lists, one a line.
help_commands() {
    "$PACKAGING_TOOL" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p'
}

# Option lines of a --help ("  -k, --key FILE   text", "      --camera armhf|armel  text") as
# "SHORT LONG VALUE", "-" where an option has no short form or takes no value. A value in capitals
# is a metavariable (FILE), one in lower case is written as it is (any, armhf|armel). Its text
# may follow after a single blank, where a value is too long for the column.
help_option_lines() {
    sed -nE 's/^  (-[A-Za-z]), (--[a-z-]+)( [A-Za-z0-9|]+)? +[^ ].*/\1 \2\3/p
             s/^      (--[a-z-]+)( [A-Za-z0-9|]+)? +[^ ].*/- \1\2/p' |
        while read -r short long value; do
            echo "$short $long ${value:--}"
        done
}

# The man page renders cleanly and matches the tool: the usage line of --help (and of each
# command's --help) is a synopsis line, each command of --help has an entry, and each option
# line of every --help is an option entry of its own.
check_man_page() {
    local output
    output=$(groff -man -Tutf8 -ww -z "$PACKAGING_MAN_PAGE" 2>&1) || fail "groff failed on the man page"
    [[ -z $output ]] || fail "groff -ww warns about the man page: $output"
    if command -v man >/dev/null; then
        output=$(man --warnings=w -l "$PACKAGING_MAN_PAGE" 2>&1 >/dev/null) || fail "man -l failed on the man page"
        [[ -z $output ]] || fail "man --warnings warns about the man page: $output"
    fi

    local text command help
    text=$(plain_text "$PACKAGING_MAN_PAGE")
    expect_usage_and_options "$text" "$("$PACKAGING_TOOL" --help)" package_tool
    local commands
    commands=$(help_commands)
    [[ -n $commands ]] || fail "package_tool --help lists no command"
    for command in $commands; do
        has_entry "$text" "$command" || fail "the man page has no entry for the command $command"
        help=$("$PACKAGING_TOOL" "$command" --help) || fail "package_tool $command --help failed"
        expect_usage_and_options "$text" "$help" "$command"
    done
}

# expect_usage_and_options TEXT HELP WHAT: HELP's usage line is a synopsis line of the man page's
# TEXT (which writes the usage's metavariables in lower case italics), and each of HELP's option
# lines an option entry.
expect_usage_and_options() {
    local text=$1 help=$2 what=$3 usage line
    usage=$(sed -n '1s/^Usage: //p' <<<"$help")
    [[ -n $usage ]] || fail "$what --help has no usage line"
    grep -qxF -- "${usage,,}" <<<"$text" || fail "no synopsis line in the man page reads '${usage,,}'"
    while read -r line; do
        has_entry "$text" "$line" || fail "the man page has no option entry '$line' ($what)"
    done < <(option_entries <<<"$help")
}

# has_entry TEXT ENTRY: a line of TEXT is ENTRY, or begins with it and a blank (groff sets a tag
# narrower than the indent on the line of its text, such as "--json Prints ...").
has_entry() {
    awk -v entry="$2" '$0 == entry || index($0, entry " ") == 1 { found = 1 } END { exit !found }' <<<"$1"
}

# split_values VALUE: the values an option line stands for, one a line. Words to be written as
# they are stay together ("armhf|armel"); a metavariable beside them is an entry of its own
# ("HEX16|any": "HEX16", then "any").
split_values() {
    if [[ $1 == *"|"* && $1 =~ [A-Z] && $1 =~ [a-z] ]]; then
        tr '|' '\n' <<<"$1"
    else
        echo "$1"
    fi
}

# Option lines of a --help as man page entries: "-k file, --key file", "-t any, --trailer any",
# "--camera armhf|armel", "-q, --quiet", "--json".
option_entries() {
    local short long value alternative
    help_option_lines | while read -r short long value; do
        split_values "$value" | while read -r alternative; do
            if [[ $alternative == - ]]; then
                alternative=
            else
                alternative=" ${alternative,,}"
            fi
            if [[ $short == - ]]; then
                echo "$long$alternative"
            else
                echo "$short$alternative, $long$alternative"
            fi
        done
    done
}

# complete WORD...: what the completion offers for the last word, one a line, sorted, in bash
# without the bash-completion package.
complete_words() {
    bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _package_tool
        [[ ${#COMPREPLY[@]} -eq 0 ]] || printf "%s\n" "${COMPREPLY[@]}"' \
        completion "$PACKAGING_COMPLETION" package_tool "$@" | sort
}

# expect_completion "EXPECTED WORDS" WORD...: the completion offers exactly these.
expect_completion() {
    local expected actual
    expected=$(tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort)
    shift
    actual=$(complete_words "$@")
    [[ $actual == "$expected" ]] ||
        fail "completing 'package_tool $*' offered [${actual//$'\n'/, }], expected [${expected//$'\n'/, }]"
}

# Every option of package_tool --help, short and long, one a line, sorted.
help_options() {
    "$PACKAGING_TOOL" --help | help_option_lines | while read -r short long _; do
        [[ $short == - ]] || echo "$short"
        echo "$long"
    done | sort -u
}

# command_options COMMAND: the options of --help that COMMAND takes, short and long, one a line,
# sorted. The tool itself is asked about each (its parser refuses an option the command does not
# take, before anything else): -h/--help always, -V/--version never (the tool's, not a command's).
command_options() {
    local command=$1 short long value probe refused
    "$PACKAGING_TOOL" --help | help_option_lines | while read -r short long value; do
        case $long in
        --help) echo "$short $long" | tr ' ' '\n' ;;
        --version) ;;
        *)
            probe=("$command" "$long")
            case $value in
            -) ;;
            HEX16) probe+=(0011223344556677) ;;
            *[a-z]*) probe+=("${value%%|*}") ;;     # any, armhf|armel: a value it takes
            *) probe+=("$work/no-such-$value") ;; # FILE, DIR: nothing there
            esac
            refused=$("$PACKAGING_TOOL" "${probe[@]}" </dev/null 2>&1 || true)
            if [[ $refused != *"$long is not an option of $command"* ]]; then
                [[ $short == - ]] || echo "$short"
                echo "$long"
            fi
            ;;
        esac
    done | sort -u
}

check_completion() {
    bash -n "$PACKAGING_COMPLETION" || fail "the completion script does not parse"
    local commands command
    commands=$(help_commands)
    [[ -n $commands ]] || fail "package_tool --help lists no command"
    # Before the command: the commands and every option (options may come first).
    expect_completion "$commands $(help_options)" ""
    expect_completion "$(help_options)" -
    expect_completion "encrypt" en
    # After it: the options that command takes, wherever they stand.
    for command in $commands; do
        expect_completion "$(command_options "$command")" "$command" -
    done
    expect_completion "" no-such-command ""
    expect_completion "" no-such-command -

    # Operands and option values, in a directory of known names.
    mkdir "$work/names"
    cd "$work/names"
    mkdir setup setup-2 out
    touch key.txt flash.bin 'two words.bin'
    expect_completion "key.txt" encrypt --key k
    expect_completion "key.txt" encrypt --key = k      # --key=k
    expect_completion "key.txt" encrypt -k k
    expect_completion "key.txt" verify -qk k           # short options together
    expect_completion "key.txt" info setup --key k      # after an operand
    expect_completion "out" decrypt --key key.txt --output o
    expect_completion "" encrypt --trailer ""           # 16 hex digits
    expect_completion "any" decrypt --trailer ""
    expect_completion "any" verify -t a
    expect_completion "any" info --trailer = ""         # --trailer=
    expect_completion "armhf armel" verify --camera ""
    expect_completion "armhf armel" info --camera = ar  # --camera=ar
    expect_completion "setup setup-2" decrypt --trailer any s
    expect_completion "out setup setup-2" verify --key key.txt ""
    expect_completion "out setup setup-2" encrypt --key=key.txt -t 0011223344556677 -o out ""
    expect_completion "flash.bin" verify --key key.txt setup f
    local names
    names=$(complete_words verify --key key.txt setup "")
    grep -qxF 'two words.bin' <<<"$names" || fail "a name with a blank is not offered whole: [$names]"
    # Options stand anywhere among the operands, before the command too; "--" ends them.
    expect_completion "setup setup-2" --key key.txt info s
    expect_completion "flash.bin" decrypt setup --key key.txt f
    expect_completion "--keep-going --key" decrypt --key key.txt setup flash.bin --ke
    expect_completion "--json" info setup --j
    expect_completion "" decrypt --key key.txt setup flash.bin ""
    expect_completion "setup setup-2" decrypt --key key.txt -- s
    expect_completion "" decrypt --key key.txt -- --k
    expect_completion "" key-tables --key key.txt ""
}

# probe_value VALUE: a value of the kind an option line names, for the tool to parse.
probe_value() {
    case $1 in
    HEX16) echo 0011223344556677 ;;
    *[a-z]*) echo "$1" ;;               # written as it is: any, armhf
    *) echo "$work/no-such-${1,,}" ;;   # FILE, DIR, PATH
    esac
}

# The docs' tables, the help and the tool agree; so do the help, the man page and the docs on
# what key-tables prints.
check_docs() {
    local docs=$PACKAGING_DOCS command help short long value alternative row refused
    local commands
    commands=$(help_commands)
    [[ -n $commands ]] || fail "package_tool --help lists no command"
    for command in $commands; do
        grep -qF "| \`$command\` |" "$docs" || fail "docs/package_tool.md's Commands table has no row for $command"
    done
    # Every option line of every help is a row of the Options table: "| `-k`, `--key FILE` |".
    for command in "" $commands; do
        help=$("$PACKAGING_TOOL" $command --help)
        while read -r short long value; do
            split_values "$value" | while read -r alternative; do
                row="\`$long $alternative\`"
                [[ $alternative == - ]] && row="\`$long\`"
                row=${row//|/\\|}
                [[ $short == - ]] || row="\`$short\`, $row"
                grep -qF "| $row |" "$docs" ||
                    fail "docs/package_tool.md's Options table has no row '| $row |' (${command:-package_tool} --help)"
            done
            # The command takes every value its help offers: whatever else it then says, it
            # does not refuse the option.
            [[ -z $command || $value == - || $long == --key ]] && continue
            split_values "$value" | tr '|' '\n' | while read -r alternative; do
                refused=$("$PACKAGING_TOOL" "$command" --key /dev/null "$long" "$(probe_value "$alternative")" </dev/null 2>&1 || true)
                [[ $refused != *"$long"* ]] ||
                    fail "$command --help offers '$long $alternative', which $command refuses: $refused"
            done
        done < <(help_option_lines <<<"$help")
    done

    # key-tables ends with a summary line on standard error, as every command does, and the
    # docs say so; they say too what its tables reveal.
    # The key is read from a copy only its owner may read: a checkout's key file is not, and is
    # warned of in a line of its own.
    local out err
    install -m 0600 "$PACKAGING_KEY_FILE" "$work/key"
    out=$("$PACKAGING_TOOL" key-tables --key "$work/key" 2>"$work/err") || fail "key-tables failed"
    err=$(cat "$work/err")
    [[ $err == "package_tool: key-tables: "* && $(wc -l <<<"$err") == 1 ]] ||
        fail "key-tables' standard error is not one summary line: '$err'"
    [[ $out == *key_position_table_data* ]] || fail "key-tables printed no tables"
    local man_text docs_text sentence
    man_text=$(plain_text "$PACKAGING_MAN_PAGE")
    docs_text=$(tr '\n' ' ' <"$docs" | sed 's/  */ /g')
    for text in "$man_text" "$docs_text"; do
        while read -r sentence; do
            [[ ${sentence,,} == *summary* && $sentence =~ but\ \`?key-tables ]] &&
                fail "a sentence leaves key-tables out of the summary line: $sentence"
            [[ $sentence == *"never printed"* && $sentence != *key-tables* ]] &&
                fail "a sentence says the key is never printed, saying nothing of key-tables: $sentence"
        done < <(sed 's/\. /.\n/g; s/ | /\n/g' <<<"$text") # sentences, and a table's cells
    done
    grep -q "anyone can rebuild the key and the IV" <<<"$man_text" ||
        fail "the man page does not say that key-tables' tables reveal the key"
    grep -q "anyone can rebuild the key and IV" <<<"$docs_text" ||
        fail "docs/package_tool.md does not say that key-tables' tables reveal the key"
    grep -q "reveal the key" <<<"$("$PACKAGING_TOOL" key-tables --help)" ||
        fail "key-tables --help does not say that its tables reveal the key"
}

case $case_name in
host-component) check_host_component ;;
full-install) check_full_install ;;
deb) check_deb ;;
man-page) check_man_page ;;
completion) check_completion ;;
docs) check_docs ;;
*)
    echo "check_packaging.sh: unknown case $case_name" >&2
    exit 2
    ;;
esac
if ((failures > 0)); then
    echo "$case_name: $failures check(s) failed" >&2
    exit 1
fi
echo "$case_name: passed"
