#!/usr/bin/env bash
# Static analysis: clang-tidy (.clang-tidy) over every file that the build and the
# fuzz build compile, cppcheck, and the layout of .clang-format. Any finding fails.
# Needs: build tests reliability fuzz   (the package lists of scripts/deps/ that it uses)
set -euo pipefail
jobs=$(nproc)
cmake --preset linux >/dev/null
cxx=$(command -v clang++-14 || command -v clang++)
(cd fuzz && cmake --preset fuzz -DCMAKE_CXX_COMPILER="$cxx" >/dev/null)

# The files of a compile database, each once.
sources() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1" | sort -u
}

# clang-tidy counts the warnings it hid in system headers on every file: only its
# findings are shown.
tidy() {
  local log=build/clang-tidy.log
  if ! xargs -r -P"$jobs" -n2 clang-tidy -p "$1" --quiet >"$log" 2>&1; then
    grep -v 'warnings\? generated\.$' "$log"
    return 1
  fi
}
echo "clang-tidy"
sources build/compile_commands.json | tidy build
sources build-fuzz/compile_commands.json | grep '/fuzz/' | tidy build-fuzz

echo "cppcheck"
cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
  --suppressions-list=.cppcheck-suppressions --std=c++17 --language=c++ \
  --library=googletest --library=posix -q -j"$jobs" -I src -I tests/support -I tools \
  src tests tools fuzz bench

echo "clang-format"
git ls-files -- src tests tools fuzz bench | grep -E '\.(cpp|h)$' |
  xargs clang-format --dry-run --Werror

echo "shellcheck"
# Every shell script of the tree: by its name, its first line, or its place.
shell_scripts() {
  git ls-files | while IFS= read -r file; do
    [ -f "$file" ] || continue
    case "$file" in
      *.sh | completion/*) echo "$file" ;;
      *) if head -n 1 "$file" | grep -qE '^#!.*[/ ](bash|sh|dash)( |$)'; then echo "$file"; fi ;;
    esac
  done
}
shell_scripts | xargs shellcheck

echo "stages"
# Every stage names the package lists it needs, and each of them exists: a stage run
# alone (scripts/test <name>) installs no more and no less.
for stage in scripts/stages/*.sh; do
  lists=$(sed -n 's/^# Needs: \([^(]*\).*/\1/p' "$stage")
  if [ -z "$lists" ]; then
    echo "$stage: no line '# Needs: <lists of scripts/deps/>'" >&2
    exit 1
  fi
  for list in $lists; do
    [ -f "scripts/deps/$list.txt" ] || { echo "$stage: no scripts/deps/$list.txt" >&2; exit 1; }
  done
  # A build with the tests (the linux and sanitize presets) finds GoogleTest, and its
  # tests run programs such as the serial terminal: the list `tests` names them all.
  # Without it a stage run alone fails to configure or skips tests quietly.
  if grep -qE -- '--preset (linux|sanitize)' "$stage" && ! grep -qw tests <<<"$lists"; then
    echo "$stage: builds with the tests, but its '# Needs:' line lacks the list 'tests'" >&2
    exit 1
  fi
done
# The programs that the tests run by their path come from packages of the list
# `tests`: every stage that names it has them, and no test skips for want of one.
tests_list=" $(sed 's/#.*//' scripts/deps/tests.txt | tr -s ' \t\n' ' ') "
for program in $(grep -rhoE '"/usr/s?bin/[A-Za-z0-9_.+-]+"' tests/unit tests/e2e tests/support |
  tr -d '"' | sort -u); do
  package=$(dpkg -S "$program" 2>/dev/null | sed -n '1s/:.*//p')
  if [ -z "$package" ] || [[ $tests_list != *" $package "* ]]; then
    echo "$program, which the tests run, is not from a package of scripts/deps/tests.txt${package:+ (it is in $package)}" >&2
    exit 1
  fi
done
