#!/bin/sh
# Runs a command with a home of its own: HOME and the user's data, settings
# and cache folders point into a new temporary folder, removed afterwards,
# so that what a title keeps for its user (save files in the data or
# documents folder, the Wine prefix of the registry) lands there and not in
# the real home. The test programs do the same in their main
# (tests/main/temp_home_main.cpp); the tests that are shell scripts and the
# headless demo run go through this script.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/korvas-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
trap 'exit 130' INT TERM
HOME=$home
XDG_DATA_HOME=$home/.local/share
XDG_CONFIG_HOME=$home/.config
XDG_CACHE_HOME=$home/.cache
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
# The documents folder and the Wine prefix follow HOME.
unset XDG_DOCUMENTS_DIR WINEPREFIX
status=0
"$@" || status=$?
exit "$status"
