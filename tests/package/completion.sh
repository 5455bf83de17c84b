#!/usr/bin/env bash
# The bash completion of talvo_cmd, driven as bash drives it: source the file, set
# COMP_WORDS and COMP_CWORD (and COMP_LINE and COMP_POINT where a test says so), call
# the function that `complete -p talvo_cmd` names, and compare COMPREPLY.
#
#   tests/package/completion.sh [completion file [talvo_cmd]]
#       (defaults: completion/talvo_cmd.bash and build/talvo_cmd)
#
# The command names and the ports come from the talvo_cmd being completed (talvo_cmd
# on PATH here, the given one first), which opens nothing but the data file to list
# the names and nothing at all to list the ports. Completion never opens a device.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
completion=$(realpath "${1:-$top/completion/talvo_cmd.bash}")
tool=$(realpath "${2:-$top/build/talvo_cmd}")
if [ ! -x "$tool" ]; then
    echo "completion: no talvo_cmd at $tool" >&2
    exit 1
fi
PATH=$(dirname "$tool"):$PATH

# shellcheck source=../support/checks.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/checks.sh"

scratch=$(mktemp -d)
tools=$(mktemp -d) # stand-ins for talvo_cmd, outside the folder whose files are completed
# shellcheck source=../support/phones.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/phones.sh"
finish()
{
    local pid
    for pid in "${talvo_phone_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$scratch" "$tools"
}
trap finish EXIT
cd "$scratch" || exit 1

# shellcheck source=/dev/null
source "$completion"

# complete WORD... : completes the last word with COMP_WORDS alone; sets got to the
# replies, one per line.
complete_words()
{
    unset COMP_LINE COMP_POINT
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function" talvo_cmd "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    got=$(printf '%s\n' "${COMPREPLY[@]}")
}

# expect "WORD..." "REPLY..." : completes and compares the replies, in order.
expect()
{
    local -a words
    read -r -a words <<<"$1"
    [[ $1 == *" " ]] && words+=("")
    complete_words "${words[@]}"
    local want
    # shellcheck disable=SC2086  # the replies, one a word
    want=$(printf '%s\n' $2)
    [[ -z $2 ]] && want=""
    if [[ $got == "$want" ]]; then ok; else bad "'$1': got [${got//$'\n'/ }], want [${want//$'\n'/ }]"; fi
}

# expect_sorted: as expect, in any order.
expect_sorted()
{
    local -a words
    read -r -a words <<<"$1"
    [[ $1 == *" " ]] && words+=("")
    complete_words "${words[@]}"
    got=$(sort <<<"$got")
    local want
    # shellcheck disable=SC2086  # the replies, one a word
    want=$(printf '%s\n' $2 | sort)
    [[ -z $2 ]] && want=""
    if [[ $got == "$want" ]]; then ok; else bad "'$1': got [${got//$'\n'/ }], want [${want//$'\n'/ }]"; fi
}

# --- registration
registered=$(complete -p talvo_cmd 2>/dev/null)
if [[ $registered =~ ^complete\ -F\ ([^ ]+)\ talvo_cmd$ ]]; then
    ok
    function=${BASH_REMATCH[1]}
else
    bad "complete -p talvo_cmd: '$registered'"
    report completion
    exit 1
fi

# --- options and their values
all_options="-p -b -f -d -q -i -h --help --timeout --exit-status --list-ports --list-commands
    --check --version"
expect_sorted "talvo_cmd -" "$all_options"
# shellcheck disable=SC2086  # the options, one a word
expect_sorted "talvo_cmd --" "$(printf '%s\n' $all_options | grep '^--')"
expect_sorted "talvo_cmd --e" "--exit-status"
expect_sorted "talvo_cmd -q -" "$all_options"
expect "talvo_cmd --timeout " "200 1000 3000 10000 60000"
expect "talvo_cmd --TIMEOUT 1" "1000 10000"
expect "talvo_cmd -f phone.dat --timeout -b " ""
expect "talvo_cmd -b " "2400 4800 9600 19200"
expect "talvo_cmd -b 9" "9600"
expect "talvo_cmd -b 1" "19200"
expect "talvo_cmd -B " "2400 4800 9600 19200"
expect "talvo_cmd -p " "0 1 2 3 4 5 6 7 8"
expect "talvo_cmd -P " "0 1 2 3 4 5 6 7 8"
expect "talvo_cmd -q -p 3 -b " "2400 4800 9600 19200"

# --- file names after -f and -d
mkdir sub
: >phone.dat
: >other.dat
: >sub/inner.dat
expect_sorted "talvo_cmd -f " "other.dat phone.dat sub"
expect_sorted "talvo_cmd -f p" "phone.dat"
expect_sorted "talvo_cmd -f sub/" "sub/inner.dat"
expect_sorted "talvo_cmd -F o" "other.dat"

# After -d: the ports that the tool being completed lists with --list-ports, in its
# order, without those whose details say "console" (the machine's own terminals),
# then the file names; a device among the file names only when it is such a port or a
# pseudo-terminal. A stand-in tool gives a listing of its own and logs how it was
# asked.
cat >"$tools/lister" <<'EOF'
#!/bin/sh
echo "$@" >>"$(dirname "$0")/asked.log"
cat <<'LISTING'
/dev/ttyACM0  cdc_acm, 2e8a:000a, Board with a console port, serial E661
/dev/ttyS0  com1  serial, console
/dev/ttyS1  com2  serial
/dev/ttyUSB0  ftdi_sio, 0403:6001, FTDI FT232R, serial A1, /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0
/dev/ttyUSB1  ftdi_sio, 0403:6001, console
LISTING
EOF
printf '#!/bin/sh\necho "No serial ports found."\n' >"$tools/none"
chmod +x "$tools/lister" "$tools/none"
expect "$tools/lister -d " "/dev/ttyACM0 /dev/ttyS1 /dev/ttyUSB0 other.dat phone.dat sub"
if [[ "$(cat "$tools/asked.log" 2>/dev/null)" == "-q --list-ports -d /dev/null" ]]; then ok; else bad "the tool was asked for its ports: $(cat "$tools/asked.log" 2>/dev/null)"; fi
expect "$tools/lister -D ph" "phone.dat"
# /dev/ttyS0 and /dev/ttyUSB1, consoles by the listing, are left out also where this
# machine has devices of those names; so is every other /dev/ttyS<n>, no port here.
expect "$tools/lister -d /dev/ttyS" "/dev/ttyS1"
expect "$tools/lister -d /dev/ttyU" "/dev/ttyUSB0"
expect "$tools/none -d " "other.dat phone.dat sub"
expect "./nosuch_talvo_cmd -d " "other.dat phone.dat sub"

# The tool itself, on this machine: the ports it lists come first, those it marks
# "console" nowhere (read here from a run on the simulated phone's pseudo-terminal).
sim=$(dirname "$tool")/talvo_phone_sim
if [ -x "$sim" ] && talvo_start_phone "$sim" "$tools" pty; then
    # shellcheck disable=SC2154  # phone_pty: set by talvo_start_phone
    listing=$("$tool" -q --list-ports -d "$phone_pty" </dev/null)
    ports=$(awk '/^\// { split($0, items, /  |, /); console = 0
        for (i in items) if (items[i] == "console") console = 1
        if (console) print "-" $1; else print $1 }' <<<"$listing")
    offered=$(grep -v '^-' <<<"$ports" | tr '\n' ' ')
    expect "talvo_cmd -d " "$offered other.dat phone.dat sub"
    complete_words talvo_cmd -d /dev/
    while IFS= read -r port; do
        if grep -qxF -- "$port" <<<"$got"; then bad "-d /dev/ offers $port, which --list-ports marks console"; else ok; fi
    done < <(sed -n 's/^-//p' <<<"$ports")
    # A pseudo-terminal, such as the simulated phone's, is offered by its file name.
    complete_words talvo_cmd -d /dev/pts/
    if grep -qxF -- "$phone_pty" <<<"$got"; then ok; else bad "-d /dev/pts/: $phone_pty not in [$got]"; fi
else
    bad "no simulated phone beside $tool for a pseudo-terminal"
fi
# The machine's own terminals, the pseudo-terminal multiplexers and other devices
# are offered neither as ports nor as file names, wherever the word starts.
for word in /dev/tty /dev/t /dev/ /dev/c /dev/p /dev/pts/ /dev/pts/p /dev/n /dev/z; do
    complete_words talvo_cmd -d "$word"
    offered=$(grep -xE '/dev/tty|/dev/tty[0-9]+|/dev/console|/dev/ptmx|/dev/pts/ptmx|/dev/null|/dev/zero' <<<"$got" |
        tr '\n' ' ')
    if [[ -z $offered ]]; then ok; else bad "-d $word offers what is no port: $offered"; fi
done

# A value is taken as the option's value whatever it looks like.
expect "talvo_cmd -f -b " ""
expect "talvo_cmd -d -p " ""

# --- command names from the data file in force
crlf() { printf '%s\r\n' "$@"; }
crlf "; the phone's commands" "# comment" "GetVer 02 02 10 01 xx 03" \
    "read 02 03 10 20 30 xx 03" "readall 02 00 xx 03" "  indented 02 00 xx 03" "" \
    "reset	02 01 7f xx 03" "read 02 00 xx 03" ";hidden 02" "#hidden2 02" >talvo_cmd.dat
printf 'unfinished 02 00 xx 03' >>talvo_cmd.dat
expect "talvo_cmd " "getver read readall reset"
expect "talvo_cmd re" "read readall reset"
expect "talvo_cmd RE" "read readall reset"
expect "talvo_cmd readA" "readall"
expect "talvo_cmd -q -i -p 2 -b 9600 g" "getver"
expect "talvo_cmd u" ""
expect "talvo_cmd i" ""
expect "talvo_cmd h" ""
expect "talvo_cmd -x " "getver read readall reset"
# A word before the cursor that names a command changes nothing.
expect "talvo_cmd reset g" "getver"

# The last -f before the cursor names the file; one after it does not count.
crlf "version 02 02 10 01 xx 03" "battery 02 01 20 xx 03" >phone.dat
crlf "other1 02 00 xx 03" >other.dat
expect "talvo_cmd -f phone.dat " "version battery"
expect "talvo_cmd -f other.dat -f phone.dat " "version battery"
expect "talvo_cmd -f phone.dat -f other.dat " "other1"
complete_words talvo_cmd -f phone.dat "" -f other.dat
COMP_CWORD=3
"$function" talvo_cmd "" phone.dat
if [[ "${COMPREPLY[*]}" == "version battery" ]]; then ok; else bad "-f after the cursor: ${COMPREPLY[*]}"; fi
expect "talvo_cmd -f missing.dat " ""
expect "talvo_cmd -f sub " ""
expect "talvo_cmd -f sub/inner.dat " ""

# Quoted and ~/ paths after -f.
crlf "quoted 02 00 xx 03" >"my phone.dat"
complete_words talvo_cmd -f "'my phone.dat'" ""
if [[ $got == quoted ]]; then ok; else bad "-f 'my phone.dat': $got"; fi
complete_words talvo_cmd -f '"my phone.dat"' ""
if [[ $got == quoted ]]; then ok; else bad "-f \"my phone.dat\": $got"; fi
complete_words talvo_cmd -f 'my\ phone.dat' ""
if [[ $got == quoted ]]; then ok; else bad "-f my\\ phone.dat: $got"; fi
HOME=$scratch/sub
crlf "athome 02 00 xx 03" >sub/home.dat
# shellcheck disable=SC2088  # typed so: the completion expands the ~ itself
complete_words talvo_cmd -f '~/home.dat' ""
if [[ $got == athome ]]; then ok; else bad "-f ~/home.dat: $got"; fi

# The names are the tool's own: completion offers what --list-commands gives, for a
# file with every trap of the format (LF-only and CR-only lines, a zero byte after a
# CR, a line past the first 10000 bytes).
{
    printf 'merged 02\nhidden 02\r\nalpha 02\rbeta 02\r\none 02\r\0Upper 02\r\nlower 02\r\n'
    for ((k = 0; k < 10000; k++)); do printf ';'; done
    printf '\r\nbeyond 02 00 xx 03\r\n'
} >traps.dat
listed=$("$tool" -q -f traps.dat --list-commands | tr '\n' ' ')
if [[ $listed == "merged alpha eta one lower " ]]; then ok; else bad "--list-commands on traps.dat: $listed"; fi
expect "talvo_cmd -f traps.dat " "merged alpha eta one lower"
printf 'first 02 00 xx 03\nsecond 02 00 xx 03\n' >lf.dat
expect "talvo_cmd -f lf.dat " ""

# The talvo_cmd as typed is the one asked: a path, or one found on PATH.
expect_command()
{
    COMP_WORDS=("$1" -f traps.dat "")
    COMP_CWORD=3
    COMPREPLY=()
    "$function" "$1" "" traps.dat
    if [[ "${COMPREPLY[*]}" == "$2" ]]; then ok; else bad "completing for $1: ${COMPREPLY[*]}"; fi
}
expect_command "$tool" "merged alpha eta one lower"
expect_command ./nosuch_talvo_cmd ""
printf '#!/bin/sh\necho "$@" >>asked.log\n' >fake_tool
chmod +x fake_tool
expect_command ./fake_tool ""
if [[ "$(cat asked.log)" == "-q -f traps.dat --list-commands -d /dev/null" ]]; then ok; else bad "the tool was asked: $(cat asked.log)"; fi

# An empty file, and one with only comments.
: >empty.dat
expect "talvo_cmd -f empty.dat " ""
crlf "; a" "# b" >comments.dat
expect "talvo_cmd -f comments.dat " ""

# Names holding a word-break character: with COMP_LINE, bash replaces only the part
# after the last : or =, and gets the rest of the name.
crlf "get:imei 02 00 xx 03" "set=1 02 00 xx 03" >talvo_cmd.dat
COMP_LINE="talvo_cmd get:i"
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(talvo_cmd get : i)
COMP_CWORD=3
COMPREPLY=()
"$function" talvo_cmd i :
if [[ "${COMPREPLY[*]}" == "imei" ]]; then ok; else bad "get:i: ${COMPREPLY[*]}"; fi
COMP_LINE="talvo_cmd -f 'talvo_cmd.dat' se"
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(talvo_cmd -f "'talvo_cmd.dat'" se)
COMP_CWORD=3
COMPREPLY=()
"$function" talvo_cmd se "'talvo_cmd.dat'"
if [[ "${COMPREPLY[*]}" == "set=1" ]]; then ok; else bad "COMP_LINE se: ${COMPREPLY[*]}"; fi
COMP_LINE="talvo_cmd -b  talvo_cmd"
COMP_POINT=13
COMP_WORDS=(talvo_cmd -b "" talvo_cmd)
COMP_CWORD=2
COMPREPLY=()
"$function" talvo_cmd "" -b
if [[ "${COMPREPLY[*]}" == "2400 4800 9600 19200" ]]; then ok; else bad "COMP_POINT mid-line: ${COMPREPLY[*]}"; fi
unset COMP_LINE COMP_POINT

# A name with characters special to the shell is quoted.
# shellcheck disable=SC2016  # the $ is the name's own
crlf 'it$s 02 00 xx 03' >talvo_cmd.dat
# shellcheck disable=SC2016
expect "talvo_cmd i" 'it\$s'

report completion
