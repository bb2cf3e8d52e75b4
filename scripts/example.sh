#!/usr/bin/env bash
# Sets up, builds vantro and runs it (method 1) on the example cohorts.
# Results: results/example_results.txt
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"
echo "Configuring the release build in build/ ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTRO_TESTS=OFF >/dev/null
echo "Building vantro in build/ (a minute or two the first time) ..."
cmake --build build -j 2 --target vantro
mkdir -p results
./build/vantro --cohort examples/cohort1.txt examples/cohort2.txt.gz examples/cohort3.txt \
  --method 1 --output results/example_results.txt
echo "Results written to results/example_results.txt"
