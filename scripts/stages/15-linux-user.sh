#!/usr/bin/env bash
# The Linux unit and end-to-end tests again as an ordinary user (nobody), built by
# that user in a copy of the tree under /tmp: root passes checks that a user meets
# (a port's exclusive mode, a private mount namespace), and users run these tests.
# Needs: build tests   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the Linux stage already ran as the ordinary user $(id -un)"
  exit 0
fi
user=nobody
group=$(id -gn "$user")
work=$(mktemp -d /tmp/talvo_user.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The working tree as it stands, committed or not, without build folders.
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -xf - -C "$work"
chown -R "$user:$group" "$work"
chmod 755 "$work"
echo "as $user in $work"
# shellcheck disable=SC2016  # expanded by the user's shell, not this one
runuser -u "$user" -- env HOME="$work" bash -c '
  set -euo pipefail
  cd "$1"
  cmake --preset linux >/dev/null
  cmake --build build -j"$(nproc)" >/dev/null
  scripts/run-ctest build
' _ "$work"
