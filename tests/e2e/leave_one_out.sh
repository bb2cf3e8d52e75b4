#!/usr/bin/env bash
# The result without each cohort (--leave-one-out) against runs of the
# program without that cohort, for every method: to the printed digit,
# aligned to the full run's effect allele where leaving a cohort out moves the
# reference to a swapped or strand-flipped cohort, #NA where the cohort lacks
# the variant or no other cohort holds it. The columns are the run's own
# beside its result, which they leave as it is; they pass through --top-snp,
# the rows held for --meta-gc (whose factor corrects the result, not them)
# and a .gz results file; with the correlation of cohorts that share samples,
# the result without a cohort is that of a run given the matrix without it.
source "$(dirname "$0")/prologue.sh"
source "$e2e/ssf_rules.sh"

header='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n'
# Cohort 1 is the reference where it holds a variant. At 100 cohort 2 is
# swapped, 3 strand-flipped and 4 both, and the effects differ enough for a
# between-cohort variance with any cohort left out. At 200 cohort 2, the
# reference without cohort 1, is swapped; at 600 it is strand-flipped. 300 is
# held by cohorts 2 and 4 alone, 400 by cohort 3 alone. At 500 cohort 4 alone
# carries the heterogeneity; at 700 the P-values underflow a double.
printf "$header" > c1.tsv
printf '1\t100\tC\tA\t0.30\t0.10\t0.0027\trs1\n1\t200\tG\tA\t0.25\t0.10\t0.0124\trs2\n' >> c1.tsv
printf '1\t500\tG\tA\t0.40\t0.10\t6.3e-05\trs5\n1\t600\tT\tC\t0.10\t0.10\t0.3173\trs6\n' >> c1.tsv
printf '1\t700\tC\tA\t5.00\t0.05\t1e-300\trs7\n' >> c1.tsv
printf "$header" > c2.tsv
printf '1\t100\tA\tC\t-0.20\t0.12\t0.096\trs1\n1\t200\tA\tG\t-0.35\t0.15\t0.0196\trs2\n' >> c2.tsv
printf '1\t300\tT\tC\t0.10\t0.09\t0.27\trs3\n1\t500\tA\tG\t-0.30\t0.11\t0.0064\trs5\n' >> c2.tsv
printf '1\t600\tA\tG\t0.22\t0.10\t0.028\trs6\n1\t700\tC\tA\t4.80\t0.05\t1e-300\trs7\n' >> c2.tsv
printf "$header" > c3.tsv
printf '1\t100\tG\tT\t-0.50\t0.10\t6e-07\trs1\n1\t200\tC\tT\t0.30\t0.10\t0.0027\trs2\n' >> c3.tsv
printf '1\t400\tG\tT\t0.12\t0.06\t0.0455\trs4\n1\t500\tC\tT\t0.05\t0.10\t0.62\trs5\n' >> c3.tsv
printf '1\t700\tC\tA\t5.10\t0.06\t1e-300\trs7\n' >> c3.tsv
printf "$header" > c4.tsv
printf '1\t100\tT\tG\t-0.40\t0.15\t0.0077\trs1\n1\t300\tC\tT\t-0.12\t0.07\t0.086\trs3\n' >> c4.tsv
printf '1\t500\tG\tA\t0.90\t0.12\t6e-14\trs5\n1\t600\tG\tA\t-0.15\t0.10\t0.13\trs6\n' >> c4.tsv
lambdas=(1.44 1 2.25 1.21)
sizes=(1000 2000 3000 4000)


# run LABEL OUTPUT ARGS...: a run that must succeed and obey the standard.
run() {
  local label=$1 output=$2
  shift 2
  if ! "$bin" --format ssf --layout ssf "$@" --output "$output" > stdout 2> stderr; then
    fail "$label: the run failed"
    cat stderr
    return 1
  fi
  valid_ssf "$output" || fail "$label: not a valid GWAS-SSF file"
}

# without METHOD K OUTPUT [ARGS...]: a run of the method without cohort K (its
# lambda and its sample size left out too).
without() {
  local method=$1 k=$2 output=$3
  shift 3
  local files=() ls=() ns=()
  for j in 1 2 3 4; do
    [ "$j" = "$k" ] && continue
    files+=("c$j.tsv")
    ls+=("${lambdas[j - 1]}")
    ns+=("${sizes[j - 1]}")
  done
  run "method $method without $k" "$output" --cohort "${files[@]}" --lambda "${ls[@]}" --sample-size "${ns[@]}" \
    --method "$method" "$@"
}

# expected FULL METHOD WITHOUT_1 ... WITHOUT_4: per row of the full run, its
# position and for each cohort K what the run without K wrote (method 3: z
# and P, else beta, its standard error and P), negated where that run's
# effect allele is the other one (strand-flipped or not); #NA where K lacks
# the variant (? in the direction) or the run without K has no such row.
expected() {
  local full=$1 method=$2
  shift 2
  awk -F'\t' -v method="$method" '
    function complement(a) { return a == "A" ? "T" : a == "T" ? "A" : a == "C" ? "G" : a == "G" ? "C" : a }
    function negated(x) { return x == "#NA" ? x : x ~ /^-/ ? substr(x, 2) : "-" x }
    FNR == 1 { ++file; next }
    file <= 4 {
      key = $1 "\t" $2
      effect[file, key] = $3; other[file, key] = $4
      estimate[file, key] = method == 3 ? $14 : $5; se[file, key] = $6; p[file, key] = $8
      next
    }
    {
      key = $1 "\t" $2
      line = key
      for (k = 1; k <= 4; k++) {
        if (substr($20, k, 1) == "?" || !((k, key) in effect)) {
          line = line (method == 3 ? "\t#NA\t#NA" : "\t#NA\t#NA\t#NA")
          continue
        }
        e = effect[k, key]; o = other[k, key]
        if (e == $3 && o == $4 || complement(e) == $3 && complement(o) == $4) b = estimate[k, key]
        else if (e == $4 && o == $3 || complement(e) == $4 && complement(o) == $3) b = negated(estimate[k, key])
        else { print "fixture: the run without " k " names " key " " e "/" o; exit 1 }
        line = line "\t" b (method == 3 ? "" : "\t" se[k, key]) "\t" p[k, key]
      }
      print line
    }' "$@" "$full"
}

# The columns of the result without each cohort, by name, in the header's order.
left_out_columns() {
  local method=$1 names=""
  for k in 1 2 3 4; do
    if [ "$method" = 3 ]; then
      names+=" z_without_$k p_value_without_$k"
    else
      names+=" beta_without_$k standard_error_without_$k p_value_without_$k"
    fi
  done
  echo $names
}

standard_columns=$(head -n 1 "$e2e/layouts/expected_ssf_method1.tsv")
everyone=(--cohort c1.tsv c2.tsv c3.tsv c4.tsv --lambda "${lambdas[@]}" --sample-size "${sizes[@]}")
# Cohorts that share samples: the correlation of every two cohorts' statistics.
rho=("1 0.3 0 0.1" "0.3 1 0.2 0" "0 0.2 1 0.25" "0.1 0 0.25 1")
# matrix_without K: the matrix of every cohort but K (0: of every cohort), as
# --overlap-matrix reads it.
matrix_without() {
  local k=$1 i j line=rho row
  for i in 1 2 3 4; do [ "$i" = "$k" ] || line+=$'\t'c$i.tsv; done
  echo "$line"
  for i in 1 2 3 4; do
    [ "$i" = "$k" ] && continue
    read -ra row <<< "${rho[i - 1]}"
    line=c$i.tsv
    for j in 1 2 3 4; do [ "$j" = "$k" ] || line+=$'\t'${row[j - 1]}; done
    echo "$line"
  done
}
for k in 0 1 2 3 4; do matrix_without $k > m$k.tsv; done
# options_of K: the case's options for a run without cohort K (0: with every
# cohort); with the overlap, the matrix of the cohorts in the run.
options_of() {
  if [ "$filter" = overlap ]; then echo "--overlap-matrix m$1.tsv"; else echo "$filter"; fi
}

# Each method; filters of variants, which leave a variant without a result
# where a run without the cohort would not write it; and the correlation of
# the cohorts left.
for case in 1 2 3 "1 --min-cohorts 3" "3 --min-n 6000" "1 overlap" "3 overlap"; do
  read -r method filter <<< "$case"
  name=${case// /_}
  # shellcheck disable=SC2046
  run "$case" full$name.tsv "${everyone[@]}" --method $method --leave-one-out $(options_of 0) || continue
  names=$(left_out_columns $method)
  want="$standard_columns"$'\t'$(echo $names | tr ' ' '\t')
  [ "$(head -n 1 full$name.tsv)" = "$want" ] || fail "$case: header $(head -n 1 full$name.tsv)"
  # shellcheck disable=SC2046
  for k in 1 2 3 4; do without $method $k without${name}_$k.tsv $(options_of $k); done
  expected full$name.tsv $method without${name}_{1,2,3,4}.tsv > expected$name.tsv || {
    fail "$case: $(cat expected$name.tsv)"
    continue
  }
  pick full$name.tsv chromosome base_pair_location $names |
    diff -u --label "runs without each cohort ($case)" --label "--leave-one-out ($case)" expected$name.tsv - ||
    failed=1
  # The result and everything before the new columns stay as a run without the option writes them.
  # shellcheck disable=SC2046
  run "$case, no leave-one-out" plain$name.tsv "${everyone[@]}" --method $method $(options_of 0)
  cmp -s <(cut -f 1-20 full$name.tsv) plain$name.tsv || fail "$case: the result is not the plain run's"
done
grep -q "^4 SNPs are flipped!$" stdout || fail "the fixture's strand flips are not taken as flips"
# The fixture's cases are there to be seen: a reference moved to a swapped
# cohort, another to a flipped one, a variant of two cohorts, one of one.
[ "$(pick without1_1.tsv base_pair_location effect_allele | grep -cxE '200	A|600	A')" = 2 ] ||
  fail "leaving cohort 1 out moves the reference neither to a swapped nor to a flipped cohort"
[ "$(awk -F'\t' '$2 == 300 || $2 == 400 { print $2, $19 }' full1.tsv | tr '\n' ' ')" = "300 2 400 1 " ] ||
  fail "the fixture's variants of two cohorts and of one are not so"
grep -P '^1\t700\t' full1.tsv | grep -Eq 'e-[0-9]{4}' || fail "the fixture's P-values at 700 do not underflow"
for case in "1_--min-cohorts_3 beta_without_1" "3_--min-n_6000 z_without_1"; do
  read -r name column <<< "$case"
  pick full$name.tsv base_pair_location $column | grep -qx '200	#NA' ||
    fail "$name: the filter leaves cohort 1's result at 200"
done
for method in 1 3; do
  cmp -s <(pick full$method.tsv p_value) <(pick full${method}_overlap.tsv p_value) &&
    fail "method $method: the correlation of the cohorts changes no P-value"
done
awk -F'\t' '$2 == 100 && $18 != "#NA" && $18 > 0 { found = 1 } END { exit !found }' without2_1.tsv ||
  fail "without cohort 1, variant 100 has no between-cohort variance"

# A --top-snp report keeps each row whole, and the rows held for --meta-gc
# keep the columns as they were: its factor corrects the result only.
run "top 2" top.tsv "${everyone[@]}" --method 2 --leave-one-out --top-snp 2
[ "$(tail -n +2 top.tsv | wc -l)" = 2 ] || fail "top 2: not 2 rows"
tail -n +2 top.tsv | grep -vxF -f full2.tsv && fail "top 2: a row that is not the full run's"
run "meta-gc" gc.tsv "${everyone[@]}" --method 2 --leave-one-out --meta-gc --log gc.log
grep -Eq '^lambda_meta	[0-9.]+	applied$' gc.log || fail "meta-gc: the fixture's lambda is not applied"
cmp -s <(pick gc.tsv standard_error) <(pick full2.tsv standard_error) && fail "meta-gc: no standard error corrected"
names=$(left_out_columns 2)
cmp -s <(pick gc.tsv $names) <(pick full2.tsv $names) || fail "meta-gc: the columns without each cohort changed"
run "meta-gc, top 2" gc_top.tsv "${everyone[@]}" --method 2 --leave-one-out --meta-gc --top-snp 2
[ "$(tail -n +2 gc_top.tsv | wc -l)" = 2 ] || fail "meta-gc, top 2: not 2 rows"
tail -n +2 gc_top.tsv | grep -vxF -f gc.tsv && fail "meta-gc, top 2: a row that is not the corrected run's"
if "$bin" --format ssf --layout ssf "${everyone[@]}" --method 3 --leave-one-out --output full.tsv.gz > stdout 2> stderr; then
  gzip -dc full.tsv.gz | cmp -s - full3.tsv || fail ".gz: not the plain run's rows"
  [ -s full.tsv.gz.tbi ] || fail ".gz: no index"
else
  fail ".gz: the run failed"
  cat stderr
fi
exit $failed
