#!/usr/bin/env bash
# One data set of two cohorts written in each tool's own layout must give the
# same fixed-effects results, computed independently (expected_method1.txt):
# every layout's columns, its coded allele, its odds ratios or -log10 P, its
# rows of other tests and its missing values are read as that tool means them.
# So must a mix of layouts named in a cohort list file with dashed paths, a
# cohort whose rows are out of order, and --columns maps: one naming the
# chromosome, one naming the odds ratio where the file has a beta column too.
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

# A --columns map naming the chromosome (the README's own example) on the
# BOLT-LMM pair written as CSV with those column names: read with chromosomes,
# matched by variant, the same results. The quality and the rsid are read by
# the standard layout's names, info and rsid.
for f in 1:a 2:b; do
  awk -F'\t' -v OFS=, 'BEGIN {
    name["SNP"] = "rsid"; name["ALLELE1"] = "EA"; name["ALLELE0"] = "NEA"; name["BETA"] = "EFFECT"
    name["P_BOLT_LMM"] = "P"; name["INFO"] = "info"
  }
  NR == 1 { for (i = 1; i <= NF; i++) if ($i in name) $i = name[$i] }
  { $1 = $1; print }' "$here/bolt/cohort${f%:*}.stats" > "${f#*:}.csv"
done
check "a --columns map naming the chromosome" \
  --columns chromosome=CHR,pos=BP,allele_B=EA,allele_A=NEA,beta=EFFECT,se=SE,P_value=P --cohort a.csv b.csv

# A map naming the odds ratio wins over a beta column of the layout's own
# name: beta = ln(OR), never the beta column (here 0.5 on every row).
for f in a b; do
  /usr/bin/python3 - "$f.csv" > "$f.or.csv" <<'PY'
import csv, math, sys
rows = list(csv.reader(open(sys.argv[1])))
effect = rows[0].index("EFFECT")
out = csv.writer(sys.stdout, lineterminator="\n")
out.writerow(rows[0][:effect] + ["beta", "OR"] + rows[0][effect + 1:])
for r in rows[1:]:
    out.writerow(r[:effect] + ["0.5", "%.17g" % math.exp(float(r[effect]))] + r[effect + 1:])
PY
done
check "a --columns map naming the odds ratio beside a beta column" \
  --columns chromosome=CHR,pos=BP,allele_B=EA,allele_A=NEA,or=OR,se=SE,P_value=P --cohort a.or.csv b.or.csv
exit $failed
