# Sourced by the benchmarks: the summary of one method's runs.

# summary "N N N ...": prints "median min max" of the numbers.
summary() {
    tr ' ' '\n' <<<"$1" | grep . | sort -g |
        awk '{v[NR]=$1} END {printf "%s %s %s\n", v[int((NR+1)/2)], v[1], v[NR]}'
}
