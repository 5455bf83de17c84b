#!/usr/bin/env bash
# `cmake --install` from a build tree puts the same files under its prefix as the
# Debian package puts under /usr, every one but the programs (which the package has
# stripped) with the same bytes, and the completion file that bash-completion finds
# there registers the completion.
#
#   tests/package/check-install.sh build-pkg dist/talvo-cmd_<version>_amd64.deb
set -uo pipefail
build=$1
deb=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=../support/checks.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/checks.sh"

prefix=$scratch/prefix
check "cmake --install" cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $6}' | sed 's|^\./usr/|./|' | sort)
differs "installed files are the package's" "$packaged" "$installed"
# The same bytes: the copyright file, the changelog, the lintian overrides and the
# rest, as the package has them.
unpacked=$scratch/unpacked
check "dpkg -x" dpkg-deb -x "$deb" "$unpacked"
for file in $packaged; do
    case $file in ./bin/*) continue ;; esac
    check "installed $file is the package's" cmp -s "$prefix/$file" "$unpacked/usr/$file"
done
check "installed talvo_cmd runs" "$prefix/bin/talvo_cmd" >/dev/null
registered=$(bash -c 'source "$1" && complete -p talvo_cmd' sh \
    "$prefix/share/bash-completion/completions/talvo_cmd")
check "completion registers: $registered" test "$registered" = "complete -F _talvo_cmd talvo_cmd"

report install
