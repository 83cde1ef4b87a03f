#!/bin/sh
# The three programs' command lines: --version is one line with the
# project's version, a mistyped option or command gets the nearest known one
# with status 2, and every option `korvas --help` lists fits a terminal's
# width and is described in its manual page and in docs/tools.md.
# usage: command_line_test.sh VERSION KORVAS KORVASC KORVAS_PACK MAN_DIR TOOLS_MD
set -eu
version=$1
korvas=$2
korvasc=$3
pack=$4
man_dir=$5
tools_md=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}

for program in "$korvas" "$korvasc" "$pack"; do
  "$program" --version > "$work/version"
  name=$(basename "$program")
  [ "$(wc -l < "$work/version")" -eq 1 ] || fail "$name --version: not one line"
  grep -q "^$name $version\( \|\$\)" "$work/version" || fail "$name --version: $(cat "$work/version")"
done

# program | arguments | a piece of what stderr says (status 2 each time)
while IFS='|' read -r program arguments says; do
  status=0
  case $program in
    korvas) binary=$korvas ;;
    korvasc) binary=$korvasc ;;
    korvas-pack) binary=$pack ;;
  esac
  # shellcheck disable=SC2086
  "$binary" $arguments > /dev/null 2> "$work/said" || status=$?
  [ "$status" -eq 2 ] || fail "$program $arguments: status $status, not 2"
  grep -qF -- "$says" "$work/said" || fail "$program $arguments said: $(cat "$work/said")"
done << 'CASES'
korvas|--verison|unknown option --verison (did you mean --version?)
korvas|--headles --frames 3|unknown option --headles (did you mean --headless?)
korvas|--colour|unknown option --colour (see --help)
korvas|--screenshot=x.png|the value is the next argument: --screenshot x.png
korvasc|--verison|unknown option --verison (did you mean --version?)
korvasc|bulid src out|unknown command bulid (did you mean build?)
korvasc|chekc src|unknown command chekc (did you mean check?)
korvas-pack|--verison|unknown option --verison (did you mean --version?)
korvas-pack|extarct a b|unknown command extarct (did you mean extract?)
korvas-pack|create out.qpf dir --stroe|unknown option --stroe (did you mean --store?)
CASES

"$korvas" --help > "$work/help"
long=$(awk 'length > 79' "$work/help")
[ -z "$long" ] || fail "korvas --help: lines wider than 79 columns: $long"
for option in $(grep -o '^  --[a-z-]*' "$work/help"); do
  grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$man_dir/korvas.6" || fail "korvas.6 does not describe $option"
  grep -qF -- "\`$option" "$tools_md" || fail "docs/tools.md does not describe $option"
done
for page in korvasc.1 korvas-pack.1; do
  grep -qF -- '\-\-version' "$man_dir/$page" || fail "$page does not describe --version"
done
echo "command lines: versions, hints and the options' descriptions agree"
