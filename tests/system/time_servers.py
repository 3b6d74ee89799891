"""Time servers for the network-time tests: chronyd serving the host clock on a loopback port
(its own temporary configuration, never the system daemon), and a small SNTP server that answers
as told, including the ways a hostile server answers wrongly."""
import os
import shutil
import socket
import struct
import subprocess
import threading
import time

NTP_EPOCH = 2208988800


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ntp_timestamp(unix_seconds):
    seconds = int(unix_seconds) + NTP_EPOCH
    fraction = int((unix_seconds % 1) * (1 << 32))
    return struct.pack("!II", seconds & 0xFFFFFFFF, fraction)


def sntp_query(port, timeout=1.0):
    """One client exchange with 127.0.0.1:port; the answer's bytes or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        request = bytes([0x23]) + bytes(39) + ntp_timestamp(time.time())
        s.sendto(request, ("127.0.0.1", port))
        try:
            return s.recv(512)
        except socket.timeout:
            return None


class Chronyd:
    """chronyd as an NTP server of the host clock on 127.0.0.1:port."""

    def __init__(self, workdir):
        self.port = free_udp_port()
        workdir.mkdir(parents=True, exist_ok=True)
        conf = workdir / "chrony.conf"
        conf.write_text(
            f"port {self.port}\n"
            "bindaddress 127.0.0.1\n"
            "allow 127.0.0.1\n"
            "local stratum 1\n"
            "cmdport 0\n"
            f"pidfile {workdir}/chronyd.pid\n"
            f"driftfile {workdir}/chrony.drift\n")
        binary = shutil.which("chronyd") or "/usr/sbin/chronyd"
        args = [binary, "-d", "-x", "-f", str(conf)]
        args += ["-u", "root"] if os.geteuid() == 0 else ["-U"]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            answer = sntp_query(self.port, 0.2)
            if answer and len(answer) >= 48 and answer[1] != 0:
                return
            if self.proc.poll() is not None:
                raise AssertionError("chronyd ended: " + self.proc.stderr.read().decode())
        raise AssertionError("chronyd never answered")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class ScriptedServer:
    """An SNTP server whose answers follow `mode`: "good" answers correctly with the host clock
    plus `skew` seconds; the others break one rule each."""

    def __init__(self, skew=86400.0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))
        self.mode = "good"
        self.skew = skew
        self.requests = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def answer(self, request):
        now = time.time() + self.skew
        li_vn_mode, stratum, origin, transmit = 0x24, 1, request[40:48], ntp_timestamp(now)
        if self.mode == "wrong_mode":
            li_vn_mode = 0x23
        elif self.mode == "stratum_0":
            stratum = 0
        elif self.mode == "stratum_16":
            stratum = 16
        elif self.mode == "leap_3":
            li_vn_mode = 0xE4
        elif self.mode == "bad_origin":
            origin = bytes(a ^ 0xFF for a in origin)
        elif self.mode == "zero_transmit":
            transmit = bytes(8)
        packet = (bytes([li_vn_mode, stratum, 0, 0xEC]) + bytes(8) + b"LOCL" +
                  ntp_timestamp(now) + origin + ntp_timestamp(now) + transmit)
        return packet[:40] if self.mode == "short" else packet

    def _serve(self):
        while True:
            try:
                request, peer = self.sock.recvfrom(512)
            except OSError:
                return
            self.requests += 1
            sender = self.other if self.mode == "other_source" else self.sock
            sender.sendto(self.answer(request), peer)

    def close(self):
        self.sock.close()
        self.other.close()
