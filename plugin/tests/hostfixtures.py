# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
"""What the plugin's host tests stand on: processes stopped by their own id, a
dummy JACK server, the simulated device with its trace, and a watch on its
terminal that sees every open. Every wait here has a bound."""

import os
import re
import signal
import subprocess
import time


class TestFailure(Exception):
    pass


def require(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_until(predicate, timeout, what):
    """Polls predicate every 20 ms until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TestFailure(f"{what}: not within {timeout} s")
        time.sleep(0.02)


class Processes:
    """Starts programs and stops each one by its own process id when the block ends."""

    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in reversed(self.started):
            self.stop(process)
        return False

    def start(self, name, argv, env=None, stdin=subprocess.DEVNULL):
        out = open(os.path.join(self.folder, name + ".out"), "wb")
        err = open(os.path.join(self.folder, name + ".err"), "wb")
        process = subprocess.Popen(argv, env=env, stdin=stdin, stdout=out, stderr=err, start_new_session=True)
        process.log_name = name
        process.out_path = out.name
        process.err_path = err.name
        out.close()
        err.close()
        self.started.append(process)
        return process

    @staticmethod
    def stop(process, stop_signal=signal.SIGTERM, timeout=8):
        """Asks the process to end, waits at most timeout seconds, then kills it. Returns the seconds it took."""
        started = time.monotonic()
        if process.poll() is None:
            try:
                process.send_signal(stop_signal)
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)
        if process.stdin:
            process.stdin.close()
        return time.monotonic() - started

    def run(self, name, argv, env=None, timeout=60):
        """Runs a program to its end (bounded), returning its exit status and output."""
        process = self.start(name, argv, env)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop(process)
            raise TestFailure(f"{name} did not end within {timeout} s")
        with open(process.out_path, errors="replace") as out, open(process.err_path, errors="replace") as err:
            return process.returncode, out.read(), err.read()


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


class JackServer:
    """A JACK server of its own name on the dummy backend: no sound card, no clash with others."""

    def __init__(self, processes, period=1024, rate=48000):
        self.name = f"kolt-test-{os.getpid()}"
        self.period = period
        env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
        # Synchronous, with a long client time-out: on a busy machine a late client makes
        # the cycle late, rather than being skipped for it (a recorder that misses cycles
        # loses frames, which is no fault of the plugin).
        self.process = processes.start("jackd", ["jackd", "--no-realtime", "--sync", "--timeout", "10000",
                                                 "-n", self.name, "-d", "dummy",
                                                 "-r", str(rate), "-p", str(period)], env=env)
        wait_until(self.answers, 15, "jackd answering")

    def answers(self):
        import jack
        require(self.process.poll() is None, "jackd stopped: " + read_text(self.process.err_path))
        try:
            client = jack.Client("kolt-probe", servername=self.name, no_start_server=True)
            client.close()
            return True
        except jack.JackError:
            return False

    def audio_ports(self, client_name):
        """The audio ports of a client, by full name; empty while it has none."""
        import jack
        probe = jack.Client("kolt-probe", servername=self.name, no_start_server=True)
        try:
            return [p.name for p in probe.get_ports("^" + client_name + ":", is_audio=True)]
        finally:
            probe.close()

    def client_env(self, **extra):
        return dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1", **extra)


class SimulatedDevice:
    """QuorvanKoltSim on a pseudo-terminal, reached through a by-id style link, tracing to a file."""

    def __init__(self, processes, sim_path, folder, name="sim", extra=()):
        link_folder = os.path.join(folder, "serial", "by-id")
        os.makedirs(link_folder, exist_ok=True)
        self.link = os.path.join(link_folder, "usb-QUORVAN_Kolt_0001-if00")
        self.process = processes.start(name, [sim_path, "--link", self.link, "--trace", *extra])
        self.terminal = wait_until(self.announced_terminal, 10, "QuorvanKoltSim's terminal")
        wait_until(lambda: os.path.islink(self.link), 10, "QuorvanKoltSim's link")

    def announced_terminal(self):
        require(self.process.poll() is None, "QuorvanKoltSim stopped: " + read_text(self.process.err_path))
        first = read_text(self.process.out_path).split("\n")[0].strip()
        return first if first.startswith("/") else None

    def trace(self):
        return read_text(self.process.err_path)

    def requests(self, command=None):
        """The requests the device received, as (command name, payload bytes)."""
        found = []
        for line in self.trace().splitlines():
            match = re.search(r"host->dev (\w+)\(\d+\) seq \d+ len (\d+) \| ([0-9A-F ]+)$", line)
            if not match:
                continue
            name, length, hex_bytes = match.group(1), int(match.group(2)), match.group(3).split()
            payload = bytes(int(b, 16) for b in hex_bytes[10:10 + length])
            if command is None or name == command:
                found.append((name, payload))
        return found

    def control_writes(self):
        """Every setControl the device received, as (id, wire value)."""
        return [(p[0] | p[1] << 8, p[2] | p[3] << 8) for _, p in self.requests("setControl") if len(p) == 4]


class OpenWatch:
    """Counts every open of a file (the simulator's terminal) with inotify."""

    def __init__(self, processes, path, name):
        self.process = processes.start(name, ["inotifywait", "-m", "-e", "open", "--format", "%e %w", path])
        wait_until(lambda: "Watches established" in read_text(self.process.err_path), 10, "the inotify watch")

    def opens(self):
        return read_text(self.process.out_path).count("OPEN")


def write_remembered_port(config_home, port):
    """The shared settings file, as the panel writes it, remembering a port."""
    folder = os.path.join(config_home, "QuorvanKolt")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
                f'  <VALUE name="port" val="{port}"/>\n</PROPERTIES>\n')


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """JUCE's MemoryBlock::toBase64Encoding: the size, a dot, then 6-bit groups from the lowest bit up."""
    bits = int.from_bytes(data, "little")
    groups = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(groups))


def write_lv2_state(folder, plugin_uri, state_bytes):
    """A saved LV2 state as jalv -l reads it: the plugin's own state in JUCE's string property."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                "<state.ttl>\n\ta pset:Preset ;\n"
                f"\tlv2:appliesTo <{plugin_uri}> ;\n\trdfs:seeAlso <state.ttl> .\n")
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                "<>\n\ta pset:Preset ;\n"
                f"\tlv2:appliesTo <{plugin_uri}> ;\n"
                f"\tstate:state [\n\t\t<{plugin_uri}:StateString> \"{juce_base64(state_bytes)}\"\n\t] .\n")


def plugin_state_xml(alias, name, values):
    """The plugin's saved state, as the plugin writes it."""
    controls = "".join(f'  <Control id="{i}" value="{v}"/>\n' for i, v in values)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n\n<QuorvanKoltState version="1">\n'
            f'  <Port alias="{alias}" name="{name}"/>\n{controls}</QuorvanKoltState>\n').encode()
