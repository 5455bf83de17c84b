# shellcheck shell=bash
# What the shell drivers of the tests expect the tool to print; sourced by them.
#
# The version is written once, by project() in the top CMakeLists.txt: the
# expected-output files write the banner's version as @PROJECT_VERSION@, as the build
# writes it into the tool, and talvo_expected puts it in.
#
# The outcomes of the fixture data file's commands are written once, in
# tests/fixtures/outcomes.txt (its first lines say how); talvo_outcome_rows and
# talvo_read_outcome read it for each suite that runs them.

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

# talvo_banner: the banner's line, with the project's version.
talvo_banner()
{
    printf 'Talvo command line communication tool v%s <talvo-cmd@example.org>\n' "$(talvo_version)"
}

# talvo_header <port> <data file>: the banner and the port line of a run at 19200 bps,
# the port named as the tool names it (com<n>, or the -d name).
talvo_header()
{
    talvo_banner
    printf '\nPort: %s, 19200 bps, input file: %s\n' "$1" "$2"
}

# talvo_outcome_rows: the rows of tests/fixtures/outcomes.txt, one a line.
talvo_outcome_rows()
{
    grep -v -e '^#' -e '^[[:space:]]*$' "$talvo_source_top/tests/fixtures/outcomes.txt"
}

# talvo_read_outcome <row>: sets outcome (the row's name), outcome_status (with
# --exit-status), outcome_args (an array: the arguments after the port and the data
# file) and outcome_printed (what the run prints after the port line).
talvo_read_outcome()
{
    local head frame answer message rest
    IFS='|' read -r head frame answer message <<<"$1"
    # shellcheck disable=SC2034  # outcome, outcome_status, outcome_args: the caller's
    {
        read -r outcome outcome_status rest <<<"$head"
        read -r -a outcome_args <<<"$rest"
    }
    read -r frame <<<"$frame"
    read -r answer <<<"$answer"
    read -r message <<<"$message"
    outcome_printed=""
    [ -z "$frame" ] || outcome_printed+="sending command: $frame "$'\n'
    [ -z "$answer" ] || outcome_printed+="answer: $answer "$'\n'
    [ -z "$message" ] || outcome_printed+="$message"$'\n'
}
