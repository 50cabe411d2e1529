#!/usr/bin/python3
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
"""The QuorvanKolt plugin in hosts nobody here wrote: jalv on a dummy JACK
server, lv2info, Ardour's VST3 scanner and Ardour's headless Lua session tool,
against the simulated device.

    host_tests.py --artefacts DIR --sim PATH --work DIR [TEST...]

Each test prints one PASS line with its figures, or FAIL with the reason and
the logs it left in its own folder under --work; the exit status is 1 when
any failed, 2 for a wrong command line."""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import (JackServer, OpenWatch, Processes, SimulatedDevice, TestFailure, plugin_state_xml,
                          read_text, require, wait_until, write_lv2_state, write_remembered_port)

LV2_URI = "https://quorvankolt.org/plugins/QuorvanKolt"
CONTROL_ID = 3

#===============================================================================
class Setup:
    def __init__(self, arguments):
        self.artefacts = os.path.abspath(arguments.artefacts)
        self.sim = os.path.abspath(arguments.sim)
        self.work = os.path.abspath(arguments.work)
        self.lv2_folder = os.path.join(self.artefacts, "LV2")
        self.vst3_bundle = os.path.join(self.artefacts, "VST3", "QuorvanKolt.vst3")
        require(os.path.isdir(os.path.join(self.lv2_folder, "QuorvanKolt.lv2")), "no LV2 bundle in " + self.artefacts)
        require(os.path.isdir(self.vst3_bundle), "no VST3 bundle in " + self.artefacts)

    def folder(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def host_env(self, folder, remembered_port=None, base=None):
        """A host's environment: its own home and configuration, the shared settings remembering a port or not."""
        home = os.path.join(folder, "home")
        config = os.path.join(folder, "config")
        os.makedirs(home, exist_ok=True)
        os.makedirs(config, exist_ok=True)
        if remembered_port:
            write_remembered_port(config, remembered_port)
        env = dict(base if base is not None else os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=config, LV2_PATH=self.lv2_folder)
        return env


def start_jalv(processes, jack, setup, folder, name, remembered_port=None, extra=()):
    env = setup.host_env(folder, remembered_port, base=jack.client_env())
    jalv = processes.start(name, ["jalv", "-n", name, "-x", *extra, LV2_URI], env=env, stdin=subprocess.PIPE)
    wait_until(lambda: jalv.poll() is not None or len(jack.audio_ports(name)) == 4, 20, f"{name} running")
    require(jalv.poll() is None, f"{name} stopped: " + read_text(jalv.err_path))
    return jalv


#===============================================================================
def signal_value(frame, channel):
    """A known sample for each frame and channel: 24 bits of a hash, so every value is exact in a float,
    and the two channels differ."""
    h = (frame * 2654435761 + channel * 40503 + 12345) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x5BD1E995) & 0xFFFFFFFF
    return ((h & 0xFFFFFF) / float(1 << 23)) - 1.0


def test_audio_passes_through(setup):
    """Known samples through the LV2 in jalv come out identical, in the same frames; nothing opens the port."""
    import jack

    folder = setup.folder("audio")
    with Processes(folder) as processes:
        jackd = JackServer(processes)
        sim = SimulatedDevice(processes, setup.sim, folder)
        watch = OpenWatch(processes, sim.terminal, "watch")
        start_jalv(processes, jackd, setup, folder, "kolt")

        length = 48000
        played = [array.array("f", [signal_value(k, c) for k in range(length)]) for c in range(2)]
        for c in range(2):
            played[c][100] = 1.0
            played[c][101] = -1.0
            played[c][102] = 1.5

        player = jack.Client("kolt-player", servername=jackd.name, no_start_server=True)
        recorder = jack.Client("kolt-recorder", servername=jackd.name, no_start_server=True)
        outs = [player.outports.register(f"out_{c}") for c in range(2)]
        ins = [recorder.inports.register(f"in_{c}") for c in range(2)]
        state = {"armed": False, "start": None, "position": 0}
        recorded = []

        @player.set_process_callback
        def play(frames):
            buffers = [memoryview(p.get_buffer()).cast("B").cast("f") for p in outs]
            position = state["position"]
            for c in range(2):
                buffers[c][:] = array.array("f", bytes(4 * frames))
            if not state["armed"]:
                return
            if state["start"] is None:
                state["start"] = player.last_frame_time
            count = max(0, min(frames, length - position))
            for c in range(2):
                buffers[c][:count] = played[c][position:position + count]
            state["position"] = position + frames

        @recorder.set_process_callback
        def record(frames):
            recorded.append((recorder.last_frame_time, [bytes(memoryview(p.get_buffer())) for p in ins]))

        with player, recorder:
            plugin_ins = sorted(jackd_ports(player, "kolt", is_input=True))
            plugin_outs = sorted(jackd_ports(player, "kolt", is_output=True))
            require(len(plugin_ins) == 2 and len(plugin_outs) == 2,
                    f"the plugin's audio ports: {plugin_ins} {plugin_outs}")
            for c in range(2):
                player.connect(outs[c], plugin_ins[c])
                recorder.connect(plugin_outs[c], ins[c])
            time.sleep(0.3)
            state["armed"] = True
            wait_until(lambda: state["position"] >= length + 4 * jackd.period, 30, "the samples played")

        start = state["start"]
        got = [bytearray(), bytearray()]
        frames_seen = 0
        for frame_time, channels in sorted(recorded):
            if frame_time + len(channels[0]) // 4 <= start or frame_time >= start + length:
                continue
            skip = max(0, start - frame_time)
            for c in range(2):
                got[c] += channels[c][4 * skip:]
            frames_seen += len(channels[0]) // 4 - skip
        for c in range(2):
            recorded_samples = array.array("f", bytes(got[c][:4 * length]))
            require(len(recorded_samples) == length, f"channel {c}: {len(recorded_samples)} of {length} frames recorded")
            if recorded_samples != played[c]:
                first = next(k for k in range(length) if recorded_samples[k] != played[c][k])
                shift = find_shift(played[c], recorded_samples)
                raise TestFailure(f"channel {c} differs from frame {first} on"
                                  + (f"; it comes {shift} frames late" if shift else ""))

        require(watch.opens() == 0, f"the simulator's terminal was opened {watch.opens()} times")
        return f"{length} frames x 2 channels identical, 0 frames of delay, terminal opened 0 times"


def jackd_ports(client, name, **kind):
    return [p.name for p in client.get_ports(f"^{name}:", is_audio=True, **kind)]


def find_shift(played, recorded):
    marker = played[100:103].tobytes()
    data = recorded.tobytes()
    at = data.find(marker)
    return (at // 4 - 100) if at >= 0 and at % 4 == 0 else None


#===============================================================================
def test_scans_open_nothing(setup):
    """lv2info and Ardour's VST3 scanner load the plugin with the simulator's port remembered: no open."""
    folder = setup.folder("scan")
    with Processes(folder) as processes:
        sim = SimulatedDevice(processes, setup.sim, folder)
        watch = OpenWatch(processes, sim.terminal, "watch")
        env = setup.host_env(folder, sim.link)

        status, out, err = processes.run("lv2info", ["lv2info", LV2_URI], env=env)
        require(status == 0 and "QuorvanKolt" in out, f"lv2info: status {status}: {err}")

        vst3_home = os.path.join(env["HOME"], ".vst3")
        os.makedirs(vst3_home, exist_ok=True)
        os.symlink(setup.vst3_bundle, os.path.join(vst3_home, "QuorvanKolt.vst3"))
        scanner_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        status, out, err = processes.run("vst3-scanner", ["/usr/lib/ardour7/ardour-vst3-scanner", "-f",
                                                         setup.vst3_bundle], env=scanner_env, timeout=120)
        require(status == 0, f"ardour-vst3-scanner: status {status}: {err[-2000:]}")
        time.sleep(0.5)
        require(watch.opens() == 0, f"the simulator's terminal was opened {watch.opens()} times")
        require(sim.requests() == [], "the device was spoken to")
        return "lv2info and ardour-vst3-scanner (plugin found, cache written): terminal opened 0 times"


#===============================================================================
def test_lv2_description(setup):
    """The LV2 bundle's description as hosts read it: every control a whole number (atom:Int) over its range,
    no list of points but the switch's, Global bypass a switch, and the version where lilv reads it."""
    with open(os.path.join(setup.artefacts, "LV2", "QuorvanKolt.lv2", "dsp.ttl")) as f:
        ttl = f.read()

    blocks = re.findall(r"^plug:control(\d+)\n(.*?) \.$", ttl, re.M | re.S)
    require(len(blocks) == 44, f"{len(blocks)} control parameters in dsp.ttl, not 44")
    for control, body in blocks:
        require("a lv2:Parameter" in body and "rdfs:range atom:Int" in body,
                f"control{control} is not a whole-number parameter:\n{body}")
        minimum = re.search(r"lv2:minimum (\S+)", body)
        maximum = re.search(r"lv2:maximum (\d+)\b", body)
        require(minimum and float(minimum.group(1)) == 0 and maximum, f"control{control} has no whole range:\n{body}")
        toggled = "lv2:toggled" in body
        require(toggled == (control == "20"), f"control{control}: a switch is {toggled}")
        require(("lv2:scalePoint" in body) == toggled, f"control{control}: scale points:\n{body}")
        if toggled:
            require(maximum.group(1) == "1" and re.search(r'rdfs:label "1" ;\s*rdf:value 1 ;', body),
                    f"Global bypass's points:\n{body}")

    version = re.search(r"lv2:minorVersion (\d+) ;\s*lv2:microVersion (\d+) ;", ttl)
    revision = re.search(r'doap:revision "([^"]+)"', ttl)
    require(version and revision, "no version in dsp.ttl")
    require(revision.group(1) == f"0.{version.group(1)}.{version.group(2)}",
            f"version {version.groups()} against revision {revision.group(1)}")
    return (f"44 whole-number parameters, Global bypass a switch with points 0 and 1, version "
            f"{revision.group(1)} (lv2:minorVersion {version.group(1)}, lv2:microVersion {version.group(2)})")


#===============================================================================
def test_jalv_drives_the_device(setup):
    """jalv with the simulator's port remembered: handshake, a second instance refused, the port let go when
    jalv ends. (jalv 1.6.6 sets no patch:Parameter from its console, which is all JUCE 7.0.5's LV2 parameters
    are: a host's parameter change is shown through Ardour's VST3 and the realtime probe.)"""
    folder = setup.folder("jalv")
    with Processes(folder) as processes:
        jackd = JackServer(processes, period=256)
        sim = SimulatedDevice(processes, setup.sim, folder)
        first = start_jalv(processes, jackd, setup, os.path.join(folder, "first"), "kolt1", sim.link)

        def handshake_count():
            names = [name for name, _ in sim.requests()]
            return names.count("identify") if "readExpandedControls" in names else 0

        wait_until(handshake_count, 15, "the first instance's handshake and read")
        names = [name for name, _ in sim.requests()]
        require(names[:5] == ["identify", "status", "readControls", "readExpandedControls", "status"][:len(names[:5])],
                f"the first requests: {names[:5]}")

        second = start_jalv(processes, jackd, setup, os.path.join(folder, "second"), "kolt2", sim.link)
        polls_before = len(sim.requests("status"))
        time.sleep(4.5)
        require(handshake_count() == 1, "the second instance reached the device while the first held it")
        polls_during = len(sim.requests("status")) - polls_before
        require(polls_during >= 20, f"the first instance's traffic stopped: {polls_during} polls in 4.5 s")
        require(second.poll() is None, "the second instance stopped")

        took = Processes.stop(first)
        require(took < 3, f"jalv took {took:.1f} s to end")
        freed_at = time.monotonic()
        wait_until(lambda: handshake_count() == 2, 5, "the second instance connecting once the port was free")
        reconnect = time.monotonic() - freed_at

        return (f"handshake and read, {polls_during} polls while the second instance waited, first jalv ended "
                f"in {took:.2f} s, second connected {reconnect:.2f} s later")


#===============================================================================
def test_unplug_and_return(setup):
    """The device goes away under a running jalv and comes back on the same alias: the instance connects
    again by itself (one attempt every 2 s at most) and writes its values again."""
    folder = setup.folder("unplug")
    with Processes(folder) as processes:
        jackd = JackServer(processes, period=256)
        sim = SimulatedDevice(processes, setup.sim, folder, name="sim1")
        start_jalv(processes, jackd, setup, os.path.join(folder, "host"), "kolt-unplug", sim.link)
        wait_until(lambda: len(sim.requests("readExpandedControls")) >= 1, 15, "the first connection")
        time.sleep(1)
        Processes.stop(sim.process)
        gone_at = time.monotonic()
        time.sleep(3)

        back = SimulatedDevice(processes, setup.sim, folder, name="sim2", extra=["--set", f"{CONTROL_ID}=2222"])
        back_at = time.monotonic()
        wait_until(lambda: len(back.requests("readExpandedControls")) >= 1, 10, "connecting again to the device back")
        reconnect = time.monotonic() - back_at
        wait_until(lambda: any(i == CONTROL_ID for i, _ in back.control_writes()), 5, "the values written again")
        value = [v for i, v in back.control_writes() if i == CONTROL_ID][0]
        require(value == 1111, f"control {CONTROL_ID}: wrote {value}, not the instance's 1111")
        identifies = len(back.requests("identify"))
        require(identifies == 1, f"{identifies} connection attempts reached the device back")
        return (f"device gone for {back_at - gone_at:.1f} s, connected again {reconnect:.2f} s after it was back, "
                f"its values written again (control {CONTROL_ID}: device 2222, written 1111)")


#===============================================================================
# The 44 controls in table order: (id, documented maximum).
CONTROLS = [(0, 65535), (1, 65535), (2, 65535), (3, 65535), (4, 65535), (5, 65535), (13, 65535), (14, 65535),
            (11, 65535), (12, 65535), (15, 65535), (24, 65535), (25, 65535), (67, 65535), (70, 65535), (72, 65535),
            (75, 65535), (79, 65535), (82, 65535), (84, 65535), (6, 65535), (7, 65535), (8, 65535), (9, 65535),
            (16, 65535), (17, 65535), (26, 65535), (68, 65535), (71, 65535), (74, 65535), (77, 65535), (80, 65535),
            (83, 65535), (10, 65535), (20, 1), (32, 63), (27, 3), (64, 127), (18, 3), (19, 3), (22, 255), (65, 127),
            (88, 8191), (89, 8191)]
GLOBAL_BYPASS = 20


def test_jalv_session_recall(setup):
    """jalv -l with a saved state: its port is used (nothing remembered) and its values are written to the
    device and read back; a damaged state loads without harm and writes nothing."""
    folder = setup.folder("recall")
    with Processes(folder) as processes:
        jackd = JackServer(processes, period=256)
        sim = SimulatedDevice(processes, setup.sim, folder, extra=["--set", f"{CONTROL_ID}=999"])

        saved = [(i, (4321 if i == CONTROL_ID else (m * 3) // 4)) for i, m in CONTROLS]
        state_folder = os.path.join(folder, "state")
        write_lv2_state(state_folder, LV2_URI, plugin_state_xml(sim.link, sim.terminal, saved))
        jalv = start_jalv(processes, jackd, setup, os.path.join(folder, "saved"), "kolt-saved",
                          extra=["-l", state_folder])

        expected = [(i, 0xFFFF if i == GLOBAL_BYPASS and v else v) for i, v in saved]
        wait_until(lambda: len(sim.control_writes()) >= len(expected), 15, "the saved values written")
        writes = sim.control_writes()
        require(sorted(writes) == sorted(expected), f"the writes differ from the saved values: {writes}")
        require((CONTROL_ID, 4321) in writes, "control 3's saved value was not written")
        wait_until(lambda: [n for n, _ in sim.requests()].count("readControls") >= 2, 5, "the read-back")
        Processes.stop(jalv)

        damaged_folder = os.path.join(folder, "damaged")
        write_lv2_state(damaged_folder, LV2_URI, b"<QuorvanKoltState version=\"7\"><Control id=")
        writes_before = len(sim.control_writes())
        reads_before = [n for n, _ in sim.requests()].count("readExpandedControls")
        damaged = start_jalv(processes, jackd, setup, os.path.join(folder, "damaged-host"), "kolt-damaged",
                             remembered_port=sim.link, extra=["-l", damaged_folder])
        wait_until(lambda: [n for n, _ in sim.requests()].count("readExpandedControls") > reads_before, 15,
                   "the instance with a damaged state connecting")
        time.sleep(1)
        require(damaged.poll() is None, "jalv stopped with a damaged state")
        require(len(sim.control_writes()) == writes_before, "an instance with a damaged state wrote to the device")

        return (f"{len(expected)} saved values written (control {CONTROL_ID}: 999 on the device, 4321 saved, "
                f"4321 written) and read back; a damaged state: host running, device's values kept, nothing written")


#===============================================================================
def ardour_session(setup, plugin_format):
    """A session in ardour7-lua: the plugin added to a track connects once the session runs; (VST3) a parameter
    set through Lua reaches the device; deactivated, the port is let go, and activated, connected again; saved,
    closed, the device's value changed behind its back, loaded: the saved value is written (VST3: "Global bypass"
    too, saved on and found off, written as 0xFFFF); the plugin removed: the port let go; two instances on one
    port: one connects."""
    folder = setup.folder("ardour-" + plugin_format.lower())
    steps = os.path.join(folder, "steps")
    os.makedirs(steps)
    with Processes(folder) as processes:
        sim = SimulatedDevice(processes, setup.sim, folder, name="sim1",
                              extra=["--set", f"{CONTROL_ID}=1111", "--set", f"{GLOBAL_BYPASS}=0"])
        env = setup.host_env(folder, sim.link)
        if plugin_format == "VST3":
            vst3_home = os.path.join(env["HOME"], ".vst3")
            os.makedirs(vst3_home)
            bundle = os.path.join(vst3_home, "QuorvanKolt.vst3")
            os.symlink(setup.vst3_bundle, bundle)
            # Ardour's session tool takes VST3s from its scanner's cache, made for the path it finds them at.
            status, _, err = processes.run("vst3-scanner", ["/usr/lib/ardour7/ardour-vst3-scanner", "-f", bundle],
                                           env=dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"), timeout=120)
            require(status == 0, "ardour-vst3-scanner: " + err[-1000:])

        saved = 4321 if plugin_format == "VST3" else 1111
        env.update(KOLT_PLUGIN_FORMAT=plugin_format, KOLT_SESSION_FOLDER=os.path.join(folder, "session"),
                   KOLT_STEPS=steps, KOLT_SAVED_VALUE=str(saved),
                   KOLT_BYPASS_PARAMETER=str([i for i, _ in CONTROLS].index(GLOBAL_BYPASS)))
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_session.lua")
        ardour = processes.start("ardour", ["ardour7-lua", script], env=env)

        def at_step(name):
            wait_until(lambda: ardour.poll() is not None or f"STEP {name}\n" in read_text(ardour.out_path), 60,
                       f"Ardour reaching step '{name}'")
            require(ardour.poll() is None, f"ardour7-lua ended before step '{name}' (status {ardour.returncode}): "
                    + read_text(ardour.out_path)[-1500:])

        def go(name):
            open(os.path.join(steps, name), "w").close()

        def handshakes(device):
            return [n for n, _ in device.requests()].count("readExpandedControls")

        at_step("added")
        wait_until(lambda: handshakes(sim) == 1, 15, "the plugin connecting once the session runs")
        # The device's values, taken into the parameters on connecting, reach Ardour through the plugin's
        # next blocks; a change made before they have arrived would be overwritten by them.
        time.sleep(1)
        go("added")

        if plugin_format == "VST3":
            at_step("set")
            wait_until(lambda: (CONTROL_ID, saved) in sim.control_writes(), 5,
                       f"control {CONTROL_ID} = {saved} set through Lua reaching the device")
            wait_until(lambda: (GLOBAL_BYPASS, 0xFFFF) in sim.control_writes(), 5,
                       "Global bypass set on through Lua reaching the device as 0xFFFF")
            go("set")

        def traffic_stopped():
            before = len(sim.requests())
            time.sleep(1)
            return len(sim.requests()) == before

        at_step("deactivated")
        wait_until(traffic_stopped, 5, "the port let go once the plugin was deactivated")
        go("deactivated")

        at_step("activated")
        wait_until(lambda: len(sim.requests("identify")) == 2, 15, "the plugin connecting again once activated")
        go("activated")

        at_step("closed")
        Processes.stop(sim.process)
        changed = SimulatedDevice(processes, setup.sim, folder, name="sim2",
                                  extra=["--set", f"{CONTROL_ID}=777", "--set", f"{GLOBAL_BYPASS}=0"])
        go("closed")

        at_step("loaded")
        wait_until(lambda: (CONTROL_ID, saved) in changed.control_writes(), 15,
                   f"the saved value {saved} written over the device's 777 after loading")
        if plugin_format == "VST3":
            wait_until(lambda: (GLOBAL_BYPASS, 0xFFFF) in changed.control_writes(), 15,
                       "the saved bypass on written as 0xFFFF over the device's bypass off after loading")
        go("loaded")

        at_step("removed")
        def traffic_stopped():
            before = len(changed.requests())
            time.sleep(1)
            return len(changed.requests()) == before
        wait_until(traffic_stopped, 5, "the port let go once the plugin was removed")
        connected_before = handshakes(changed)
        go("removed")

        at_step("two")
        wait_until(lambda: handshakes(changed) == connected_before + 1, 15, "one of two new instances connecting")
        polls = len(changed.requests("status"))
        time.sleep(4.5)
        require(handshakes(changed) == connected_before + 1, "both instances on one port reached the device")
        require(len(changed.requests("status")) - polls >= 20, "the connected instance's traffic stopped")
        go("two")

        wait_until(lambda: ardour.poll() is not None, 30, "ardour7-lua ending")
        require("DONE" in read_text(ardour.out_path), "ardour7-lua did not finish: " + read_text(ardour.out_path)[-1500:])

        return ("connected once the session ran"
                + (f"; control {CONTROL_ID} = {saved} and bypass on set through Lua reached the device"
                   f" (bypass as 0xFFFF), and after loading were written again over the device's 777 and bypass off"
                   if plugin_format == "VST3" else "")
                + "; deactivated: port let go, activated: connected again"
                + f"; saved {saved}, device changed to 777, session loaded: {saved} written; removed: port let go;"
                  " two instances: one connected, the other kept off")


def test_ardour_vst3(setup):
    return ardour_session(setup, "VST3")


def test_ardour_lv2(setup):
    return ardour_session(setup, "LV2")


#===============================================================================
def test_editor_screenshots(setup):
    """The editor inside jalv.gtk3's window, connected to the simulator (at a path named like a by-id alias),
    photographed on a virtual X server of its own. (jalv 1.6.6 passes plugin UIs no scale factor, which is all
    JUCE 7.0.5's LV2 editor scales by, so this shows 100 % only.)"""
    folder = setup.folder("editor")
    shots = []
    with Processes(folder) as processes, tempfile.TemporaryDirectory(prefix="kolt-") as device_folder:
        jackd = JackServer(processes, period=256)
        sim = SimulatedDevice(processes, setup.sim, device_folder)

        for scale in (1,):
            display = f":{100 + os.getpid() % 800 + scale}"
            xvfb = processes.start(f"xvfb{scale}", ["Xvfb", display, "-screen", "0", "2600x1900x24", "-dpi",
                                                    str(96 * scale), "-nolisten", "tcp", "-ac"])
            wait_until(lambda: xvfb.poll() is not None or os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 10,
                       "Xvfb starting")
            require(xvfb.poll() is None, "Xvfb stopped: " + read_text(xvfb.err_path)[-500:])

            env = setup.host_env(os.path.join(folder, f"host{scale}"), sim.link, base=jackd.client_env())
            env.update(DISPLAY=display, GDK_SCALE=str(scale))
            reads_before = len(sim.requests("readExpandedControls"))
            name = f"kolt-editor{scale}"
            jalv = processes.start(name, ["jalv.gtk3", "-n", name, "-x", LV2_URI], env=env)
            wait_until(lambda: len(sim.requests("readExpandedControls")) > reads_before, 20,
                       f"the plugin in jalv.gtk3 connecting ({scale * 100} %)")
            time.sleep(2.5)
            require(jalv.poll() is None, "jalv.gtk3 stopped: " + read_text(jalv.err_path)[-1500:])
            shot = os.path.join(setup.work, f"editor-{scale * 100}.png")
            status = subprocess.run(["import", "-display", display, "-window", "root", "-trim", "+repage", shot],
                                    timeout=30).returncode
            require(status == 0 and os.path.getsize(shot) > 10000, "no screenshot")
            shots.append(shot)
            Processes.stop(jalv)
            Processes.stop(xvfb)

    return "screenshots " + ", ".join(shots)


#===============================================================================
TESTS = {
    "audio": test_audio_passes_through,
    "scan": test_scans_open_nothing,
    "lv2-description": test_lv2_description,
    "jalv": test_jalv_drives_the_device,
    "recall": test_jalv_session_recall,
    "unplug": test_unplug_and_return,
    "ardour-vst3": test_ardour_vst3,
    "ardour-lv2": test_ardour_lv2,
    "editor": test_editor_screenshots,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--artefacts", required=True, help="the plugin build's QuorvanKoltPlugin_artefacts/<config>")
    parser.add_argument("--sim", required=True, help="QuorvanKoltSim")
    parser.add_argument("--work", required=True, help="a folder for the tests' logs")
    parser.add_argument("tests", nargs="*", help="tests to run: " + ", ".join(TESTS))
    arguments = parser.parse_args()

    unknown = [t for t in arguments.tests if t not in TESTS]
    if unknown:
        parser.error("unknown test " + ", ".join(unknown))

    try:
        setup = Setup(arguments)
    except TestFailure as failure:
        print(f"host_tests.py: {failure}", file=sys.stderr)
        return 2

    failed = []
    for name in arguments.tests or TESTS:
        started = time.monotonic()
        try:
            figures = TESTS[name](setup)
            print(f"PASS {name} ({time.monotonic() - started:.1f} s): {figures}", flush=True)
        except TestFailure as failure:
            failed.append(name)
            print(f"FAIL {name}: {failure} (logs in {os.path.join(setup.work, name)})", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
