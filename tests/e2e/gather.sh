#!/usr/bin/env bash
# A sharded run equal to one run: each stretch's run writes a piece (--piece)
# and a gather run (--gather) writes the pieces, in genome order, as one run
# over every stretch writes its results, byte for byte: with --meta-gc (the
# result's lambda from every stretch's chi-squares), with --top-snp (the K
# best of the stretches' K best, ties kept as one run keeps them), with both,
# for each method, on the mitochondrion as on the numbered chromosomes,
# and as a .gz file with its tabix index. Pieces made otherwise than the
# gather run are refused, naming the difference, as are the options that
# would do nothing beside --piece or --gather.
source "$(dirname "$0")/prologue.sh"

# Three cohorts on chromosomes 1, 2, X and MT, sharing samples (their
# z correlated) and inflated, so that the result's lambda is above 1; every
# fifth variant has one of three effects in every cohort, so that P-values
# tie within a stretch and across stretches, among the most significant too.
/usr/bin/python3 - <<'PY'
import math, random
rng = random.Random(11)
header = "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n"
sites = [(c, 1000 * i) for c, count in (("1", 1500), ("2", 900), ("X", 500), ("MT", 30))
         for i in range(1, count + 1)]
shared = [rng.gauss(0, 1) for _ in sites]
for k in range(3):
    with open(f"c{k + 1}.tsv", "w") as f:
        f.write(header)
        for i, (c, pos) in enumerate(sites):
            if i % 5 == 0:
                beta = (0.5, 0.35, 0.2)[i // 5 % 3]
            elif rng.random() < 0.1:
                continue
            else:
                beta = 0.114 * (0.55 * shared[i] + 0.835 * rng.gauss(0, 1))
            p = math.erfc(abs(beta / 0.1) / math.sqrt(2))
            f.write(f"{c}\t{pos}\tA\tG\t{beta:.6g}\t0.1\t{p:.6g}\trs{pos}{c[0]}\n")
PY
printf 'path\tsample_size\nc1.tsv\t1000\nc2.tsv\t2000\nc3.tsv\t1500\n' > cohorts.tsv
# Several stretches per chromosome, their edges between rows of one P-value.
stretches=(1:1-300000 1:300001-610500 1:610501-99999999 2:1-455500 2:455501-99999999 X:1-99999999
  MT:1-99999999)

# same LABEL OPTIONS...: one run against its stretches' pieces gathered
# (gz among the options: a .gz results file). The cohorts' estimates of
# --genomic-control and --sample-overlap are made once, over the whole
# genome (--save-estimates), and handed to every stretch (--use-estimates).
same() {
  local label=$1 k=0 out=whole.tsv
  shift
  local options=() stretch_options=() gather_options=() estimating=()
  for option in "$@"; do
    case $option in
      gz) out=whole.tsv.gz ;;
      --genomic-control | --sample-overlap) options+=("$option") estimating+=("$option") ;;
      *) options+=("$option") gather_options+=("$option") ;;
    esac
  done
  stretch_options=("${gather_options[@]}")
  rm -f whole.tsv* gathered.tsv* ./*.piece estimates.tsv
  "$bin" --manifest cohorts.tsv "${options[@]}" --output "$out" --log whole.log > whole.out 2>&1 ||
    { fail "$label: the unsharded run failed"; cat whole.out; return; }
  if [ ${#estimating[@]} -gt 0 ]; then
    # Without what shapes only the results, which that run does not write.
    local shaping=() skip=0
    for option in "${options[@]}"; do
      if [ $skip = 1 ]; then skip=0; continue; fi
      case $option in
        --layout | --top-snp) skip=1 ;;
        --meta-gc | --per-cohort-p | --per-cohort-effects | --leave-one-out) ;;
        *) shaping+=("$option") ;;
      esac
    done
    "$bin" --manifest cohorts.tsv "${shaping[@]}" --save-estimates estimates.tsv > estimates.out 2>&1 ||
      { fail "$label: the estimates run failed"; cat estimates.out; return; }
    stretch_options+=(--use-estimates estimates.tsv)
  fi
  local pieces=()
  for stretch in "${stretches[@]}"; do
    k=$((k + 1))
    "$bin" --manifest cohorts.tsv "${stretch_options[@]}" --region "$stretch" --piece "$k.piece" > "$k.out" 2>&1 ||
      { fail "$label: the run of $stretch failed"; cat "$k.out"; return; }
    pieces+=("$k.piece")
  done
  "$bin" --manifest cohorts.tsv "${gather_options[@]}" --gather "${pieces[@]}" --output "${out/whole/gathered}" \
    --log gathered.log > gathered.out 2>&1 || { fail "$label: the gather failed"; cat gathered.out; return; }
  cmp -s "$out" "${out/whole/gathered}" || { fail "$label: the gathered results are not the unsharded run's"; return; }
  [ -n "$(zcat -f "$out" | sed -n 2p)" ] || fail "$label: no rows"
  if [[ "$out" == *.gz ]] && [ -e "$out.tbi" ]; then
    cmp -s "$out.tbi" "${out/whole/gathered}.tbi" || fail "$label: the gathered index is not the unsharded run's"
  fi
  # The result's lambda, to the last digit, is the unsharded run's.
  diff <(grep '^lambda_meta' whole.log) <(grep '^lambda_meta' gathered.log) > /dev/null ||
    fail "$label: the gather's lambda is not the unsharded run's"
}

same "--meta-gc, method 1" --method 1 --format ssf --layout ssf --meta-gc
grep -Eq '^lambda_meta	[0-9]+\.[0-9]{10,}	applied$' gathered.log || fail "the data set's lambda is not applied"
same "--meta-gc, method 2, standard layout" --method 2 --format ssf --meta-gc
same "--meta-gc, method 3" --method 3 --format ssf --layout ssf --meta-gc --per-cohort-p
same "--meta-gc, every cohort's estimates" --method 1 --format ssf --layout ssf --meta-gc --per-cohort-effects \
  --leave-one-out
same "--meta-gc, .gz" --method 1 --format ssf --layout ssf --meta-gc gz
[ -s gathered.tsv.gz.tbi ] || fail ".gz: no index beside the gathered results"
same "--top-snp" --method 1 --format ssf --layout ssf --top-snp 30
# The data set ties: the K rows hold P-values that other rows share.
[ "$(tail -n +2 whole.tsv | cut -f 7 | sort | uniq -d | wc -l)" -gt 0 ] || fail "--top-snp: no tie among the rows"
same "--top-snp, more than a stretch holds" --method 1 --format ssf --layout ssf --top-snp 200
same "--top-snp and --meta-gc" --method 1 --format ssf --layout ssf --top-snp 25 --meta-gc
same "--top-snp, method 3, standard layout" --method 3 --format ssf --top-snp 12 --meta-gc
same "plain" --method 1 --format ssf --layout ssf
same "--genomic-control, --sample-overlap and --meta-gc" --method 1 --format ssf --layout ssf --genomic-control \
  --sample-overlap --meta-gc
grep -q "^cohort	1	.*(estimated, applied)" whole.log || fail "the data set's cohort lambdas are not applied"
! grep -q "WARNING" whole.out ./*.out || fail "the estimates warn: $(grep -h WARNING ./*.out | head -3)"
same "--genomic-control, --sample-overlap and --top-snp" --method 3 --format ssf --layout ssf --genomic-control \
  --sample-overlap --top-snp 40 --meta-gc gz

# Each stretch given the whole genome's estimates writes the unsharded run's rows of that stretch.
estimated=(--manifest cohorts.tsv --method 1 --format ssf --layout ssf)
"$bin" "${estimated[@]}" --genomic-control --sample-overlap --output whole.tsv > /dev/null 2>&1
"$bin" "${estimated[@]:0:6}" --genomic-control --sample-overlap --save-estimates estimates.tsv > /dev/null 2>&1
for stretch in 1:300001-610500 2:455501-99999999 MT:1-99999999; do
  "$bin" "${estimated[@]}" --use-estimates estimates.tsv --region "$stretch" --output stretch.tsv > /dev/null 2>&1 ||
    fail "$stretch with the estimates: the run failed"
  IFS=':-' read -r chromosome from to <<< "$stretch"
  [ "$chromosome" = MT ] && chromosome=25 # as GWAS-SSF numbers it
  awk -F'\t' -v c="$chromosome" -v s="$from" -v e="$to" 'NR == 1 || ($1 == c && $2 >= s && $2 <= e)' whole.tsv |
    cmp -s - stretch.tsv || fail "$stretch with the estimates: not the unsharded run's rows of the stretch"
  [ "$(wc -l < stretch.tsv)" -gt 10 ] || fail "$stretch: too few rows to tell"
done

# A gather reads no cohort: it tells the pieces and the SNPs they hold.
"$bin" --manifest cohorts.tsv --method 1 --format ssf --region 1:1-300000 --piece a.piece > /dev/null 2>&1
"$bin" --manifest cohorts.tsv --method 1 --format ssf --region 2:1-455500 --piece b.piece > /dev/null 2>&1
"$bin" --manifest cohorts.tsv --method 1 --format ssf --gather a.piece b.piece --output ab.txt > ab.out 2>&1 ||
  fail "a gather of two pieces failed"
rows=$(($(wc -l < ab.txt) - 1))
grep -q "^==> 2 pieces gathered: $rows SNPs combined$" ab.out || { fail "the gather's count:"; cat ab.out; }
! grep -q '^Reading the data' ab.out || fail "a gather read the cohorts"

# refused LABEL TEXT ARGS...: the run stops, telling TEXT, and writes nothing.
refused() {
  local label=$1 text=$2
  shift 2
  rm -f refused.txt
  "$bin" "$@" > refused.out 2>&1
  grep -qF -- "$text" refused.out || { fail "$label: not refused with \"$text\":"; cat refused.out; }
  [ ! -e refused.txt ] || fail "$label: a results file was written"
}
"$bin" --manifest cohorts.tsv --method 1 --format ssf --top-snp 5 --region 1:1-300000 --piece top5.piece > /dev/null 2>&1
"$bin" --manifest cohorts.tsv --method 1 --format ssf --layout ssf --region 1:1-300000 --piece ssf.piece > /dev/null 2>&1
head -c 300 a.piece > cut.piece
printf 'rsid pos\n' > not.piece
gather=(--manifest cohorts.tsv --format ssf --output refused.txt --gather)
refused "another method" "it was combined with --method 1, this run with --method 2" --method 2 "${gather[@]}" a.piece
refused "other columns" "its results have other columns than this run's" --method 1 "${gather[@]}" ssf.piece
refused "a top-5 piece, all rows asked" "it holds the top 5 SNPs of its stretch, and this run writes all of them" \
  --method 1 "${gather[@]}" top5.piece
refused "a top-5 piece, the top 6 asked" "it holds the top 5 SNPs of its stretch, and this run writes the top 6" \
  --method 1 --top-snp 6 "${gather[@]}" top5.piece
refused "a piece cut short" "ERROR! Fail to gather file: cut.piece" --method 1 "${gather[@]}" a.piece cut.piece
refused "no piece" "it is not a piece of a sharded run (written with --piece)" --method 1 "${gather[@]}" not.piece
refused "a missing piece" "ERROR! Fail to open file: gone.piece" --method 1 "${gather[@]}" gone.piece
# A top-5 piece serves a gather of fewer.
"$bin" --manifest cohorts.tsv --method 1 --format ssf --top-snp 3 --gather top5.piece --output top3.txt > /dev/null 2>&1 &&
  [ "$(wc -l < top3.txt)" = 4 ] || fail "a top-5 piece does not serve a gather of the top 3"

refused "--piece beside --output" "ERROR! Parameter [ --piece ] cannot be given together with [ --output ]." \
  --manifest cohorts.tsv --method 1 --format ssf --piece x.piece --output refused.txt
refused "--piece beside --gather" "ERROR! Parameter [ --piece ] cannot be given together with [ --gather ]." \
  --manifest cohorts.tsv --method 1 --format ssf --piece x.piece --gather a.piece
refused "--piece beside --save-estimates" \
  "ERROR! Parameter [ --piece ] cannot be given together with [ --save-estimates ]." \
  --manifest cohorts.tsv --method 1 --format ssf --genomic-control --piece x.piece --save-estimates est.tsv
for option in "--region 1:1-300000" "--interval 1 2" "--rsid rs1" "--qc-table qc.tsv" --genomic-control \
  --sample-overlap "--use-estimates est.tsv" "--save-estimates est.tsv"; do
  # shellcheck disable=SC2086
  refused "--gather beside ${option%% *}" "ERROR! Parameter [ --gather ] cannot be given together with [ ${option%% *} ]." \
    --method 1 $option "${gather[@]}" a.piece
done
sum=$(cksum < a.piece)
refused "--output naming a piece" "ERROR! Parameter [ --output ] names the piece a.piece." \
  --manifest cohorts.tsv --method 1 --format ssf --gather a.piece --output a.piece
[ "$(cksum < a.piece)" = "$sum" ] || fail "the refused run changed the piece"
# Without --output a piece is the results file the run needs.
"$bin" --manifest cohorts.tsv --method 1 --format ssf --region 1:1-300000 > need.out 2>&1
grep -q "ERROR! Parameter \[ --output \] is in need." need.out || fail "a run without --output or --piece ran"
exit $failed
