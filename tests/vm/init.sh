#!/bin/busybox sh
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# The guest's /init: scripts/vm.sh packs it into the initramfs with busybox, the
# kernel's USB serial modules and the project's programs from the current build.
#
# The kernel command line names the steps to run, in order: kolt.steps=a,b,c runs
# step_a, step_b and step_c below. Every step ends with one line on the console,
# "PASS step NAME" or "FAIL step NAME: why", which the host reads; lines of the
# programs a step runs (PASS, FAIL, NOTE) pass through. A step that needs the host
# to act prints "HOST ACTION" (the actions are scripts/vm.sh's host_action:
# unplug-ftdi, replug-ftdi, trace-fresh-handshake) and waits, bounded, for the result.
#
# To add a step: write a function step_NAME here that starts with ftdi_ready NAME
# or acm_ready NAME (drivers loaded, port there; both can be called any number of
# times) and ends with pass_step NAME or fail_step NAME "why", and add NAME to the
# step list in scripts/vm.sh (KOLT_VM_STEPS="NAME" runs it alone).

/bin/busybox mkdir -p /bin /sbin /usr/bin /usr/sbin /proc /sys /dev /tmp
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
# Where serial programs keep their UUCP lock files, as on the usual distribution.
mkdir -p /run/lock
export PATH=/kolt:/bin:/sbin:/usr/bin:/usr/sbin
export LD_LIBRARY_PATH=/kolt/lib
cd /tmp

modules=/lib/modules/kolt

pass_step() { echo "PASS step $1"; }
fail_step() { echo "FAIL step $1: $2"; }

load() {
    for module in "$@"; do
        insmod "$modules/$module.ko" 2>/dev/null || grep -q "^$(echo "$module" | tr - _) " /proc/modules \
            || { echo "NOTE cannot load $module"; return 1; }
    done
}

# Waits up to $2 tenths of a second for path $1 to exist (or, with $3 = gone, to vanish).
wait_for() {
    tries=0
    while [ "$tries" -lt "$2" ]; do
        if [ "$3" = gone ]; then [ -e "$1" ] || return 0; else [ -e "$1" ] && return 0; fi
        sleep 0.1
        tries=$((tries + 1))
    done
    return 1
}

# Runs QuorvanKoltCheck on $2 and requires the four lines and exit 0; $1 names the step.
check_passes() {
    QuorvanKoltCheck "$2" >/tmp/check.out 2>/tmp/check.err
    status=$?
    sed 's/^/NOTE check: /' /tmp/check.out
    [ -s /tmp/check.err ] && echo "NOTE check error: $(cat /tmp/check.err)"
    [ "$status" -eq 0 ] || { fail_step "$1" "QuorvanKoltCheck $2 exited $status"; return 1; }
    for line in "PASS identity, firmware and all 44 controls read" "PASS exclusive serial ownership" \
                "PASS real parameter write, readback and restoration"; do
        grep -qxF "$line" /tmp/check.out || { fail_step "$1" "QuorvanKoltCheck $2 did not print '$line'"; return 1; }
    done
    grep -qE '^Connected / LINE-IN (ON|STOPPED) / losses [0-9]+ / errors [0-9]+$' /tmp/check.out \
        || { fail_step "$1" "QuorvanKoltCheck $2 did not print the status line"; return 1; }
    [ "$(wc -l </tmp/check.out)" -eq 4 ] || { fail_step "$1" "QuorvanKoltCheck $2 printed more than four lines"; return 1; }
    return 0
}

#==============================================================================
# The FTDI adapter QEMU emulates (usb-serial), wired to QuorvanKoltSim on the host.

# Loads the drivers (once) and waits for the adapter; every FTDI step starts with it.
ftdi_ready() {
    load usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio || { fail_step "$1" "modules"; return 1; }
    wait_for /dev/ttyUSB0 100 || { fail_step "$1" "no /dev/ttyUSB0 within 10 s"; return 1; }
}

step_ftdi_check() {
    ftdi_ready ftdi_check || return
    echo "NOTE ftdi: $(cat /sys/class/tty/ttyUSB0/device/../../idVendor 2>/dev/null):$(cat /sys/class/tty/ttyUSB0/device/../../idProduct 2>/dev/null) driver $(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver)")"
    check_passes ftdi_check /dev/ttyUSB0 && check_passes ftdi_check ttyUSB0 && pass_step ftdi_check
}

# The line, the modem lines, exclusive use and the link, through the FTDI driver.
step_ftdi_line() {
    ftdi_ready ftdi_line || return
    VmLinkProbe line /dev/ttyUSB0 && VmLinkProbe line ttyUSB0 && pass_step ftdi_line || fail_step ftdi_line "VmLinkProbe line"
}

# The host removes the adapter through QEMU's monitor, then plugs it back.
step_ftdi_unplug() {
    ftdi_ready ftdi_unplug || return
    VmLinkProbe unplug /dev/ttyUSB0 "echo 'HOST unplug-ftdi'" "echo 'HOST replug-ftdi'" \
        && pass_step ftdi_unplug || fail_step ftdi_unplug "VmLinkProbe unplug"
}

# A connected link destroyed as the host removes the adapter: it must return within
# its stop bound however long the driver holds the close of the port's descriptor.
step_ftdi_unplug_destroy() {
    ftdi_ready ftdi_unplug_destroy || return
    VmLinkProbe unplug-destroy /dev/ttyUSB0 "echo 'HOST unplug-ftdi'" "echo 'HOST replug-ftdi'" \
        && pass_step ftdi_unplug_destroy || fail_step ftdi_unplug_destroy "VmLinkProbe unplug-destroy"
}

busy_text="Port busy/unavailable. Disconnect web or other plugin instance."

# Runs QuorvanKoltCheck on $2 and requires the port-busy text and exit 1; $1 names the step.
check_busy() {
    started=$(date +%s)
    QuorvanKoltCheck "$2" >/tmp/check.out 2>/tmp/check.err
    status=$?
    [ "$status" -eq 1 ] && [ "$(cat /tmp/check.err)" = "$busy_text" ] && [ ! -s /tmp/check.out ] \
        || { fail_step "$1" "QuorvanKoltCheck $2: exit $status, '$(cat /tmp/check.err)'"; return 1; }
    echo "NOTE check: QuorvanKoltCheck $2 printed \"$busy_text\" and exited 1 after $(($(date +%s) - started)) s"
}

# cat holding the adapter's port with a plain open and no lock, its line at 9600
# baud: the link and QuorvanKoltCheck get the port-busy text and leave its line
# alone; once cat is gone the port works.
step_ftdi_holder() {
    ftdi_ready ftdi_holder || return
    # Canonical input: cat's reads wait for a line (a raw line with VMIN 0, as the
    # link leaves it, would give cat an end of file at once).
    stty -F /dev/ttyUSB0 9600 clocal icanon -echo 2>/dev/null
    cat /dev/ttyUSB0 >/dev/null &
    holder=$!
    sleep 0.3
    [ -d "/proc/$holder" ] || { fail_step ftdi_holder "cat ended at once"; return; }
    VmLinkProbe held /dev/ttyUSB0 "$holder"
    probe=$?
    check_busy ftdi_holder /dev/ttyUSB0
    check=$?
    kill "$holder"; wait "$holder" 2>/dev/null
    [ "$probe" -eq 0 ] || { fail_step ftdi_holder "VmLinkProbe held"; return; }
    [ "$check" -eq 0 ] || return
    check_passes ftdi_holder /dev/ttyUSB0 && pass_step ftdi_holder
}

# A UUCP lock file of a process that runs: busy; the same file once its process is
# gone: stale, and the check passes and removes it.
step_ftdi_lock_file() {
    ftdi_ready ftdi_lock_file || return
    sleep 60 &
    owner=$!
    printf '%10d\n' "$owner" >/run/lock/LCK..ttyUSB0
    VmLinkProbe busy /dev/ttyUSB0 || { kill "$owner"; fail_step ftdi_lock_file "a link was not refused with the port-busy text"; return; }
    echo "NOTE lock file: a link on /dev/ttyUSB0 got the port-busy text with LCK..ttyUSB0 naming a running process"
    check_busy ftdi_lock_file ttyUSB0 || { kill "$owner"; return; }
    kill "$owner"; wait "$owner" 2>/dev/null
    check_passes ftdi_lock_file /dev/ttyUSB0 || return
    [ ! -e /run/lock/LCK..ttyUSB0 ] || { fail_step ftdi_lock_file "the stale lock file is still there"; return; }
    echo "NOTE lock file: with its process gone the check passed and the stale lock file is gone"
    pass_step ftdi_lock_file
}

#==============================================================================
# CDC-ACM, the class driver of the device itself: the guest's own USB gadget
# (g_serial through dummy_hcd) is /dev/ttyGS0 on its side, served by QuorvanKoltSim
# in the guest, and a CDC-ACM device, /dev/ttyACM0 (cdc_acm), on the host side.

acm_trace=/tmp/acm-sim.trace

# Loads the drivers and the gadget, starts the simulated device (once) and waits for the port.
acm_ready() {
    load usb-common usbcore configfs udc-core dummy_hcd libcomposite u_serial usb_f_acm cdc-acm \
        || { fail_step "$1" "modules"; return 1; }
    grep -q '^g_serial ' /proc/modules || insmod "$modules/g_serial.ko" use_acm=1 \
        || { fail_step "$1" "g_serial"; return 1; }
    wait_for /dev/ttyGS0 100 || { fail_step "$1" "no /dev/ttyGS0 within 10 s"; return 1; }
    if [ -z "${acm_sim_pid:-}" ]; then
        QuorvanKoltSim --device /dev/ttyGS0 --trace >/tmp/acm-sim.out 2>"$acm_trace" &
        acm_sim_pid=$!
    fi
    wait_for /dev/ttyACM0 100 || { fail_step "$1" "no /dev/ttyACM0 within 10 s"; return 1; }
    echo "NOTE acm: $(cat /sys/class/tty/ttyACM0/device/../idVendor 2>/dev/null):$(cat /sys/class/tty/ttyACM0/device/../idProduct 2>/dev/null) driver $(basename "$(readlink /sys/class/tty/ttyACM0/device/driver)")"
}

step_acm_check() {
    acm_ready acm_check || return
    check_passes acm_check /dev/ttyACM0 && check_passes acm_check ttyACM0 && pass_step acm_check
}

step_acm_line() {
    acm_ready acm_line || return
    VmLinkProbe line /dev/ttyACM0 && VmLinkProbe line ttyACM0 && pass_step acm_line || fail_step acm_line "VmLinkProbe line"
}

step_acm_lock_file() {
    acm_ready acm_lock_file || return
    VmLinkProbe lock-file /dev/ttyACM0 && pass_step acm_lock_file || fail_step acm_lock_file "VmLinkProbe lock-file"
}

# Another program's close held by the driver while the device is stopped: links
# destroyed while their open waits behind it, within their stop bound, no abort.
step_acm_open_wait() {
    acm_ready acm_open_wait || return
    VmLinkProbe open-wait /dev/ttyACM0 "kill -STOP $acm_sim_pid" "kill -CONT $acm_sim_pid" \
        && pass_step acm_open_wait || { tail -6 "$acm_trace" | cut -c1-150 | sed 's/^/NOTE trace: /'; fail_step acm_open_wait "VmLinkProbe open-wait"; }
}

# The device stops taking data: the simulated device is stopped with SIGSTOP. Last of
# the CDC-ACM steps: afterwards the device answers requests it had queued.
step_acm_stall() {
    acm_ready acm_stall || return
    VmLinkProbe stall /dev/ttyACM0 "kill -STOP $acm_sim_pid" "kill -CONT $acm_sim_pid" \
        && pass_step acm_stall || { tail -6 "$acm_trace" | cut -c1-150 | sed 's/^/NOTE trace: /'; fail_step acm_stall "VmLinkProbe stall"; }
}

# Unplug: the gadget removed (the host side sees the device disconnect); replug: loaded again.
step_acm_unplug() {
    acm_ready acm_unplug || return
    # The removal runs on while the probe watches the link; the replug waits (bounded) for it to finish.
    replug="for i in \$(seq 100); do grep -q '^g_serial ' /proc/modules || break; sleep 0.1; done; insmod $modules/g_serial.ko use_acm=1"
    VmLinkProbe unplug /dev/ttyACM0 "rmmod g_serial &" "$replug" "$acm_trace" \
        && pass_step acm_unplug || fail_step acm_unplug "VmLinkProbe unplug"
}

step_acm_unplug_destroy() {
    acm_ready acm_unplug_destroy || return
    replug="for i in \$(seq 100); do grep -q '^g_serial ' /proc/modules || break; sleep 0.1; done; insmod $modules/g_serial.ko use_acm=1"
    VmLinkProbe unplug-destroy /dev/ttyACM0 "rmmod g_serial &" "$replug" \
        && pass_step acm_unplug_destroy || fail_step acm_unplug_destroy "VmLinkProbe unplug-destroy"
}

#==============================================================================
# The guest's second UART (8250 driver, a 16550): it cannot run at 3 Mbaud.

step_uart_16550() {
    for attempt in 1 2; do
        QuorvanKoltCheck /dev/ttyS1 >/tmp/check.out 2>/tmp/check.err
        status=$?
        [ "$status" -eq 1 ] && [ "$(cat /tmp/check.err)" = "Cannot configure 3 Mbaud" ] && [ ! -s /tmp/check.out ] \
            || { fail_step uart_16550 "run $attempt: exit $status, '$(cat /tmp/check.err)'"; return; }
    done
    # The second run would have been refused as busy had the first left the port held.
    ( : <>/dev/ttyS1 ) 2>/dev/null || { fail_step uart_16550 "an open of /dev/ttyS1 after the check failed"; return; }
    echo "NOTE 16550: QuorvanKoltCheck /dev/ttyS1 printed \"Cannot configure 3 Mbaud\" and exited 1, twice; the port opens after it"
    pass_step uart_16550
}

#==============================================================================
# QuorvanKoltPorts: the list from the guest's sysfs (the guest has no udev, so no
# /dev/serial/by-id aliases: the fixture trees of the unit tests cover those), and
# the probe through the real drivers.

# Requires a line of the tool's output in $2 matching the pattern $3; $1 names the step.
has_line() {
    grep -qE "$3" "$2" || { fail_step "$1" "no line matching '$3'"; return 1; }
}

step_ports_list() {
    ftdi_ready ports_list && acm_ready ports_list || return
    QuorvanKoltPorts >/tmp/ports.out 2>/tmp/ports.err
    status=$?
    sed 's/^/NOTE ports: /' /tmp/ports.out
    [ "$status" -eq 0 ] && [ ! -s /tmp/ports.err ] || { fail_step ports_list "exit $status: $(cat /tmp/ports.err)"; return; }
    # g_serial with use_acm=1 is the Linux-USB gadget's CDC-ACM serial, 0525:a4a7.
    has_line ports_list /tmp/ports.out '^/dev/ttyUSB0 +usb +- +0403:6001 ' \
        && has_line ports_list /tmp/ports.out '^/dev/ttyACM0 +usb +- +0525:a4a7 ' \
        && has_line ports_list /tmp/ports.out '^/dev/ttyS0 +uart +- +- ' \
        && has_line ports_list /tmp/ports.out '^/dev/ttyS1 +uart +- +- ' || return
    phantoms=""
    for tty in /sys/class/tty/ttyS*; do
        name="$(basename "$tty")"
        [ "$(cat "$tty/type")" = 0 ] || continue
        phantoms="$phantoms $name"
        grep -q "^/dev/$name " /tmp/ports.out && { fail_step ports_list "lists $name, which has no UART behind it"; return; }
    done
    grep -qE '^/dev/(ttyGS|pts/|tty[0-9]|console|ptmx)' /tmp/ports.out \
        && { fail_step ports_list "lists a terminal that is no serial port"; return; }
    QuorvanKoltPorts --json >/tmp/ports.json 2>/tmp/ports.err || { fail_step ports_list "--json failed"; return; }
    grep -q '"driver": "ftdi_sio"' /tmp/ports.json && grep -q '"driver": "cdc_acm"' /tmp/ports.json \
        || { fail_step ports_list "--json does not name the drivers ftdi_sio and cdc_acm"; return; }
    echo "NOTE ports: left out, no UART behind them:${phantoms:- none}"
    pass_step ports_list
}

step_ports_probe() {
    ftdi_ready ports_probe && acm_ready ports_probe || return
    QuorvanKoltPorts --probe /dev/ttyUSB0 /dev/ttyACM0 /dev/ttyS1 >/tmp/probe.out 2>/tmp/probe.err
    status=$?
    sed 's/^/NOTE probe: /' /tmp/probe.out
    [ "$status" -eq 0 ] && [ ! -s /tmp/probe.err ] || { fail_step ports_probe "exit $status: $(cat /tmp/probe.err)"; return; }
    has_line ports_probe /tmp/probe.out '^/dev/ttyUSB0 +usb .*QUORVAN device, firmware 59391$' \
        && has_line ports_probe /tmp/probe.out '^/dev/ttyACM0 +usb .*QUORVAN device, firmware 59391$' \
        && has_line ports_probe /tmp/probe.out '^/dev/ttyS1 +uart .*cannot run at 3 Mbaud$' || return
    # Unnamed, the built-in UARTs are left alone: ttyS0 is this guest's console.
    QuorvanKoltPorts --probe >/tmp/probe.out 2>/tmp/probe.err
    status=$?
    sed 's/^/NOTE probe: /' /tmp/probe.out
    [ "$status" -eq 0 ] || { fail_step ports_probe "--probe: exit $status: $(cat /tmp/probe.err)"; return; }
    has_line ports_probe /tmp/probe.out '^/dev/ttyUSB0 +usb .*QUORVAN device, firmware 59391$' \
        && has_line ports_probe /tmp/probe.out '^/dev/ttyACM0 +usb .*QUORVAN device, firmware 59391$' \
        && has_line ports_probe /tmp/probe.out '^/dev/ttyS0 +uart .*not probed: a built-in UART' \
        && pass_step ports_probe
}

# Waits up to $3 tenths of a second for a line matching $2 in the file $1.
wait_for_line() {
    tries=0
    while [ "$tries" -lt "$3" ]; do
        grep -qE "$2" "$1" && return 0
        sleep 0.1
        tries=$((tries + 1))
    done
    return 1
}

# The port list as a program showing it keeps it (listed every 500 ms, nothing
# opened), watched while the host unplugs the FTDI adapter and plugs it back: each
# change shows in the list within 2 s of the kernel's record of it, and no port's
# node is opened meanwhile.
step_ports_hotplug() {
    ftdi_ready ports_hotplug && acm_ready ports_hotplug || return
    watch_out=/tmp/watch.out
    VmLinkProbe watch-ports 60 >"$watch_out" 2>&1 &
    watcher=$!
    stop_watch() { kill -TERM "$watcher" 2>/dev/null; wait "$watcher"; }
    wait_for_line "$watch_out" '^NOTE watching ' 100 || { stop_watch; cat "$watch_out"; fail_step ports_hotplug "the watch did not start"; return; }
    echo "HOST unplug-ftdi"
    wait_for /dev/ttyUSB0 200 gone && wait_for_line "$watch_out" ': /dev/ttyUSB0 vanished \(' 100 \
        || { stop_watch; cat "$watch_out"; fail_step ports_hotplug "the list did not lose /dev/ttyUSB0"; return; }
    echo "HOST replug-ftdi"
    wait_for /dev/ttyUSB0 300 && wait_for_line "$watch_out" ': /dev/ttyUSB0 appeared \(' 100 \
        || { stop_watch; cat "$watch_out"; fail_step ports_hotplug "the list did not get /dev/ttyUSB0 back"; return; }
    # A few more listings: nothing else changes.
    sleep 1.5
    stop_watch
    status=$?
    cat "$watch_out"
    [ "$status" -eq 0 ] || { fail_step ports_hotplug "VmLinkProbe watch-ports exited $status"; return; }
    changes="$(grep -E '^NOTE \+[0-9.]+ s .*: /dev/[^ ]+ (appeared|vanished) \(' "$watch_out" | sed 's/^[^:]*: //; s/ (.*//' | tr '\n' ',')"
    [ "$changes" = "/dev/ttyUSB0 vanished,/dev/ttyUSB0 appeared," ] \
        || { fail_step ports_hotplug "the list's changes were: $changes"; return; }
    pass_step ports_hotplug
}

#==============================================================================
steps=$(sed -n 's/.*kolt\.steps=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' ')
echo "VM BOOTED $(uname -r)"

for step in $steps; do
    "step_$step"
done

echo "VM DONE"
sync
poweroff -f
