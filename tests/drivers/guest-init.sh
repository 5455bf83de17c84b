#!/bin/busybox sh
# /init of the emulated PC: loads the USB serial drivers, runs every case of
# /t/cases.txt with talvo_cmd on the PC's own serial devices, and reports on the
# console (COM1, /dev/ttyS0), where the host reads it:
#   @@up                       the drivers are loaded and /dev/ttyUSB0 is there
#   @@begin <case>, @@end <case>   around each run, so that the host can tell which
#                              run wrote what to the emulated hardware
#   @@out <case> <status> <standard output, base64>
#   @@err <case> <standard error, base64>
#   @@cpu <case> <wall s> <user s> <system s>
#   @@unplug                   the host removes the USB adapter now
#   @@fail <reason>            the guest cannot go on
#   @@done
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

for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod "/lib/modules/$module.ko" || fail "insmod $module"
done
i=0
while [ ! -e /dev/ttyUSB0 ]; do
    i=$((i + 1))
    [ "$i" -gt 300 ] && fail "no /dev/ttyUSB0 after 30 s: $(dmesg | grep -i -E 'usb|ftdi' | tail -3)"
    sleep 0.1
done
echo "@@up"

cd /t
report() {  # report <case> <status> <output file> <error file>
    echo "@@out $1 $2 $(base64 -w 0 "$3")"
    echo "@@err $1 $(base64 -w 0 "$4")"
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
    begin "$name"
    talvo_cmd "$@" >"/tmp/$name.out" 2>"/tmp/$name.err"
    status=$?
    echo "@@end $name"
    report "$name" "$status" "/tmp/$name.out" "/tmp/$name.err"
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

# A port that another run holds: the second run finds it not available.
hold() {
    begin hold_tool
    talvo_cmd -p 3 -f phone.dat silent >/tmp/hold_tool.out 2>/tmp/hold_tool.err &
    holder=$!
    wait_for_send /tmp/hold_tool.out
    talvo_cmd -q -p 3 -f phone.dat readversion >/tmp/hold_other.out 2>/tmp/hold_other.err
    other=$?
    wait "$holder"
    holder_status=$?
    echo "@@end hold_tool"
    report hold_tool "$holder_status" /tmp/hold_tool.out /tmp/hold_tool.err
    report hold_other "$other" /tmp/hold_other.out /tmp/hold_other.err
}

# The adapter is unplugged while the tool waits for an answer that never comes.
unplug() {
    begin unplug_wait
    time -o /tmp/unplug.time talvo_cmd -d /dev/ttyUSB0 -f phone.dat silent >/tmp/unplug_wait.out 2>/tmp/unplug_wait.err &
    waiting=$!
    wait_for_send /tmp/unplug_wait.out
    echo "@@unplug"
    wait "$waiting"
    status=$?
    echo "@@end unplug_wait"
    report unplug_wait "$status" /tmp/unplug_wait.out /tmp/unplug_wait.err
    # wall, user and system seconds, from lines such as "real	0m 3.01s"
    seconds() { sed -n "s/^$1[^0-9]*0m \([0-9.]*\)s\$/\1/p" /tmp/unplug.time; }
    echo "@@cpu unplug_wait $(seconds real) $(seconds user) $(seconds sys)"
    i=0
    while [ -e /dev/ttyUSB0 ]; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && break
        sleep 0.05
    done
    run_case unplug_after -d /dev/ttyUSB0 -f phone.dat readversion
}

while read -r name status args; do
    case "$name" in '' | '#'*) continue ;; esac
    case "$args" in
        hold) hold ;;
        unplug) unplug ;;
        -) ;;
        *) run_case "$name" $args ;;  # the arguments split at blanks, as written
    esac
done <cases.txt
echo "@@done"
poweroff -f
