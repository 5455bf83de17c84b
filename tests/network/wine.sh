# shellcheck shell=bash
# shellcheck disable=SC2154  # the names of tests/network/run.sh, which sources this file
# The network cases of talvo_cmd.exe under Wine, against the same servers as the Linux
# runs: sourced by tests/network/run.sh after those, it uses their names and helpers.
# Each case's standard output must be the Linux case's expected text (the local run
# named as on the network) with CR LF line ends, and its status the same. Every COM
# port leads to nothing meanwhile. Besides the exchanges and refusals: a raw accepter
# held by another client (the refusal comes right after the connection), and a run
# kicked during its wait (the wait ends at once).

# shellcheck source=../windows/wine_env.sh
. "$here/../windows/wine_env.sh"
exe=$win_build/talvo_cmd.exe

# wine_case <Linux case> <status> <local device> <network name> <args...>
wine_case()
{
    local name=wine_$1 linux=$1 want_status=$2 device=$3 url=$4 status
    shift 4
    [ "$device" = - ] || released "$device"
    (cd "$work" && timeout 30 wine "$exe" -d "$url" "$@" </dev/null >"run_$name.out" 2>"run_$name.err")
    status=$?
    awk '{ printf "%s\r\n", $0 }' "$work/run_$linux.want" >"$work/run_$name.want"
    if ! cmp -s "$work/run_$name.want" "$work/run_$name.out"; then
        fail "$name" "standard output differs (- expected, + got):"
        diff <(od -An -c "$work/run_$name.want") <(od -An -c "$work/run_$name.out") | sed 's/^/      /' | head -20
        echo "      standard error: $(tr -d '\r' <"$work/run_$name.err" | head -c 400)"
    elif [ "$status" != "$want_status" ]; then
        fail "$name" "exit status $status, expected $want_status: $(tr -d '\r' <"$work/run_$name.err")"
    elif [ "$want_status" = 1 ] && ! tr -d '\r' <"$work/run_$name.err" | grep -qF "talvo_cmd: $url: "; then
        fail "$name" "no reason 'talvo_cmd: $url: ...' on standard error: $(tr -d '\r' <"$work/run_$name.err")"
    else
        pass "$name"
    fi
}

# A Wine run that waits on a silent phone through the kicking accepter, kicked by a
# Linux run: it ends at once, as the Linux case kicked, saying so.
wine_kicked()
{
    local name=wine_kicked url=rfc2217://127.0.0.1:$p_kick before start status elapsed
    released "$phone_ser"
    before=$(logged_count ser "$silent_frame")
    (cd "$work" && timeout 30 wine "$exe" -d "$url" --timeout 5000 "${f[@]}" silent \
        </dev/null >"run_$name.out" 2>"run_$name.err"; echo $? >"run_$name.status") &
    local waiting=$!
    if ! logged ser "$silent_frame" $((before + 1)); then
        wait "$waiting"
        fail "$name" "the command did not reach the phone: $(tr -d '\r' <"$work/run_$name.err")"
        return
    fi
    start=$(date +%s%N)
    run wine_kicker "$url" "${f[@]}" readversion
    wait "$waiting"
    elapsed=$((($(date +%s%N) - start) / 1000000))
    status=$(cat "$work/run_$name.status")
    awk '{ printf "%s\r\n", $0 }' "$work/run_kicked.want" >"$work/run_$name.want"
    if ! cmp -s "$work/run_$name.want" "$work/run_$name.out"; then
        fail "$name" "standard output differs: $(od -An -c "$work/run_$name.out" | head -5)"
    elif [ "$status" != 0 ]; then
        fail "$name" "exit status $status: $(tr -d '\r' <"$work/run_$name.err")"
    elif ! tr -d '\r' <"$work/run_$name.err" |
        grep -qF "talvo_cmd: $url: the server closed the connection while the answer was awaited"; then
        fail "$name" "standard error: $(tr -d '\r' <"$work/run_$name.err")"
    elif [ "$elapsed" -ge 2500 ]; then
        fail "$name" "the wait went on for $elapsed ms after the kick"
    else
        pass "$name (ended $elapsed ms after the kick)"
    fi
}

if [ ! -x "$exe" ]; then
    fail "wine" "no $exe"
elif talvo_wine_init "$win_build" && talvo_wine_map; then
    wine_case success 0 "$phone_ser" "$ser_rfc" "${f[@]}" readversion
    wine_case reject 0 "$phone_ser" "$ser_rfc" "${f[@]}" reject
    wine_case ff_both_ways 0 "$phone_ser" "$ser_rfc" "${f[@]}" ffff
    wine_case largest_frame 0 "$phone_ser" "$ser_rfc" "${f[@]}" big
    wine_case exit_reject 4 "$phone_ser" "$ser_rfc" --exit-status "${f[@]}" reject
    wine_case ipv6 0 "$phone_ser" "rfc2217://[::1]:$p_v6" "${f[@]}" readversion
    wine_case socket_success 0 "$phone_ser" "socket://127.0.0.1:$p_raw" "${f[@]}" readversion
    wine_case py_success 0 "$phone_py" "rfc2217://127.0.0.1:$p_py" "${f[@]}" readversion
    wine_case no_port_number 1 - "rfc2217://127.0.0.1" "${f[@]}" readversion
    wine_case refused 1 - "rfc2217://127.0.0.1:$p_refused" "${f[@]}" readversion
    wine_case no_rfc2217_telnet 1 - "rfc2217://127.0.0.1:$p_telnet" "${f[@]}" readversion
    wine_case device_open_failure 1 - "rfc2217://127.0.0.1:$p_missing" "${f[@]}" readversion
    wine_case other_scheme 1 - "telnet://127.0.0.1:$p_telnet" "${f[@]}" readversion
    if hold "socket://127.0.0.1:$p_raw" 4000; then
        wine_case socket_port_in_use 1 - "socket://127.0.0.1:$p_raw" "${f[@]}" readversion
        wait "$holder"
    fi
    wine_kicked
    talvo_wine_stop
else
    fail "wine" "the Wine prefix could not be made ready (see $win_build/wine.log)"
fi
