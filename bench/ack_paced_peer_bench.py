#!/usr/bin/env python3
"""Acknowledged capture against a simple peer: the simulator (ovsim, acknowledging mode: ENQ, the
frame and EOT, waiting for each ACK, TCP_NODELAY) sends QC messages in one connection, in rounds
that alternate between the real ovdamgrsvc (a mode 3 device with Bidirectional 1, durable captures)
and a plain Python ASTM server that acknowledges ENQ and frames and writes each message at its EOT
with one fsync. Messages per second per round, from starting ovsim to the last message's file
visible, and the ratio of the medians.

    bench/ack_paced_peer_bench.py [--build build] [--messages 2000] [--rounds 4]

The environment variable OVDAMGRSVC names another service binary to measure (the simulator is
always the one of --build).
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on the port, looked up without connecting."""
    local = f":{port:04X}"
    with open("/proc/net/tcp") as f:
        return any(fields[1].endswith(local) and fields[3] == "0A"
                   for fields in (line.split() for line in f) if len(fields) > 3)


def wait_for(condition, timeout, step=0.001):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def peer(port, folder):
    """The simple peer: one connection at a time; ACK to ENQ and to each frame; at EOT the message
    is written to a new file with one fsync before anything else is read."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    count = 0
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        message, frame = b"", None
        while True:
            data = conn.recv(65536)
            if not data:
                break
            for byte in data:
                c = bytes([byte])
                if frame is not None:
                    frame += c
                    if frame.endswith(b"\r\n"):
                        message += frame
                        frame = None
                        conn.sendall(b"\x06")
                elif c == b"\x02":
                    frame = c
                elif c == b"\x05":
                    conn.sendall(b"\x06")
                elif c == b"\x04":
                    count += 1
                    with open(os.path.join(folder, f"peer_{count:08d}.txt"), "wb") as f:
                        f.write(message)
                        f.flush()
                        os.fsync(f.fileno())
                    message = b""
        conn.close()


class Target:
    def __init__(self, name, port, folder, process):
        self.name, self.port, self.folder, self.process = name, port, folder, process

    def files(self):
        return sum(1 for f in os.listdir(self.folder) if not f.startswith("."))

    def round(self, build, messages):
        # A service before sessions back to back listens again only after its reconnection interval.
        wait_for(lambda: listening(self.port), 30, 0.01)
        before = self.files()
        start = time.monotonic()
        sim = subprocess.run([os.path.join(build, "tools/ovsim/ovsim"), "--connect", f"127.0.0.1:{self.port}",
                              "--qc", "--count", str(messages), "--quiet", "--timeout", "30000"],
                             stdout=subprocess.PIPE, text=True)
        if sim.returncode != 0:
            raise RuntimeError(f"{self.name}: not every message was acknowledged: {sim.stdout}")
        if not wait_for(lambda: self.files() >= before + messages, 120):
            raise RuntimeError(f"{self.name}: not every message was written")
        return messages / (time.monotonic() - start)

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def service(build, home):
    port, command = free_port(), free_port()
    capture = os.path.join(home, "capture")
    os.makedirs(capture)
    with open(os.path.join(home, "ovctm.ini"), "w", newline="") as f:
        f.write(f"[MasterComm]\r\nPort={command}\r\n")
    with open(os.path.join(home, "DevCfg"), "w", newline="") as f:
        f.write(f"[1]\r\nDeviceName=Dev1\r\nDeviceType=0\r\nAutostart=1\r\nInTCPHost=127.0.0.1\r\n"
                f"InTCPPort={port}\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\nBlockingMode=3\r\n"
                f"Bidirectional=1\r\nCheckSumAlgorithm=0\r\nCaptureDirectory={capture}\r\n")
    program = os.environ.get("OVDAMGRSVC", os.path.join(build, "bin/ovdamgrsvc"))
    process = subprocess.Popen([program],
                               env=dict(os.environ, OVCTM_HOME=home), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    if not wait_for(lambda: listening(port), 20, 0.05):
        raise RuntimeError("ovdamgrsvc does not listen")
    return Target("ovdamgrsvc", port, capture, process)


def simple_peer(home):
    port = free_port()
    folder = os.path.join(home, "peer")
    os.makedirs(folder)
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--peer", str(port), folder])
    if not wait_for(lambda: listening(port), 20, 0.05):
        raise RuntimeError("the peer does not listen")
    return Target("simple peer", port, folder, process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--messages", type=int, default=2000, help="messages per round")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--peer", nargs=2, metavar=("PORT", "FOLDER"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer:
        peer(int(args.peer[0]), args.peer[1])
        return
    build = os.path.abspath(args.build)
    home = tempfile.mkdtemp(prefix="ack_paced_bench_")
    targets = []
    try:
        targets = [service(build, os.path.join(home, "service")), simple_peer(home)]
        rates = {t.name: [] for t in targets}
        for r in range(args.rounds):
            for t in targets:
                rate = t.round(build, args.messages)
                rates[t.name].append(rate)
                print(f"round {r + 1}: {t.name}: {rate:.0f} messages/s")
                sys.stdout.flush()
        medians = {name: statistics.median(values) for name, values in rates.items()}
        print(f"median: ovdamgrsvc {medians['ovdamgrsvc']:.0f}, simple peer {medians['simple peer']:.0f} "
              f"messages/s; ratio {medians['ovdamgrsvc'] / medians['simple peer']:.2f}")
    finally:
        for t in targets:
            t.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
