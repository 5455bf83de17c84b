# shellcheck shell=bash
# Counting the checks of a shell test driver (the emulated PC's, the Windows runs',
# the packages'), and its closing line "<name>: N passed, N failed". Sourced by each.
talvo_passed=0
talvo_failed=0

# pass NAME: a check that passed, said ("ok    NAME").
pass()
{
    talvo_passed=$((talvo_passed + 1))
    echo "ok    $1"
}

# ok: a check that passed, unsaid (the package checks show only their failures).
ok()
{
    talvo_passed=$((talvo_passed + 1))
}

# fail NAME [WHY]: a check that failed ("FAIL  NAME: WHY").
fail()
{
    talvo_failed=$((talvo_failed + 1))
    echo "FAIL  $1${2:+: $2}"
}

# bad WHY...: the same, for a check without a name of its own.
bad()
{
    fail "$*"
}

# check DESCRIPTION COMMAND...: passes, unsaid, when the command succeeds.
check()
{
    local what=$1
    shift
    if "$@"; then ok; else bad "$what"; fi
}

# differs DESCRIPTION WANT GOT: passes, unsaid, when the two texts are equal; else
# fails with their difference.
differs()
{
    if [ "$2" = "$3" ]; then
        ok
    else
        bad "$1 (- expected, + got):"
        diff <(echo "$2") <(echo "$3")
    fi
}

# report NAME: the closing line; its status says whether every check passed.
report()
{
    echo "$1: $talvo_passed passed, $talvo_failed failed"
    [ "$talvo_failed" -eq 0 ]
}
