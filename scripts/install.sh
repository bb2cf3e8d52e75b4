#!/usr/bin/env bash
# Builds vantro without its tests and installs it under PREFIX: the programs
# in bin/, vantro_common.py and VERSION in share/vantro/, the manual page in
# share/man/man1/ and the bash completion in share/bash-completion/.
#   scripts/install.sh PREFIX
#   VANTRO_JOBS=N ...                build N at a time (default 2)
#   VANTRO_BUILD_DIR=DIR ...         the build folder (default build-install/)
#   VANTRO_DEBIAN_PACKAGES=ON ...    first install the Debian packages the build
#                                    and the plots need (as root; a container)
#   DESTDIR=DIR ...                  staged under DIR, as a package is
#   CMAKE_ARGS="..." ...             more arguments for cmake (conda's toolchain)
# The conda recipe (packaging/conda/build.sh) and the container definitions
# (packaging/) run it; a test runs the recipe's build script.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:?usage: scripts/install.sh PREFIX}
if [ "${VANTRO_DEBIAN_PACKAGES:-OFF}" = ON ]; then
  source scripts/deps.sh
  ensure_packages "${BUILD_PACKAGES[@]}" "${PLOT_PACKAGES[@]}"
fi
dir=${VANTRO_BUILD_DIR:-build-install}
# CMAKE_ARGS is a list of arguments by design: split on blanks.
# shellcheck disable=SC2086
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVANTRO_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" ${CMAKE_ARGS:-}
cmake --build "$dir" -j "${VANTRO_JOBS:-2}"
cmake --install "$dir"
