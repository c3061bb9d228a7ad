#!/bin/bash
# The sysop's tool quorvtab beside the sort, awk, cut and head lines that
# make the same result from the same table, taken in turn (tool, then the
# other line, round after round) so that a drift of the machine's speed
# touches both alike. Each figure is the median of the rounds; the ratio is
# the tool's median over the other's. The tool's peak resident memory is
# the largest of its rounds.
#
#   bash bench/bench_quorvtab.sh [BUILD]      (make bench-quorvtab)
#
# Environment: QUORVTAB_BENCH_SIZES (default "10000 1000000 10000000"
# callers), QUORVTAB_BENCH_RUNS (default 3 rounds), QUORVTAB_BENCH_DIR
# (default /tmp) for the scratch directory. The tables are made by
# quorvtab_table (bench/quorvtab_table.cpp) with the door's own figures.
set -eu
build=${1:-build}
tool=$(cd "$build" && pwd)/quorvtab
make_table=$(cd "$build" && pwd)/quorvtab_table
peak_memory=$(cd "$build" && pwd)/peak_memory
sizes=${QUORVTAB_BENCH_SIZES:-10000 1000000 10000000}
runs=${QUORVTAB_BENCH_RUNS:-3}
scratch=$(mktemp -d "${QUORVTAB_BENCH_DIR:-/tmp}/quorvtab-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tab=$(printf '\t')
export LC_ALL=C

for program in "$tool" "$make_table" "$peak_memory"; do
  [ -x "$program" ] || { echo "bench_quorvtab: $program is not built (make build)" >&2; exit 1; }
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "scratch: $scratch ($(df -T "$scratch" | awk 'NR == 2 {print $2}')), $runs rounds, LC_ALL=C"
echo

now() { date +%s.%N; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The job's seconds, run in the table's directory with its output thrown
# away; the table is made fresh first for a job that changes it.
seconds_of() {
  local command=$1 fresh=$2
  if [ "$fresh" = fresh ]; then
    cp "$scratch/original.dat" "$scratch/work/quorv.dat" && sync "$scratch/work/quorv.dat"
  fi
  local start end
  start=$(now)
  (cd "$scratch/work" && sh -c "$command" >/dev/null 2>&1) || true
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

peak_kib_of() {
  local arguments=$1 fresh=$2
  if [ "$fresh" = fresh ]; then
    cp "$scratch/original.dat" "$scratch/work/quorv.dat" && sync "$scratch/work/quorv.dat"
  fi
  (cd "$scratch/work" && eval "\"$peak_memory\" \"$scratch/peak\" \"$tool\" $arguments" \
     >/dev/null 2>&1) || true
  cat "$scratch/peak"
}

# name @ quorvtab's arguments @ the other line @ fresh or not
jobs() {
  local middle=$1 callers=$2
  local key
  key=$(printf '%s' "$middle" | tr 'A-Z' 'a-z')
  cat <<EOF
list --top=10@list --top=10@sort -t '$tab' -k1.24,1.29nr quorv.dat | head -10@same
list@list@sort -t '$tab' -k1.24,1.29nr quorv.dat@same
list --sort=name@list --sort=name@sort -t '$tab' -f -k1.1,1.22 quorv.dat@same
list --format=csv@list --format=csv@sort -t '$tab' -k1.24,1.29nr quorv.dat | awk '{ n = substr(\$0, 1, 22); sub(/ +\$/, "", n); split(substr(\$0, 23), f, " "); printf "%d,\"%s\",%s,%s,%s,%s\n", NR, n, f[1], f[2], f[3], f[4] }'@same
bulletin@bulletin@awk 'substr(\$0, 38, 6) + 0 > 0 && substr(\$0, 45) + 0 >= 10' quorv.dat | sort -t '$tab' -k1.24,1.29nr -k1.38,1.43nr | head -6; sort -t '$tab' -k1.45,1.50nr quorv.dat | head -6; awk 'substr(\$0, 38, 6) + 0 == 0 { n++ } END { print n, NR }' quorv.dat@same
check@check@cut -c1-22 quorv.dat | sort -f | uniq -di@same
show NAME@show '$middle'@grep -n -i -F '$middle ' quorv.dat@same
remove NAME@remove '$middle'@awk -v k='$key' 'tolower(substr(\$0, 1, length(k))) != k' quorv.dat > quorv.tmp && sync quorv.tmp && mv quorv.tmp quorv.dat && sync .@fresh
EOF
  # The page of every caller: at 10^7 that is gigabytes of HTML, left out.
  if [ "$callers" -le 1000000 ]; then
    cat <<EOF
page --top=all@bulletin --format=html --top=$callers@awk 'substr(\$0, 38, 6) + 0 > 0 && substr(\$0, 45) + 0 >= 10' quorv.dat | sort -t '$tab' -k1.24,1.29nr -k1.38,1.43nr; sort -t '$tab' -k1.45,1.50nr quorv.dat@same
EOF
  fi
}

for callers in $sizes; do
  mkdir -p "$scratch/work"
  "$make_table" "$callers" "$scratch/original.dat"
  cp "$scratch/original.dat" "$scratch/work/quorv.dat"
  bytes=$(stat -c %s "$scratch/original.dat")
  middle=$(sed -n "$((callers / 2 + 1))p" "$scratch/original.dat" | cut -c1-22 | sed 's/ *$//')
  printf '%s callers (%s bytes)\n' "$callers" "$bytes"
  printf '  %-18s %10s %10s %7s %14s %9s\n' job quorvtab other ratio "quorvtab peak" "peak/table"
  while IFS='@' read -r name arguments other fresh; do
    : > "$scratch/tool.times"
    : > "$scratch/other.times"
    peak=0
    for round in $(seq "$runs"); do
      seconds_of "\"$tool\" $arguments" "$fresh" >> "$scratch/tool.times"
      seconds_of "$other" "$fresh" >> "$scratch/other.times"
      kib=$(peak_kib_of "$arguments" "$fresh")
      [ "$kib" -gt "$peak" ] && peak=$kib
    done
    tool_median=$(median < "$scratch/tool.times")
    other_median=$(median < "$scratch/other.times")
    ratio=$(awk -v a="$tool_median" -v b="$other_median" 'BEGIN { print a / b }')
    printf '  %-18s %9.3fs %9.3fs %7.2f %11d KiB %9.2f\n' "$name" "$tool_median" "$other_median" \
      "$ratio" "$peak" "$(awk -v p="$peak" -v b="$bytes" 'BEGIN { print p * 1024 / b }')"
  done < <(jobs "$middle" "$callers")
  rm -rf "$scratch/work" "$scratch/original.dat"
  echo
done

# Tables of lines that are not records, which list and check keep: ten
# million line ends alone, and two million short lines each unlike the
# last.
mkdir -p "$scratch/work"
echo "lines that are not records"
printf '  %-34s %10s %14s %9s\n' table bytes "quorvtab peak" "peak/table"
for kind in "line ends" "short lines"; do
  if [ "$kind" = "line ends" ]; then
    head -c 10000000 /dev/zero | tr '\0' '\n' > "$scratch/work/quorv.dat"
  else
    seq 1 2000000 > "$scratch/work/quorv.dat"
  fi
  bytes=$(stat -c %s "$scratch/work/quorv.dat")
  for command in list check; do
    kib=$(peak_kib_of "$command" same)
    printf '  %-34s %10s %10d KiB %9.2f\n' "$command, $kind" "$bytes" "$kib" \
      "$(awk -v p="$kib" -v b="$bytes" 'BEGIN { print p * 1024 / b }')"
  done
done
rm -rf "$scratch/work"
