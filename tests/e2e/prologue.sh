# The start that every end-to-end script shares; each sources it first:
#
#   source "$(dirname "$0")/prologue.sh"
#
# It takes the script's first argument as the program under test ($bin),
# makes a scratch folder ($work, removed at exit) and works there, and keeps
# the outcome in $failed (0 until fail() is called), which the script gives
# back with `exit $failed`. $e2e is this folder, for the script's fixtures.
# A script that must do more at exit (stop a run it started) puts the
# commands in $at_exit; they run before the scratch folder goes.
set -u
bin=$1
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
at_exit=
work=$(mktemp -d)
trap 'eval "$at_exit"; rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() {
  echo "$*"
  failed=1
}
