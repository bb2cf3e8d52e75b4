# Sourced by the workflow's tests after prologue.sh: a scratch copy of the
# workflow ($source is the repository) and its tiny data set, one cohort
# plain, one with a .tbi and one with a .csi index, listed in cohorts.tsv.
plot=$2
source=$(cd "$e2e/../.." && pwd)
snakemake=${SNAKEMAKE:-/usr/bin/snakemake}
cp -R "$source/workflow" workflow
rm -rf workflow/.snakemake
mkdir cohorts
cp workflow/test/cohorts/cohort2.tsv cohorts/
bgzip -c workflow/test/cohorts/cohort1.tsv > cohorts/cohort1.tsv.gz && tabix -s1 -b2 -e2 -S1 cohorts/cohort1.tsv.gz
bgzip -c workflow/test/cohorts/cohort3.tsv > cohorts/cohort3.tsv.gz && tabix -C -s1 -b2 -e2 -S1 cohorts/cohort3.tsv.gz
printf 'path\tsample_size\ncohorts/cohort1.tsv.gz\t6000\ncohorts/cohort2.tsv\t9000\ncohorts/cohort3.tsv.gz\t4000\n' > cohorts.tsv
