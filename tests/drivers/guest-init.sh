#!/bin/busybox sh
# shellcheck shell=dash
# /init of the emulated PC: loads the USB serial drivers, makes the ACM line (a USB
# phone in software, below), runs every case of /t/cases.txt with talvo_cmd on the
# PC's own serial devices, and reports on the console (COM1, /dev/ttyS0), where the
# host reads it:
#   @@up                       the drivers are loaded, the lines and phone D are there
#   @@begin <case>, @@end <case>   around each run, so that the host can tell which
#                              run wrote what to the emulated hardware
#   @@signal <case>            the run is sent its signal now
#   @@out <case> <status> <standard output, base64>
#   @@err <case> <standard error, base64>
#   @@usb <case> <the ACM line's control requests during the run (usbmon), base64>;
#                              a line "-- signal" where the run was sent its signal
#   @@cpu <case> <wall s> <user s> <system s>
#   @@unplug                   the host removes the FTDI adapter now
#   @@phone d <exit status> <how it ended>   phone D after its line was unplugged
#   @@log phone_d <phone D's log, base64>
#   @@fail <reason>            the guest cannot go on
#   @@done
#
# The ACM line: dummy_hcd is a USB host controller and a device port joined in
# software; the serial gadget (g_serial, CDC ACM) on the device port plays the phone's
# USB side as /dev/ttyGS0, where phone D (talvo_phone_sim -D) answers; cdc_acm on the
# host side presents it as /dev/ttyACM0, the tool's port. usbmon records the control
# requests that the host sends across (line coding, modem lines).
#
# The devices it opens are the emulated PC's. Run anywhere else, it would reach that
# machine's own serial ports (and overwrite its /bin): it refuses unless it is the
# first process of a machine, as the PC's init is.
if [ "$$" != 1 ]; then
    echo "guest-init.sh: only the emulated PC runs this, as its init" >&2
    exit 1
fi
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

fail() { echo "@@fail $*"; poweroff -f; }

for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio \
    configfs udc-core dummy_hcd usbmon libcomposite u_serial usb_f_acm cdc-acm; do
    insmod "/lib/modules/$module.ko" || fail "insmod $module"
done

# Every request on the ACM line's bus, from before the gadget is there; the runs cut
# their part out of it by its size before and after (usbmon_from).
mount -t debugfs debugfs /sys/kernel/debug || fail "no debugfs for usbmon"
bus=""
for candidate in /sys/devices/platform/dummy_hcd.0/usb*; do
    [ -e "$candidate" ] && bus=$candidate && break
done
bus=${bus##*/usb}
[ -n "$bus" ] || fail "dummy_hcd made no USB bus"
cat "/sys/kernel/debug/usb/usbmon/${bus}u" >/tmp/usbmon.txt &
usbmon_reader=$!
i=0
# The reader has the file open once one of its descriptors leads there.
reading() {
    for fd in "/proc/$usbmon_reader/fd/"*; do
        case "$(readlink "$fd" 2>/dev/null)" in *usbmon*) return 0 ;; esac
    done
    return 1
}
until reading; do
    i=$((i + 1))
    [ "$i" -gt 100 ] && fail "usbmon reader did not start"
    sleep 0.05
done
# The phone's USB side on the device port, which connects it to the bus; its names
# are what --list-ports shows for /dev/ttyACM0.
plug_gadget() {
    insmod /lib/modules/g_serial.ko use_acm=1 n_ports=1 iManufacturer=Talvo \
        'iProduct="simulated phone"' iSerialNumber=phone-d || fail "insmod g_serial"
}
plug_gadget

wait_for_device() {  # wait_for_device <path>: up to 30 s
    i=0
    while [ ! -e "$1" ]; do
        i=$((i + 1))
        [ "$i" -gt 300 ] && fail "no $1 after 30 s: $(dmesg | grep -i -E 'usb|ftdi|acm|gadget' | tail -3 | tr '\n' '|')"
        sleep 0.1
    done
}
wait_for_device /dev/ttyUSB0
wait_for_device /dev/ttyGS0
wait_for_device /dev/ttyACM0

# Phone D on the gadget's port, with the rules of phone A; its log goes to the host
# at the end.
start_phone_d() {
    rm -f /tmp/phone_d.out  # the line of an earlier phone D is not this one's
    talvo_phone_sim -D /dev/ttyGS0 -v -r /t/rules.txt >/tmp/phone_d.out 2>>/tmp/phone_d.err </dev/null &
    phone_d=$!
    i=0
    until grep -q '^phone: /dev/ttyGS0$' /tmp/phone_d.out; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && fail "phone D did not start: $(cat /tmp/phone_d.out /tmp/phone_d.err | tr '\n' '|')"
        sleep 0.05
    done
}
start_phone_d
echo "@@up"

cd /t || fail "no /t"
report() {  # report <case> <status> <output file> <error file>
    echo "@@out $1 $2 $(base64 -w 0 "$3")"
    echo "@@err $1 $(base64 -w 0 "$4")"
}

# usbmon_mark before a run, usbmon_from <mark> <case> after it: the size of the record
# once its reader has caught up (the file has stopped growing), and the control
# requests recorded since, as the run's part.
usbmon_mark() {
    last=-1
    size=$(wc -c </tmp/usbmon.txt)
    while [ "$size" != "$last" ]; do
        last=$size
        sleep 0.05
        size=$(wc -c </tmp/usbmon.txt)
    done
    echo "$size"
}
usbmon_from() {  # usbmon_from <mark> <case> [<mark where the run was sent a signal>]
    size=$(usbmon_mark)
    split=${3:-$size}
    {
        tail -c +$(($1 + 1)) /tmp/usbmon.txt | head -c $((split - $1)) | grep -E ' [SCE] C[io]:'
        if [ -n "${3:-}" ]; then
            echo "-- signal"
            tail -c +$((split + 1)) /tmp/usbmon.txt | head -c $((size - split)) | grep -E ' [SCE] C[io]:'
        fi
    } >/tmp/usb.part
    if grep -q ' C[io]:' /tmp/usb.part; then echo "@@usb $2 $(base64 -w 0 /tmp/usb.part)"; fi
}

# Before a run on the ACM line: the line is left at 1200 bps, 7 data bits, even
# parity and two stop bits, hung up (speed 0: DTR and RTS down, and not raised by the
# next open), as another program may leave it, so that every run has to set the line
# and raise the modem lines itself and its own requests show. It is held open for a
# moment: an answer that no one read is still in the USB queue (a real phone's would
# be too) and is taken and dropped here rather than by the next run.
unsettle_acm() {
    case " $* " in *" /dev/ttyACM0 "*) ;; *) return 0 ;; esac
    [ -e /dev/ttyACM0 ] || return 0
    {
        stty 1200 cs7 parenb -parodd cstopb hupcl
        stty 0
        sleep 0.2
    } <>/dev/ttyACM0 2>/dev/null
}

# The console sends a line after echo has returned: give it the moment it needs, so
# that the marker reaches the hardware before the run does.
begin() {
    echo "@@begin $1"
    sleep 0.1
}

# A run by itself: its arguments as the case file gives them.
run_case() {  # run_case <case> <arguments...>
    name=$1
    shift
    unsettle_acm "$@"
    mark=$(usbmon_mark)
    begin "$name"
    talvo_cmd "$@" >"/tmp/$name.out" 2>"/tmp/$name.err" </dev/null
    status=$?
    echo "@@end $name"
    report "$name" "$status" "/tmp/$name.out" "/tmp/$name.err"
    usbmon_from "$mark" "$name"
}

# Waits up to 5 s until a run in the background has sent its command.
wait_for_send() {  # wait_for_send <its output file>
    i=0
    until grep -q "sending command" "$1"; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && return
        sleep 0.05
    done
}

# A run of the command silent, which waits for an answer that never comes, started
# in the background and waited for until it has sent its command: $waiting is its
# process, $mark the usbmon mark before it.
start_waiting_run() {  # start_waiting_run <case> <port options...>
    name=$1
    shift
    unsettle_acm "$@"
    mark=$(usbmon_mark)
    begin "$name"
    talvo_cmd "$@" -f phone.dat silent >"/tmp/$name.out" 2>"/tmp/$name.err" </dev/null &
    waiting=$!
    wait_for_send "/tmp/$name.out"
}

# A port that another run holds: the second run finds it not available. The case
# line "<case> <status> hold <port options>" is the holder's; the next line names
# the second run.
hold() {  # hold <case> <port options...>
    name=$1
    shift
    [ "$#" -gt 0 ] || set -- -p 3  # the port of the case lines before there were others
    read -r other _
    start_waiting_run "$name" "$@"
    talvo_cmd -q "$@" -f phone.dat readversion >"/tmp/$other.out" 2>"/tmp/$other.err" </dev/null
    other_status=$?
    wait "$waiting"
    holder_status=$?
    echo "@@end $name"
    report "$name" "$holder_status" "/tmp/$name.out" "/tmp/$name.err"
    report "$other" "$other_status" "/tmp/$other.out" "/tmp/$other.err"
    usbmon_from "$mark" "$name"
}

# A run that a signal ends while it waits for an answer that never comes (command
# silent): it must release the line as it goes. The case line is "<case> <status>
# signal <TERM|HUP> <port options>"; the marker and the usbmon mark just before the
# signal let the host tell the release from the opening.
signal_run() {  # signal_run <case> <signal> <port options...>
    name=$1
    signal=$2
    shift 2
    start_waiting_run "$name" "$@"
    signal_mark=$(usbmon_mark)
    echo "@@signal $name"
    sleep 0.1  # the marker on the console before the release
    kill -s "$signal" "$waiting"
    wait "$waiting"
    status=$?
    echo "@@end $name"
    report "$name" "$status" "/tmp/$name.out" "/tmp/$name.err"
    usbmon_from "$mark" "$name" "$signal_mark"
}

# wall, user and system seconds of a run under time -o <file>, from lines such as
# "real	0m 3.01s"
times_of() {  # times_of <file>
    for what in real user sys; do
        sed -n "s/^${what}[^0-9]*0m \([0-9.]*\)s\$/\1/p" "$1"
    done | tr '\n' ' '
}

# The line is unplugged while the tool waits for an answer that never comes: the
# FTDI adapter by the host (device_del), the ACM line by its device port leaving the
# bus. The case line "<case> <status> unplug <device>" is the waiting run's; the next
# line names the run after it.
unplug() {  # unplug <case> <device>
    name=$1
    device=${2:-/dev/ttyUSB0}  # the line of the case lines before there were others
    read -r after _
    unsettle_acm "$device"
    mark=$(usbmon_mark)
    begin "$name"
    time -o "/tmp/$name.time" talvo_cmd -d "$device" -f phone.dat silent \
        >"/tmp/$name.out" 2>"/tmp/$name.err" </dev/null &
    waiting=$!
    wait_for_send "/tmp/$name.out"
    case "$device" in
        /dev/ttyACM*) echo disconnect >/sys/class/udc/dummy_udc.0/soft_connect ;;
        *) echo "@@unplug" ;;
    esac
    wait "$waiting"
    status=$?
    echo "@@end $name"
    report "$name" "$status" "/tmp/$name.out" "/tmp/$name.err"
    echo "@@cpu $name $(times_of "/tmp/$name.time")"
    usbmon_from "$mark" "$name"
    i=0
    while [ -e "$device" ]; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && break
        sleep 0.05
    done
    run_case "$after" -d "$device" -f phone.dat readversion
    case "$device" in /dev/ttyACM*) replug_acm ;; esac
}

# After the ACM line was unplugged: phone D must have ended by itself (its line hung
# up) rather than read a dead line for ever; then the line is plugged back in and the
# phone started again, for the cases after it. (The device port does not come back
# with soft_connect here: the host cannot address it again. A new gadget can.)
replug_acm() {
    i=0
    while kill -0 "$phone_d" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -gt 60 ] && break
        sleep 0.05
    done
    if kill -0 "$phone_d" 2>/dev/null; then
        kill "$phone_d"
        wait "$phone_d"
        echo "@@phone d $? still running 3 s after its line went away"
    else
        wait "$phone_d"
        echo "@@phone d $? ended"
    fi
    rmmod g_serial || fail "rmmod g_serial"
    plug_gadget
    wait_for_device /dev/ttyGS0
    wait_for_device /dev/ttyACM0
    start_phone_d
}

# The console reached by another name: a run must know it by its device, not its path.
ln -s /dev/ttyS0 /tmp/console-link || fail "ln -s /dev/ttyS0 /tmp/console-link"

# The arguments split at blanks, as written in cases.txt: no argument holds one.
# shellcheck disable=SC2086
while read -r name status kind args; do
    case "$name" in '' | '#'*) continue ;; esac
    case "$kind" in
        hold) hold "$name" $args ;;
        unplug) unplug "$name" $args ;;
        signal) signal_run "$name" $args ;;
        -) ;;
        *) run_case "$name" $kind $args ;;
    esac
done <cases.txt
kill "$phone_d" 2>/dev/null && wait "$phone_d"
echo "@@log phone_d $(base64 -w 0 /tmp/phone_d.err)"
echo "@@done"
poweroff -f
