#!/usr/bin/env bash
# Positions beyond 2^29 (536,870,912), the last a .tbi holds: an indexed .gz
# results file gets a .csi instead (the one `tabix --csi` builds), tabix
# answers from it, and the .tbi of an earlier run at that name goes; a later
# run whose positions fit a .tbi takes the .csi away again.
source "$(dirname "$0")/prologue.sh"
header='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n'
printf "$header"'1\t100\tA\tG\t0.1\t0.05\t0.04\trs1\n1\t600000000\tC\tT\t0.2\t0.05\t0.001\trs2\n2\t700000000\tA\tC\t-0.1\t0.05\t0.05\trs3\n' > large1.tsv
printf "$header"'1\t100\tA\tG\t0.12\t0.06\t0.04\trs1\n1\t600000000\tC\tT\t0.25\t0.05\t0.001\trs2\n2\t700000000\tA\tC\t-0.15\t0.05\t0.05\trs3\n' > large2.tsv
printf "$header"'1\t100\tA\tG\t0.1\t0.05\t0.04\trs1\n1\t200\tC\tT\t0.2\t0.05\t0.001\trs2\n' > small1.tsv
printf "$header"'1\t100\tA\tG\t0.12\t0.06\t0.04\trs1\n1\t200\tC\tT\t0.25\t0.05\t0.001\trs2\n' > small2.tsv

run() {  # LABEL COHORT1 COHORT2
  "$bin" --format ssf --cohort "$2" "$3" --method 1 --layout ssf --output out.tsv.gz > stdout 2> stderr ||
    { fail "$1: the run failed"; cat stderr; }
}
# Exactly the index tabix builds for the file, and no other beside it.
index_is() {  # LABEL SUFFIX TABIX-OPTION...
  local label=$1 suffix=$2
  shift 2
  cp out.tsv.gz rebuilt.tsv.gz
  rm -f rebuilt.tsv.gz.tbi rebuilt.tsv.gz.csi
  tabix "$@" -s1 -b2 -e2 -S1 rebuilt.tsv.gz
  [ "$(ls out.tsv.gz.* 2> /dev/null)" = "out.tsv.gz$suffix" ] || fail "$label: beside the results: $(ls out.tsv.gz.*)"
  cmp -s "rebuilt.tsv.gz$suffix" "out.tsv.gz$suffix" || fail "$label: out.tsv.gz$suffix is not the index of the data"
}

run "small positions" small1.tsv small2.tsv
index_is "small positions" .tbi
run "large positions" large1.tsv large2.tsv
[ "$(tail -n 1 stderr)" = "" ] || fail "large positions: standard error ends with: $(tail -n 1 stderr)"
index_is "large positions" .csi --csi
diff <(tabix out.tsv.gz 1:599999999-600000001 2:699999000-700001000 | cut -f 1-4) \
  <(printf '1\t600000000\tC\tT\n2\t700000000\tA\tC\n') || fail "large positions: tabix's answer"
run "small positions again" small1.tsv small2.tsv
index_is "small positions again" .tbi
exit $failed
