# What each run asked of the ACM line, from the control requests that usbmon saw on
# its bus during the run (<folder>/<case>.usb, cut out by the guest), one a line:
#   <urb> <time> S Co:<bus>:<device>:0 s 21 20 0000 0000 0007 7 = 004b0000 000008
#   <urb> <time> S Co:<bus>:<device>:0 s 21 22 0003 0000 0000 0
# S is the submission; "s" the setup packet: request type 21 (class, to the
# interface), request 20 SET_LINE_CODING with its seven bytes (speed, little-endian in
# four bytes; stop bits 0 = one; parity 0 = none; data bits), or 22
# SET_CONTROL_LINE_STATE with the lines in wValue (bit 0 DTR, bit 1 RTS).
# Before each run the guest leaves the line hung up (DTR and RTS down) at 1200 bps
# 7E2: the run has to set the line and raise the lines itself, so its own requests
# show.
#
# A run that a signal ended has a line "-- signal" where the guest sent it.
#
# Input variables: speeds, lines "<case> <speed>" (the runs that must have reached the
# line); signals, lines "<case> <signal name>" (runs that the signal ended); folder,
# where the <case>.usb files are.
# Output: "ok <check>" or "FAIL <check>: <why>", one line a check.

function hexval(text,    i, v) {
    text = tolower(text)
    v = 0
    for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return v
}
function bit(value, n) { return int(value / (2 ^ n)) % 2 }
function result(check, why) {
    if (why == "") print "ok " check
    else print "FAIL " check ": " why
}
# The line coding's seven bytes, as hex digits, as text: "19200 bps 8N1".
function coding_text(data,    rate, stop, parity, bits) {
    rate = hexval(substr(data, 7, 2) substr(data, 5, 2) substr(data, 3, 2) substr(data, 1, 2))
    stop = hexval(substr(data, 9, 2))
    parity = hexval(substr(data, 11, 2))
    bits = hexval(substr(data, 13, 2))
    return rate " bps " bits substr("NOEMS", parity + 1, 1) (stop == 0 ? "1" : stop == 1 ? "1.5" : "2")
}

BEGIN {
    count = split(signals, lines, "\n")
    for (k = 1; k <= count; k++) if (split(lines[k], f, " ") == 2) signal_of[f[1]] = f[2]
    count = split(speeds, lines, "\n")
    for (k = 1; k <= count; k++) {
        if (split(lines[k], f, " ") != 2) continue
        c = f[1]
        file = folder "/" c ".usb"
        codings = 0
        states = 0
        at_signal = -1
        while ((getline line < file) > 0) {
            if (line == "-- signal") { at_signal = states; continue }
            n = split(line, w, " ")
            if (n < 11 || w[3] != "S" || w[4] !~ /^Co:/ || w[5] != "s" || w[6] != "21") continue
            if (w[7] == "20") {
                data = ""
                for (i = 13; i <= n; i++) data = data w[i]
                coding[++codings] = data
            } else if (w[7] == "22") {
                state[++states] = hexval(w[8])
            }
        }
        close(file)

        if (codings + states == 0) { result(c ": ACM line reached", "no request across the line"); continue }

        want = f[2] " bps 8N1"
        why = ""
        if (codings == 0) why = "no SET_LINE_CODING in the run (the line stayed as it was left, 1200 bps 7E2)"
        else if (length(coding[codings]) != 14) why = "SET_LINE_CODING with " length(coding[codings]) / 2 " bytes"
        else if (coding_text(coding[codings]) != want) why = "the last SET_LINE_CODING set " coding_text(coding[codings])
        result(c ": ACM SET_LINE_CODING " f[2] " bps, 8 data bits, no parity, one stop bit", why)

        up = 0
        last_dtr = 0
        for (i = 1; i <= states; i++) {
            if (bit(state[i], 0) && bit(state[i], 1)) up = 1
            if (bit(state[i], 0)) last_dtr = i
        }
        result(c ": ACM DTR and RTS up while open", up ? "" : "no SET_CONTROL_LINE_STATE with both")
        why = "DTR never dropped after the last raise"
        for (i = last_dtr + 1; i <= states; i++) {
            if (!bit(state[i], 0)) { why = bit(state[i], 1) ? "" : "RTS dropped with DTR"; break }
        }
        if (last_dtr == 0) why = "DTR never raised"
        result(c ": ACM DTR dropped at release, RTS left up", why)

        if (c in signal_of) result(c ": ACM DTR dropped after SIG" signal_of[c] ", RTS as it was", after_signal())
    }
}

# The SET_CONTROL_LINE_STATE requests after the signal (state[at_signal + 1] on): DTR
# dropped, RTS as the last request before the signal left it, and never changed
# after. Empty when so, else why not.
function after_signal(    i, rts, dropped) {
    if (at_signal < 0) return "no signal mark in the run's requests"
    if (at_signal == 0 || !bit(state[at_signal], 0)) return "DTR was not up when the signal came"
    rts = bit(state[at_signal], 1)
    if (states == at_signal) return "no SET_CONTROL_LINE_STATE after the signal"
    dropped = 0
    for (i = at_signal + 1; i <= states; i++) {
        if (bit(state[i], 1) != rts) return sprintf("RTS %s after the signal (wValue %04x)", rts ? "dropped" : "raised", state[i])
        if (!bit(state[i], 0)) dropped = 1
    }
    return dropped ? "" : "DTR never dropped after the signal"
}
