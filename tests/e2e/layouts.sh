#!/usr/bin/env bash
# One data set of two cohorts written in each tool's own layout must give the
# same fixed-effects results, computed independently (expected_method1.txt):
# every layout's columns, its coded allele, its odds ratios or -log10 P, its
# rows of other tests and its missing values are read as that tool means them.
# So must a mix of layouts named in a cohort list file with dashed paths, and
# a cohort whose rows are out of order.
source "$(dirname "$0")/prologue.sh"
source=$e2e/layouts
# Relative names: a path with a dash in it would end the --cohort list.
cp -R "$source" layouts
here=layouts
# check LABEL ARGS...: runs vantro with ARGS and compares its results.
check() {
  local label=$1
  shift
  rm -f out.txt
  if ! "$bin" "$@" --method 1 --output out.txt >stdout 2>stderr; then
    echo "$label: the run failed"; cat stderr; failed=1; return
  fi
  if [ -s stderr ]; then echo "$label: unexpected standard error"; cat stderr; failed=1; fi
  if ! diff -u --label "expected ($label)" --label "actual ($label)" "$here/expected_method1.txt" out.txt; then
    failed=1
  fi
}
for layout in ssf regenie plink2 saige bolt; do
  check "$layout" --format "$layout" --cohort "$here/$layout"/cohort1.* "$here/$layout"/cohort2.*
done

# Cohort 1 from REGENIE and cohort 2 from SAIGE, through a list file.
mkdir -p "my-cohorts"
cp "$here/regenie/cohort1.regenie" my-cohorts/first-cohort.regenie
gzip -c "$here/saige/cohort2.txt" > my-cohorts/second-cohort.txt.gz
printf 'path\tformat\nmy-cohorts/first-cohort.regenie\tregenie\nmy-cohorts/second-cohort.txt.gz\tsaige\n' > cohorts.tsv
check "cohort list, REGENIE then SAIGE" --manifest cohorts.tsv

# GWAS-SSF cohort 2 with its rows reversed: read whole and sorted.
{ head -n 1 "$here/ssf/cohort2.tsv"; tail -n +2 "$here/ssf/cohort2.tsv" | tac; } > reversed.tsv
check "GWAS-SSF, cohort 2 out of order" --format ssf --cohort "$here/ssf/cohort1.tsv" reversed.tsv
exit $failed
