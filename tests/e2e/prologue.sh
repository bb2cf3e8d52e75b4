# The start that every end-to-end script shares; each sources it first:
#
#   source "$(dirname "$0")/prologue.sh"
#
# It takes the script's first argument as the program under test ($bin),
# makes a scratch folder ($work, removed at exit) and works there, and keeps
# the outcome in $failed (0 until fail() is called), which the script gives
# back with `exit $failed`. $e2e is this folder, for the script's fixtures.
# A script that must do more at exit (stop a run it started) puts the
# commands in $at_exit; they run before the scratch folder goes.
set -u
bin=$1
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
at_exit=
work=$(mktemp -d)
trap 'eval "$at_exit"; rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() {
  echo "$*"
  failed=1
}
# pick FILE NAMES...: those columns of a results file, by name, without its header.
pick() {
  local file=$1
  shift
  awk -F'\t' -v names="$*" '
    NR == 1 {
      n = split(names, want, " ")
      for (i = 1; i <= n; i++) {
        for (c = 1; c <= NF; c++) if ($c == want[i]) column[i] = c
        if (!(i in column)) { print "no column " want[i]; exit 1 }
      }
      next
    }
    {
      line = $(column[1])
      for (i = 2; i <= n; i++) line = line "\t" $(column[i])
      print line
    }' "$file"
}
# ssf_cohort FILE ROWS...: a GWAS-SSF cohort on chromosome 1; each row is
# "POS EFFECT OTHER BETA SE EAF P N", its rsid rs and POS.
ssf_cohort() {
  local file=$1 row pos effect other beta se eaf p n
  shift
  printf 'chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\teffect_allele_frequency\tp_value\trsid\tn\n' > "$file"
  for row in "$@"; do
    read -r pos effect other beta se eaf p n <<< "$row"
    printf '1\t%s\t%s\t%s\t%s\t%s\t%s\t%s\trs%s\t%s\n' "$pos" "$effect" "$other" "$beta" "$se" "$eaf" "$p" "$pos" "$n" >> "$file"
  done
}
