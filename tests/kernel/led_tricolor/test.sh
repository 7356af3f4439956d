#!/bin/sh
# SPDX-License-Identifier: MIT
# led_tricolor against the recording PWM controller pwm_testctl, with the
# device-tree nodes of leds.dtsi and many.dtsi.
set -u

LEDS=/sys/class/leds
DRV=/sys/bus/platform/drivers/led-tricolor
DEVS=/sys/bus/platform/devices
PWM0=/sys/kernel/debug/pwm_testctl/ledt-pwm0
PWM1=/sys/kernel/debug/pwm_testctl/ledt-pwm1

fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }

# until SECONDS COMMAND...: retries COMMAND every 0.1 s (SECONDS grows with
# the rig's factor for slow kernels).
until_ok() {
    local tries=$(($1 * 10 * ${RIG_SCALE:-1}))
    shift
    while [ $tries -gt 0 ]; do
        "$@" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    "$@"
}

# The driver core links "driver" before probe runs and unlinks it after a
# failed probe has been reported, so a probe in progress looks bound: wait
# for what a finished probe leaves behind, never for the link alone.
bound() { [ -e "$DEVS/$1/driver" ]; }
unbound() { ! bound "$1"; }
bound_with() { bound "$1" && [ -e "$LEDS/$2" ]; }
# On the list of deferred devices, its last probe ended deferred and no
# retry runs: a retry takes it off the list first.
deferred() {
    awk -v d="$1" '$1 == d { found = 1 } END { exit !found }' /sys/kernel/debug/devices_deferred
}
logged() { dmesg | grep -q -F "$1"; }
probe_failed() { logged "probe of $1 failed with error $2"; }
state() { cat "$1/$2/state"; }
events() { cat "$1/$2/events"; }
clear_events() { for c in "$@"; do echo > "$PWM0/$c/events"; done; }
state_is() { [ "$(state "$1" "$2")" = "$3" ]; }
no_led() { [ ! -e "$LEDS/$1" ]; }

# check_state CTL CHANNEL "PERIOD DUTY enabled|disabled" WHAT
check_state() {
    if until_ok 60 state_is "$1" "$2" "$3"; then
        ok "$4"
    else
        fail "$4: channel $2 is '$(state "$1" "$2")', want '$3'"
    fi
}

# check_events CTL CHANNEL WANT WHAT (WANT: the lines joined by ';')
check_events() {
    local got
    got=$(events "$1" "$2" | tr '\n' ';')
    if [ "$got" = "$3" ]; then
        ok "$4"
    else
        fail "$4: channel $2 recorded '$got', want '$3'"
    fi
}

set_led() { echo "$2" > "$LEDS/$1/brightness"; }

# The LEDs' work runs, from the workqueue's trace events in a tracing
# instance of the test's own. A brightness write queues the work before it
# returns, so once a write is done, "no rgb_pwm_work queued since the mark,
# or the one queued has ended" means the write has had all its effect.
T=/sys/kernel/tracing
[ -d $T/instances ] || mount -t tracefs nodev $T 2>/dev/null
TI=$T/instances/led_tricolor
mkdir -p $TI
watch_work() {  # 1|0
    for e in workqueue_queue_work workqueue_execute_end; do
        echo $1 > $TI/events/workqueue/$e/enable || fail "no trace event $e"
    done
}
mark_work() { echo "led_tricolor: mark" > $TI/trace_marker; }
work_done() {
    awk '
        /led_tricolor: mark/ { queued = ""; ended = 1; next }
        /workqueue_queue_work:/ && /rgb_pwm_work/ {
            match($0, /work struct=[^ ]+/)
            queued = substr($0, RSTART + 12, RLENGTH - 12)
            ended = 0
            next
        }
        queued != "" && /workqueue_execute_end:/ && index($0, queued) { ended = 1 }
        END { exit !ended }' $TI/trace
}

# Both modules are loaded here, in a known order.
modprobe -r led_tricolor 2>/dev/null
modprobe -r pwm_testctl 2>/dev/null

# --- deferred probe: the LED driver comes first -----------------------------
modprobe led_tricolor || fail "modprobe led_tricolor"
# Any driver binding anywhere retries the deferred probes, and a retry in
# progress shows the driver link: the deferred list tells a probe that
# deferred from one that bound.
if until_ok 30 deferred ledt-main && no_led rgb:status; then
    ok "ledt-main waits for its PWM controller"
else
    fail "ledt-main bound without its PWM controller"
fi
# Each controller stays in its probe a while after registering its chip
# (its debugfs folder comes last), so the retries that ledt-pwm0's binding
# starts find ledt-pwm1's chip before its device is bound: ledt-five binds
# with one of its channels, ledt-badpwm takes one and then fails, and
# ledt-five is unbound while the controller still probes. Neither may leave
# the driver core an active link to a controller not bound (6.1 warns in
# __device_links_no_driver).
modprobe pwm_testctl probe_delay_ms=$((500 * ${RIG_SCALE:-1})) &
loader=$!
early=no
if until_ok 30 bound_with ledt-five rgb:before-five && [ ! -d "$PWM1" ]; then
    echo ledt-five > "$DRV/unbind" && early=yes
fi
wait $loader || fail "modprobe pwm_testctl"
if [ $early = yes ]; then
    ok "ledt-five unbound while its controller was still probing"
    echo ledt-five > "$DRV/bind" || fail "ledt-five does not bind again"
else
    echo "note: ledt-pwm1 was bound before ledt-five could be unbound"
fi
# The controllers bind one after the other, each binding starting a round of
# retries, so a device may still be retried after another one has finished:
# each device's final probe is waited for on its own. ledt-main registers
# rgb:rgbw last.
if until_ok 30 bound_with ledt-main rgb:rgbw &&
    until_ok 30 probe_failed ledt-badpwm -22; then
    ok "ledt-main bound once the controller appeared"
else
    fail "ledt-main not bound after the controller appeared"
    dmesg | tail -n 30
    exit 1
fi

# --- the example LED at probe -----------------------------------------------
check_state "$PWM0" 0 "1000000 1000000 enabled" "probe: red full"
check_state "$PWM0" 1 "1000000 501960 enabled" "probe: green 0x80"
check_state "$PWM0" 2 "1000000 0 disabled" "probe: blue off"
check_events "$PWM0" 0 "config 1000000 1000000;enable;" "probe: red programmed once"
[ "$(cat "$LEDS/rgb:status/brightness")" = 4286578688 ] ||
    fail "initial brightness $(cat "$LEDS/rgb:status/brightness")"
[ "$(cat "$LEDS/rgb:status/max_brightness")" = 4294967295 ] ||
    fail "max_brightness $(cat "$LEDS/rgb:status/max_brightness")"

# --- brightness writes --------------------------------------------------------
clear_events 0 1 2
set_led rgb:status $((0x00ff0000))
check_state "$PWM0" 0 "1000000 0 disabled" "write: red off"
check_state "$PWM0" 1 "1000000 1000000 enabled" "write: green full"
check_state "$PWM0" 2 "1000000 0 disabled" "write: blue stays off"
check_events "$PWM0" 0 "config 0 1000000;disable;" "write: red reconfigured and disabled"
check_events "$PWM0" 1 "config 1000000 1000000;" "write: green reconfigured, still enabled"
check_events "$PWM0" 2 "" "write: blue untouched"

clear_events 0 1 2
watch_work 1
mark_work
set_led rgb:status $((0x00ff0000))
until_ok 60 work_done || fail "same colour again: the LED's work did not end"
# Every write schedules one application, this one too.
awk '/led_tricolor: mark/ { n = 0 } /workqueue_queue_work:/ && /rgb_pwm_work/ { n++ }
     END { exit n != 1 }' $TI/trace || fail "same colour again: not one application queued"
watch_work 0
for c in 0 1 2; do
    check_events "$PWM0" $c "" "same colour again: channel $c untouched"
done

set_led rgb:status $((0x40ff0000))
check_state "$PWM0" 0 "1000000 250980 enabled" "write: red 0x40"
set_led rgb:status 0
for c in 0 1 2; do
    check_state "$PWM0" $c "1000000 0 disabled" "write 0: channel $c disabled"
done

# --- a PWM change that fails after probe ---------------------------------------
# The controller refuses every change of green (EIO). The write itself
# succeeds, red and blue still change, green keeps what it had; once the
# controller takes changes again, the next write programs green: the failed
# change was not taken for done.
clear_events 0 1 2
echo 5 > "$PWM0/1/fail"
set_led rgb:status $((0x40ff8000)) || fail "failing channel: the write was refused"
check_state "$PWM0" 0 "1000000 250980 enabled" "failing channel: red still changes"
check_state "$PWM0" 2 "1000000 501960 enabled" "failing channel: blue still changes"
# Green's configuration fails, then its enable.
two_failed() { [ "$(events "$PWM0" 1 | tr '\n' ';')" = "failed;failed;" ]; }
until_ok 60 two_failed
check_events "$PWM0" 1 "failed;failed;" "failing channel: the driver tried green, config and enable"
check_state "$PWM0" 1 "1000000 0 disabled" "failing channel: green keeps its state"
[ "$(cat "$LEDS/rgb:status/brightness")" = $((0x40ff8000)) ] ||
    fail "failing channel: brightness reads $(cat "$LEDS/rgb:status/brightness")"
# A failing channel among all off, and the LED back on.
set_led rgb:status 0
check_state "$PWM0" 0 "1000000 0 disabled" "failing channel: red off"
check_state "$PWM0" 2 "1000000 0 disabled" "failing channel: blue off"
echo 0 > "$PWM0/1/fail"
clear_events 0 1 2
set_led rgb:status $((0x40ff8000))
check_state "$PWM0" 1 "1000000 1000000 enabled" "controller works again: green programmed"
check_state "$PWM0" 0 "1000000 250980 enabled" "controller works again: red"
check_events "$PWM0" 1 "config 1000000 1000000;enable;" "controller works again: green configured once"
# Every channel failing: the LED still takes writes, and nothing changes;
# the next write after the failures programs every channel.
for c in 0 1 2; do echo 22 > "$PWM0/$c/fail"; done
clear_events 0 1 2
set_led rgb:status $((0xffffff00))
all_tried() { events "$PWM0" 0 | grep -q failed && events "$PWM0" 2 | grep -q failed; }
until_ok 60 all_tried || fail "all channels failing: no change tried"
check_state "$PWM0" 0 "1000000 250980 enabled" "all channels failing: red as it was"
for c in 0 1 2; do echo 0 > "$PWM0/$c/fail"; done
set_led rgb:status 0
for c in 0 1 2; do
    check_state "$PWM0" $c "1000000 0 disabled" "failures over: channel $c follows writes again"
done

# --- the other LEDs of ledt-main ------------------------------------------------
clear_events 0 1 2
set_led rgb:second $((0x40c0ff00))
check_state "$PWM0" 3 "2000000 501960 enabled" "second LED: channel 0"
check_state "$PWM0" 4 "2000000 1505882 enabled" "second LED: channel 1"
check_state "$PWM0" 5 "2000000 2000000 enabled" "second LED: channel 2"
for c in 0 1 2; do
    check_events "$PWM0" $c "" "second LED leaves the first LED's channel $c alone"
done

if [ -e "$LEDS/nolabel-led" ]; then
    ok "LED without label registered under its node name"
    set_led nolabel-led $((0xff000000))
    check_state "$PWM0" 6 "1000000 1000000 enabled" "unlabelled LED drives its channel"
else
    fail "no LED nolabel-led"
fi

# An empty name would reach the LED class (the kernel refuses it with a
# warning) and take the whole device down with it.
for l in empty-label:14 unterminated-label:15 number-label:16; do
    if until_ok 30 bound_with ledt-labels ${l%:*}; then
        ok "LED with a label naming nothing registered as ${l%:*}"
        set_led ${l%:*} $((0xff000000))
        check_state "$PWM0" ${l#*:} "1000000 1000000 enabled" "${l%:*} drives its channel"
    else
        fail "no LED ${l%:*}: bound=$(bound ledt-labels && echo y) leds: $(ls "$LEDS")"
    fi
done
logged "empty name" && fail "the kernel saw an LED with an empty name"

for c in 7 8; do
    check_state "$PWM0" $c "0 0 disabled" "LED without period: channel $c off"
    check_events "$PWM0" $c "" "LED without period: channel $c never programmed"
done

check_state "$PWM0" 9 "255000 17000 enabled" "four channels: byte 3 to channel 0"
check_state "$PWM0" 10 "255000 34000 enabled" "four channels: byte 2 to channel 1"
check_state "$PWM0" 11 "255000 51000 enabled" "four channels: byte 1 to channel 2"
check_state "$PWM0" 12 "255000 68000 enabled" "four channels: byte 0 to channel 3"

# --- the five-channel LED ---------------------------------------------------------
# Its final probe logs the five colours after registering the LED before, then
# returns.
until_ok 30 logged "invalid number of colors 5 of pwm rgb led rgb:five" ||
    fail "five channels: no invalid-number message"
if until_ok 30 bound_with ledt-five rgb:before-five &&
    no_led rgb:five && no_led rgb:after-five; then
    ok "five channels: earlier LED kept, it and later ones skipped, device bound"
else
    fail "five channels: bound=$(bound ledt-five && echo y) leds: $(ls "$LEDS")"
fi
check_state "$PWM1" 0 "1000000 501960 enabled" "five channels: the LED before works"
for c in 1 2 3 4 5 6; do
    check_events "$PWM1" $c "" "five channels: channel $c never requested"
done

# --- devices that must not bind ----------------------------------------------------
for d in ledt-badpwm ledt-empty ledt-many; do
    if until_ok 60 unbound $d; then ok "$d not bound"; else fail "$d bound"; fi
done
no_led rgb:before-bad || fail "failed probe left rgb:before-bad registered"
dmesg | grep -q "unable to request PWM for rgb:bad: -22" ||
    fail "no message for the missing PWM"
# The driver core updates the links after a failed probe has been logged:
# long done here.
logged __device_links_no_driver &&
    fail "a failed probe or an unbind left an active link to a controller not bound"

# --- quick writes coalesce ------------------------------------------------------------
# The controller holds every change until the writes are done, however slow
# the guest: the first write's work item, if it started, waits while the
# others arrive, so they leave at most one pending run.
clear_events 0 1 2
echo 1 > "$PWM0/hold"
i=1
while [ $i -le 10 ]; do
    set_led rgb:status $(((i << 24) | ((i + 16) << 16) | ((i + 32) << 8)))
    i=$((i + 1))
done
echo 0 > "$PWM0/hold"
check_state "$PWM0" 0 "1000000 39215 enabled" "coalesced: red at the last colour"
check_state "$PWM0" 1 "1000000 101960 enabled" "coalesced: green at the last colour"
check_state "$PWM0" 2 "1000000 164705 enabled" "coalesced: blue at the last colour"
for c in 0 1 2; do
    n=$(events "$PWM0" $c | grep -c config)
    if [ "$n" -le 2 ]; then
        ok "coalesced: channel $c configured $n times for 10 writes"
    else
        fail "coalesced: channel $c configured $n times for 10 writes"
    fi
done

# --- a trigger sets the brightness from a timer (atomic context) --------------
# The controller sleeps in every change, which must happen in the work item.
if modprobe ledtrig-timer; then
    echo 1 > "$PWM0/delay_ms"
    clear_events 0
    echo timer > "$LEDS/rgb:status/trigger"
    echo 50 > "$LEDS/rgb:status/delay_on"
    echo 50 > "$LEDS/rgb:status/delay_off"
    # A guest short of CPU blinks slower; two of each is enough.
    blinked() {
        on=$(events "$PWM0" 0 | grep -c enable)
        off=$(events "$PWM0" 0 | grep -c disable)
        [ "$on" -ge 2 ] && [ "$off" -ge 2 ]
    }
    until_ok 60 blinked
    echo none > "$LEDS/rgb:status/trigger"
    if blinked; then
        ok "timer trigger blinks the LED ($on on, $off off)"
    else
        fail "timer trigger: $on on, $off off"
    fi
    check_state "$PWM0" 0 "1000000 0 disabled" "trigger removed: LED off"
    echo 0 > "$PWM0/delay_ms"
else
    fail "modprobe ledtrig-timer"
fi

# Unbinding with an application in flight waits for it.
set_led rgb:status $((0xffffff00))
echo ledt-main > "$DRV/unbind"
echo 0 > "$PWM0/delay_ms"
if ! bound ledt-main && no_led rgb:status && no_led rgb:second && no_led nolabel-led; then
    ok "unbind removes the LEDs"
else
    fail "unbind: bound=$(bound ledt-main && echo y) leds: $(ls "$LEDS")"
fi

echo ledt-main > "$DRV/bind"
if bound ledt-main && [ -e "$LEDS/rgb:status" ]; then
    ok "rebind registers the LEDs again"
    check_state "$PWM0" 0 "1000000 1000000 enabled" "rebind: initial colour applied"
    check_state "$PWM0" 1 "1000000 501960 enabled" "rebind: initial colour applied"
else
    fail "rebind"
fi

# --- sysfs writers while the LEDs go away -----------------------------------------
# Brightness and trigger writers race unbind/bind rounds and module reloads. A
# trigger write that lands after the LED core took the LED off its trigger
# puts freed memory on the trigger's list: the kernel log then shows list
# corruption, or the guest hangs. Writers stop on a flag file or after a count.
STOP=/tmp/ledt-stop
rm -f "$STOP"
main_leds="rgb:status rgb:second nolabel-led rgb:noperiod rgb:rgbw"

trigger_writer() {
    n=0
    while [ $n -lt 20000 ] && [ ! -e "$STOP" ]; do
        for t in timer oneshot none; do
            echo $t > "$LEDS/$1/trigger"
            echo 1 > "$LEDS/$1/delay_on"
            echo 1 > "$LEDS/$1/delay_off"
        done
        n=$((n + 1))
    done 2>/dev/null
}

brightness_writer() {
    n=0
    while [ $n -lt 20000 ] && [ ! -e "$STOP" ]; do
        for l in $main_leds; do
            echo $(((n & 255) << 24)) > "$LEDS/$l/brightness"
        done
        n=$((n + 1))
    done 2>/dev/null
}

writers=""
for l in rgb:status rgb:second nolabel-led; do
    trigger_writer $l &
    writers="$writers $!"
done
brightness_writer &
writers="$writers $!"

round=0
while [ $round -lt 40 ]; do
    echo ledt-main > "$DRV/unbind"
    echo ledt-main > "$DRV/bind"
    round=$((round + 1))
done
reload=0
while [ $reload -lt 5 ]; do
    modprobe -r led_tricolor || fail "stress: unload $reload"
    modprobe led_tricolor || fail "stress: load $reload"
    reload=$((reload + 1))
done
touch "$STOP"
for w in $writers; do wait $w; done

if until_ok 60 bound_with ledt-main rgb:status; then
    ok "stress: ledt-main bound after 40 rebinds and 5 reloads"
    echo none > "$LEDS/rgb:status/trigger"
    set_led rgb:status $((0xff000000))
    check_state "$PWM0" 0 "1000000 1000000 enabled" "stress: the LED still takes writes"
else
    fail "stress: ledt-main not bound after the rounds"
fi
if dmesg | grep -E -q 'list_add corruption|list_del corruption|Oops|BUG:'; then
    fail "stress: kernel reported list corruption"
    dmesg | grep -E -A5 'corruption|Oops|BUG:' | head -n 30
fi

# --- the controller present before the LED driver ----------------------------------
modprobe -r led_tricolor || fail "modprobe -r led_tricolor"
no_led rgb:status || fail "LEDs left after unloading the driver"
clear_events 9 10 11 12
modprobe led_tricolor || fail "modprobe led_tricolor again"
if bound ledt-main && bound ledt-five; then
    ok "direct probe with the controller present"
else
    fail "direct probe: ledt-main=$(bound ledt-main && echo y) ledt-five=$(bound ledt-five && echo y)"
fi
check_state "$PWM0" 9 "255000 17000 enabled" "direct probe: initial colour"

modprobe -r led_tricolor || fail "unload led_tricolor"
modprobe -r pwm_testctl || fail "unload pwm_testctl"
rmdir $TI

echo "led_tricolor: $fails failure(s)"
[ $fails = 0 ]
