#!/usr/bin/env python3
"""Speed of bidirectional answering: a "VIZUZO" device of ovdamgrsvc receives one-result ASTM E1381
messages over loopback TCP from this script (the instrument), imports each result through
ovimport-host and the reference import component into a SQLite QC database, and answers.

Measured, in a temporary program folder:
  latency   from the EOT of a message (the last byte the instrument sends) to the ENQ of the answer;
            median and 95th percentile over --messages messages, each a new result;
  rate      the same exchange back to back (message, answer received): messages per second.

    bench/bd_answer_bench.py [--build build] [--messages 100]
"""

import argparse
import os
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ENQ, ACK, NAK, EOT, STX, ETX, ETB, CR, LF = b"\x05", b"\x06", b"\x15", b"\x04", b"\x02", b"\x03", b"\x17", b"\r", b"\n"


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


def wait_for(condition, timeout, step=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def checksum(body):
    return b"%02X" % (sum(body) % 256)


def frames(text):
    out = []
    records = [r + "\r" for r in text.split("\r") if r]
    for i, record in enumerate(records):
        body = str((i + 1) % 8).encode() + record.encode("latin-1") + ETX
        out.append(STX + body + checksum(body) + CR + LF)
    return out


def message(n):
    stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(1709280000 + n))
    return ("H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500\r"
            "O|1|LOT123||^^^GLU|R\r"
            f"R|1|^^^GLU|{100 + n}.5|mg/dL||N||F||OPER1||{stamp}|INST01\r"
            "L|1|N\r")


class Instrument:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def byte(self):
        if not self.buffer:
            self.buffer = self.s.recv(65536)
            if not self.buffer:
                raise RuntimeError("the service closed the connection")
        b, self.buffer = self.buffer[:1], self.buffer[1:]
        return b

    def expect(self, wanted):
        b = self.byte()
        if b != wanted:
            raise RuntimeError(f"expected {wanted!r}, got {b!r}")

    def exchange(self, text):
        """Sends a message and receives the answer; seconds from the EOT to the answer's ENQ."""
        self.s.sendall(ENQ)
        self.expect(ACK)
        for f in frames(text):
            self.s.sendall(f)
            self.expect(ACK)
        self.s.sendall(EOT)
        sent = time.monotonic()
        self.expect(ENQ)
        latency = time.monotonic() - sent
        self.s.sendall(ACK)
        frame = b""
        while True:
            b = self.byte()
            if not frame and b == EOT:
                return latency
            frame += b
            if frame.endswith(CR + LF):
                self.s.sendall(ACK)
                frame = b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--messages", type=int, default=100)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    service = os.path.join(build, "programs/ovdamgrsvc/ovdamgrsvc")
    ovtool = os.path.join(build, "programs/ovtool/ovtool")
    component = os.path.join(build, "tools/import_component/ComponentForImport.so")

    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, OVCTM_HOME=home)
        install = os.path.join(home, "qc")
        os.mkdir(install)
        os.chmod(install, 0o755)
        library = os.path.join(install, "ComponentForImport.so")
        with open(component, "rb") as src, open(library, "wb") as dst:
            dst.write(src.read())
        os.chmod(library, 0o755)
        db = os.path.join(home, "QCDAO.MDB")
        subprocess.run([ovtool, "qcdb", "create", db], env=env, check=True)
        with sqlite3.connect(db) as c:
            for s in ["insert into Lab (LabID, LabName) values (12, 'Lab 12')",
                      "insert into Lot (LotID, LotName, Levels) values ('45001', 'Lot 45001', 3)",
                      "insert into Analyte (AnalyteID, Name) values (1001, 'Glucose')",
                      "insert into Method (MethodID, Name) values (15, 'M')",
                      "insert into Instrument (InstrumentID, Name) values (310, 'Analyser')",
                      "insert into Reagent (ReagentID, Name) values (6, 'R')",
                      "insert into Unit (UnitID, Name) values (27, 'mg/dL')",
                      "insert into Temperature (TemperatureID, Name) values (5, '37 C')",
                      "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
                      "UnitID) values (2, 1001, 310, 15, 6, 5, 27)",
                      "insert into ImportExportSetting (DecimalPoint, CreateNewLot, CreateNewTest, RDFFlag) "
                      "values ('.', 0, 0, 1)"]:
                c.execute(s)
        txml = os.path.join(home, "bd.txml")
        with open(txml, "w") as f:
            f.write('<?xml version="1.0"?>\n<CONFIG BDMode="VIZUZO_1">\n'
                    ' <QCHARBORLOT control_type="8" key="LOT123" code_value="45001;1;Y"/>\n'
                    ' <QCHARBORINST control_type="8" key="INST01" code_value="310;12;0;N;Y"/>\n'
                    ' <QCHARBORTEST control_type="8" key="310;12;GLU -- mg/dL" code_value="1001;27;15;6;5;0;Y" '
                    'is_qual="N"/>\n</CONFIG>\n')
        with open(os.path.join(home, "registry.ini"), "w") as f:
            f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\ComponentForImport.ImportComponent]\r\n"
                    f"Library={library}\r\n")
        command_port, device_port = free_port(), free_port()
        with open(os.path.join(home, "ovctm.ini"), "w") as f:
            f.write(f"[MasterComm]\r\nPort={command_port}\r\n")
        capture = os.path.join(home, "capture")
        os.mkdir(capture)
        with open(os.path.join(home, "DevCfg"), "w") as f:
            f.write("[1]\r\nDeviceName=Vizuzo\r\nDeviceType=0\r\nAutostart=1\r\nInTCPHost=127.0.0.1\r\n"
                    f"InTCPPort={device_port}\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\nWriteLog=1\r\n"
                    f"CaptureDirectory={capture}\r\nTransformerBDMode=VIZUZO_1\r\nTXMLFile={txml}\r\n"
                    f"ImportConnectionString=Initial Catalog=;Data Source={db};Integrated Security=true;\r\n")
        proc = subprocess.Popen([service], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_for(lambda: listening(device_port), 20):
                sys.exit("the device does not listen")
            instrument = Instrument(device_port)
            instrument.exchange(message(0))  # warm-up
            latencies = []
            started = time.monotonic()
            for n in range(1, args.messages + 1):
                latencies.append(instrument.exchange(message(n)))
            elapsed = time.monotonic() - started
            with sqlite3.connect(db) as c:
                rows = c.execute("select count(*) from QCResult").fetchone()[0]
            latencies.sort()
            print(f"messages {args.messages} rows {rows}")
            print(f"EOT to answer ENQ: median {statistics.median(latencies) * 1000:.1f} ms, "
                  f"95th percentile {latencies[int(len(latencies) * 0.95) - 1] * 1000:.1f} ms")
            print(f"rate: {args.messages / elapsed:.1f} messages per second")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(30)


if __name__ == "__main__":
    main()
