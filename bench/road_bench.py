#!/usr/bin/env python3
"""Speed of the whole road of a result message: the simulator (ovsim) sends ASTM 1381 QC messages
over loopback TCP to ovdamgrsvc, which acknowledges the frames and writes a capture into the
sample Transformer's Watched Folder; ovctm /STARTUP (offscreen) transforms it and files it.

Measured, in a temporary program folder laid out by scripts/road_folder.sh:
  latency   messages sent one at a time: from the EOT (the last byte the simulator sends) to the
            standard-format file visible in the output folder, and to the input filed in
            Transformed_Files; median and 95th percentile;
  rate      a burst of messages sent back to back in one connection: messages per minute from the
            first byte sent to the last standard-format file visible.

    bench/road_bench.py [--build build] [--messages 40] [--burst 100] [--runs 1]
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
    """Whether something listens on the port, looked up without connecting (a connection would be a
    session of the device)."""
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


def message(n):
    stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(1709280000 + n))
    return ("H|\\^&|||CHEMLAB-1^2.3^SN42|||||||P|LIS2-A2\n"
            "P|1\n"
            f"O|1|QC-1001-1||^^^GLU|R||||||Q\n"
            f"R|1|^^^GLU|{100 + n % 50}.5|mg/dL||N||F||tech1||{stamp}|CHEMLAB-1\n"
            "L|1|N\n")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


class Road:
    def __init__(self, build):
        self.build = build
        self.home = tempfile.mkdtemp(prefix="road_bench_")
        self.port = free_port()
        subprocess.run(["bash", os.path.join(ROOT, "scripts/road_folder.sh"), self.home, str(self.port),
                        str(free_port()), build], check=True)
        self.output = os.path.join(self.home, "TM")
        self.filed = os.path.join(self.home, "Watch/SampleASTM/Transformed_Files")
        self.messages = os.path.join(self.home, "messages")
        os.makedirs(self.messages)
        env = dict(os.environ, OVCTM_HOME=self.home, QT_QPA_PLATFORM="offscreen")
        log = open(os.path.join(self.home, "programs.out"), "ab")
        self.service = subprocess.Popen([os.path.join(build, "bin/ovdamgrsvc")], env=env,
                                        stdout=log, stderr=log)
        if not wait_for(lambda: listening(self.port), 20, 0.05):
            raise RuntimeError("ovdamgrsvc does not listen")
        self.manager = subprocess.Popen([os.path.join(build, "bin/ovctm"), "/STARTUP"], env=env,
                                        stdout=log, stderr=log)
        self.count = 0

    def files(self, folder):
        try:
            return {f for f in os.listdir(folder) if not f.startswith(".")}
        except FileNotFoundError:
            return set()

    def send(self, numbers):
        """Sends the messages in one connection; the times of the first byte and of each EOT."""
        paths = []
        for n in numbers:
            path = os.path.join(self.messages, f"{n}.txt")
            with open(path, "w") as f:
                f.write(message(n))
            paths.append(path)
        wait_for(lambda: listening(self.port), 20, 0.005)
        sim = subprocess.Popen([os.path.join(self.build, "tools/ovsim/ovsim"), "--connect",
                                f"127.0.0.1:{self.port}", "--timeout", "10000"] + paths,
                               stdout=subprocess.PIPE, text=True, bufsize=1)
        first, eots = None, []
        for line in sim.stdout:
            now = time.monotonic()
            if first is None and line.startswith("SND"):
                first = now
            if line.strip() == "SND <EOT>":
                eots.append(now)
        if sim.wait() != 0:
            raise RuntimeError("ovsim: not every message was acknowledged")
        return first, eots

    def latency(self):
        self.count += 1
        before_out, before_filed = self.files(self.output), self.files(self.filed)
        _, eots = self.send([self.count])
        if not wait_for(lambda: len(self.files(self.output)) > len(before_out), 60):
            raise RuntimeError("no standard-format file")
        to_file = time.monotonic() - eots[-1]
        wait_for(lambda: len(self.files(self.filed)) > len(before_filed), 60)
        return to_file, time.monotonic() - eots[-1]

    def burst(self, k):
        before = len(self.files(self.output))
        numbers = list(range(self.count + 1, self.count + k + 1))
        self.count += k
        first, eots = self.send(numbers)
        if not wait_for(lambda: len(self.files(self.output)) >= before + k, 600, 0.005):
            raise RuntimeError("not every message came out")
        done = time.monotonic()
        return k / (done - first) * 60, eots[-1] - first, done - eots[-1]

    def close(self):
        for p in (self.manager, self.service):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--messages", type=int, default=40, help="messages sent one at a time")
    parser.add_argument("--burst", type=int, default=100, help="messages sent back to back")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for run in range(args.runs):
        road = Road(build)
        try:
            road.latency()  # warm-up: the first run loads the programs from disk
            samples = [road.latency() for _ in range(args.messages)]
            to_file = [s[0] * 1000 for s in samples]
            to_filed = [s[1] * 1000 for s in samples]
            rate, sending, drain = road.burst(args.burst)
        finally:
            road.close()
        print(f"run {run + 1}: {args.messages} messages one at a time, EOT to standard-format file: "
              f"median {statistics.median(to_file):.0f} ms, 95th percentile {percentile(to_file, 95):.0f} ms "
              f"(min {min(to_file):.0f}, max {max(to_file):.0f}); EOT to input filed: median "
              f"{statistics.median(to_filed):.0f} ms, 95th percentile {percentile(to_filed, 95):.0f} ms")
        print(f"run {run + 1}: {args.burst} messages back to back: {rate:.0f} messages/minute through the "
              f"whole road (sending took {sending:.2f} s, the last file came {drain:.2f} s after the last EOT)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
