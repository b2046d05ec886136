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
[[ $failures == 0 ]] && echo "layout: every include goes down"
exit $((failures > 0))
