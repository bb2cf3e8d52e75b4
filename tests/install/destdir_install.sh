#!/usr/bin/env bash
# A fresh install of the build under DESTDIR, as a package stages one
# (BUILD SOURCE PYTHON3): programs alone in bin/, the module and the version
# in share/vantro/, where the tools find them; each program prints the
# version of VERSION; man reads the page, which tells every option; the bash
# completion completes every option, and files, layouts and methods.
# PYTHON3 is the interpreter with Debian's packages: first on PATH, as in an
# environment that carries them, for the tools' `#!/usr/bin/env python3`.
source "$(dirname "$0")/../e2e/prologue.sh"
build=$1 source_dir=$2 python=$3
export PATH="$(dirname "$python"):$PATH"
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/vantro > install.log || { cat install.log; exit 1; }
root=$work/stage/opt/vantro
version=$(head -n 1 "$source_dir/VERSION")
expect() {  # LABEL EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

expect "bin/" "vantro vantro-plot vantro-report" "$(cd "$root/bin" && echo *)"
expect "share/vantro/" "VERSION vantro_common.py" "$(cd "$root/share/vantro" && echo *)"
expect "vantro --version" "VANTRO v$version (beta)" "$("$root/bin/vantro" --version)"
expect "vantro-plot --version" "vantro-plot $version" "$("$root/bin/vantro-plot" --version 2>&1)"
expect "vantro-report --version" "vantro-report $version" "$("$root/bin/vantro-report" --version 2>&1)"
# Called through a link on PATH, as a package manager's bin/ may hold them.
mkdir links && ln -s "$root/bin/vantro-plot" links/vantro-plot
expect "a link to vantro-plot" "vantro-plot $version" "$(PATH="$work/links:$PATH" vantro-plot --version 2>&1)"
[ -z "$(find "$root" -name __pycache__)" ] || fail "the tools wrote __pycache__ into the install"

# The page: man reads it without a warning, names the version and every option.
page=$root/share/man/man1/vantro.1
MANWIDTH=100 MAN_KEEP_FORMATTING= man -l "$page" > page.txt 2> man.err || fail "man -l: exit status $?"
[ -s man.err ] && fail "man -l warned: $(cat man.err)"
LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2> groff.err || fail "groff: exit status $?"
[ -s groff.err ] && fail "groff warned: $(cat groff.err)"
grep -q "vantro $version" page.txt || fail "the page does not name version $version"
# Every option: the ones --help lists, and the usage text's (its --ouput is --output).
options=$("$root/bin/vantro" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sed 's/^--ouput$/--output/' | sort -u)
[ "$(echo "$options" | wc -l)" -gt 40 ] || fail "vantro --help lists too few options: $options"
for option in $options; do
  # An item of its own, or told on the item before it, as --help tells --min-mac.
  grep -qE -- "^       ($option( |$)|--[a-z0-9-]+ .*\[$option\])" page.txt || fail "the page has no item for $option"
done

# The completion, in bash as bash-completion loads it.
complete_words() {  # WORDS...: what the completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=(vantro "$@"); COMP_CWORD=$#; _vantro; echo "${COMPREPLY[*]}"' \
    completion "$root/share/bash-completion/completions/vantro" "$@"
}
for option in $options; do
  case " $(complete_words "$option") " in
    *" $option "*) ;;
    *) fail "the completion does not complete $option" ;;
  esac
done
expect "--min-m" "--min-maf --min-mac" "$(complete_words --min-m)"
expect "--method's values" "1 2 3" "$(complete_words --method "")"
expect "--format re" "regenie" "$(complete_words --format re)"
expect "--layout's value" "ssf" "$(complete_words --layout "")"
touch cohort_a.txt cohort_b.txt.gz
expect "a cohort file" "cohort_a.txt cohort_b.txt.gz" "$(complete_words --cohort coh)"
expect "the results file" "cohort_a.txt cohort_b.txt.gz" "$(complete_words --output coh)"
expect "--threshold's value" "" "$(complete_words --threshold coh)"
exit $failed
