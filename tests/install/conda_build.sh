#!/usr/bin/env bash
# The conda recipe's build script as conda-build runs it (SOURCE PYTHON3):
# in a copy of the source ($SRC_DIR, the working folder) with $PREFIX and
# $CPU_COUNT set, it builds and installs into the prefix, whose programs
# then run and print the one version; nothing is written outside the copy
# and the prefix. PYTHON3, the interpreter with Debian's packages, stands
# in for the environment's python (first on PATH).
source "$(dirname "$0")/../e2e/prologue.sh"
source_dir=$1 python=$2
export PATH="$(dirname "$python"):$PATH"
mkdir src prefix
tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./results -cf - . | tar -C src -xf -
(cd src && env PREFIX="$work/prefix" CPU_COUNT=2 SRC_DIR="$work/src" bash packaging/conda/build.sh > "$work/build.log" 2>&1) ||
  { tail -n 30 build.log; exit 1; }
version=$(head -n 1 "$source_dir/VERSION")
expect() {  # LABEL EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
expect "vantro --version" "VANTRO v$version (beta)" "$(prefix/bin/vantro --version)"
expect "vantro-plot --version" "vantro-plot $version" "$(prefix/bin/vantro-plot --version 2>&1)"
expect "vantro-report --version" "vantro-report $version" "$(prefix/bin/vantro-report --version 2>&1)"
for file in share/vantro/vantro_common.py share/vantro/VERSION share/man/man1/vantro.1 \
  share/bash-completion/completions/vantro; do
  [ -f "prefix/$file" ] || fail "not installed: $file"
done
# The tests are not built into a package.
[ -d src/build-conda ] || fail "the build folder is not src/build-conda"
[ -e src/build-conda/tests ] && fail "the package's build made the tests"
# The recipe's test commands are the ones run here.
for command in "vantro --version" "vantro-plot --version" "vantro-report --version"; do
  grep -qF -- "- $command" src/packaging/conda/meta.yaml || fail "the recipe does not test $command"
done
exit $failed
