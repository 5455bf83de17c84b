#!/usr/bin/python3
"""A second RFC 2217 server for the network tests, independent of ser2net: pyserial's
own server side (serial.rfc2217.PortManager) in front of the simulated phone's
pseudo-terminal.

    rfc2217_server.py DEVICE LOG [--host 127.0.0.1|::1] [--lifetime SECONDS]

Listens on a free port of the loopback address and prints "listening: PORT" once it
does. Serves one client at a time: the device is opened when a client connects
(so that each connection sets its own speed) and closed when it leaves. LOG gets a
line per event of the Com Port Control the clients asked for ("connected", "set baud
rate: 19200", "changed DTR to inactive", "purge both", "closed", ...). Ends after
--lifetime seconds (60 by default), whatever happens, or on SIGTERM.

A pseudo-terminal has no modem lines: pyserial's calls for them fail there, so the
port below reports them all low and takes DTR, RTS and break as set.
"""
import argparse
import logging
import select
import signal
import socket
import sys
import time

import serial
import serial.rfc2217


class LinelessPort(serial.Serial):
    """A serial port whose modem lines are not asked of the device."""

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    def _update_break_state(self):
        pass

    @property
    def cts(self):
        return False

    @property
    def dsr(self):
        return False

    @property
    def ri(self):
        return False

    @property
    def cd(self):
        return False


class Connection:
    """What PortManager writes to: the client's socket."""

    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass  # the client left; the loop sees it on its next read


def serve(client, device, log, deadline):
    """Relays between one client and the device until either ends or time is up."""
    port = LinelessPort()
    port.port = device
    port.baudrate = 19200
    port.timeout = 0
    port.open()
    manager = serial.rfc2217.PortManager(port, Connection(client), log)
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([client, port.fileno()], [], [], 0.2)
            if client in ready:
                data = client.recv(4096)
                if not data:
                    return
                out = b"".join(manager.filter(data))
                if out:
                    port.write(out)
            if port.fileno() in ready:
                data = port.read(4096)
                if data:
                    client.sendall(b"".join(manager.escape(data)))
            manager.check_modem_lines()
    except OSError as error:
        log.info("ended: %s", error)
    finally:
        port.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("log")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--lifetime", type=float, default=60.0)
    args = parser.parse_args()
    if not args.device.startswith("/dev/pts/"):
        sys.exit("rfc2217_server.py: serves only a pseudo-terminal, not " + args.device)

    log = logging.getLogger("rfc2217")
    handler = logging.FileHandler(args.log)
    handler.setFormatter(logging.Formatter("%(message)s"))
    log.addHandler(handler)
    log.setLevel(logging.INFO)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, 0))
    listener.listen(4)
    print("listening:", listener.getsockname()[1], flush=True)

    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        ready, _, _ = select.select([listener], [], [], 0.2)
        if not ready:
            continue
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        log.info("connected")
        try:
            serve(client, args.device, log, deadline)
        finally:
            client.close()
            log.info("closed")


if __name__ == "__main__":
    main()
