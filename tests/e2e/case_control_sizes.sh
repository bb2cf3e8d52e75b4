#!/usr/bin/env bash
# Case/control sample sizes in method 3. With --case-control-n a row's size
# is the effective size 4/(1/N_case + 1/N_ctrl) of its own counts (its N
# where it gives only one of them, with a warning); the cohort list's n_cases
# and n_controls give a cohort's size, by which method 3 weights without
# --per-row-n, and every row's over its total N (a row's own counts still
# first: a total N is not the effective N). Each run's z, P and n are checked against Stouffer's z
# computed here from the rows and those sizes.
source "$(dirname "$0")/prologue.sh"
# SAIGE rows: N, then the case and control counts.
cat > c1.txt <<'EOF'
CHR	POS	MarkerID	Allele1	Allele2	AF_Allele2	N	BETA	SE	p.value	N_case	N_ctrl
1	1000	rs1	A	G	0.3	5000	0.05	0.02	0.0124	1000	4000
1	2000	rs2	C	T	0.4	5000	-0.03	0.01	0.0027	800	4200
1	3000	rs3	G	A	0.2	5000	0.01	0.02	0.617	1000	4000
EOF
cat > c2.txt <<'EOF'
CHR	POS	MarkerID	Allele1	Allele2	AF_Allele2	N	BETA	SE	p.value	N_case	N_ctrl
1	1000	rs1	A	G	0.31	3000	0.04	0.015	0.00766	1500	1500
1	2000	rs2	C	T	0.42	3000	-0.02	0.012	0.0956	NA	1500
1	3000	rs3	G	A	0.22	3000	-0.03	0.015	0.0455	200	2800
EOF
# The listed cases and controls come before the listed sample_size.
printf 'path\tformat\tn_cases\tn_controls\tsample_size\nc1.txt\tsaige\t1000\t4000\t5000\nc2.txt\tsaige\t100\t2900\t3000\n' \
  > list.tsv

# check LABEL EXPECTED-STDERR SIZES ARGS...: runs vantro (method 3, GWAS-SSF
# results) and checks each variant's z, p_value and n. SIZES says where the
# weights come from: rows (each row's size) or list (each cohort's listed
# cases and controls, which also give a row without counts its size);
# COUNTS (yes/no) whether n sums the rows' effective sizes or their N.
check() {
  local label=$1 expected_stderr=$2 weights=$3 counts=$4
  shift 4
  rm -f out.tsv
  if ! "$bin" "$@" --method 3 --layout ssf --output out.tsv > stdout 2> stderr; then
    fail "$label: the run failed"
    cat stderr
    return
  fi
  diff -u --label "expected stderr ($label)" --label "actual stderr ($label)" <(printf '%s' "$expected_stderr") stderr ||
    failed=1
  /usr/bin/python3 - "$weights" "$counts" c1.txt c2.txt out.tsv <<'PY' || fail "$label: results differ"
import math, sys
weights, counts, files, out = sys.argv[1], sys.argv[2] == "yes", sys.argv[3:5], sys.argv[5]
listed = [4 / (1 / 1000 + 1 / 4000), 4 / (1 / 100 + 1 / 2900)]

def table(path):
    lines = [l.rstrip("\n").split("\t") for l in open(path)]
    return [dict(zip(lines[0], l)) for l in lines[1:]]

def row_size(r, k):
    if counts and r["N_case"] != "NA" and r["N_ctrl"] != "NA":
        return 4 / (1 / float(r["N_case"]) + 1 / float(r["N_ctrl"]))
    return listed[k] if weights == "list" else float(r["N"])

cohorts = [table(f) for f in files]
bad = False
for i, result in enumerate(table(out)):
    rows = [c[i] for c in cohorts]
    sizes = [row_size(r, k) for k, r in enumerate(rows)]
    w = sizes if weights == "rows" else listed
    z = sum(float(r["BETA"]) / float(r["SE"]) * math.sqrt(wj / sum(w)) for r, wj in zip(rows, w))
    expected = {"z": z, "p_value": math.erfc(abs(z) / math.sqrt(2)), "n": sum(sizes)}
    for field, value in expected.items():
        got = float(result[field])
        if abs(got - value) > 1e-5 * abs(value):
            print("%s: %s is %s, expected %.6g" % (result["rsid"], field, result[field], value))
            bad = True
sys.exit(1 if bad else 0)
PY
}
lone="WARNING! c2.txt: row 2 gives only one of the case and control counts; it is not used for its sample size.
"
check "rows weighted by their cases and controls" "$lone" rows yes \
  --cohort c1.txt c2.txt --format saige --case-control-n --per-row-n
check "rows weighted by their N" "" rows no --cohort c1.txt c2.txt --format saige --per-row-n
check "cohorts weighted by their listed cases and controls" "" list no --manifest list.tsv --log run.log
# The log records each cohort's listed counts after its format.
printf '1\tc1.txt\tformat=saige\tn_cases=1000\tn_controls=4000\n2\tc2.txt\tformat=saige\tn_cases=100\tn_controls=2900\n' |
  diff -u --label "expected log inputs" --label "actual log inputs" - <(grep -P '^input\t' run.log | cut -f 2,3,8-) ||
  failed=1
check "listed cohorts, n from the rows' counts" "$lone" list yes --manifest list.tsv --case-control-n
exit $failed
