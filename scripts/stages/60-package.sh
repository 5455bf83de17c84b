#!/usr/bin/env bash
# The packages: builds them with scripts/package, then checks the Debian package
# (control fields, file list, the installed tool, manual pages, completion, the
# copyright file and the changelog), runs lintian on it (any error or warning fails
# the stage), checks that `cmake --install` installs the same files, and, where the
# Windows cross build exists, the zip.
# Needs: build package windows   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
# Building says a lot; only a failure shows it.
mkdir -p dist
if ! bash scripts/package --werror >dist/package.log 2>&1; then
  cat dist/package.log
  echo "scripts/package failed" >&2
  exit 1
fi
# The packages are named by the project's version (project() in CMakeLists.txt).
# shellcheck source=../../tests/support/expected.sh
. tests/support/expected.sh
version=$(talvo_version)
bash tests/package/check-deb.sh "dist/talvo-cmd_${version}_amd64.deb"
bash tests/package/check-lintian.sh "dist/talvo-cmd_${version}_amd64.deb"
bash tests/package/check-install.sh build-pkg "dist/talvo-cmd_${version}_amd64.deb"
if [ -f build-win/talvo_cmd.exe ]; then
  bash tests/package/check-zip.sh "dist/talvo-cmd-${version}-win64.zip"
else
  echo "zip check skipped: no Windows build (build-win/talvo_cmd.exe)"
fi
