#!/usr/bin/env bash
# talvo_cmd on the kernel's own serial drivers: an emulated PC (QEMU, software
# emulation) with 16550 UARTs, an FTDI USB serial adapter and a USB CDC-ACM line,
# running the machine's Debian kernel, busybox, the static talvo_cmd and the static
# talvo_phone_sim. The UARTs and the adapter lead to simulated phones on pseudo-
# terminals of this machine; the ACM line is made inside the PC (dummy_hcd, the serial
# gadget, cdc_acm) with its phone there. No device of this machine is opened.
#
# Checks: every case of cases.txt (standard output byte for byte against
# expected/<case>.txt, the exit status, nothing on standard error after a run that
# went well, the reason on standard error where expected/<case>.err gives it), what
# each run wrote to the emulated hardware (QEMU's device trace: speed, 8N1, no flow
# control, DTR and RTS up while open, DTR down at release with RTS kept, also when a
# signal ends the run, the FTDI latency timer at 1 ms, nothing at all from a run that
# reaches no line, such as one refused the PC's console), the requests each run sent
# across the ACM line (usbmon: line coding, modem lines), the largest frame whole at
# the phone, and each USB line unplugged mid-answer.
#
# Usage: tests/drivers/run.sh <build folder with talvo_cmd and talvo_phone_sim>
# shellcheck disable=SC2154  # phone_<name>: set by talvo_start_phone
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/phones.sh
. "$here/../support/phones.sh"
build=$(cd "$1" && pwd)
work=$build/drivers
limit=${TALVO_DRIVERS_LIMIT:-300}  # seconds for the whole stage, boot included
started=$SECONDS

# shellcheck source=../support/checks.sh
. "$here/../support/checks.sh"
# shellcheck source=../support/expected.sh
. "$here/../support/expected.sh"
finish() { report drivers; }
give_up() { fail "$@"; finish; exit 1; }

pids=()
cleanup()
{
    local pid
    for pid in "${pids[@]}" "${talvo_phone_pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}" "${talvo_phone_pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# --- what the guest needs ----------------------------------------------------
for tool in qemu-system-x86_64 busybox cpio gzip; do
    command -v "$tool" >/dev/null || give_up "setup" "$tool is missing (scripts/install-deps drivers)"
done
[ -x /bin/busybox ] && busybox=/bin/busybox || busybox=$(command -v busybox)
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
    give_up "setup" "$busybox is not the static busybox (package busybox-static)"
tool=$build/talvo_cmd
sim=$build/talvo_phone_sim
if [ ! -x "$tool" ] || [ ! -x "$sim" ]; then give_up "setup" "no talvo_cmd or talvo_phone_sim in $build"; fi
file -L "$tool" | grep -q 'statically linked' || give_up "setup" "$tool is not linked statically"
file -L "$sim" | grep -q 'statically linked' || give_up "setup" "$sim is not linked statically"

# The newest kernel in /boot whose modules are installed.
kernel="" version=""
for candidate in $(printf '%s\n' /boot/vmlinuz-* | sort -V -r); do
    v=${candidate#/boot/vmlinuz-}
    if [ -r "$candidate" ] && [ -d "/lib/modules/$v" ]; then kernel=$candidate version=$v; break; fi
done
[ -n "$kernel" ] || give_up "setup" "no readable /boot/vmlinuz-* with its /lib/modules (package linux-image-amd64)"

rm -rf "$work"
mkdir -p "$work/root/bin" "$work/root/lib/modules" "$work/root/t" \
    "$work/root/proc" "$work/root/sys" "$work/root/dev" "$work/root/tmp"
cp "$busybox" "$work/root/bin/busybox"
cp "$tool" "$work/root/bin/talvo_cmd"
cp "$sim" "$work/root/bin/talvo_phone_sim"
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio \
    configfs udc-core dummy_hcd usbmon libcomposite u_serial usb_f_acm g_serial cdc-acm; do
    path=$(find "/lib/modules/$version/kernel" -name "$module.ko*" | head -n 1)
    [ -n "$path" ] || give_up "setup" "kernel module $module of $version not found"
    case "$path" in
        *.ko) cp "$path" "$work/root/lib/modules/$module.ko" ;;
        *.ko.xz) xz -dc "$path" >"$work/root/lib/modules/$module.ko" ;;
        *.ko.zst) zstd -qdc "$path" >"$work/root/lib/modules/$module.ko" ;;
        *) give_up "setup" "cannot unpack $path" ;;
    esac || give_up "setup" "cannot unpack $path"
done
# What each case must print: expected/ with the version put in.
expected=$work/expected
mkdir -p "$expected"
for file in "$here"/expected/*; do talvo_expected "$file" >"$expected/${file##*/}"; done
# The cases: cases.txt with each line "<prefix> outcomes <port options>" made one case
# "<prefix>_<outcome>" for every row of the outcome table, run with --exit-status, and
# its expected output.
cases=$work/cases.txt
while IFS= read -r line; do
    read -r prefix kind port_options <<<"$line"
    if [[ $prefix == '#'* || $kind != outcomes ]]; then
        printf '%s\n' "$line"
        continue
    fi
    read -r -a port <<<"$port_options"
    [ "${port[0]}" = -p ] && port_name=com${port[1]} || port_name=${port[1]}
    while IFS= read -r row; do
        talvo_read_outcome "$row"
        echo "${prefix}_$outcome $outcome_status --exit-status $port_options -f phone.dat ${outcome_args[*]}"
        { talvo_header "$port_name" phone.dat; printf '%s' "$outcome_printed"; } \
            >"$expected/${prefix}_$outcome.txt"
    done < <(talvo_outcome_rows)
done <"$here/cases.txt" >"$cases"
cp "$here/guest-init.sh" "$work/root/init"
chmod 755 "$work/root/init"
cp "$cases" "$work/root/t/cases.txt"
# The end-to-end tests' data file (CR LF lines), and largest: L = 255, the largest
# frame there is. Phone D in the guest answers by phone A's rules.
fixtures=$(cd "$here/../fixtures" && pwd)
cp "$fixtures/rules.txt" "$work/root/t/rules.txt"
{
    cat "$fixtures/phone.dat"
    printf 'largest 02 ff'
    for ((k = 0; k < 255; k++)); do printf ' %02x' "$k"; done
    printf ' xx 03\r\n'
} >"$work/root/t/phone.dat"
(cd "$work/root" && find . | cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz") ||
    give_up "setup" "cannot pack the initramfs"

# --- the phones ----------------------------------------------------------------
cp "$fixtures/rules.txt" "$work/rules_a.txt"
printf 'e4 = silent\n* = reject\n' >"$work/rules_b.txt"
# start_phone <name> <rules>: a phone that logs every frame (phone_<name>.err); its
# pseudo-terminal in phone_<name>.
start_phone()
{
    talvo_start_phone "$sim" "$work" "$1" -v -r "$2" || give_up "setup" "phone $1 did not start"
}
start_phone a "$work/rules_a.txt"
start_phone b "$work/rules_b.txt"
start_phone c "$work/rules_a.txt"

# --- the emulated PC -----------------------------------------------------------
# COM1 is the console; COM2 and COM3 lead to phones A and B, the FTDI adapter to C.
# The machine protocol (QMP) runs over two named pipes, held open here.
mkfifo "$work/qmp.in" "$work/qmp.out"
: >"$work/console.log"  # there before QEMU's output is, for the first look at it
exec 5<>"$work/qmp.in" 6<>"$work/qmp.out"
qemu-system-x86_64 -accel tcg -m 256 -smp 1 -display none -nic none -no-reboot \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1" \
    -serial stdio \
    -chardev "serial,id=com2,path=$phone_a" -serial chardev:com2 \
    -chardev "serial,id=com3,path=$phone_b" -serial chardev:com3 \
    -device qemu-xhci,id=xhci \
    -chardev "serial,id=usb,path=$phone_c" -device usb-serial,id=ftdi,chardev=usb \
    -monitor none -chardev "pipe,id=qmp,path=$work/qmp" -mon chardev=qmp,mode=control \
    -trace serial_update_parameters -trace serial_write -trace 'usb_serial_*' \
    -D "$work/trace.log" \
    </dev/null >"$work/console.log" 2>"$work/qemu.err" &
qemu=$!
pids+=("$qemu")

qmp()  # qmp <json>: one command; its answer, skipping events
{
    local answer
    printf '%s\n' "$1" >&5
    while IFS= read -r -t 10 -u 6 answer; do
        case "$answer" in *'"return"'* | *'"error"'*) echo "$answer"; return 0 ;; esac
    done
    return 1
}

step=booting
unplugged=no
while :; do
    if ((SECONDS - started > limit)); then
        give_up "time limit" "gave up after $limit s while $step; console: $(tail -c 300 "$work/console.log" | tr -d '\r' | tr '\n' '|')"
    fi
    if grep -q '^@@fail' "$work/console.log"; then
        # The guest powers off after its reason: wait for the whole line.
        for ((tries = 0; tries < 50; tries++)); do kill -0 "$qemu" 2>/dev/null && sleep 0.1; done
        give_up "guest" "$(sed -n 's/^@@fail //p' "$work/console.log" | tr -d '\r' | head -n 1)"
    fi
    if [ "$step" = booting ] && grep -q '^@@up' "$work/console.log"; then
        echo "--- the emulated PC is up after $((SECONDS - started)) s"
        step="the cases"
        greeting=""
        IFS= read -r -t 10 -u 6 greeting
        case "$greeting" in *QMP*) ;; *) give_up "machine protocol" "no greeting: $greeting" ;; esac
        qmp '{"execute":"qmp_capabilities"}' >/dev/null || give_up "machine protocol" "no answer"
    fi
    current=$(sed -n 's/^@@begin \([^ \r]*\).*/\1/p' "$work/console.log" | tail -n 1)
    [ -n "$current" ] && step="case $current"
    if [ "$unplugged" = no ] && grep -q '^@@unplug' "$work/console.log"; then
        answer=$(qmp '{"execute":"device_del","arguments":{"id":"ftdi"}}')
        case "$answer" in *'"return"'*) unplugged=yes ;; *) give_up "unplug" "device_del: $answer" ;; esac
    fi
    if ! kill -0 "$qemu" 2>/dev/null; then
        wait "$qemu"
        status=$?
        grep -q '^@@done' "$work/console.log" && break
        if [ "$step" = booting ]; then
            give_up "boot" "QEMU ended (status $status) before the guest was up: $(tr -d '\r' <"$work/qemu.err" | tail -n 3 | tr '\n' '|') console: $(tr -d '\r' <"$work/console.log" | grep -v '^$' | tail -n 5 | tr '\n' '|')"
        fi
        give_up "$step" "QEMU ended (status $status) before the cases were done"
    fi
    sleep 0.1
done
echo "--- the emulated PC is down after $((SECONDS - started)) s"

# --- standard output, standard error and exit status of every case -----------------
tr -d '\r' <"$work/console.log" >"$work/console.txt"
# grep -a throughout: a run that wrongly took the console would have put a frame's
# bytes there, and its case should fail by name rather than every line go unread.
# decode <report> <file>: the base64 at the end of the guest's first line that starts
# with <report> (e.g. "@@err com0"), into <file>; no file when there is no such line.
decode()
{
    local line
    line=$(grep -a -m 1 "^$1 " "$work/console.txt") || return 0
    printf '%s' "${line##* }" | base64 -d >"$2" 2>/dev/null
}
while read -r name want_status rest; do
    case "$name" in '' | '#'*) continue ;; esac
    line=$(grep -a "^@@out $name " "$work/console.txt" | head -n 1)
    if [ -z "$line" ]; then
        fail "$name" "the guest reported no run"
        continue
    fi
    read -r _ _ status encoded <<<"$line"
    printf '%s' "$encoded" | base64 -d >"$work/$name.out" 2>/dev/null
    decode "@@err $name" "$work/$name.err"
    [ -f "$work/$name.err" ] || : >"$work/$name.err"
    decode "@@usb $name" "$work/$name.usb"
    if [ ! -f "$expected/$name.txt" ]; then
        fail "$name" "no expected/$name.txt; the run printed:"
        sed 's/^/      /' "$work/$name.out"
    elif ! cmp -s "$expected/$name.txt" "$work/$name.out"; then
        fail "$name" "standard output differs (- expected, + got):"
        diff "$expected/$name.txt" "$work/$name.out" | sed 's/^/      /' | head -n 20
    elif [ "$status" != "$want_status" ]; then
        fail "$name" "exit status $status, expected $want_status"
    elif [ "$want_status" = 0 ] && ! grep -q '^Error:' "$expected/$name.txt" && [ -s "$work/$name.err" ]; then
        fail "$name" "the run went well but printed on standard error:"
        sed 's/^/      /' "$work/$name.err" | head -n 5
    elif [ -f "$expected/$name.err" ] &&
        missing=$(grep -v -x -F -f "$work/$name.err" "$expected/$name.err"); then
        fail "$name" "standard error lacks a line (- wanted, + what it said):"
        awk '{ print "      - " $0 }' <<<"$missing"
        sed 's/^/      + /' "$work/$name.err" | head -n 5
    else
        pass "$name"
    fi
done <"$cases"
decode "@@log phone_d" "$work/phone_d.err"

# --- the largest frame reached the phone whole ------------------------------------
# phone_of <arguments...>: the phone behind the port that a run with them uses.
phone_of()
{
    case " $* " in
        *" -p 2 "* | *" /dev/ttyS1 "*) echo A ;;
        *" -p 3 "* | *" /dev/ttyS2 "*) echo B ;;
        *" /dev/ttyUSB0 "*) echo C ;;
        *" /dev/ttyACM0 "*) echo D ;;
    esac
}
largest="command: 02 FF"
for ((k = 0; k < 255; k++)); do printf -v largest '%s %02X' "$largest" "$k"; done
sum=$((0x02 ^ 0xff))
for ((k = 0; k < 255; k++)); do sum=$((sum ^ k)); done
printf -v largest '%s %02X 03' "$largest" "$sum"
phones=$(while read -r name _ args; do
    case "$name" in '' | '#'*) continue ;; esac
    # shellcheck disable=SC2086  # the arguments, one a word
    case " $args " in *" largest "*) phone_of $args ;; esac
done <"$cases" | sort -u)
for phone in $phones; do
    log=$work/phone_$(tr '[:upper:]' '[:lower:]' <<<"$phone").err
    if grep -qxF "$largest" "$log" 2>/dev/null; then
        pass "largest frame whole at phone $phone (259 bytes)"
    else
        fail "largest frame whole at phone $phone" "the phone did not log the 259-byte frame ($log)"
    fi
done

# --- an unplugged line: a time-out after the full wait, the processor idle ---------
while read -r name _ kind device _; do
    [ "$kind" = unplug ] || continue
    check=${name%_wait}
    wall="" user="" system=""
    read -r _ _ wall user system < <(grep -a "^@@cpu $name " "$work/console.txt")
    read -r wall_ms cpu_ms < <(awk -v w="${wall:-x}" -v u="${user:-x}" -v s="${system:-x}" 'BEGIN {
        if (w !~ /^[0-9.]+$/ || u !~ /^[0-9.]+$/ || s !~ /^[0-9.]+$/) print "unknown unknown"
        else printf "%d %d\n", w * 1000, (u + s) * 1000 }')
    if [ "$wall_ms" = unknown ]; then
        fail "$check: the wait" "the guest reported no times"
    elif [ "$wall_ms" -lt 3000 ]; then
        fail "$check: the wait" "the run ended after $wall_ms ms, before the deadline"
    else
        pass "$check: time-out after the whole wait ($wall_ms ms)"
    fi
    # Three seconds of 10 ms waits take about a hundred milliseconds of the emulated
    # processor; a read that fails at once and is retried at once takes all three
    # seconds.
    if [ "$cpu_ms" = unknown ]; then
        :
    elif [ "$cpu_ms" -le 1000 ]; then
        pass "$check: processor idle while waiting ($cpu_ms ms of processor in $wall_ms ms)"
    else
        fail "$check: processor idle" "the waiting run used $cpu_ms ms of processor in $wall_ms ms"
    fi
    # The phone's side of the ACM line went away too: phone D ends, status 1, rather
    # than read a line that has hung up.
    case "$device" in
        /dev/ttyACM*)
            phone_status="" how=""
            read -r _ _ phone_status how < <(grep -a '^@@phone d ' "$work/console.txt")
            if [ "${phone_status:-}" = 1 ] && [ "$how" = ended ] && grep -q 'the line hung up' "$work/phone_d.err" 2>/dev/null; then
                pass "$check: phone D ended when its line went away"
            else
                fail "$check: phone D ended when its line went away" "status ${phone_status:-none}, ${how:-no report}"
            fi
            ;;
    esac
done <"$cases"

# --- what reached the hardware ---------------------------------------------------
# Cases whose run must have reached a port, the speed it asked for, and where that
# shows: "acm" for the ACM line (usbmon), "pc" for the PC's emulated ports (QEMU's
# device trace).
reached=$(awk '$1 !~ /^#/ && NF >= 3 && $2 != 1 && $3 != "-" && $3 != "unplug" && $0 !~ /--list-ports/ {
    speed = 19200
    for (i = 3; i < NF; i++) if ($i == "-b") speed = $(i + 1)
    print $1, speed, ($0 ~ /\/dev\/ttyACM/ ? "acm" : "pc")
}' "$cases")
# Cases that must have reached no port: refused, or only listing the ports. Each has
# its own window between markers (a "-" line shares the window of the run before).
untouched=$(awk '$1 !~ /^#/ && NF >= 3 && $3 != "-" && $3 != "unplug" && ($2 == 1 || $0 ~ /--list-ports/) {
    print $1
}' "$cases")
# Cases that a signal ends, and its name.
signals=$(awk '$1 !~ /^#/ && $3 == "signal" { print $1, $4 }' "$cases")
awk -v speeds="$(awk '$3 == "pc" { print $1, $2 }' <<<"$reached")" -v untouched="$untouched" \
    -v signals="$signals" -f "$here/trace-checks.awk" "$work/trace.log" >"$work/trace-checks.txt"
awk -v speeds="$(awk '$3 == "acm" { print $1, $2 }' <<<"$reached")" -v signals="$signals" \
    -v folder="$work" -f "$here/usbmon-checks.awk" >>"$work/trace-checks.txt"
while IFS= read -r line; do
    case "$line" in
        "ok "*) pass "${line#ok }" ;;
        "FAIL "*) fail "${line#FAIL }" ;;
    esac
done <"$work/trace-checks.txt"

echo "--- $((SECONDS - started)) s in all"
finish
