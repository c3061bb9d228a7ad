#!/usr/bin/env bash
# Gives the same drop files and ratio tables to several doors, each built
# for another machine and started through its emulator where it needs one,
# and checks that every door leaves the same bytes after every run: the same
# quorv.dat, the same quorv.tmp (or none), the same standard output and the
# same exit status.
#   bash tests/tools/same_bytes.sh [--runs N] [--jobs J] [--seed S] DOOR...
# A DOOR is the door's path, or RUNNER:PATH to start it through a runner
# program (qemu-aarch64:build-aarch64/quorv14, wine:build-windows/quorv14.exe).
# First the bundled examples run in turn on the example table; then N
# generated callers run, in series of 100, each series on a generated table.
set -euo pipefail

runs=3000
jobs=4
seed=1224
doors=()
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        -*) echo "same_bytes: unknown option $1" >&2; exit 2 ;;
        *) doors+=("$1"); shift ;;
    esac
done
if [ ${#doors[@]} -lt 1 ]; then
    sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runners=()
paths=()
for door in "${doors[@]}"; do
    runner=
    path=$door
    case $door in *:*) runner=${door%%:*}; path=${door#*:} ;; esac
    [ -e "$path" ] || { echo "same_bytes: no door at $path" >&2; exit 2; }
    runners+=("$runner")
    paths+=("$(cd "$(dirname "$path")" && pwd)/$(basename "$path")")
done

# run_door INDEX DIRECTORY: one run as a BBS makes it, on DOOR.SYS there.
run_door() {
    local status attempt
    for attempt in 1 2 3; do
        status=0
        # The door writes nothing to standard error, so a door's standard
        # error counts as its output; a runner's is its own (wine at times
        # reports a fault of its own at exit) and is kept apart.
        # shellcheck disable=SC2086  # the runner is one word or none
        (cd "$2" && exec >"$2.out" &&
            if [ -n "${runners[$1]}" ]; then exec 2>"$2.err"; else exec 2>&1; fi &&
            exec env -u COMSPEC -u NO87 ${runners[$1]} "${paths[$1]}" DOOR.SYS \
                </dev/null) || status=$?
        # A runner that could not start the door at all (wine on a loaded
        # machine, rarely) gives status 1 and no output, which no run of
        # the door does (its banner comes first): that run is made again.
        [ -n "${runners[$1]}" ] && [ "$status" = 1 ] && [ ! -s "$2.out" ] || break
    done
    echo "$status" >"$2.status"
}

# same_as_first SERIES STEP WHAT: every door's directory against the first's.
same_as_first() {
    local first=$1/door0 i file
    for ((i = 1; i < ${#paths[@]}; i++)); do
        for file in quorv.dat quorv.tmp; do
            if [ -e "$first/$file" ] || [ -e "$1/door$i/$file" ]; then
                cmp -s "$first/$file" "$1/door$i/$file" ||
                    { report "$1" "$i" "$2" "$file differs"; return 1; }
            fi
        done
        cmp -s "$first.out" "$1/door$i.out" ||
            { report "$1" "$i" "$2" "standard output differs"; return 1; }
        cmp -s "$first.status" "$1/door$i.status" ||
            { report "$1" "$i" "$2" "exit status differs"; return 1; }
    done
}

report() {  # report SERIES DOOR-INDEX STEP WHAT
    {
        echo "same_bytes: ${doors[$2]} and ${doors[0]} differ after $3: $4"
        echo "  drop file lines 10, 16, 52:"
        sed -n '10p;16p;52p' "$1/DOOR.SYS" | od -c | sed 's/^/    /'
        for d in 0 "$2"; do
            echo "  ${doors[$d]}: exit status $(cat "$1/door$d.status"), output:"
            tail -n 3 "$1/door$d.out" | sed 's/^/    /'
            echo "  its quorv.dat:"
            od -c "$1/door$d/quorv.dat" 2>/dev/null | tail -n 12 | sed 's/^/    /'
        done
    } >"$1.failure"
}

# step SERIES WHAT: the series' DOOR.SYS given to every door.
step() {
    local i
    for ((i = 0; i < ${#paths[@]}; i++)); do
        cp "$1/DOOR.SYS" "$1/door$i/DOOR.SYS"
        run_door "$i" "$1/door$i"
    done
    same_as_first "$1" "$2"
}

# new_series SERIES: a directory per door, each with the series' table.
new_series() {
    local i
    for ((i = 0; i < ${#paths[@]}; i++)); do
        mkdir -p "$1/door$i"
        if [ -e "$1/quorv.dat" ]; then cp "$1/quorv.dat" "$1/door$i/"; fi
    done
}

# The generated inputs come from bash's RANDOM, which a seed makes repeat.
pick() {  # pick WORD...: one of the words
    local words=("$@")
    printf '%s' "${words[RANDOM % ${#words[@]}]}"
}

caller_name() {
    case $((RANDOM % 6)) in
        0) pick "TEST CALLER" "Lord Of The Late Night Modems" "Night Owl" "night owl" "" \
                " Leading Space" "Trailing Space " "Exactly Twenty-Two Ch." \
                "A Name Longer Than Twenty-Two Characters" $'M\xfcller \xe9t\xe9' $'Tab\tName' ;;
        *)  # short names from few letters, so that callers come back
            local name= n
            for ((n = RANDOM % 4 + 1; n > 0; n--)); do
                name+=$(pick A b C d " ")
            done
            printf '%s' "$name" ;;
    esac
}

count_text() {
    case $((RANDOM % 10)) in
        0|1|2) printf '%d' $((RANDOM % 20000)) ;;
        3|4) printf '%d' $((RANDOM % 100)) ;;
        5) printf '%d.%d' $((RANDOM % 1000)) $((RANDOM % 100)) ;;
        6) printf '%d' $((RANDOM * 32768 + RANDOM)) ;;
        *) pick 0 "" -5 -0 0012 "1 2 3" 1E3 2D-2 "&H1F" "&O17" 12abc 1234567 16777217 \
                99999999 3.4E38 1E39 1E400 1E-40 1E-30 40000% 1.5% 12% 7! "  42" "- 5" ;;
    esac
}

# A drop file of 52 lines (sometimes fewer), CR LF or LF line ends.
write_drop_file() {  # write_drop_file PATH
    local lines=52 ending=$'\r\n' n
    [ $((RANDOM % 8)) = 0 ] && lines=$((RANDOM % 60 + 1))
    [ $((RANDOM % 4)) = 0 ] && ending=$'\n'
    local name calls messages
    name=$(caller_name)
    calls=$(count_text)
    messages=$(count_text)
    for ((n = 1; n <= lines; n++)); do
        case $n in
            10) printf '%s%s' "$name" "$ending" ;;
            16) printf '%s%s' "$calls" "$ending" ;;
            52) printf '%s%s' "$messages" "$ending" ;;
            *) printf 'line %d%s' "$n" "$ending" ;;
        esac
    done >"$1"
}

# A starting table: records in the table's own layout and lines of other
# kinds, which the door must carry over unchanged.
write_table() {  # write_table PATH
    case $((RANDOM % 8)) in
        0) return 0 ;;  # none: the first runs end with File not found
        1) : >"$1"; return 0 ;;
        2) cp "$here/examples/quorv.dat" "$1"; return 0 ;;
    esac
    local n
    for ((n = RANDOM % 12; n > 0; n--)); do
        case $((RANDOM % 7)) in
            0) printf 'a line that is no record\r\n' ;;
            1) printf '\r\n' ;;
            2) printf '%-22.22s%-6s%-6s%-6s%-6s\n' "$(caller_name)" 1 2 3 4 ;;  # LF alone
            *) printf '%-22.22s%-6.6s%-6.6s%-6.6s%-6.6s\r\n' "$(caller_name)" \
                   $((RANDOM % 100)) $((RANDOM % 10)).5 $((RANDOM % 100)) $((RANDOM % 900)) ;;
        esac
    done >"$1"
    case $((RANDOM % 4)) in
        0) printf 'no line end at the end' >>"$1" ;;
        1) printf '\x1aafter the end of file\r\n' >>"$1" ;;
    esac
}

run_series() {  # run_series NUMBER COUNT
    local series=$work/series$1 n
    RANDOM=$((seed * 1000 + $1))
    mkdir -p "$series"
    write_table "$series/quorv.dat"
    new_series "$series"
    for ((n = 1; n <= $2; n++)); do
        write_drop_file "$series/DOOR.SYS"
        step "$series" "generated run $n of series $1" || return 1
    done
}

# The bundled examples, in turn on the example table.
examples=$work/examples
mkdir -p "$examples"
cp "$here/examples/quorv.dat" "$examples/"
new_series "$examples"
for example in "$here"/examples/*/DOOR.SYS; do
    cp "$example" "$examples/DOOR.SYS"
    name=${example#"$here"/}
    step "$examples" "$name" || { cat "$examples.failure"; exit 1; }
done
echo "same_bytes: the bundled examples give the same bytes from ${#doors[@]} doors"

series_size=100
series_count=$(((runs + series_size - 1) / series_size))
for ((s = 0; s < series_count; s++)); do
    count=$series_size
    [ $((s * series_size + count)) -le "$runs" ] || count=$((runs - s * series_size))
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    (run_series "$s" "$count" ||
        [ -e "$work/series$s.failure" ] ||
        echo "same_bytes: series $s stopped short" >"$work/series$s.failure") &
done
wait || true
failures=("$work"/series*.failure)
if [ -e "${failures[0]}" ]; then
    cat "${failures[0]}"
    echo "same_bytes: $((${#failures[@]})) of $series_count series differ"
    exit 1
fi
echo "same_bytes: $runs generated runs in $series_count series give the same bytes from ${#doors[@]} doors"
