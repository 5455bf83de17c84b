#!/usr/bin/env bash
# End-to-end runs of talvo_cmd.exe under Wine against the simulated phone: standard
# output byte for byte against expected/<case>.txt with CR LF line ends, and the
# exit status. The phones sit on pseudo-terminals that Wine's registry maps to COM
# numbers; every other number leads to nothing.
#
# Usage: tests/windows/e2e.sh <Windows build folder> <talvo_phone_sim>
# shellcheck disable=SC2154  # phone_<name> and phone_pid_<name>: set by talvo_start_phone
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_build=$(cd "$1" && pwd)
sim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
exe="$win_build/talvo_cmd.exe"
expected="$here/expected"
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"
# shellcheck source=../support/phones.sh
. "$here/../support/phones.sh"
# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"
# shellcheck source=../support/expected.sh
. "$here/../support/expected.sh"

work="$win_build/e2e"
rm -rf "$work"
mkdir -p "$work/expected"
# What the runs must print: expected/ with the version put in, and the outcomes of
# tests/fixtures/outcomes.txt (below).
for file in "$expected"/*.txt; do talvo_expected "$file" >"$work/expected/${file##*/}"; done


finish()
{
    local pid
    for pid in "${talvo_phone_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    # Leave the prefix with every port leading to nothing: the pseudo-terminals are gone.
    if [ -n "${WINEPREFIX:-}" ]; then
        talvo_wine_map >/dev/null || echo "wine: could not unmap the ports" >&2
        talvo_wine_stop
    fi
}
trap finish EXIT


# The data file (CR LF lines) and what the phone does with each command: the same
# fixtures as the Linux end-to-end tests.
fixtures=$(cd "$here/../fixtures" && pwd)
cp "$fixtures/phone.dat" "$work/phone.dat"
cp "$fixtures/phone.dat" "$work/talvo_cmd.dat"
cp "$fixtures/rules.txt" "$work/rules.txt"
printf 'unchanged' >"$work/plain.bin"
printf 'badlen 02 04 10 20 30 xx 03\r\n' >"$work/badlen.dat"
# A data file as a Windows editor may save it: a UTF-8 byte-order mark first.
{ printf '\xef\xbb\xbf'; cat "$fixtures/phone.dat"; } >"$work/marked.dat"
# Data files named in other scripts.
cp "$fixtures/phone.dat" "$work/тел.dat"
cp "$fixtures/phone.dat" "$work/電話.dat"

# start_phone <name> [options]: a phone; its pseudo-terminal in phone_<name>.
start_phone() { talvo_start_phone "$sim" "$work" "$@" || exit 1; }

# The main phone answers by the rules; the plain one succeeds to everything, so a
# command that the main phone rejects shows which phone was reached; one vanishes
# after three bytes of its answer; one ends after its first command.
start_phone main -r "$work/rules.txt"
start_phone plain
start_phone vanish -r "$work/rules.txt"
start_phone once -r "$work/rules.txt" -n 1
start_phone burst -v

talvo_wine_init "$win_build" || exit 1
talvo_wine_map "3=$phone_plain" "5=$phone_vanish" "6=$phone_once" "7=$phone_main" "9=$phone_main" "12=$phone_main" "8=$phone_burst" || exit 1

run_ms=0
# run_case <case>[:<expected>] <status> <arguments...>: runs the tool in the scratch
# folder and compares its standard output with expected/<expected>.txt (by default
# expected/<case>.txt), line ends as CR LF.
run_case()
{
    local name=${1%%:*} want=${1#*:} want_status=$2
    shift 2
    local out="$work/$name.out" status start
    start=$(date +%s%N)
    (cd "$work" && timeout 30 wine "$exe" "$@" </dev/null >"$out" 2>"$work/$name.err")
    status=$?
    run_ms=$((($(date +%s%N) - start) / 1000000))
    awk '{ printf "%s\r\n", $0 }' "$work/expected/$want.txt" >"$work/$name.want"
    if ! cmp -s "$work/$name.want" "$out"; then
        fail "$name" "standard output differs (- expected, + got):"
        diff <(od -An -c "$work/$name.want") <(od -An -c "$out") | sed 's/^/      /' | head -20
        return 1
    fi
    if [ "$status" != "$want_status" ]; then
        fail "$name" "exit status $status, expected $want_status"
        return 1
    fi
    pass "$name (${run_ms} ms)"
}

# said <case> <text>: the case's standard error holds the line "talvo_cmd: <text>"
# (the start of it; CR LF line ends). nothing_said <case>: it holds nothing.
said()
{
    if tr -d '\r' <"$work/$1.err" | grep -qF -- "talvo_cmd: $2"; then
        pass "$1: says why"
    else
        fail "$1: says why" "no 'talvo_cmd: $2' on standard error: $(tr -d '\r' <"$work/$1.err")"
    fi
}
# within <case> <min> <max>: the last run took between <min> and <max> ms.
within()
{
    if [ "$run_ms" -lt "$2" ] || [ "$run_ms" -gt "$3" ]; then
        fail "$1: wait" "the run took $run_ms ms, not $2 to $3"
    else
        pass "$1: wait ($run_ms ms)"
    fi
}
nothing_said()
{
    if [ -s "$work/$1.err" ]; then
        fail "$1: standard error" "a clean run said: $(tr -d '\r' <"$work/$1.err")"
    else
        pass "$1: nothing on standard error"
    fi
}

# The plain runs: cases.txt.
run_cases()
{
    local line name want_status rest args checks check
    while IFS= read -r line; do
        case "$line" in '' | '#'*) continue ;; esac
        checks=""
        [[ $line == *"##"* ]] && checks=${line#*##} && line=${line%%##*}
        line=${line%%# *}
        read -r name want_status rest <<<"$line"
        # The arguments as the shell splits them: quotes keep \\.\COM12 and "" whole.
        eval "args=($rest)"
        run_case "$name" "$want_status" "${args[@]}" || continue
        name=${name%%:*}
        while [ -n "$checks" ]; do
            check=${checks%%##*}
            [[ $checks == *"##"* ]] && checks=${checks#*##} || checks=""
            check=${check#"${check%%[![:space:]]*}"}
            check=${check%"${check##*[![:space:]]}"}
            case "$check" in
                clean*) nothing_said "$name" ;;
                said\ *) said "$name" "${check#said }" ;;
                wait\ *)
                    read -r _ low high <<<"$check"
                    within "$name" "$low" "$high"
                    ;;
                *) fail "$name" "unknown check '$check' in cases.txt" ;;
            esac
        done
    done <"$here/cases.txt"
}
run_cases
f=(-f phone.dat)

# The outcome table (tests/fixtures/outcomes.txt) on COM7: each outcome plain, status
# 0, and with --exit-status, the row's status; the same output, nothing on standard
# error. The time-out takes its three seconds plain, and 200 ms with --exit-status.
outcome_cases()
{
    local row deadline
    while IFS= read -r row; do
        talvo_read_outcome "$row"
        { talvo_header com7 phone.dat; printf '%s' "$outcome_printed"; } >"$work/expected/outcome_$outcome.txt"
        deadline=()
        [ "$outcome" = timeout ] && deadline=(--timeout 200)
        if run_case "outcome_$outcome" 0 -p 7 "${f[@]}" "${outcome_args[@]}"; then
            nothing_said "outcome_$outcome"
            [ "$outcome" = timeout ] && within "outcome_$outcome" 3000 6000
        fi
        if run_case "exit_$outcome:outcome_$outcome" "$outcome_status" --exit-status \
            "${deadline[@]}" -p 7 "${f[@]}" "${outcome_args[@]}"; then
            nothing_said "exit_$outcome"
            [ "$outcome" = timeout ] && within "exit_$outcome" 200 2500
        fi
    done < <(talvo_outcome_rows)
}
outcome_cases

# --list-ports: every COM name that Wine knows, in number order, com<n> for those that
# -p reaches. COM1 to COM32 are the key's; Wine may add the machine's own ports above.
list_ports_check()
{
    local quiet="$work/list_quiet.out" loud="$work/list.out" want="$work/list.want" n
    (cd "$work" && timeout 30 wine "$exe" -q --list-ports </dev/null >"$quiet" 2>/dev/null) ||
        { fail "list ports" "exit status $?"; return; }
    for ((n = 1; n <= TALVO_WINE_PORTS; n++)); do
        if [ "$n" -le 8 ]; then
            printf 'COM%d  com%d  \\Device\\Serial%d\r\n' "$n" "$n" "$((n - 1))"
        else
            printf 'COM%d  \\Device\\Serial%d\r\n' "$n" "$((n - 1))"
        fi
    done >"$want"
    if ! cmp -s "$want" <(head -n "$TALVO_WINE_PORTS" "$quiet"); then
        fail "list ports" "the first $TALVO_WINE_PORTS lines differ:"
        diff "$want" <(head -n "$TALVO_WINE_PORTS" "$quiet") | sed 's/^/      /' | head -10
        return
    fi
    local previous=$TALVO_WINE_PORTS number
    while IFS= read -r line; do
        number=$(printf '%s' "$line" | sed -n 's/^COM\([0-9]*\)  .*\r$/\1/p')
        if [ -z "$number" ] || [ "$number" -le "$previous" ]; then
            fail "list ports" "line out of place after COM$TALVO_WINE_PORTS: $line"
            return
        fi
        previous=$number
    done < <(tail -n +"$((TALVO_WINE_PORTS + 1))" "$quiet")
    (cd "$work" && timeout 30 wine "$exe" --list-ports -f nosuch.dat </dev/null >"$loud" 2>/dev/null)
    if ! cmp -s <(awk '{ printf "%s\r\n", $0 }' "$work/expected/banner.txt"; cat "$quiet") "$loud"; then
        fail "list ports" "with the banner, the listing differs"
        return
    fi
    pass "list ports ($(wc -l <"$quiet") lines)"
}
list_ports_check

# Immediate: the phone that ends after one command ends only if the frame came whole.
if run_case immediate 0 -i -p 6 "${f[@]}" readversion; then
    for ((tries = 0; tries < 60; tries++)); do
        kill -0 "$phone_pid_once" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$phone_pid_once" 2>/dev/null; then
        fail "immediate frame" "the phone did not receive the whole frame"
    else
        pass "immediate frame"
    fi
fi

# Immediate many times in a row: the release follows each write at once, and the
# phone must still receive every frame whole.
burst=30
burst_bad=""
for ((k = 1; k <= burst; k++)); do
    (cd "$work" && timeout 30 wine "$exe" -q -i -p 8 "${f[@]}" readversion </dev/null >"$work/burst.out" 2>&1)
    status=$?
    if [ "$status" != 0 ] || [ -s "$work/burst.out" ]; then
        burst_bad="run $k: status $status, output '$(cat "$work/burst.out")'"
        break
    fi
done
frame_line="command: 02 03 10 20 30 01 03"
for ((tries = 0; tries < 60; tries++)); do
    [ "$(grep -cx "$frame_line" "$work/phone_burst.err")" -ge "$burst" ] && break
    sleep 0.05
done
received=$(grep -cx "$frame_line" "$work/phone_burst.err")
if [ -n "$burst_bad" ]; then
    fail "immediate burst" "$burst_bad"
elif [ "$received" != "$burst" ]; then
    fail "immediate burst" "the phone received $received of $burst frames whole"
else
    pass "immediate burst ($burst of $burst frames received whole)"
fi

# A port that another program holds: the run is refused and says why. Wine's server
# opens the devices, and as root it passes the exclusive mode that the holder (the
# Linux build of the tool) sets: for this case it runs without any capability, as an
# ordinary user's would.
held_case()
{
    local holder_tool holder tries
    holder_tool=$(dirname "$sim")/talvo_cmd
    if [ ! -x "$holder_tool" ]; then
        fail "held" "no Linux talvo_cmd next to $sim to hold the port"
        return
    fi
    talvo_wine_stop
    if [ "$(id -u)" -eq 0 ]; then
        talvo_wine_start setpriv --inh-caps=-all --bounding-set=-all || exit 1
    else
        talvo_wine_start || exit 1
    fi
    "$holder_tool" -d "$phone_main" --timeout 3000 -f "$work/phone.dat" silent \
        </dev/null >"$work/holder.log" 2>&1 &
    holder=$!
    for ((tries = 0; tries < 100; tries++)); do
        grep -q "sending command" "$work/holder.log" 2>/dev/null && break
        sleep 0.05
    done
    run_case held 1 -q -p 7 "${f[@]}" readversion && said held "COM7: "
    wait "$holder"
    talvo_wine_stop
    talvo_wine_start || exit 1
}
held_case

if run_case plain_file 1 -q -d plain.bin "${f[@]}" readversion; then
    said plain_file "plain.bin: not a serial port: a file"
    if [ "$(cat "$work/plain.bin")" = unchanged ]; then
        pass "plain file untouched"
    else
        fail "plain file untouched" "plain.bin now holds '$(cat "$work/plain.bin")'"
    fi
fi

# The phone is unplugged half way through its answer: the partial trace, then the
# time-out after the full wait.
if run_case vanish 0 -p 5 "${f[@]}" vanish; then
    if [ "$run_ms" -lt 3000 ] || [ "$run_ms" -gt 6000 ]; then
        fail "vanish wait" "the run took $run_ms ms, not a little over 3000"
    else
        pass "vanish wait ($run_ms ms)"
    fi
fi

# Ctrl-C while the answer is awaited: the port is released and the run ends as a
# stopped console program does, with STATUS_CONTROL_C_EXIT (0xC000013A), never 0.
# Wine turns SIGINT into the console's Ctrl-C event; a Linux parent sees the low byte
# of the Windows status, 0x3A. The next run on the port must find it free.
ctrl_c_case()
{
    local pid tries status want="$work/ctrl_c.want"
    (cd "$work" && exec wine "$exe" -p 7 --timeout 20000 "${f[@]}" silent </dev/null \
        >"$work/ctrl_c.out" 2>"$work/ctrl_c.err") &
    pid=$!
    for ((tries = 0; tries < 200; tries++)); do
        grep -q "sending command" "$work/ctrl_c.out" 2>/dev/null && break
        sleep 0.05
    done
    sleep 0.2  # into the wait for the answer
    kill -INT "$pid"
    for ((tries = 0; tries < 200; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid"
        fail "ctrl-c" "the run did not end within 10 s of Ctrl-C"
        return
    fi
    wait "$pid"
    status=$?
    {
        talvo_header com7 phone.dat
        printf 'sending command: 02 02 E4 5A BE 03 \n'
    } | awk '{ printf "%s\r\n", $0 }' >"$want"
    if [ "$status" != $((0xC000013A & 0xFF)) ]; then
        fail "ctrl-c" "exit status $status, expected $((0xC000013A & 0xFF)) (STATUS_CONTROL_C_EXIT)"
    elif ! cmp -s "$want" "$work/ctrl_c.out"; then
        fail "ctrl-c" "standard output differs:"
        diff <(od -An -c "$want") <(od -An -c "$work/ctrl_c.out") | sed 's/^/      /' | head -10
    else
        pass "ctrl-c: status of a stopped run"
    fi
    run_case ctrl_c_after:quiet_success 0 -q -p 7 "${f[@]}" readversion
}
ctrl_c_case

# Every line end of every run is CR LF: no LF without CR before it, no other CR.
bad_ends=""
for out in "$work"/*.out; do
    case "$out" in */phone_*) continue ;; esac
    lf=$(tr -cd '\n' <"$out" | wc -c)
    cr=$(tr -cd '\r' <"$out" | wc -c)
    crlf=$(grep -c $'\r$' "$out")
    if [ "$lf" != "$crlf" ] || [ "$cr" != "$crlf" ]; then bad_ends+=" $(basename "$out")"; fi
done
if [ -z "$bad_ends" ]; then
    pass "CR LF line ends in every output"
else
    fail "CR LF line ends" "bare LF or CR in:$bad_ends"
fi

report windows
