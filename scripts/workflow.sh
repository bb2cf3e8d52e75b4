#!/usr/bin/env bash
# Sets up, builds vantro and runs the Snakemake workflow (workflow/) on its
# tiny data set (workflow/test), sharded by 50 Mb stretches of chromosomes 1,
# 2 and X. Results in results/workflow: meta.tsv.gz and its tabix index,
# plots/meta.{manhattan,qq}.{png,pdf}, summary.txt, report.html. Extra arguments go to
# snakemake (e.g. --configfile my_config.yaml, --cores 8).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PLOT_PACKAGES[@]}" "${WORKFLOW_PACKAGES[@]}"
echo "Configuring the release build in build/ ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTRO_TESTS=OFF >/dev/null
echo "Building vantro in build/ (a minute or two the first time) ..."
cmake --build build -j 2 --target vantro
# Debian's snakemake, on the interpreter that has its modules.
/usr/bin/snakemake --cores 2 --quiet "$@"
echo "Results in results/workflow:"
ls results/workflow/meta.tsv.gz results/workflow/meta.tsv.gz.tbi results/workflow/plots/*.png results/workflow/summary.txt \
  results/workflow/report.html
cat results/workflow/summary.txt
