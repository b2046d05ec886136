#!/usr/bin/env bash
# The layout's rule, checked: a folder of src/ or tools/ includes only its own headers and those
# of the folders its README.md names on its "May include:" line, so that nothing includes upward.
set -euo pipefail
cd "$(dirname "$0")/.."
failures=0
for readme in src/*/README.md tools/*/README.md; do
    folder=$(dirname "$readme")
    allowed=$(sed -n 's/^May include: //p' "$readme" | tr -d '.' | tr ',' ' ')
    [[ $allowed == "nothing of the project's" ]] && allowed=""
    own=$(basename "$folder")
    while IFS=: read -r file included; do
        [[ $included == "$own" || " $allowed " == *" $included "* ]] && continue
        echo "$file includes $included/, which $readme does not allow"
        failures=$((failures + 1))
    done < <(grep -o '#include "[a-z_]*/' "$folder"/*.cpp "$folder"/*.h 2>/dev/null |
        sed 's/#include "\([a-z_]*\)\//\1/')
done
# The package tool's entry point takes only the commands.
if grep -o '#include "[a-z_]*/' tools/package_tool.cpp | grep -qv '"commands/'; then
    echo "tools/package_tool.cpp includes more than commands/"
    failures=$((failures + 1))
fi
# The build mirrors it: each folder is one library (CMakeLists.txt's folder_library) that links
# exactly the folders its README allows, and OpenSSL at most.
sorted_words() { tr -s ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '; }
libraries=$(awk '/^[[:space:]]*folder_library\(/ { call = "" } call != "-" { call = call " " $0 }
    /\)/ && call != "-" { gsub(/.*folder_library\(|\).*/, "", call); print call; call = "-" }
    BEGIN { call = "-" }' CMakeLists.txt)
for readme in src/*/README.md tools/*/README.md; do
    folder=$(dirname "$readme")
    allowed=$(sed -n 's/^May include: //p' "$readme" | tr -d '.' | tr ',' ' ')
    [[ $allowed == "nothing of the project's" ]] && allowed=""
    call=$(grep -E "^ *$folder( |$)" <<<"$libraries" || true)
    if [[ -z $call ]]; then
        echo "$folder has no folder_library in CMakeLists.txt"
        failures=$((failures + 1))
        continue
    fi
    linked=$(sed -e "s#^ *$folder *##" -e 's/^LINKS//' -e 's/OpenSSL::Crypto//' \
        -e 's/\(src\|tools\)_//g' <<<"$call" | sorted_words)
    wanted=$(sorted_words <<<"$allowed")
    if [[ $linked != "$wanted" ]]; then
        echo "$folder's library links [${linked% }], $readme allows [${wanted% }]"
        failures=$((failures + 1))
    fi
done
[[ $failures == 0 ]] && echo "layout: every include goes down, every library links what its folder may include"
exit $((failures > 0))
