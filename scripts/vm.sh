#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The link and QuorvanKoltCheck through real kernel serial drivers, in a Linux
# guest booted with QEMU (no USB hardware needed):
#
#   FTDI      QEMU's emulated FTDI adapter (usb-serial, ftdi_sio) as /dev/ttyUSB0,
#             wired to QuorvanKoltSim on this machine; unplugged and plugged back
#             through QEMU's monitor
#   CDC-ACM   the guest's own USB gadget (g_serial, dummy_hcd) as /dev/ttyACM0
#             (cdc_acm), with QuorvanKoltSim serving the gadget's /dev/ttyGS0 in
#             the guest; stopped (SIGSTOP) until writes time out; unplugged by
#             removing the gadget, plugged back by loading it
#   16550     the guest's second UART, /dev/ttyS1, which cannot run at 3 Mbaud
#   ports     QuorvanKoltPorts lists them all from the guest's sysfs (the 8250
#             driver's names with no UART behind them left out) and --probe finds
#             the simulated device behind the FTDI adapter and the gadget
#   hotplug   the port list read every 500 ms, as a program showing it does, while
#             the FTDI adapter is unplugged and plugged back: both changes listed
#             within 2 s of the kernel's record, no port's node opened (inotify)
#
# The guest image is made on every run from the installed Debian kernel and its
# modules, busybox and the programs of the current build (with the shared
# libraries they need): nothing is downloaded and nothing is kept. The guest's
# /init (tests/vm/init.sh) runs the steps listed below, each ending with a PASS or
# FAIL line on its console, which this script reads. It fails on any FAIL line,
# on a missing PASS line, or on its own time limit (KOLT_VM_SECONDS, 300 s);
# when it cannot run at all it says so in one line. QEMU and the simulator are
# stopped by process id.
#
#   scripts/vm.sh
#
# The programs come from build/plain (or the build folder named by
# KOLT_HOST_BUILD), which is configured when missing and built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
started=$SECONDS

# The guest's steps, in order: each is step_NAME in tests/vm/init.sh.
steps=(ftdi_check ftdi_line ftdi_holder ftdi_lock_file ftdi_unplug ftdi_unplug_destroy acm_check acm_line acm_lock_file
       acm_unplug acm_unplug_destroy ports_list ports_probe ports_hotplug acm_open_wait acm_stall uart_16550)
# KOLT_VM_STEPS="a b" runs only those steps (while working on one).
[ -n "${KOLT_VM_STEPS:-}" ] && read -r -a steps <<<"$KOLT_VM_STEPS"

stage_limit="${KOLT_VM_SECONDS:-300}"
boot_limit=120          # seconds until the guest's first line
kvm_probe_limit=20      # seconds a probe boot with KVM may take before TCG is used
memory_mb=512
monitor_limit=30        # seconds QEMU's monitor may take to answer
replug_attempts=20      # device_add tries, half a second apart, while the removed adapter's line is in use

cannot() {
    echo "vm: cannot run: $*" >&2
    exit 1
}

fail() {
    echo "vm: FAIL: $*" >&2
    exit 1
}

"$root/scripts/setup.sh" vm

build="${KOLT_HOST_BUILD:-$root/build/plain}"
echo "=== vm: build in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target QuorvanKoltCheck QuorvanKoltSim VmLinkProbe QuorvanKoltPorts

sim="$build/tools/sim/QuorvanKoltSim"
programs=("$build/tools/check/QuorvanKoltCheck" "$sim" "$build/tests/vm/VmLinkProbe" "$build/tools/ports/QuorvanKoltPorts")
for program in "${programs[@]}"; do
    [ -x "$program" ] || cannot "not built: $program"
done

qemu="$(command -v qemu-system-x86_64 || true)"
[ -n "$qemu" ] || cannot "no qemu-system-x86_64 (scripts/setup.sh vm installs it)"
command -v busybox >/dev/null || cannot "no busybox (scripts/setup.sh vm installs busybox-static)"
command -v cpio >/dev/null || cannot "no cpio"

# The newest installed kernel that has the USB serial modules.
kernel=""
for candidate in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    version="${candidate#/boot/vmlinuz-}"
    if [ -r "$candidate" ] && [ -n "$(find "/lib/modules/$version" -name 'ftdi_sio.ko*' 2>/dev/null | head -1)" ]; then
        kernel="$candidate"
        break
    fi
done
[ -n "$kernel" ] || cannot "no readable /boot/vmlinuz-* with USB serial modules (scripts/setup.sh vm installs linux-image-amd64)"

# The time limit covers the guest's image, its boot and its steps, not the build.
limit_start=$SECONDS

#-------------------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/kolt-vm.XXXXXX")"
qemu_pid=""
sim_pid=""

stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    stop_pid "$qemu_pid"
    stop_pid "$sim_pid"
    rm -rf "$work"
}
trap cleanup EXIT

#-------------------------------------------------------------------------------
echo "=== vm: guest image from $kernel"
image="$work/image"
mkdir -p "$image"/{bin,kolt/lib,lib/modules/kolt,lib64,dev,proc,sys,tmp}
cp "$(command -v busybox)" "$image/bin/busybox"
cp "$root/tests/vm/init.sh" "$image/init"
chmod +x "$image/init"

modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio
         configfs udc-core dummy_hcd libcomposite u_serial usb_f_acm cdc-acm g_serial)
for module in "${modules[@]}"; do
    file="$(find "/lib/modules/$version" -name "$module.ko*" | head -1)"
    [ -n "$file" ] || cannot "kernel $version has no module $module"
    case "$file" in
        *.ko.xz)  xz -dc "$file" >"$image/lib/modules/kolt/$module.ko" ;;
        *.ko.zst) zstd -qdc "$file" >"$image/lib/modules/kolt/$module.ko" ;;
        *)        cp "$file" "$image/lib/modules/kolt/$module.ko" ;;
    esac
done

for program in "${programs[@]}"; do
    strip -o "$image/kolt/$(basename "$program")" "$program"
    for library in $(ldd "$program" | awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }'); do
        case "$library" in
            *ld-linux*) mkdir -p "$image$(dirname "$library")"; cp -L "$library" "$image$library" ;;
            *) cp -L "$library" "$image/kolt/lib/" ;;
        esac
    done
done

initrd="$work/initrd.cpio"
(cd "$image" && find . | cpio -o -H newc --quiet >"$initrd")

#-------------------------------------------------------------------------------
# KVM hung at boot on some machines: it is used only when a short probe boot with it finishes.
accel=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    timeout --kill-after=2 "$kvm_probe_limit" "$qemu" -accel kvm -m "$memory_mb" -display none -no-reboot \
        -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 quiet panic=-1 kolt.steps=" \
        -serial stdio </dev/null >"$work/kvm-probe.log" 2>&1 || true
    if grep -q "VM DONE" "$work/kvm-probe.log"; then
        accel=kvm
    fi
fi

echo "=== vm: simulated device on the host"
"$sim" --trace >"$work/sim.out" 2>"$work/sim.trace" &
sim_pid=$!
for _ in $(seq 50); do
    [ -s "$work/sim.out" ] && break
    sleep 0.1
done
sim_port="$(head -1 "$work/sim.out")"
[ -e "$sim_port" ] || cannot "QuorvanKoltSim gave no terminal"

echo "=== vm: boot ($accel), steps: ${steps[*]}"
mkfifo "$work/console" "$work/qmp.in" "$work/qmp.out"
"$qemu" -accel "$accel" -m "$memory_mb" -display none -no-reboot \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 kolt.steps=$(IFS=,; echo "${steps[*]}")" \
    -device qemu-xhci,id=xhci \
    -chardev serial,id=ftdiline,path="$sim_port" -device usb-serial,id=ftdi,chardev=ftdiline,bus=xhci.0 \
    -serial stdio -serial null \
    -chardev pipe,id=qmp,path="$work/qmp" -mon chardev=qmp,mode=control \
    </dev/null >"$work/console" 2>"$work/qemu.err" &
qemu_pid=$!
exec 7<"$work/console"

#-------------------------------------------------------------------------------
# QEMU's monitor (QMP), for what the host does to the guest's hardware.
exec 5<>"$work/qmp.in" 6<>"$work/qmp.out"
qmp_ready=0

qmp() {
    local reply
    if [ "$qmp_ready" -eq 0 ]; then
        read -r -t "$monitor_limit" -u 6 reply || fail "QEMU's monitor did not greet"
        echo '{"execute":"qmp_capabilities"}' >&5
        read -r -t "$monitor_limit" -u 6 reply || fail "QEMU's monitor did not answer"
        qmp_ready=1
    fi
    echo "$1" >&5
    while read -r -t "$monitor_limit" -u 6 reply; do
        echo "$reply" >>"$work/qmp.log"
        case "$reply" in
            *'"return"'*) return 0 ;;
            *'"error"'*) echo "vm: monitor: $reply" >&2; return 1 ;;
        esac
    done
    fail "no answer from QEMU's monitor to $1 within $monitor_limit s ($(tail -2 "$work/qmp.log" 2>/dev/null | tr '\n' ' '))"
}

trace_mark=0

host_action() {
    echo "vm: host: $1"
    case "$1" in
        unplug-ftdi) qmp '{"execute":"device_del","arguments":{"id":"ftdi"}}' || fail "device_del failed" ;;
        replug-ftdi)
            # Nothing can reach the simulated device before the adapter is back.
            trace_mark="$(wc -l <"$work/sim.trace")"
            # QEMU may still hold the removed adapter's line for a moment after the
            # guest saw its port vanish.
            for attempt in $(seq "$replug_attempts"); do
                qmp '{"execute":"device_add","arguments":{"driver":"usb-serial","id":"ftdi","chardev":"ftdiline","bus":"xhci.0"}}' \
                    && break
                [ "$attempt" -lt "$replug_attempts" ] || fail "device_add failed"
                sleep 0.5
            done ;;
        trace-fresh-handshake)
            # A request the failed link wrote just before the removal may still arrive after it.
            first="$(tail -n +"$((trace_mark + 1))" "$work/sim.trace" | grep -m1 'host->dev identify' || true)"
            case "$first" in
                *"identify(1) seq 0 "*) echo "vm: host: PASS the handshake after the replug: ${first%% |*}" ;;
                *) fail "the handshake after the replug did not start with sequence 0: ${first:-no identify}" ;;
            esac ;;
        *) fail "the guest asked for an unknown action: $1" ;;
    esac
}

#-------------------------------------------------------------------------------
deadline=$((limit_start + stage_limit))
boot_deadline=$((SECONDS + boot_limit))
booted=0
finished=0
pending=""

while :; do
    [ "$SECONDS" -lt "$deadline" ] || fail "time limit of $stage_limit s reached (console: ${console_tail:-nothing})"
    if [ "$booted" -eq 0 ] && [ "$SECONDS" -ge "$boot_deadline" ]; then
        cannot "the guest did not boot within $boot_limit s ($accel)"
    fi
    chunk=""
    if IFS= read -r -t 1 -u 7 chunk; then
        line="$pending$chunk"
        pending=""
    else
        status=$?
        if [ "$status" -gt 128 ]; then
            pending="$pending$chunk"
            continue
        fi
        break
    fi
    line="${line%$'\r'}"
    echo "$line" >>"$work/console.log"
    console_tail="$line"
    case "$line" in
        "VM BOOTED"*) booted=1; echo "vm: guest booted after $((SECONDS - started)) s" ;;
        "VM DONE") finished=1 ;;
        "HOST "*) host_action "${line#HOST }" ;;
        PASS*|FAIL*|NOTE*) echo "vm: guest: $line" ;;
    esac
done

wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""

[ "$booted" -eq 1 ] || cannot "the guest did not boot: $(tail -3 "$work/qemu.err" "$work/console.log" 2>/dev/null | tr '\n' ' ')"
failures="$(grep -c '^FAIL' "$work/console.log" || true)"
missing=()
for step in "${steps[@]}"; do
    grep -qx "PASS step $step" "$work/console.log" || missing+=("$step")
done
[ "$failures" -eq 0 ] || fail "$failures FAIL line(s) from the guest"
[ ${#missing[@]} -eq 0 ] || fail "no PASS line for step(s): ${missing[*]}"
[ "$finished" -eq 1 ] || fail "the guest stopped before it finished"

echo "=== vm: all ${#steps[@]} steps passed in $((SECONDS - started)) s ($accel)"
