# What each run wrote to the emulated hardware, from QEMU's device trace:
#   serial_write write addr 0x04 val 0x0b                16550 registers (4: modem control)
#   serial_update_parameters baudrate=19200 parity='N' data=8 stop=1
#   usb_serial_handle_control dev 0:1 got control 0x4001, value 0x303   FTDI requests
#   usb_serial_set_baud / _set_data / _set_flow_control  what the FTDI was set to
# The runs are told apart by the guest's console markers "@@begin <case>" and
# "@@end <case>", whose characters pass through the console UART's transmit register
# (serial_write addr 0x00) in the same stream; "@@signal <case>" says when the guest
# sent the run its signal. The trace does not say which UART a write went to: the
# other UARTs' data bytes are in that stream too (hence markers are found at the end
# of a line), and the console's own output writes the transmit register and toggles
# the transmit interrupt (addr 0x01) in every run's window.
#
# Input variables:
#   speeds     lines "<case> <speed>", the runs that must have reached a port
#   untouched  lines "<case>", runs that must have reached none: nothing but the
#              console's own output in their window, no line settings (line control,
#              divisor, FIFO), no modem control, no FTDI request
#   signals    lines "<case> <signal name>", runs that the signal ended
# Output: "ok <check>" or "FAIL <check>: <why>", one line a check.

function hexval(text,    i, v) {
    text = tolower(text)
    sub(/^0x/, "", text)
    sub(/,$/, "", text)
    v = 0
    for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return v
}
function bit(value, n) { return int(value / (2 ^ n)) % 2 }
function marker(text,    name) {
    if (match(text, /@@begin [A-Za-z0-9_]+$/)) {
        current = substr(text, RSTART + 8)
        begun[current] = 1
    } else if (match(text, /@@end [A-Za-z0-9_]+$/)) {
        ended[substr(text, RSTART + 6)] = 1
        current = ""
    } else if (match(text, /@@signal [A-Za-z0-9_]+$/) && substr(text, RSTART + 9) == current) {
        # how many modem-control writes and requests came before the signal
        mcr_at_signal[current] = mcrs[current] + 0
        ctl_at_signal[current] = ctls[current] + 0
    }
}
# note(<case>, <what>): something a run wrote, for a run that must have written nothing.
function note(c, what,    seen) {
    if (!(c in wrote)) wrote[c] = what
    else if (split(wrote[c], seen, ", ") < 4) wrote[c] = wrote[c] ", " what
}
function result(check, why) {
    if (why == "") print "ok " check
    else print "FAIL " check ": " why
}

BEGIN {
    count = split(speeds, lines, "\n")
    for (i = 1; i <= count; i++) {
        if (split(lines[i], f, " ") == 2) { want[f[1]] = f[2]; order[++cases] = f[1] }
    }
    count = split(untouched, lines, "\n")
    for (i = 1; i <= count; i++) if (split(lines[i], f, " ") == 1) quiet[++quiets] = f[1]
    count = split(signals, lines, "\n")
    for (i = 1; i <= count; i++) if (split(lines[i], f, " ") == 2) signal_of[f[1]] = f[2]
    current = ""
    console = ""
}

{ sub(/^[0-9]+@[0-9.]+:/, "") }

$1 == "serial_write" {
    addr = hexval($4)
    value = hexval($6)
    if (addr == 0) {  # a character on a line: the console's markers are among them
        if (value == 10) { marker(console); console = "" }
        else if (value != 13) console = console sprintf("%c", value)
        next
    }
    # The transmit interrupt goes on and off with the console's output.
    if (current != "" && addr != 1) note(current, sprintf("register %d = 0x%02x", addr, value))
    if (current != "" && addr == 4) { events[current]++; uart[current]++; mcr[current, ++mcrs[current]] = value }
    next
}

$1 == "serial_update_parameters" && current != "" {
    note(current, $2 " " $3 " " $4 " " $5)
    events[current]++
    uart[current]++
    line = $2 " " $3 " " $4 " " $5
    if (line !~ /parity='N' data=8 stop=1$/) bad_frame[current] = line
    baud[current] = $2
    sub(/^baudrate=/, "", baud[current])
    next
}

$1 ~ /^usb_serial_/ && current != "" {
    note(current, $1)
    events[current]++
    usb[current]++
    if ($1 == "usb_serial_set_baud") usb_baud[current] = $NF
    if ($1 == "usb_serial_set_data") usb_data[current] = $4 " " $5 " " $6 " " $7 " " $8 " " $9 " " $10 " " $11
    if ($1 == "usb_serial_set_flow_control") usb_flow[current] = $NF
    if ($1 == "usb_serial_handle_control") {
        request = hexval($6)
        value = hexval($8)
        if (request == 16393) { if (value == 1) latency_1[current] = 1; else latency_other[current] = value }  # 0x4009
        if (request == 16385) ctl[current, ++ctls[current]] = value  # 0x4001, modem control
    }
}

END {
    for (k = 1; k <= cases; k++) {
        c = order[k]
        if (!(c in events)) { result(c ": reached the hardware", "no trace of the run"); continue }
        if (c in uart) {
            why = ""
            if (c in bad_frame) why = "set to " bad_frame[c]
            else if (baud[c] != want[c]) why = "last speed " baud[c] ", expected " want[c]
            result(c ": speed " want[c] ", 8 data bits, no parity, one stop bit", why)

            up = 0
            last_dtr = 0
            for (i = 1; i <= mcrs[c]; i++) {
                v = mcr[c, i]
                if (bit(v, 0) && bit(v, 1)) up = 1
                if (bit(v, 0)) last_dtr = i
            }
            result(c ": DTR and RTS up while open", up ? "" : "no modem-control write with both")
            why = "DTR never dropped after the last raise"
            for (i = last_dtr + 1; i <= mcrs[c]; i++) {
                if (!bit(mcr[c, i], 0)) { why = bit(mcr[c, i], 1) ? "" : "RTS dropped with DTR"; break }
            }
            if (last_dtr == 0) why = "DTR never raised"
            result(c ": DTR dropped at release, RTS left up", why)
            if (c in signal_of) result(c ": DTR dropped after SIG" signal_of[c] ", RTS as it was", uart_after_signal(c))
        }
        if (c in usb) {
            why = ""
            if (usb_baud[c] != want[c]) why = "last speed " usb_baud[c] ", expected " want[c]
            else if (usb_data[c] != "parity N, data bits 8, stop bits 1") why = "set to " usb_data[c]
            else if (usb_flow[c] != "0") why = "flow control " usb_flow[c]
            result(c ": FTDI speed " want[c] ", 8 data bits, no parity, one stop bit, no flow control", why)

            up = 0
            last_dtr = 0
            for (i = 1; i <= ctls[c]; i++) {
                v = ctl[c, i]
                # bits 8 and 9 say which line the request sets, bits 0 and 1 to what
                if (bit(v, 8) && bit(v, 0)) { last_dtr = i; dtr = 1 }
                if (bit(v, 9) && bit(v, 1)) rts = 1
                if (bit(v, 8) && bit(v, 0) && rts) up = 1
                if (bit(v, 9) && bit(v, 1) && dtr) up = 1
            }
            dtr = 0
            rts = 0
            result(c ": FTDI DTR and RTS up while open", up ? "" : "no modem-control request raised both")
            why = "DTR never dropped after the last raise"
            for (i = last_dtr + 1; i <= ctls[c]; i++) {
                v = ctl[c, i]
                if (bit(v, 9) && !bit(v, 1)) { why = "RTS dropped at release"; break }
                if (bit(v, 8) && !bit(v, 0)) why = ""
            }
            if (last_dtr == 0) why = "DTR never raised"
            result(c ": FTDI DTR dropped at release, RTS left up", why)
            if (c in signal_of) result(c ": FTDI DTR dropped after SIG" signal_of[c] ", RTS as it was", ftdi_after_signal(c))
            why = ""
            if (!(c in latency_1)) why = (c in latency_other) ? "latency timer set to " latency_other[c] " ms" : "latency timer never set"
            result(c ": FTDI latency timer 1 ms (low-latency mode)", why)
        }
        if ((c in signal_of) && !(c in uart) && !(c in usb)) result(c ": DTR dropped after SIG" signal_of[c], "no modem-control write or request")
    }
    # A run that reached no line: its markers must be in the trace (else the window
    # proves nothing), and nothing but the console's output between them.
    for (k = 1; k <= quiets; k++) {
        c = quiet[k]
        why = ""
        if (!(c in begun) || !(c in ended)) why = "its markers are not in the trace"
        else if (c in wrote) why = "the run set the hardware: " wrote[c]
        result(c ": no line setting, modem control or FTDI request (nothing opened)", why)
    }
}

# The 16550's modem-control writes after the signal: DTR dropped, RTS as the last
# write before the signal left it, and never changed after. Empty when so, else why not.
function uart_after_signal(c,    k, i, rts, dropped) {
    if (!(c in mcr_at_signal)) return "no signal marker in the run's window"
    k = mcr_at_signal[c]
    if (k == 0 || !bit(mcr[c, k], 0)) return "DTR was not up when the signal came"
    rts = bit(mcr[c, k], 1)
    if (mcrs[c] == k) return "no modem-control write after the signal"
    dropped = 0
    for (i = k + 1; i <= mcrs[c]; i++) {
        if (bit(mcr[c, i], 1) != rts) return sprintf("RTS %s after the signal (MCR 0x%02x)", rts ? "dropped" : "raised", mcr[c, i])
        if (!bit(mcr[c, i], 0)) dropped = 1
    }
    return dropped ? "" : "DTR never dropped after the signal"
}

# The same from the FTDI adapter's modem-control requests (0x4001): bits 8 and 9 say
# which line a request sets, bits 0 and 1 to what.
function ftdi_after_signal(c,    k, i, v, dtr, rts, dropped) {
    if (!(c in ctl_at_signal)) return "no signal marker in the run's window"
    k = ctl_at_signal[c]
    dtr = 0
    rts = 0
    for (i = 1; i <= k; i++) {
        v = ctl[c, i]
        if (bit(v, 8)) dtr = bit(v, 0)
        if (bit(v, 9)) rts = bit(v, 1)
    }
    if (!dtr) return "DTR was not up when the signal came"
    if (ctls[c] == k) return "no modem-control request after the signal"
    dropped = 0
    for (i = k + 1; i <= ctls[c]; i++) {
        v = ctl[c, i]
        if (bit(v, 9) && bit(v, 1) != rts) return sprintf("RTS %s after the signal (request value 0x%x)", rts ? "dropped" : "raised", v)
        if (bit(v, 8) && !bit(v, 0)) dropped = 1
    }
    return dropped ? "" : "DTR never dropped after the signal"
}
