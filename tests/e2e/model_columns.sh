#!/usr/bin/env bash
# The columns that carry another reading of the same result in the GWAS-SSF
# layout. With --with-fixed-effects a random-effects run also writes the
# fixed-effects result, byte for byte as a method 1 run writes it (P from
# -log10 P where it underflows), and leaves every other column as a plain
# method 2 run writes it. With --odds-ratios the odds ratio follows beta and
# ci_lower/ci_upper are its 95% interval, exp of beta's; the rest stays as
# it is. Both are refused where they would do nothing.
source "$(dirname "$0")/prologue.sh"
source "$e2e/ssf_rules.sh"

# Heterogeneous effects at 100 and 300 (a between-cohort variance), a swap
# at 200, a variant of one cohort at 400, P underflowing a double at 500.
ssf_cohort c1.tsv "100 A G 0.30 0.10 0.2 0.0027 1000" "200 C T 0.10 0.05 0.4 0.0455 1000" \
  "300 G A -0.20 0.08 0.3 0.0124 1000" "500 T C 5.00 0.05 0.1 1e-300 1000"
ssf_cohort c2.tsv "100 A G -0.10 0.12 0.2 0.40 2000" "200 T C -0.12 0.06 0.6 0.0455 2000" \
  "300 G A 0.25 0.09 0.3 0.0055 2000" "400 A C 0.05 0.02 0.5 0.0124 2000" "500 T C 4.80 0.05 0.1 1e-300 2000"
ssf_cohort c3.tsv "100 A G 0.50 0.10 0.2 6e-07 3000" "200 C T 0.09 0.04 0.4 0.0244 3000" \
  "300 G A 0.02 0.07 0.3 0.78 3000" "500 T C 5.10 0.06 0.1 1e-300 3000"

# run OUTPUT ARGS...: a run that must succeed and obey the standard.
run() {
  local output=$1
  shift
  if ! "$bin" --cohort c1.tsv c2.tsv c3.tsv --format ssf --layout ssf "$@" --output "$output" > stdout 2> stderr; then
    fail "$* : the run failed"
    cat stderr
    return 1
  fi
  valid_ssf "$output" || fail "$*: not a valid GWAS-SSF file"
}

# drop FILE NAMES...: the file without those columns.
drop() {
  local file=$1
  shift
  awk -F'\t' -v OFS='\t' -v names="$*" '
    NR == 1 { n = split(names, gone, " "); for (i = 1; i <= n; i++) for (c = 1; c <= NF; c++) if ($c == gone[i]) skip[c] = 1 }
    { line = ""; for (c = 1; c <= NF; c++) if (!(c in skip)) line = line (line == "" ? "" : OFS) $c; print line }' "$file"
}

fixed="beta_fixed standard_error_fixed p_value_fixed"
for gc in "" "--lambda 1.2 1 1.5"; do
  # shellcheck disable=SC2086
  run m2f.tsv --method 2 --with-fixed-effects $gc || continue
  # shellcheck disable=SC2086
  run m2.tsv --method 2 $gc
  # shellcheck disable=SC2086
  run m1.tsv --method 1 $gc
  [ "$(head -1 m2f.tsv | tr '\t' '\n' | grep -n -x -e direction -e beta_fixed -e standard_error_fixed \
    -e p_value_fixed | cut -d: -f2 | tr '\n' ' ')" = "direction beta_fixed standard_error_fixed p_value_fixed " ] ||
    fail "$gc: the fixed-effects columns are not right after direction: $(head -1 m2f.tsv)"
  # shellcheck disable=SC2086
  cmp -s <(drop m2f.tsv $fixed) m2.tsv || fail "$gc: --with-fixed-effects changed the random-effects columns"
  # shellcheck disable=SC2086
  cmp -s <(pick m2f.tsv $fixed) <(pick m1.tsv beta standard_error p_value) ||
    fail "$gc: the fixed-effects columns are not method 1's: $(paste <(pick m2f.tsv $fixed) <(pick m1.tsv beta standard_error p_value))"
  # The random-effects result differs where the cohorts disagree: the columns are not a copy of it.
  cmp -s <(pick m2f.tsv beta_fixed) <(pick m2f.tsv beta) && fail "$gc: the fixed effects equal the random ones"
done
grep -q -E 'e-[0-9]{4}' <(pick m2f.tsv p_value_fixed) || fail "the underflowing fixed-effects P is not written from -log10 P"

for method in 1 2; do
  run or.tsv --method $method --odds-ratios || continue
  run plain.tsv --method $method
  [ "$(head -1 or.tsv | cut -f5-7)" = $'beta\todds_ratio\tstandard_error' ] ||
    fail "method $method: odds_ratio is not between beta and standard_error: $(head -1 or.tsv)"
  cmp -s <(drop or.tsv odds_ratio ci_lower ci_upper) <(drop plain.tsv ci_lower ci_upper) ||
    fail "method $method: --odds-ratios changed other columns"
  # exp of beta and of beta's interval, to the printed 6 digits.
  paste <(pick or.tsv odds_ratio ci_lower ci_upper) <(pick plain.tsv beta ci_lower ci_upper) | awk -F'\t' -v m=$method '
    function near(a, b) { return (a - b) <= 2e-5 * b && (b - a) <= 2e-5 * b }
    { for (i = 1; i <= 3; i++) if (!near($i, exp($(i + 3)))) { print "method " m ": " $i " is not exp(" $(i + 3) ")"; bad = 1 } }
    END { exit bad }' || fail "method $method: the odds ratio or its interval is not exp of beta's"
done

# Refused where they would do nothing.
while IFS='|' read -r args cause; do
  # shellcheck disable=SC2086
  "$bin" --cohort c1.tsv c2.tsv --format ssf $args --output x.tsv > stdout 2> stderr
  status=$?
  [ $status -ne 0 ] && grep -q -F -- "$cause" stderr || fail "$args: not refused with '$cause' (exit $status): $(cat stderr)"
done <<'CASES'
--method 1 --layout ssf --with-fixed-effects|--with-fixed-effects needs --method 2 and --layout ssf
--method 2 --with-fixed-effects|--with-fixed-effects needs --method 2 and --layout ssf
--method 2 --layout ssf --meta-gc --with-fixed-effects|--with-fixed-effects needs a run without --meta-gc
--method 3 --sample-size 10 20 --layout ssf --odds-ratios|--odds-ratios needs --layout ssf and --method 1 or 2
--method 1 --odds-ratios|--odds-ratios needs --layout ssf and --method 1 or 2
CASES
exit $failed
