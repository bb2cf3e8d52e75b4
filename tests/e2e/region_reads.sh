#!/usr/bin/env bash
# --region CHR:START-END: for every copy of a cohort pair (plain, gzip, bgzip
# with a .tbi or a .csi index, chromosomes written chr1/chrX, an index over
# spans that hands back rows starting before the stretch, PLINK 2 with a '#'
# header) and every stretch, the results are exactly the full run's rows on
# that chromosome from START to END; an indexed read reads only the rows the
# index returns; files read in full are noted once each; a stale index is
# not used; an index on other columns, and every misuse of the option, stops
# the run. Results written as .gz are the same bytes and index on any number
# of threads, and tabix answers every stretch from them as the plain results.
source "$(dirname "$0")/prologue.sh"
layouts=$e2e/layouts

# The copies. Each set is a pair of cohort files of one layout.
for k in 1 2; do
  cp "$layouts/ssf/cohort$k.tsv" plain$k.tsv
  gzip -c plain$k.tsv > gzip$k.tsv.gz
  bgzip -c plain$k.tsv > tbi$k.tsv.gz && tabix -s1 -b2 -e2 -S1 tbi$k.tsv.gz
  bgzip -c plain$k.tsv > csi$k.tsv.gz && tabix -C -s1 -b2 -e2 -S1 csi$k.tsv.gz
  awk 'BEGIN { FS = OFS = "\t" } NR > 1 { $1 = $1 == 23 ? "chrX" : "chr" $1 } 1' plain$k.tsv | bgzip -c > chr$k.tsv.gz
  tabix -s1 -b2 -e2 -S1 chr$k.tsv.gz
  # Each row spans 2,500 bases from its position: the index hands back the
  # rows that start up to 2,500 bases before a stretch, which are not in it.
  span=$(awk -F'\t' 'NR == 1 { print NF + 1 }' plain$k.tsv)
  awk -v c="$span" 'BEGIN { FS = OFS = "\t" } { $c = NR == 1 ? "span_end" : $2 + 2500 } 1' plain$k.tsv |
    bgzip -c > span$k.tsv.gz
  tabix -s1 -b2 -e"$span" -S1 span$k.tsv.gz
done
cp "$layouts/plink2/cohort1.glm.logistic.hybrid" plink1.txt
cp "$layouts/plink2/cohort2.glm.linear" plink2.txt
for k in 1 2; do bgzip -c plink$k.txt > plink$k.txt.gz && tabix -s1 -b2 -e2 -c '#' plink$k.txt.gz; done

# set name, layout, files, and whether they are read through an index
sets=(
  "plain ssf plain1.tsv plain2.tsv"
  "gzip ssf gzip1.tsv.gz gzip2.tsv.gz"
  "tbi ssf tbi1.tsv.gz tbi2.tsv.gz"
  "csi ssf csi1.tsv.gz csi2.tsv.gz"
  "chr ssf chr1.tsv.gz chr2.tsv.gz"
  "span ssf span1.tsv.gz span2.tsv.gz"
  "plink plink2 plink1.txt.gz plink2.txt.gz"
)
# the stretch, the code its chromosome is written with in the results, START, END
regions=(
  "1:2000-4000 1 2000 4000"
  "chr1:1000-1000 1 1000 1000"
  "2:5000-10000 2 5000 10000"
  "X:1-1000000 23 1 1000000"
  "23:2500-2500 23 2500 2500"
  "1:8001-9000 1 8001 9000"
  "chrM:1-100 25 1 100"
)
# The name a set's files give a chromosome code, for asking tabix directly.
sequence_name() {  # set code
  case $1:$2 in
    chr:23) echo chrX ;;
    chr:*) echo "chr$2" ;;
    plink:23) echo X ;;
    *) echo "$2" ;;
  esac
}
# The number of rows read that the summary line gives for a cohort.
rows_read() { sed -n "s/^Cohort $1: .* out of \([0-9]*\) .*/\1/p" stdout; }

for set in "${sets[@]}"; do
  read -r name layout file1 file2 <<< "$set"
  if ! "$bin" --format "$layout" --cohort "$file1" "$file2" --method 1 --layout ssf --output full.tsv \
    > /dev/null 2> stderr; then
    fail "$name: the full run failed"; cat stderr; continue
  fi
  for region in "${regions[@]}"; do
    read -r text code start end <<< "$region"
    label="$name, --region $text"
    rm -f out.tsv
    if ! "$bin" --format "$layout" --cohort "$file1" "$file2" --method 1 --layout ssf --output out.tsv \
      --region "$text" > stdout 2> stderr; then
      fail "$label: the run failed"; cat stderr; continue
    fi
    awk -F'\t' -v c="$code" -v s="$start" -v e="$end" 'NR == 1 || ($1 == c && $2 >= s && $2 <= e)' full.tsv > expected.tsv
    diff -u --label "full run's rows ($label)" --label "region run ($label)" expected.tsv out.tsv || failed=1
    # (A stretch without rows is noted of each cohort, and warns of none.)
    grep -v '^NOTE: .* has no row in the region$' stderr > notes
    case $name in
      plain | gzip)
        printf 'NOTE: no tabix index for %s; it is read in full.\n' "$file1" "$file2" > expected.stderr
        diff -u --label "expected stderr ($label)" --label "stderr" expected.stderr notes || failed=1
        ;;
      *)
        diff -u --label "expected stderr ($label)" --label "stderr" /dev/null notes || failed=1
        ;;
    esac
    # An indexed read reads the rows the index returns, and no others
    # (PLINK 2's covariate rows are passed over uncounted).
    if [ "$name" != plain ] && [ "$name" != gzip ] && [ "$name" != plink ]; then
      for k in 1 2; do
        file=$([ $k = 1 ] && echo "$file1" || echo "$file2")
        returned=$(tabix "$file" "$(sequence_name "$name" "$code"):$start-$end" | wc -l)
        [ "$(rows_read $k)" = "$returned" ] || fail "$label: cohort $k read $(rows_read $k) rows, the index returns $returned"
      done
    fi
  done
done

# Rows read in full are the whole file's; through the index, only the stretch's.
"$bin" --format ssf --cohort tbi1.tsv.gz tbi2.tsv.gz --method 1 --output out.tsv --region 1:2000-4000 > stdout 2>&1
[ "$(rows_read 1)" = 3 ] || fail "cohort 1 read through its index: $(rows_read 1) rows read, not 3"
"$bin" --format ssf --cohort gzip1.tsv.gz gzip2.tsv.gz --method 1 --output out.tsv --region 1:2000-4000 > stdout 2>&1
[ "$(rows_read 1)" = 16 ] || fail "cohort 1 read in full: $(rows_read 1) rows read, not 16"

# An index older than its file is not used: the file is read in full.
bgzip -c plain1.tsv > stale1.tsv.gz && tabix -s1 -b2 -e2 -S1 stale1.tsv.gz
touch -d '+1 hour' stale1.tsv.gz
"$bin" --format ssf --cohort stale1.tsv.gz tbi2.tsv.gz --method 1 --layout ssf --output out.tsv --region 1:2000-4000 \
  > stdout 2> stderr || fail "stale index: the run failed"
"$bin" --format ssf --cohort plain1.tsv plain2.tsv --method 1 --layout ssf --output full.tsv > /dev/null 2>&1
awk -F'\t' 'NR == 1 || ($1 == 1 && $2 >= 2000 && $2 <= 4000)' full.tsv | diff -u - out.tsv || fail "stale index: other rows"
echo "NOTE: the tabix index stale1.tsv.gz.tbi is older than stale1.tsv.gz; it is read in full." |
  diff -u - stderr || fail "stale index: other notes"

# Results written as .gz on any number of threads: the same bytes and index as
# on one thread, a whole BGZF file that htsfile, bgzip -d and tabix take, and
# tabix answers every stretch as the plain results do. The cohorts are large
# enough for about a hundred blocks, more than the compressing threads hold.
for k in 1 2; do
  awk -v seed=$k 'BEGIN {
    OFS = "\t"; srand(seed);
    print "chromosome", "base_pair_location", "effect_allele", "other_allele", "beta", "standard_error", "p_value";
    for (c = 1; c <= 3; c++)
      for (i = 1; i <= 30000; i++)
        if (rand() < 0.9) printf "%d\t%d\tA\tG\t%.5f\t%.5f\t%.4g\n", c, 100 * i, rand() - 0.5, 0.01 + rand() / 20, rand();
  }' > many$k.tsv
done
many=(--format ssf --cohort many1.tsv many2.tsv --method 1 --layout ssf)
"$bin" "${many[@]}" --output many.tsv > /dev/null 2>&1 || fail "many rows: the plain run failed"
for t in 1 2 5; do
  "$bin" "${many[@]}" --threads $t --output "many$t.tsv.gz" > /dev/null 2> stderr || { fail "$t threads: the .gz run failed"; cat stderr; }
  htsfile "many$t.tsv.gz" | grep -q "BGZF-compressed" || fail "$t threads: htsfile does not see BGZF"
  bgzip -dc "many$t.tsv.gz" | cmp -s - many.tsv || fail "$t threads: bgzip -d gives other text than the plain results"
  for region in 1:1-3000000 2:500000-500100 3:2999900-3000000 3:4000000-5000000; do
    chromosome=${region%%:*} range=${region#*:}
    awk -F'\t' -v c="$chromosome" -v lo="${range%-*}" -v hi="${range#*-}" 'NR > 1 && $1 == c && $2 >= lo && $2 <= hi' \
      many.tsv > wanted
    tabix "many$t.tsv.gz" "$region" | cmp -s - wanted || fail "$t threads, tabix $region: other rows"
  done
done
[ "$(zcat many1.tsv.gz | wc -l)" -gt 50000 ] || fail "many rows: too few results"
for t in 2 5; do
  cmp -s many1.tsv.gz "many$t.tsv.gz" || fail "$t threads: the .gz differs from one thread's"
  cmp -s many1.tsv.gz.tbi "many$t.tsv.gz.tbi" || fail "$t threads: the index differs from one thread's"
done

# Misuse stops the run before anything is read, with its message.
printf 'rsid pos allele_A allele_B beta se P_value info\nrs1 100 A G 0.1 0.01 0.001 0.9\n' > standard.txt
zcat span1.tsv.gz | bgzip -c > wrong1.tsv.gz && tabix -s1 -b14 -e14 -S1 wrong1.tsv.gz
malformed='ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not'
# the cohorts, the arguments from --region's value on, the message
errors=(
  "tbi|1:100|$malformed \"1:100\"."
  "tbi|1:0-10|$malformed \"1:0-10\"."
  "tbi|1:200-100|$malformed \"1:200-100\"."
  "tbi|1:-5-10|$malformed \"1:-5-10\"."
  "tbi|:1-2|$malformed \":1-2\"."
  "tbi|1-2|$malformed \"1-2\"."
  "tbi|1:1.5-3|$malformed \"1:1.5-3\"."
  "tbi|1:100-200x|$malformed \"1:100-200x\"."
  "tbi|1:1-2 --interval 1 2|ERROR! Parameter [ --region ] cannot be given together with [ --interval ]."
  "tbi|1:1-2 --rsid rs101|ERROR! Parameter [ --region ] cannot be given together with [ --rsid ]."
  "standard|1:1-2|ERROR! Parameter [ --region ] selects rows by chromosome, and the cohorts are read without them: read them with --format, or map their chromosome column with --columns chromosome=COLUMN."
  "wrong|1:1-2|ERROR! Parameter [ --region ]: the tabix index wrong1.tsv.gz.tbi is built on columns 1 and 14, where wrong1.tsv.gz has its chromosome in column 1 and its position in column 2: index it with tabix -s 1 -b 2 -e 2."
)
for entry in "${errors[@]}"; do
  IFS='|' read -r cohorts words message <<< "$entry"
  case $cohorts in
    tbi) cohorts=(--format ssf --cohort tbi1.tsv.gz tbi2.tsv.gz) ;;
    standard) cohorts=(--cohort standard.txt) ;;
    wrong) cohorts=(--format ssf --cohort wrong1.tsv.gz tbi2.tsv.gz) ;;
  esac
  read -r -a extra <<< "$words"
  rm -f out.tsv
  "$bin" "${cohorts[@]}" --method 1 --output out.tsv --region "${extra[@]}" > stdout 2> stderr
  status=$?
  [ "$status" = 1 ] || fail "--region $words: exit status $status, not 1"
  echo "Exiting: $message" | diff -u --label "expected (--region $words)" --label "stderr" - stderr || failed=1
  [ ! -e out.tsv ] || fail "--region $words: a results file was written"
done
exit $failed
