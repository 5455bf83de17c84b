# shellcheck shell=bash
# What the shell drivers of the tests expect the tool to print, where the tool's
# version is part of it; sourced by them. The expected-output files write the banner's
# version as @PROJECT_VERSION@, as the build writes it into the tool: the version is
# written once, by project() in the top CMakeLists.txt.

talvo_source_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# talvo_version: the project's version, from project() in the top CMakeLists.txt.
talvo_version()
{
    local version
    version=$(sed -n 's/^project(talvo_cmd VERSION \([0-9][0-9.]*\)[ )].*/\1/p' \
        "$talvo_source_top/CMakeLists.txt")
    [ -n "$version" ] || echo "no version in project() of $talvo_source_top/CMakeLists.txt" >&2
    printf '%s\n' "$version"
}

# talvo_expected <file>: an expected-output file with the version put in.
talvo_expected()
{
    sed "s/@PROJECT_VERSION@/$(talvo_version)/g" "$1"
}
