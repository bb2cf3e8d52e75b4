#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite with ctest.
#   scripts/test.sh                 release build in build-tests/
#   VANTRO_SANITIZE=ON scripts/test.sh   AddressSanitizer + UBSan build in build-asan/
#   VANTRO_GZIP=zlib scripts/test.sh     the zlib-only gzip back end, in build-zlib/
#   VANTRO_TSAN=ON scripts/test.sh       ThreadSanitizer build in build-tsan/
#   VANTRO_WERROR=ON ...                 warnings are errors (as in CI)
#   VANTRO_JOBS=N ...                    build and test N at a time (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PLOT_PACKAGES[@]}" "${WORKFLOW_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}"
ensure_packages "${SLURM_PACKAGES[@]}" ||
  echo "Without ${SLURM_PACKAGES[*]} the workflow's test on a real SLURM cluster is skipped."
sanitize=${VANTRO_SANITIZE:-OFF}
tsan=${VANTRO_TSAN:-OFF}
werror=${VANTRO_WERROR:-OFF}
gzip_backend=${VANTRO_GZIP:-auto}
dir=build-tests
[ "$sanitize" = ON ] && dir=build-asan
[ "$gzip_backend" = zlib ] && dir=build-zlib
[ "$tsan" = ON ] && dir=build-tsan
build_type=Release
[ "$sanitize" = ON ] || [ "$tsan" = ON ] && build_type=RelWithDebInfo
echo "Configuring the $build_type build in $dir/ ..."
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DVANTRO_SANITIZE="$sanitize" -DVANTRO_TSAN="$tsan" \
  -DVANTRO_WERROR="$werror" -DVANTRO_GZIP="$gzip_backend" >/dev/null
jobs=${VANTRO_JOBS:-2}
echo "Building vantro and its tests in $dir/ ($jobs jobs; a few minutes on a fresh build) ..."
cmake --build "$dir" -j "$jobs"
echo "Running the tests ..."
cd "$dir" && ctest --output-on-failure -j "$jobs"
