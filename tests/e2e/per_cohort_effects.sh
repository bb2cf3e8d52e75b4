#!/usr/bin/env bash
# Each cohort's effect and standard error in the GWAS-SSF results
# (--per-cohort-effects), checked against a computation made here from the
# cohort files: aligned to the result's effect allele through a swap, a
# strand flip and both, after each cohort's genomic control (se x sqrt(lambda)),
# #NA where a cohort lacks the variant, after any p_value_cohort_K columns, for
# every method; the same on the rows a --top-snp report keeps and on the rows
# held for --meta-gc, whose factor corrects the result and not the cohorts.
source "$(dirname "$0")/prologue.sh"
source "$e2e/ssf_rules.sh"

header='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n'
# Cohort 1 is the reference; cohort 2 has swapped alleles at 100, 300, 500
# and 600 and lacks 400; cohort 3 is on the other strand, swapped too at 200
# and 600.
printf "$header"'1\t100\tC\tA\t0.30\t0.10\t0.0027\trs1\n1\t200\tG\tA\t0.25\t0.10\t0.0124\trs2\n' > c1.tsv
printf '1\t300\tT\tC\t-0.20\t0.08\t0.0124\trs3\n1\t400\tC\tA\t0.15\t0.05\t0.0027\trs4\n' >> c1.tsv
printf '1\t500\tG\tA\t0.40\t0.10\t6.3e-05\trs5\n1\t600\tA\tG\t0.10\t0.10\t0.3173\trs6\n' >> c1.tsv
printf "$header"'1\t100\tA\tC\t-0.20\t0.12\t0.096\trs1\n1\t200\tG\tA\t0.35\t0.15\t0.0196\trs2\n' > c2.tsv
printf '1\t300\tC\tT\t0.10\t0.09\t0.27\trs3\n1\t500\tA\tG\t-0.30\t0.11\t0.0064\trs5\n' >> c2.tsv
printf '1\t600\tG\tA\t-0.05\t0.10\t0.6171\trs6\n' >> c2.tsv
printf "$header"'1\t100\tG\tT\t0.25\t0.20\t0.21\trs1\n1\t200\tT\tC\t0.30\t0.10\t0.0027\trs2\n' > c3.tsv
printf '1\t300\tA\tG\t-0.15\t0.10\t0.13\trs3\n1\t400\tG\tT\t0.12\t0.06\t0.0455\trs4\n' >> c3.tsv
printf '1\t500\tC\tT\t0.35\t0.10\t0.00047\trs5\n1\t600\tC\tT\t0.22\t0.10\t0.028\trs6\n' >> c3.tsv
lambdas="1.44 1 2.25"
cohorts=(--format ssf --cohort c1.tsv c2.tsv c3.tsv --lambda $lambdas --layout ssf)

# Per variant: chromosome, position, each cohort's aligned effect, then each
# one's standard error (#NA where it lacks the variant), then the
# fixed-effects estimate from them, as %g writes them.
awk -F'\t' -v lambdas="$lambdas" '
  function complement(a) { return a == "A" ? "T" : a == "T" ? "A" : a == "C" ? "G" : a == "G" ? "C" : a }
  BEGIN { split(lambdas, lambda, " ") }
  FNR == 1 { ++k; next }
  {
    key = $1 "\t" $2
    if (!(key in effect_allele)) { effect_allele[key] = $3; other_allele[key] = $4; keys[++count] = key }
    ea = effect_allele[key]; oa = other_allele[key]
    if ($3 == ea && $4 == oa || complement($3) == ea && complement($4) == oa) sign = 1
    else if ($3 == oa && $4 == ea || complement($3) == oa && complement($4) == ea) sign = -1
    else { print "fixture: cohort " k " at " key " matches no way"; exit 1 }
    b = sign * $5
    v = ($6 * $6) * lambda[k]
    beta[key, k] = sprintf("%g", b)
    se[key, k] = sprintf("%g", $6 * sqrt(lambda[k]))
    sum_bw[key] += b / v
    sum_w[key] += 1 / v
  }
  END {
    for (i = 1; i <= count; i++) {
      key = keys[i]
      line = key
      for (j = 1; j <= k; j++) line = line "\t" ((key, j) in beta ? beta[key, j] : "#NA")
      for (j = 1; j <= k; j++) line = line "\t" ((key, j) in se ? se[key, j] : "#NA")
      printf "%s\t%g\n", line, sum_bw[key] / sum_w[key]
    }
  }' c1.tsv c2.tsv c3.tsv > expected.tsv

effects="beta_cohort_1 beta_cohort_2 beta_cohort_3 standard_error_cohort_1 standard_error_cohort_2 standard_error_cohort_3"

# run LABEL OUTPUT ARGS...: a run that must succeed and obey the standard.
run() {
  local label=$1 output=$2
  shift 2
  if ! "$bin" "$@" --output "$output" > stdout 2> stderr; then
    fail "$label: the run failed"
    cat stderr
    return 1
  fi
  valid_ssf "$output" || fail "$label: not a valid GWAS-SSF file"
}

# The columns after the standard's: P-values first where asked, then effects, then standard errors.
standard_columns=$(head -n 1 "$e2e/layouts/expected_ssf_method1.tsv")
for p in "" --per-cohort-p; do
  run "method 1 $p" out.tsv "${cohorts[@]}" --method 1 --per-cohort-effects $p || continue
  want=$standard_columns
  [ -n "$p" ] && want+=$'\tp_value_cohort_1\tp_value_cohort_2\tp_value_cohort_3'
  want+=$'\tbeta_cohort_1\tbeta_cohort_2\tbeta_cohort_3'
  want+=$'\tstandard_error_cohort_1\tstandard_error_cohort_2\tstandard_error_cohort_3'
  [ "$(head -n 1 out.tsv)" = "$want" ] || fail "method 1 $p: header $(head -n 1 out.tsv)"
  pick out.tsv chromosome base_pair_location $effects beta |
    diff -u --label "expected (method 1 $p)" --label "actual (method 1 $p)" expected.tsv - || failed=1
done
grep -q "^4 SNPs are flipped!$" stdout || fail "the fixture's strand flips are not taken as flips"
grep -q "^6 SNPs are reversed!$" stdout || fail "the fixture's swaps are not taken as swaps"

# Every method gives each cohort's estimate as it combined it.
cut -f 1-8 expected.tsv > expected_effects.tsv
for method in 2 3; do
  run "method $method" out$method.tsv "${cohorts[@]}" --method $method --sample-size 1000 2000 3000 \
    --per-cohort-effects || continue
  pick out$method.tsv chromosome base_pair_location $effects |
    diff -u --label "expected (method $method)" --label "actual (method $method)" expected_effects.tsv - || failed=1
done

# A --top-snp report keeps each row whole: its cohorts' columns are the full run's.
run "method 1" all.tsv "${cohorts[@]}" --method 1 --per-cohort-p --per-cohort-effects
run "top 2" top.tsv "${cohorts[@]}" --method 1 --per-cohort-p --per-cohort-effects --top-snp 2
[ "$(head -n 1 top.tsv)" = "$(head -n 1 all.tsv)" ] || fail "top 2: another header"
[ "$(tail -n +2 top.tsv | wc -l)" = 2 ] || fail "top 2: not 2 rows"
tail -n +2 top.tsv | grep -vxF -f all.tsv && fail "top 2: a row that is not the full run's"

# --meta-gc holds the rows on disk and corrects the result's standard error
# by its own lambda; the cohorts' estimates come back as they went.
run "meta-gc" gc.tsv "${cohorts[@]}" --method 1 --per-cohort-p --per-cohort-effects --meta-gc --log gc.log
grep -Eq '^lambda_meta	[0-9.]+	applied$' gc.log || fail "meta-gc: the fixture's lambda is not applied"
cmp -s <(pick gc.tsv standard_error) <(pick all.tsv standard_error) && fail "meta-gc: no standard error corrected"
cmp -s <(pick gc.tsv $effects) <(pick all.tsv $effects) || fail "meta-gc: the cohorts' estimates changed"
run "meta-gc, top 2" gc_top.tsv "${cohorts[@]}" --method 1 --per-cohort-p --per-cohort-effects --meta-gc --top-snp 2
[ "$(tail -n +2 gc_top.tsv | wc -l)" = 2 ] || fail "meta-gc, top 2: not 2 rows"
tail -n +2 gc_top.tsv | grep -vxF -f gc.tsv && fail "meta-gc, top 2: a row that is not the corrected run's"
exit $failed
