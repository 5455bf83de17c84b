# shellcheck shell=bash
# shellcheck disable=SC2154  # the names of tests/network/run.sh, which sources this file
# The network cases of talvo_cmd.exe under Wine, against the same servers as the Linux
# runs: sourced by tests/network/run.sh after those, it uses their names and helpers.
# Each case's standard output must be the Linux case's expected text (the local run
# named as on the network) with CR LF line ends, and its status the same. Every COM
# port leads to nothing meanwhile.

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
    talvo_wine_stop
else
    fail "wine" "the Wine prefix could not be made ready (see $win_build/wine.log)"
fi
