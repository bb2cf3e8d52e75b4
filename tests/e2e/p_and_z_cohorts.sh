#!/usr/bin/env bash
# Cohorts without a standard error, combined by method 3 from their z: a
# cohort that gives P and beta's sign, or -log10 P, combines exactly as the
# same cohort with beta and se, also where P is far below a double; mixed
# cohorts (with se, with P and beta, with P and a direction column, an LDSC
# file's Z) give the sample-size-weighted z of METAL's SAMPLESIZE scheme,
# worked out here in 40-digit arithmetic; such cohorts show no effect in the
# per-cohort effects and the QC table; methods 1 and 2 refuse them, naming them.
source "$(dirname "$0")/prologue.sh"

ssf_header='chromosome\tbase_pair_location\teffect_allele\tother_allele'
# Each variant: position, effect and other allele, then per cohort its beta
# and se. Cohort 2 gives the variant at 300 and 600 with its alleles swapped
# (the effect negated); z = beta/se runs from 0 to beyond 40, where P < 1e-300.
python3 - <<'EOF' || exit 1
import mpmath as mp
mp.mp.dps = 40

variants = [
    # pos, ea, oa, (beta1, se1), (beta2, se2)
    (100, "A", "G", (0.12, 0.05), (0.30, 0.10)),
    (200, "C", "T", (-0.04, 0.02), (-0.23, 0.1)),
    (300, "A", "C", (0.02, 0.03), (-0.07, 0.1)),
    (400, "G", "T", (2.0, 0.05), (4.1, 0.1)),
    (500, "A", "T", (-1.9, 0.05), (-4.6, 0.1)),
    (600, "C", "G", (0.5, 0.1), (-2.9, 0.05)),
    (700, "G", "A", (0.0, 0.1), (0.0, 0.2)),
]

def p_of(beta, se):
    return mp.erfc(abs(mp.mpf(beta) / mp.mpf(se)) / mp.sqrt(2))

def text(p):
    return mp.nstr(p, 17) if p != 1 else "1"

def alleles(pos, ea, oa):
    return (oa, ea) if pos in (300, 600) else (ea, oa)

with open("c1.tsv", "w") as c1, open("c2.tsv", "w") as c2, open("c2p.tsv", "w") as c2p, \
        open("c2l.tsv", "w") as c2l:
    head = "chromosome\tbase_pair_location\teffect_allele\tother_allele\t"
    c1.write(head + "beta\tstandard_error\tp_value\trsid\n")
    c2.write(head + "beta\tstandard_error\tp_value\trsid\n")
    c2p.write(head + "beta\tp_value\trsid\n")
    c2l.write(head + "beta\tneg_log_10_p_value\trsid\n")
    for pos, ea, oa, (b1, s1), (b2, s2) in variants:
        c1.write(f"1\t{pos}\t{ea}\t{oa}\t{b1}\t{s1}\t{text(p_of(b1, s1))}\trs{pos}\n")
        a, b = alleles(pos, ea, oa)
        p2 = p_of(b2, s2)
        c2.write(f"1\t{pos}\t{a}\t{b}\t{b2}\t{s2}\t{text(p2)}\trs{pos}\n")
        c2p.write(f"1\t{pos}\t{a}\t{b}\t{b2}\t{text(p2)}\trs{pos}\n")
        c2l.write(f"1\t{pos}\t{a}\t{b}\t{b2}\t{mp.nstr(-mp.log10(p2), 17)}\trs{pos}\n")
EOF

# run OUT ARGS...: a method 3 run of the cohorts given.
run() {
  local out=$1
  shift
  if ! "$bin" --method 3 --output "$out" "$@" >stdout 2>stderr; then
    fail "$out: the run failed"
    cat stderr
  fi
}
for layout in standard ssf; do
  extra=()
  [ "$layout" = ssf ] && extra=(--layout ssf --per-cohort-p)
  run "se.$layout" --format ssf --cohort c1.tsv c2.tsv --sample-size 1000 3000 "${extra[@]}"
  run "p.$layout" --format ssf --cohort c1.tsv c2p.tsv --sample-size 1000 3000 "${extra[@]}"
  run "log10p.$layout" --format ssf --cohort c1.tsv c2l.tsv --sample-size 1000 3000 "${extra[@]}"
  diff "se.$layout" "p.$layout" >/dev/null || fail "$layout: P and beta's sign differ from beta/se: $(diff "se.$layout" "p.$layout")"
  diff "se.$layout" "log10p.$layout" >/dev/null ||
    fail "$layout: -log10 P and beta's sign differ from beta/se: $(diff "se.$layout" "log10p.$layout")"
done
# The run reaches beyond a double: its P-values there are written from -log10 P.
pick se.ssf p_value | grep -q 'e-[0-9][0-9][0-9]$' || fail "no result below 1e-100: $(pick se.ssf p_value)"

# Mixed cohorts in one run, through a cohort list: beta/se; P and beta's sign;
# P and a direction column (beta is not read, so it is left out); an LDSC
# munged file's Z for A1, its positions mapped.
printf "$ssf_header"'\tp_value\tDIR\n' > c3.tsv
printf '1\t100\tA\tG\t0.0021\t+\n1\t200\tT\tC\t0.31\t+\n1\t400\tG\tT\t3e-20\t-\n' >> c3.tsv
printf '1\t500\tA\tT\t1e-350\t-\n1\t700\tG\tA\t1\t+\n' >> c3.tsv
printf 'SNP\tA1\tA2\tZ\tN\tCHR\tBP\n' > c4.ldsc
printf 'rs100\tA\tG\t1.5\t4000\t1\t100\nrs200\tC\tT\t-2.25\t4000\t1\t200\nrs300\tC\tA\t0.4\t4000\t1\t300\n' >> c4.ldsc
printf 'rs500\tA\tT\t-30\t4000\t1\t500\n' >> c4.ldsc
printf 'path\tsample_size\tformat\tcolumns\n' > list.tsv
printf 'c1.tsv\t1000\tssf\t\nc2p.tsv\t2500\tssf\t\n' >> list.tsv
printf 'c3.tsv\t1600\tssf\tdirection=DIR\nc4.ldsc\t4000\tldsc\tchromosome=CHR,pos=BP\n' >> list.tsv
run mixed.tsv --manifest list.tsv --layout ssf
pick mixed.tsv base_pair_location p_value z > got.txt
python3 - <<'EOF' > want.txt || exit 1
import mpmath as mp
mp.mp.dps = 40

# SAMPLESIZE: z_i = sign_i * Phi^-1(1 - P_i/2), w_i = sqrt(N_i),
# Z = sum w_i z_i / sqrt(sum w_i^2), P = 2 Phi(-|Z|); each cohort's sign
# taken against the first cohort's effect allele.
def z_of_p(p):
    p = mp.mpf(p)
    if p == 1:
        return mp.mpf(0)
    return mp.findroot(lambda z: mp.log(mp.erfc(z / mp.sqrt(2))) - mp.log(p), mp.sqrt(-2 * mp.log(p / 2)))

def sign(x):
    x = {"+": 1.0, "-": -1.0}.get(x) or float(x)
    return 1 if x > 0 else -1 if x < 0 else 0

def rows(name, sep="\t"):
    with open(name) as f:
        lines = [line.rstrip("\n").split(sep) for line in f]
    header = lines[0]
    return [dict(zip(header, line)) for line in lines[1:]]

cohorts = []  # per cohort: {pos: (effect allele, other allele, z)}, N
for name, n, effect in (("c1.tsv", 1000, "beta"), ("c2p.tsv", 2500, "beta"), ("c3.tsv", 1600, "DIR")):
    kept = {}
    for r in rows(name):
        p = mp.mpf(r["p_value"])
        kept[int(r["base_pair_location"])] = (r["effect_allele"], r["other_allele"], sign(r[effect]) * z_of_p(p))
    cohorts.append((kept, n))
kept = {int(r["BP"]): (r["A1"], r["A2"], mp.mpf(r["Z"])) for r in rows("c4.ldsc")}
cohorts.append((kept, 4000))

def general(x, digits=6):
    # printf's %g for any size: mantissa and exponent from 40 digits.
    if x == 0:
        return "0"
    e = int(mp.floor(mp.log10(abs(x))))
    m = mp.nstr(x / mp.power(10, e), digits, strip_zeros=True)
    if float(m.lstrip("-")) >= 10:
        e += 1
        m = mp.nstr(x / mp.power(10, e), digits, strip_zeros=True)
    m = m[:-2] if m.endswith(".0") else m
    if -4 <= e < digits:
        return "%.*g" % (digits, float(x))
    return "%se%s%02d" % (m, "-" if e < 0 else "+", abs(e))

positions = sorted(set().union(*(set(k) for k, _ in cohorts)))
for pos in positions:
    reference = None
    sum_wz = mp.mpf(0)
    sum_n = mp.mpf(0)
    for kept, n in cohorts:
        if pos not in kept:
            continue
        ea, oa, z = kept[pos]
        if reference is None:
            reference = (ea, oa)
        elif (ea, oa) != reference:
            z = -z  # swapped alleles: every cohort here is on one strand
        sum_wz += mp.sqrt(n) * z
        sum_n += n
    Z = sum_wz / mp.sqrt(sum_n)
    print(f"{pos}\t{general(mp.erfc(abs(Z) / mp.sqrt(2)))}\t{general(Z)}")
EOF
diff want.txt got.txt >/dev/null || fail "mixed cohorts: not the SAMPLESIZE result (want, then got):
$(paste want.txt got.txt)"

# The LDSC file as it comes (no positions), placed by rsid through the
# rsids of the cohorts matched by position, gives the results of the same
# cohort with its positions, in both results layouts; its rsid that cohort 1
# lacks is counted as unplaced.
cut -f 1-5 c4.ldsc > munged.sumstats
printf 'rs999\tA\tC\t1.1\t4000\n' >> munged.sumstats
printf 'path\tsample_size\tformat\tcolumns\tmatch\n' > placed.tsv
sed -n '2,4p' list.tsv | sed 's/$/\t/' >> placed.tsv
printf 'munged.sumstats\t4000\tldsc\t\trsid\n' >> placed.tsv
for layout in standard ssf; do
  extra=()
  [ "$layout" = ssf ] && extra=(--layout ssf --per-cohort-p)
  run "positions.$layout" --manifest list.tsv "${extra[@]}"
  run "placed.$layout" --manifest placed.tsv "${extra[@]}"
  diff "positions.$layout" "placed.$layout" >/dev/null ||
    fail "$layout: the LDSC file placed by rsid differs from it with positions: $(diff "positions.$layout" "placed.$layout")"
done
grep -q "Cohort 4: munged.sumstats, 4 out of 5 " stdout || fail "the LDSC file placed by rsid: $(cat stdout)"

# Such a cohort has no effect nor standard error of its own to show.
run effects.tsv --manifest list.tsv --layout ssf --per-cohort-effects --qc-table qc.tsv
pick effects.tsv beta_cohort_1 standard_error_cohort_1 beta_cohort_2 standard_error_cohort_2 beta_cohort_4 \
  standard_error_cohort_4 | awk -F'\t' '$1 == "#NA" || $2 == "#NA" || $3 != "#NA" || $4 != "#NA" ||
  $5 != "#NA" || $6 != "#NA" { bad = 1 } END { exit bad }' || fail "per-cohort effects of z cohorts: $(cat effects.tsv)"
pick qc.tsv cohort beta standard_error p_value |
  awk -F'\t' '($1 == 1) != ($2 != "#NA" && $3 != "#NA") || $4 == "#NA" { bad = 1 } END { exit bad }' ||
  fail "QC table of z cohorts: $(cat qc.tsv)"

# Methods 1 and 2 refuse a cohort without a standard error at its header.
for method in 1 2; do
  "$bin" --format ssf --cohort c1.tsv c2p.tsv --method "$method" --output refused.txt >stdout 2>stderr
  want="Exiting: ERROR! Cohort 2 (c2p.tsv) gives no standard error: only method 3 (--method 3) can use it, from"
  want+=" its P-value and the direction of its effect."
  [ "$(cat stderr)" = "$want" ] || fail "method $method, a P-only cohort: $(cat stderr)"
  [ ! -e refused.txt ] || fail "method $method wrote results of a P-only cohort"
  "$bin" --manifest list.tsv --method "$method" --output refused.txt >stdout 2>stderr
  grep -qF "Cohort 2 (c2p.tsv) gives no standard error" stderr || fail "method $method, the cohort list: $(cat stderr)"
done
printf 'path\tformat\nc1.tsv\tssf\nc4.ldsc\tldsc\n' > ldsc_list.tsv
"$bin" --manifest ldsc_list.tsv --method 3 --per-row-n --output refused.txt >stdout 2>stderr
grep -qF "Cohort 2 (c4.ldsc) is read in the LDSC layout, which has no positions" stderr ||
  fail "an LDSC cohort placed by position: $(cat stderr)"
exit $failed
