#!/usr/bin/env bash
# talvo_cmd on ports of the network, against two independent RFC 2217 servers in front
# of the simulated phone's pseudo-terminal: ser2net (run only as `ser2net -n -c` with
# the configuration written here, every accepter on 127.0.0.1 or ::1) and pyserial's
# server (rfc2217_server.py). Every run's standard output is compared byte for byte
# with the same run on the phone's own pseudo-terminal, where only the port's name
# differs; a port that cannot be reached is compared with a local device that does not
# exist. Also: the speed the server's device is set to while a run holds it, what the
# run asked of pyserial's server (speed, DTR and RTS on, the purge, DTR off at the
# end), frames sent with -i arriving whole, the server vanishing during the wait and a
# client kicked by another (each ends the wait at once), runs back to back on two
# accepters of one device (ser2net gives the device back about 10 ms after a
# connection: the run asks again), and the reason on standard error of each refusal,
# on rfc2217:// and socket:// alike.
#
# It runs in a network namespace of its own (scripts/stages/25-network.sh, through
# in_own_network.sh): no other network can be reached from it.
#
# Usage: tests/network/run.sh <build folder with talvo_cmd and talvo_phone_sim>
#                             [<Windows build folder with talvo_cmd.exe>]
# With the Windows build, talvo_cmd.exe runs the success and refusal cases under Wine
# against the same ser2net (standard output with CR LF line ends).
# shellcheck disable=SC2154  # phone_<name>: set by talvo_start_phone
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
win_build=${2:+$(cd "$2" && pwd)}
# shellcheck source=../support/phones.sh
. "$here/../support/phones.sh"
# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"
tool=$build/talvo_cmd
sim=$build/talvo_phone_sim
python=/usr/bin/python3  # Debian's, with python3-serial
work=$build/network
rm -rf "$work"
mkdir -p "$work"

give_up() { fail "$@"; report network; exit 1; }

pids=()  # servers and runs in the background, ended with the script
cleanup()
{
    local pid
    for pid in "${pids[@]}" "${talvo_phone_pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}" "${talvo_phone_pids[@]}"; do wait "$pid" 2>/dev/null; done
    if [ -n "$win_build" ] && [ -n "${WINEPREFIX:-}" ]; then talvo_wine_stop; fi
}
trap cleanup EXIT

for program in "$tool" "$sim"; do
    [ -x "$program" ] || give_up "setup" "no $program (build it first)"
done
command -v ser2net >/dev/null || give_up "setup" "ser2net is missing (scripts/install-deps network)"
"$python" -c 'import serial.rfc2217' 2>/dev/null ||
    give_up "setup" "$python has no pyserial (scripts/install-deps network)"

# --- the data file, the phones, the servers ----------------------------------------
fixtures=$(cd "$here/../fixtures" && pwd)
cp "$fixtures/rules.txt" "$work/rules.txt"
# Bytes FF both ways, and the largest frame (255 payload bytes, FF among them) both
# ways: the phone answers them by their first payload byte.
big=""
for ((i = 0; i < 255; i++)); do
    case $i in 0) b=f0 ;; 2) b=01 ;; 3) b=00 ;; *) b=$(printf '%02x' $(((0x40 + i) & 0xff))) ;; esac
    big+=" $b"
done
{
    cat "$fixtures/phone.dat"
    printf 'ffff 02 05 ff ff 5a ff ff xx 03\r\n'
    printf 'big 02 ff%s xx 03\r\n' "$big"
} >"$work/phone.dat"
{
    echo "ff = answer 02 06 ff ff 01 00 ff ff xx 03"
    echo "f0 = answer 02 ff$big xx 03"
} >>"$work/rules.txt"

start_phone() { talvo_start_phone "$sim" "$work" "$@" || give_up "setup" "phone $1 did not start"; }
start_phone ser -v -r "$work/rules.txt"  # behind ser2net
start_phone py -v -r "$work/rules.txt"   # behind pyserial's server
nodevice=$work/nodevice                  # a device that does not exist

# free_ports <host> <count>: that many ports that nothing listens on, one a line.
free_ports()
{
    "$python" - "$1" "$2" <<'EOF'
import socket, sys
host, count = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in host else socket.AF_INET
held = []
for _ in range(count):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, 0))
    held.append(s)
print("\n".join(str(s.getsockname()[1]) for s in held))
EOF
}
mapfile -t ports < <(free_ports 127.0.0.1 7)
mapfile -t ports6 < <(free_ports ::1 2)
if [ "${#ports[@]}" != 7 ] || [ "${#ports6[@]}" != 2 ]; then
    give_up "setup" "no free ports on the loopback"
fi
p_rfc=${ports[0]} p_raw=${ports[1]} p_kick=${ports[2]} p_missing=${ports[3]}
p_telnet=${ports[4]} p_refused=${ports[5]} p_held=${ports[6]} p_v6=${ports6[0]}
p_refused6=${ports6[1]}

# Every accepter on the loopback; every connector leads to the phone's pseudo-terminal
# (or to a path in the scratch folder that does not exist).
connection()
{
    local name=$1 accepter=$2 device=$3
    shift 3
    printf 'connection: &%s\n    accepter: %s\n    connector: serialdev,%s,19200n81,local\n' \
        "$name" "$accepter" "$device"
    [ $# -gt 0 ] && printf '    options:\n' && printf '      %s\n' "$@"
}
{
    printf '%%YAML 1.1\n---\n'
    connection rfc "telnet(rfc2217),tcp,127.0.0.1,$p_rfc" "$phone_ser" "chardelay: false"
    connection raw "tcp,127.0.0.1,$p_raw" "$phone_ser"
    connection v6 "telnet(rfc2217),tcp,::1,$p_v6" "$phone_ser"
    connection kick "telnet(rfc2217),tcp,127.0.0.1,$p_kick" "$phone_ser" "kickolduser: true"
    connection held "telnet(rfc2217),tcp,127.0.0.1,$p_held" "$phone_ser"
    connection missing "telnet(rfc2217),tcp,127.0.0.1,$p_missing" "$nodevice"
    connection telnet "telnet,tcp,127.0.0.1,$p_telnet" "$phone_ser"
} >"$work/ser2net.yaml"

# listening <port> [6]: something listens on that loopback port (/proc/net/tcp[6]).
listening()
{
    grep -qE "^ *[0-9]+: [0-9A-F]+:$(printf '%04X' "$1") [0-9A-F]+:0000 0A " "/proc/net/tcp${2:-}"
}

ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" </dev/null >"$work/ser2net.log" 2>&1 &
ser2net_pid=$!
pids+=("$ser2net_pid")
for ((tries = 0; tries < 100; tries++)); do
    listening "$p_rfc" && listening "$p_telnet" && listening "$p_v6" 6 && break
    kill -0 "$ser2net_pid" 2>/dev/null || give_up "setup" "ser2net ended: $(cat "$work/ser2net.log")"
    sleep 0.05
done
listening "$p_rfc" || give_up "setup" "ser2net does not listen after 5 s: $(cat "$work/ser2net.log")"

# start_pyserver <name> <phone's device>: pyserial's server; sets pyserver_pid and
# p_<name>, its log in pyserver_<name>.log.
start_pyserver()
{
    "$python" "$here/rfc2217_server.py" "$2" "$work/pyserver_$1.log" --lifetime 300 \
        </dev/null >"$work/pyserver_$1.out" 2>"$work/pyserver_$1.err" &
    pyserver_pid=$!
    pids+=("$pyserver_pid")
    local tries line=""
    for ((tries = 0; tries < 100; tries++)); do
        line=$(head -n 1 "$work/pyserver_$1.out" 2>/dev/null)
        [ -n "$line" ] && break
        sleep 0.05
    done
    case "$line" in
        "listening: "[0-9]*) printf -v "p_$1" '%s' "${line#listening: }" ;;
        *) give_up "setup" "pyserial's server did not start: $(cat "$work/pyserver_$1.err")" ;;
    esac
}
start_pyserver py "$phone_py"
py_pid=$pyserver_pid

# Before the test's own runs: each server reaches the phone for pyserial's client.
check_server()
{
    local name=$1 url=$2
    if "$python" - "$url" >"$work/check_$name.out" 2>&1 <<'EOF'; then
import serial, sys
port = serial.serial_for_url(sys.argv[1], timeout=2)
port.write(bytes.fromhex("02031020300103"))
answer = port.read(8)
port.close()
sys.exit(0 if answer == bytes.fromhex("0204102001003703") else "answer " + answer.hex())
EOF
        pass "$name answers pyserial's client"
    else
        give_up "$name answers pyserial's client" "$(tail -n 1 "$work/check_$name.out")"
    fi
}

# --- waiting for the servers -------------------------------------------------------
# ser2net puts the device's settings back about 10 ms after a connection ends and
# until then refuses another of its accepters the device ("Port's device already in
# use"); pyserial's server closes it once it sees the end. So every run that reaches
# a server first waits until no server holds the phone's device.
holds() # <pid> <device>: the process has the device open
{
    local fd
    for fd in /proc/"$1"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
    done
    return 1
}
released() # <device>: waits up to 2 s until neither server holds it
{
    local tries
    for ((tries = 0; tries < 200; tries++)); do
        holds "$ser2net_pid" "$1" || holds "$py_pid" "$1" || return 0
        sleep 0.01
    done
    return 1
}
check_server "ser2net" "rfc2217://127.0.0.1:$p_rfc?ign_set_control"
released "$phone_ser"
check_server "pyserial's server" "rfc2217://127.0.0.1:$p_py"
released "$phone_py"

# logged <phone> <line> <count>: waits up to 2 s until the phone's log holds the line
# `count` times.
logged()
{
    local tries
    for ((tries = 0; tries < 200; tries++)); do
        [ "$(grep -cxF -- "$2" "$work/phone_$1.err")" -ge "$3" ] && return 0
        sleep 0.01
    done
    return 1
}
# The frames of readversion and silent as the phone logs them.
readversion_frame="command: 02 03 10 20 30 01 03"
silent_frame="command: 02 02 E4 5A BE 03"
logged_count() { grep -cxF -- "$2" "$work/phone_$1.err"; }

# --- running the tool ---------------------------------------------------------------
# run <name> <device> <args...>: the tool with -d <device>, in the scratch folder;
# run_<name>.out, .err and .status.
run()
{
    local name=$1 device=$2
    shift 2
    (cd "$work" && timeout 30 "$tool" -d "$device" "$@" </dev/null >"run_$name.out" 2>"run_$name.err")
    echo $? >"$work/run_$name.status"
}

# as_named <file> <device> <name>: the file's text with the device's name replaced by
# the network name, where the tool prints it (the port line and the not-available line).
as_named()
{
    local text
    text=$(cat "$1"; echo .)
    text=${text%.}
    text=${text//"Port: $2, "/"Port: $3, "}
    text=${text//"'$2' not available!"/"'$3' not available!"}
    printf '%s' "$text"
}

# compare <case> <status>: the network run's standard output against the local one's,
# named as on the network, and both statuses against the one expected.
compare()
{
    local name=$1 want_status=$2 local_status net_status
    local_status=$(cat "$work/run_$name.local.status")
    net_status=$(cat "$work/run_$name.status")
    if [ "$local_status" != "$want_status" ]; then
        fail "$name" "the local run ended with $local_status, not $want_status: $(cat "$work/run_$name.local.err")"
        return 1
    fi
    if ! cmp -s "$work/run_$name.want" "$work/run_$name.out"; then
        fail "$name" "standard output differs from the local run's (- local, + network):"
        diff "$work/run_$name.want" "$work/run_$name.out" | sed 's/^/      /' | head -20
        echo "      standard error: $(head -c 400 "$work/run_$name.err")"
        return 1
    fi
    if [ "$net_status" != "$want_status" ]; then
        fail "$name" "exit status $net_status, expected $want_status: $(cat "$work/run_$name.err")"
        return 1
    fi
    return 0
}

# said <case> <name> <text>: standard error is one line "talvo_cmd: <name>: ..." that
# holds the text.
said()
{
    local err=$work/run_$1.err
    if [ "$(grep -c '' "$err")" = 1 ] && grep -q "^talvo_cmd: " "$err" &&
        grep -qF -- "talvo_cmd: $2: " "$err" && grep -qF -- "$3" "$err"; then
        return 0
    fi
    fail "$1" "standard error is not one line 'talvo_cmd: $2: ...$3...': $(cat "$err")"
    return 1
}
# A clean run says nothing on standard error, but for the note that -b does not
# travel over socket:// (the case socket_speed_note checks it).
clean()
{
    local said
    said=$(grep -v '^talvo_cmd: socket://[^ ]*: the speed of -b does not travel over socket://' \
        "$work/run_$1.err")
    [ -n "$said" ] || return 0
    fail "$1" "a clean run said: $said"
    return 1
}

# reference <case> <local device> <network name> <args...>: the run on the local
# device, its output named as on the network (run_<case>.want). A local device of "-"
# stands for one that does not exist.
reference()
{
    local name=$1 device=$2 url=$3
    shift 3
    [ "$device" = - ] && device=$nodevice
    [ "$device" = "$nodevice" ] || released "$device"
    run "$name.local" "$device" "$@"
    as_named "$work/run_$name.local.out" "$device" "$url" >"$work/run_$name.want"
    [ "$device" = "$nodevice" ] || released "$device"
}

# net_case <case> <status> <local device> <network name> <args...>: runs the same
# arguments on the local device and on the network name, and compares.
net_case()
{
    local name=$1 want_status=$2 url=$4
    reference "$1" "$3" "$4" "${@:5}"
    run "$name" "$url" "${@:5}"
    compare "$name" "$want_status"
}

ser_rfc=rfc2217://127.0.0.1:$p_rfc
f=(-f phone.dat)

# --- the outcome table through both servers ----------------------------------------
# Every row of tests/fixtures/outcomes.txt through ser2net and through pyserial's
# server, plain and with --exit-status: the local run prints the row's output (the
# port named as on the network) and the network run prints the local one's; the
# status is 0 plain, the row's with --exit-status; nothing on standard error.
# shellcheck source=../support/expected.sh
. "$here/../support/expected.sh"
while IFS= read -r row; do
    talvo_read_outcome "$row"
    deadline=()
    [ "$outcome" = timeout ] && deadline=(--timeout 600)
    for server in ser py; do
        case "$server" in
            ser) url=$ser_rfc device=$phone_ser prefix="" ;;
            py) url=rfc2217://127.0.0.1:$p_py device=$phone_py prefix=py_ ;;
        esac
        for option in "" --exit-status; do
            name=$prefix${option:+exit_}$outcome
            status=0
            [ -n "$option" ] && status=$outcome_status
            { net_case "$name" "$status" "$device" "$url" ${option:+"$option"} "${deadline[@]}" \
                "${f[@]}" "${outcome_args[@]}" && clean "$name"; } || continue
            if cmp -s <(talvo_header "$url" phone.dat; printf '%s' "$outcome_printed") \
                "$work/run_$name.want"; then
                pass "$name"
            else
                fail "$name" "the local run did not print the outcome table's row: $(cat "$work/run_$name.want")"
            fi
        done
    done
done < <(talvo_outcome_rows)

# --- the exchange through both servers ----------------------------------------------
# <case> <status> <server: ser, v6, raw or py> <arguments after -d ...>
while read -r name status server args; do
    case "$server" in
        ser) url=$ser_rfc device=$phone_ser ;;
        v6) url="rfc2217://[::1]:$p_v6" device=$phone_ser ;;
        raw) url=socket://127.0.0.1:$p_raw device=$phone_ser ;;
        py) url=rfc2217://127.0.0.1:$p_py device=$phone_py ;;
    esac
    read -r -a argv <<<"$args"
    net_case "$name" "$status" "$device" "$url" "${argv[@]}" && clean "$name" && pass "$name"
done <<'EOF'
ff_both_ways       0 ser -f phone.dat ffff
largest_frame      0 ser -f phone.dat big
ipv6               0 v6  -f phone.dat readversion
ipv6_ff            0 v6  -f phone.dat ffff
socket_success     0 raw -f phone.dat readversion
socket_reject      0 raw -b 9600 -f phone.dat reject
socket_ff          0 raw -f phone.dat ffff
socket_largest     0 raw -f phone.dat big
py_ff_both_ways    0 py  -f phone.dat ffff
py_largest_frame   0 py  -f phone.dat big
EOF

# -b on socket:// cannot travel: the port line shows it as written, standard error
# says so once.
net_case socket_speed_note 0 "$phone_ser" "socket://127.0.0.1:$p_raw" -b 4800 "${f[@]}" readversion &&
    said socket_speed_note "socket://127.0.0.1:$p_raw" "does not travel over socket://" &&
    pass socket_speed_note

# Two accepters of one device (rfc2217 and raw), runs back to back without a pause:
# ser2net gives the device back about 10 ms after a connection ends and refuses the
# other accepter until then ("Port's device already in use"); the run asks again.
# back_to_back <runs>
back_to_back()
{
    local runs=$1 k name url refused=0
    reference back_rfc "$phone_ser" "$ser_rfc" "${f[@]}" readversion
    reference back_raw "$phone_ser" "socket://127.0.0.1:$p_raw" "${f[@]}" readversion
    for ((k = 0; k < runs; k++)); do
        if ((k % 2 == 0)); then name=back_rfc url=$ser_rfc; else name=back_raw url=socket://127.0.0.1:$p_raw; fi
        run "$name" "$url" "${f[@]}" readversion
        if ! compare "$name" 0 || ! clean "$name"; then
            refused=1
            break
        fi
    done
    [ "$refused" = 0 ] && pass "back_to_back ($runs runs on two accepters of one device)"
}
back_to_back 20

# -i: the run ends once the frame is out; the phone must still get it whole, behind
# either server. When a connection ends, ser2net asks the device how much output is
# still queued, which a pseudo-terminal always answers with 0, and discards the
# device's queues (TCIOFLUSH): a frame that the kernel has not yet handed on to the
# phone's side would be lost with them, in a few runs of a hundred. The release gives
# the frame its time on the line first; runs in a row show it, each frame must arrive.
# immediate_case <case> <phone> <device> <network name> <runs>
immediate_case()
{
    local name=$1 phone=$2 device=$3 url=$4 runs=$5 k before got
    before=$(logged_count "$phone" "$readversion_frame")
    net_case "$name" 0 "$device" "$url" -i "${f[@]}" readversion && clean "$name" || return
    for ((k = 1; k < runs; k++)); do
        released "$device"
        run "$name" "$url" -i "${f[@]}" readversion
        compare "$name" 0 && clean "$name" || return
    done
    # The local run of net_case logged its frame too.
    if logged "$phone" "$readversion_frame" $((before + 1 + runs)); then
        pass "$name (the phone got all $runs frames whole)"
    else
        got=$(logged_count "$phone" "$readversion_frame")
        fail "$name" "the phone got $((got - before - 1)) of $runs frames whole"
    fi
}
immediate_case immediate_ser ser "$phone_ser" "$ser_rfc" 20
immediate_case immediate_ser_chardelay ser "$phone_ser" "rfc2217://127.0.0.1:$p_held" 10
immediate_case immediate_py py "$phone_py" "rfc2217://127.0.0.1:$p_py" 5

# --- the speeds: what the server's device is set to while the run holds it -------------
# The run waits for a silent phone; meanwhile the device's speed is read.
speed_case()
{
    local server=$1 url=$2 device=$3 speed=$4 name="speed_${1}_$4" seen="" tries
    reference "$name" "$device" "$url" -b "$speed" --timeout 600 "${f[@]}" silent
    local before
    before=$(logged_count "$server" "$silent_frame")
    run "$name" "$url" -b "$speed" --timeout 600 "${f[@]}" silent &
    local runner=$!
    for ((tries = 0; tries < 100; tries++)); do
        if [ "$(logged_count "$server" "$silent_frame")" -gt "$before" ]; then
            seen=$(stty -F "$device" speed 2>/dev/null)
            break
        fi
        sleep 0.01
    done
    wait "$runner"
    compare "$name" 0 && clean "$name" || return
    if [ "$seen" = "$speed" ]; then
        pass "$name (the device at $seen bps during the run)"
    else
        fail "$name" "the device was at '${seen:-unread}' bps during the run, not $speed"
    fi
}
for speed in 2400 4800 9600 19200; do
    speed_case ser "$ser_rfc" "$phone_ser" "$speed"
    speed_case py "rfc2217://127.0.0.1:$p_py" "$phone_py" "$speed"
done

# --- what the run asked of pyserial's server ----------------------------------------
# Its log of the last connection: the speed and framing, DTR and RTS on, the purge of
# both its buffers, and DTR off before the end.
py_log_case()
{
    local name=py_lines log=$work/pyserver_py.log tries
    local start
    start=$(grep -c '' "$log")
    net_case "$name" 0 "$phone_py" "rfc2217://127.0.0.1:$p_py" -b 4800 "${f[@]}" readversion || return
    for ((tries = 0; tries < 200; tries++)); do
        [ "$(tail -n +"$((start + 1))" "$log" | grep -c '^closed$')" -ge 1 ] && break
        sleep 0.01
    done
    local got want
    got=$(tail -n +"$((start + 1))" "$log" | grep -vE '^(client accepts RFC 2217|NOTIFY_MODEMSTATE: .*|line state mask: .*|modem state mask: .*)$')
    want=$(printf '%s\n' connected "set baud rate: 4800" "set data size: 8" "set parity: N" \
        "set stop bits: 1" "changed flow control to None" "changed DTR to active" \
        "changed RTS to active" "purge both" "changed DTR to inactive" closed)
    if [ "$got" = "$want" ]; then
        pass "$name (speed, 8N1, no flow control, DTR and RTS on, purge both ways, DTR off at the end)"
    else
        fail "$name" "pyserial's server saw (- expected, + got):"
        diff <(echo "$want") <(echo "$got") | sed 's/^/      /'
    fi
}
py_log_case

# --- set-up failures ----------------------------------------------------------------
# <case> <name> <text that the reason holds>: each against a device that does not exist.
refusal()
{
    local name=$1 url=$2 text=$3
    shift 3
    net_case "$name" 1 - "$url" "$@" "${f[@]}" readversion && said "$name" "$url" "$text" && pass "$name"
}
refusal no_port_number "rfc2217://127.0.0.1" "port number"
refusal socket_no_port_number "socket://127.0.0.1" "port number"
refusal refused "rfc2217://127.0.0.1:$p_refused" "refused"
refusal socket_refused "socket://[::1]:$p_refused6" "refused"
refusal no_rfc2217_raw "rfc2217://127.0.0.1:$p_raw" "RFC 2217"
refusal no_rfc2217_telnet "rfc2217://127.0.0.1:$p_telnet" "RFC 2217"
refusal device_open_failure "rfc2217://127.0.0.1:$p_missing" "could not open its serial device"
refusal other_scheme "telnet://127.0.0.1:$p_telnet" "rfc2217:// reaches RFC 2217"

# Names looked up in a private mount namespace whose /etc/resolv.conf names only
# 127.0.0.1, so that no lookup leaves the machine. An unknown host: the namespace's
# /etc/nsswitch.conf looks in /etc/hosts alone, which does not know the name. No name
# server: a network namespace of its own, whose loopback is down, so that the name
# server cannot be reached.
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
printf 'hosts: files\n' >"$work/nsswitch.conf"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(-r)
# lookup_case <case> <text of the reason> <hosts only: yes or no> <unshare options...>
lookup_case()
{
    local name=$1 text=$2 hosts_only=$3 url=rfc2217://no-such-phone.invalid:2217
    shift 3
    if ! unshare "${as_root[@]}" "$@" true 2>/dev/null; then
        echo "skipped $name: no private namespace here (unshare ${as_root[*]} $*)"
        return
    fi
    reference "$name" - "$url" "${f[@]}" readversion
    # shellcheck disable=SC2016  # expanded by the namespace's shell
    (cd "$work" && timeout 30 unshare "${as_root[@]}" "$@" sh -c '
        mount --bind "$1/resolv.conf" /etc/resolv.conf &&
            { [ "$2" = no ] || mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf; } &&
            shift 2 && exec "$@"' _ "$work" "$hosts_only" "$tool" -d "$url" "${f[@]}" readversion \
        </dev/null >"run_$name.out" 2>"run_$name.err")
    echo $? >"$work/run_$name.status"
    compare "$name" 1 && said "$name" "$url" "$text" && pass "$name"
}
lookup_case unknown_host "unknown" yes -m
lookup_case no_name_server "could not be looked up" no -m -n

# The server's text, then the end: a port held by another client. The holder waits
# for a silent phone; meanwhile another run is refused by the same accepter ("Port
# already in use") and by another accepter of the same device ("Port's device already
# in use").
hold() # <url> <ms>: a run that holds the port for that long; sets holder
{
    released "$phone_ser"
    local before
    before=$(logged_count ser "$silent_frame")
    run holder "$1" --timeout "$2" "${f[@]}" silent &
    holder=$!
    logged ser "$silent_frame" $((before + 1)) && return 0
    fail "holder" "the holding run's command did not reach the phone: $(cat "$work/run_holder.err")"
    return 1
}
# The device stays held longer than the 3 s in which the other accepter is asked again.
hold "rfc2217://127.0.0.1:$p_held" 5000
refusal port_in_use "rfc2217://127.0.0.1:$p_held" "Port already in use"
refusal device_in_use "rfc2217://[::1]:$p_v6" "Port's device already in use"
wait "$holder"
# The same on ser2net's raw accepter: it says so right after it accepts, then closes.
hold "socket://127.0.0.1:$p_raw" 1500
refusal socket_port_in_use "socket://127.0.0.1:$p_raw" "Port already in use"
wait "$holder"

# A client kicked by another (kickolduser): the first ends its wait at once, as for an
# answer that did not come, and says once that its connection ended; the second goes
# through.
kick_url=rfc2217://127.0.0.1:$p_kick
reference kicked "$phone_ser" "$kick_url" --timeout 5000 "${f[@]}" silent
reference kicker "$phone_ser" "$kick_url" "${f[@]}" readversion
hold "$kick_url" 5000
kicked=$holder
kick_start=$(date +%s%N)
run kicker "$kick_url" "${f[@]}" readversion
compare kicker 0 && clean kicker && pass kicker
wait "$kicked"
kicked_ms=$((($(date +%s%N) - kick_start) / 1000000))
mv "$work/run_holder.out" "$work/run_kicked.out"
mv "$work/run_holder.err" "$work/run_kicked.err"
mv "$work/run_holder.status" "$work/run_kicked.status"
if compare kicked 0 && said kicked "$kick_url" "closed the connection while the answer was awaited"; then
    if [ "$kicked_ms" -lt 2500 ]; then
        pass "kicked (ended $kicked_ms ms after the kick, said once)"
    else
        fail kicked "the wait went on for $kicked_ms ms after the kick"
    fi
fi

# --- the server vanishes during the wait ---------------------------------------------
# pyserial's server killed while the run waits: the run ends its wait at once, as for
# an answer that did not come, and says so once.
vanish_case()
{
    local name=server_killed url start cpu wall
    start_pyserver gone "$phone_py"
    local gone_pid=$pyserver_pid
    url=rfc2217://127.0.0.1:$p_gone
    reference "$name" "$phone_py" "$url" --timeout 2000 "${f[@]}" silent
    local before
    before=$(logged_count py "$silent_frame")
    start=$(date +%s%N)
    (
        TIMEFORMAT='%3U %3S'
        { time run "$name" "$url" --timeout 2000 "${f[@]}" silent; } 2>"$work/run_$name.cpu"
    ) &
    local runner=$!
    logged py "$silent_frame" $((before + 1)) || { fail "$name" "the command did not reach the phone"; wait "$runner"; return; }
    kill -KILL "$gone_pid"
    wait "$gone_pid" 2>/dev/null
    wait "$runner"
    wall=$((($(date +%s%N) - start) / 1000000))
    compare "$name" 0 && said "$name" "$url" "connection" || return
    read -r user sys <"$work/run_$name.cpu"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')
    if [ "$wall" -ge 2000 ]; then
        fail "$name" "the run waited on to its deadline of 2000 ms ($wall ms)"
    elif [ "$cpu" -gt 1000 ]; then
        fail "$name" "the run used $cpu ms of processor time: it did not sleep"
    else
        pass "$name (ended after $wall ms of a 2000 ms deadline, $cpu ms of processor time)"
    fi
}
vanish_case

# --- the Windows build under Wine --------------------------------------------------
if [ -n "$win_build" ]; then
    # shellcheck source=wine.sh
    . "$here/wine.sh"
fi

report network
