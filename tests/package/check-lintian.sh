#!/usr/bin/env bash
# lintian on the Debian package, with Debian's profile and no one's configuration:
# not one error and not one warning, each one printed when there is. The one tag
# that the package carries on purpose, statically-linked-binary, is overridden by the
# package's own file (/usr/share/lintian/overrides/talvo-cmd), for its two programs
# and nothing else.
#
#   tests/package/check-lintian.sh dist/talvo-cmd_<version>_amd64.deb
set -uo pipefail
deb=$(realpath "$1")

# shellcheck source=../support/checks.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! command -v lintian >/dev/null; then
    bad "no lintian on this machine (scripts/install-deps package installs it)"
    report lintian
    exit 1
fi

# Status 2: an error or a warning; 1: lintian itself failed (said on standard error,
# which otherwise holds only its word about running as root).
lintian=(lintian --no-cfg --profile debian --color never)
"${lintian[@]}" --fail-on error,warning "$deb" >"$scratch/tags" 2>"$scratch/err"
status=$?
check "lintian ran (status $status): $(grep -v 'root privileges' "$scratch/err")" \
    test "$status" -ne 1
while IFS= read -r tag; do
    bad "lintian: $tag"
done < <(grep -E '^[EW]: ' "$scratch/tags")
check "lintian: no error and no warning (status $status)" test "$status" -eq 0

# What the overrides hide, tags of every level included: exactly the two static
# programs' statically-linked-binary. (Shown overrides count for --fail-on: this
# run's status says nothing.)
"${lintian[@]}" --fail-on none --show-overrides --display-level '>=pedantic' \
    --display-experimental "$deb" >"$scratch/shown" 2>"$scratch/err"
status=$?
check "lintian --show-overrides ran (status $status): $(grep -v 'root privileges' "$scratch/err")" \
    test "$status" -eq 0
overridden=$(sed -n 's/^O: //p' "$scratch/shown" | sort)
expected="talvo-cmd: statically-linked-binary [usr/bin/talvo_cmd]
talvo-cmd: statically-linked-binary [usr/bin/talvo_phone_sim]"
if [ "$overridden" = "$expected" ]; then
    ok
else
    bad "lintian overrides: statically-linked-binary of the two programs, and nothing else:"
    diff <(echo "$expected") <(echo "$overridden")
fi

report lintian
