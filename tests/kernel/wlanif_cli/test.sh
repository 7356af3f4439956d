#!/bin/sh
# SPDX-License-Identifier: MIT
# wlanif_cli against the stand-in Wi-Fi driver: queries, setters read back,
# the station list, steering frames as the driver receives them, driver
# failures and requests it never closes, help and usage, a wired interface,
# the event mode, its end under an event flood, and the event mode losing
# its control channel.
. /tests/lib.sh

ctl=/usr/local/libexec/wlanif_cli/wlanif_cli_ctl

# Hex of n zero bytes.
zeros() {
    printf "%0$(($1 * 2))d" 0
}

# A 79-byte station record whose MAC and MLD address end in byte $1 (hex).
station() {
    printf '0011223344%s' "$1"            # mac
    printf '010100000002'                 # BTM RRM MU-MIMO SMPS, -, band 5G
    printf '100e0000'                     # link time 3600
    printf '280202040914'                 # rssi 40, 80MHz, 2 streams, vht, mcs 9, 20 dBm
    printf '0c0000'                       # idle 12, -
    printf '0211223344%s' "$1"            # MLD address
    printf '00000000'
    printf '6203b101'                     # tx/rx rate 866/433
    printf 'e8030000d0070000'             # packets 1000/2000
    zeros 16
    printf '141a99be1c000000'             # tx bytes 123456789012
    printf 'cd81010000000000'             # rx bytes 98765
}

row() {
    printf '00:11:22:33:44:%s     3600  -55    866    433   12  80MHz   2     vht       20   1   1    0       1000       2000 123456789012        98765 02:11:22:33:44:%s\n' "$1" "$1"
}

header='ADDR              LINKTIME RSSI TXRATE RXRATE IDLE     BW NSS PHYMODE MAXTXPWR BTM RRM SMPS     TXPKGS     RXPKGS      TXBYTES   RXBYTESMLD'

# Exit status of a command, its output dropped.
status_of() {
    "$@" >/dev/null 2>&1
    echo $?
}

# The bytes of attribute $3 in the last request of command $2 on interface $1.
sent_attr() {
    "$ctl" last "$1" "$2" | sed -n "s/^$3 //p"
}

check "stand-in loads" modprobe nimbo_wifi nifs=2
check "stand-in control" "$ctl" reset

# --- help and usage ----------------------------------------------------------
check_eq "help for one command" "[cmd] g_freq: wlanif_cli <ifname> g_freq" wlanif_cli help g_freq
check_eq "help exits 255" 255 status_of wlanif_cli help g_freq
check_eq "full help has 63 lines" 63 sh -c 'wlanif_cli help | wc -l | tr -d " "'
check_match "full help lists the last command" \
    '^\[g_monitor_dfs_time\]: wlanif_cli <ifname> g_monitor_dfs_time <bw> <channel>$' wlanif_cli help
check_eq "interface alone prints help, exits 255" 255 status_of wlanif_cli wlan0
check_match "interface alone prints help" '^Usage:$' wlanif_cli wlan0

# --- interfaces and commands -------------------------------------------------
check "dummy wired interface" ip link add eth9 type dummy
check_eq "wired interface refused" "cli: wlanifIfnameToFamilyName eth9 failed!" wlanif_cli eth9 g_channel
check_eq "wired interface exits 255" 255 status_of wlanif_cli eth9 g_channel
check_eq "unknown command" "cli: cmd G_CHANNEL not supported!
cli: run \"wlanif_cli help\" for the list of commands." wlanif_cli wlan0 G_CHANNEL
check_eq "unknown command exits 255" 255 status_of wlanif_cli wlan0 G_CHANNEL

# --- queries -----------------------------------------------------------------
check "load channel 36" "$ctl" add 0 1 3 24000000
check "load BSSID" "$ctl" add 0 2 4 02aabbccddee
check_eq "g_channel" 36 wlanif_cli wlan0 g_channel
check_eq "g_freq" 5180 wlanif_cli wlan0 g_freq
check_eq "g_bssid" "02:AA:BB:CC:DD:EE" wlanif_cli wlan0 g_bssid
check_eq "g_channel on the other interface" 0 wlanif_cli wlan1 g_channel

# --- setters read back -------------------------------------------------------
check_eq "mesh_ver" "cli: wlan0 setMeshVersion = 5 success." wlanif_cli wlan0 mesh_ver 5
check_eq "g_mesh_ver" 5 wlanif_cli wlan0 g_mesh_ver
check_eq "mesh_capip" "cli: wlan0 setMeshCapIp = 192.168.1.1 success." \
    wlanif_cli wlan0 mesh_capip 192.168.1.1
check_eq "mesh_capip sent in host order" "0101a8c0" sent_attr 0 40 9
check_eq "g_mesh_capip" 192.168.1.1 wlanif_cli wlan0 g_mesh_capip
check_eq "mesh_capip refuses a bad address" "cli: handle_set_mesh_capip invalid ipstr 192.168.1!" \
    wlanif_cli wlan0 mesh_capip 192.168.1
check_eq "mesh_id" "cli: wlan0 setMeshID = 0x00112233 success." wlanif_cli wlan0 mesh_id 0x00112233
check_eq "g_mesh_id" 0x00112233 wlanif_cli wlan0 g_mesh_id
check_eq "model" "cli: wlan0 setMeshModel = RX-100 success." wlanif_cli wlan0 model RX-100
check_eq "g_model" RX-100 wlanif_cli wlan0 g_model
check_eq "nimbo_mesh_mac" "ifname wlan0 mesh_mac 02-00-00-00-00-0a success." \
    wlanif_cli wlan0 nimbo_mesh_mac 02-00-00-00-00-0a
check_eq "g_mesh_mac" "02:00:00:00:00:0A" wlanif_cli wlan0 g_mesh_mac

# --- numbers are checked before anything is sent -----------------------------
for bad in abc 4294967297 -1 7x; do
    check_eq "mesh_ver $bad refused" "handle_set_mesh_ver failed, args invalid!" \
        wlanif_cli wlan0 mesh_ver "$bad"
done
check_eq "mesh_ver refused exits 255" 255 status_of wlanif_cli wlan0 mesh_ver abc
for bad in 0x -1 0x123456789; do
    check_eq "mesh_id $bad refused" "handle_set_mesh_id failed, args invalid!" \
        wlanif_cli wlan0 mesh_id "$bad"
done
check_eq "g_mesh_mld with a bad id refused" "handle_get_mesh_mld failed, args invalid!" \
    wlanif_cli wlan0 g_mesh_mld 0x
check_eq "none of them sent" "requests 1" sh -c "\"$ctl\" last 0 38 | head -1"
check_eq "nor a mesh id" "requests 1" sh -c "\"$ctl\" last 0 50 | head -1"
check_eq "nor an MLD query" "requests 0" sh -c "\"$ctl\" last 0 56 | head -1"
check_eq "g_mesh_ver unchanged" 5 wlanif_cli wlan0 g_mesh_ver

# --- station list ------------------------------------------------------------
check_eq "stalist empty" "ifname:wlan0, staNum: 0" wlanif_cli wlan0 stalist
for b in 55 56 57; do
    check "load station $b" "$ctl" add 0 6 14 "$(station $b)"
done
check_eq "stalist with three stations" "ifname:wlan0, staNum: 3
$header
$(row 55)
$(row 56)
$(row 57)" wlanif_cli wlan0 stalist
check_eq "g_stanum" 3 wlanif_cli wlan0 g_stanum
check_eq "sta_associated" 1 wlanif_cli wlan0 sta_associated 00:11:22:33:44:56
check_match "g_staentry" '^linktime:3600$' wlanif_cli wlan0 g_staentry 00:11:22:33:44:56
check_eq "g_staentry with a bad MAC" "cli: input macstr invalid." \
    wlanif_cli wlan0 g_staentry 00:11:22:33:44:5x
check_eq "disassoc" "DisassocSta: OK!" wlanif_cli wlan0 disassoc 00:11:22:33:44:56
check_eq "disassociated station gone" 0 wlanif_cli wlan0 sta_associated 00:11:22:33:44:56
check_eq "stalist after disassoc" "ifname:wlan0, staNum: 2
$header
$(row 55)
$(row 57)" wlanif_cli wlan0 stalist

# --- steering frames as the driver receives them -----------------------------
btm="0011223344552c0300 00ff$(zeros 115)01 95097d0011 02aabbccddee00 0101010301 0000"
check_eq "send_btm_req" "cli: SendBtmRequest: Success" \
    wlanif_cli wlan0 send_btm_req 00:11:22:33:44:55 02:aa:bb:cc:dd:ee 300 149 9 125
check_eq "BSS transition request bytes" "$(echo "$btm" | tr -d ' ')" sent_attr 0 19 21
bcn="001122334455 000000ff 00000000 ffffffffffff 01$(zeros 40)01 055173767 97d$(zeros 11)02 2428$(zeros 59)"
check_eq "send_bcn_measreq" "cli: SendBcnMeasReq success." \
    wlanif_cli wlan0 send_bcn_measreq 00:11:22:33:44:55 36 40
check_eq "beacon measurement request bytes" "$(echo "$bcn" | tr -d ' ')" sent_attr 0 16 19
check_eq "send_nb_resp with five arguments" "handle_send_neigh_resp failed, args invalid!" \
    wlanif_cli wlan0 send_nb_resp 00:11:22:33:44:55 02:aa:bb:cc:dd:ee 1 2 3
check_eq "nothing sent for it" "requests 0" "$ctl" last 0 18
check_eq "send_qosnull" "SendQosNullData: Success" wlanif_cli wlan0 send_qosnull 00:11:22:33:44:55
check_eq "QoS null count" 02000000 sent_attr 0 17 9

# --- driver failures are failures --------------------------------------------
check "g_channel: driver error" "$ctl" seterr 0 1 5
check_eq "g_channel fails" "getChannel failed" wlanif_cli wlan0 g_channel
check_eq "g_channel exits 255" 255 status_of wlanif_cli wlan0 g_channel
check_eq "g_freq fails" "getFreq failed" wlanif_cli wlan0 g_freq
check "g_channel: error cleared" "$ctl" seterr 0 1 0
check "mesh_backhaul: driver error" "$ctl" seterr 0 30 16
check_eq "mesh_backhaul fails" "cli: wlan0 setMeshBackhaul failed!" wlanif_cli wlan0 mesh_backhaul 1
check_eq "mesh_backhaul exits 255" 255 status_of wlanif_cli wlan0 mesh_backhaul 1
check "disassoc: driver error" "$ctl" seterr 0 15 22
check_eq "disassoc fails" "cli: DisassocSta failed!" wlanif_cli wlan0 disassoc 00:11:22:33:44:55
check "stalist: driver error" "$ctl" seterr 0 6 12
check_eq "stalist fails" "stalist: failed" wlanif_cli wlan0 stalist
check_eq "stalist exits 255" 255 status_of wlanif_cli wlan0 stalist
check "send_btm_req: driver error" "$ctl" seterr 0 19 1
check_eq "send_btm_req fails" "cli: SendBtmRequest failed." \
    wlanif_cli wlan0 send_btm_req 00:11:22:33:44:55 02:aa:bb:cc:dd:ee 1 149 9 125
check_eq "mesh_event_enable exits 255" 255 status_of sh -c "\"$ctl\" seterr 0 13 5 && wlanif_cli wlan0 mesh_event_enable 1"
check "mesh_backhaul: error cleared" "$ctl" seterr 0 30 0
check "a positive error code is a failure too" "$ctl" mode 0 30 pos_error 5
check_eq "mesh_backhaul, positive error" "cli: wlan0 setMeshBackhaul failed!" \
    wlanif_cli wlan0 mesh_backhaul 2

# --- requests the driver never closes ------------------------------------------
# A handler answering -EINTR makes the kernel send nothing; each command
# still ends, failed (timeout only ends a hang, far beyond the tool's bound).
check "g_channel never answered" "$ctl" seterr 0 1 4
check_eq "g_channel gives up" "getChannel failed" timeout "$(scaled 120)" wlanif_cli wlan0 g_channel
check "stalist never answered" "$ctl" seterr 0 6 4
check_eq "stalist gives up" "stalist: failed" timeout "$(scaled 120)" wlanif_cli wlan0 stalist
check "mesh_backhaul never answered" "$ctl" seterr 0 30 4
check_eq "mesh_backhaul gives up" "cli: wlan0 setMeshBackhaul failed!" \
    timeout "$(scaled 120)" wlanif_cli wlan0 mesh_backhaul 1
check_eq "and exits 255" 255 status_of timeout "$(scaled 120)" wlanif_cli wlan0 mesh_backhaul 1
check "driver mended" "$ctl" reset
check "load channel 36 again" "$ctl" add 0 1 3 24000000
check_eq "g_channel answered again" 36 wlanif_cli wlan0 g_channel
check_eq "g_mesh_bssid all_band without an answer prints an empty line" "$(printf '\n.')" \
    sh -c 'wlanif_cli wlan0 g_mesh_bssid all_band; echo .'

# --- event mode --------------------------------------------------------------
chan=00957116

# Starts the event mode with its output in file $1 and waits until it
# prints events; sets $pid.
start_event_mode() {
    wlanif_cli >"$1" 2>&1 &
    pid=$!
    on_exit "kill $pid 2>/dev/null"
    wait_for 120 grep -q '^cli: start recv driver event msg\.\.\.$' "$1" ||
        fail "event mode did not start"
    # The subscription follows the start line: repeat a first event until it shows.
    tries=0
    until grep -q 'event_chan_changed' "$1"; do
        tries=$((tries + 1))
        [ $tries -le $(scaled 600) ] || fail "no event printed"
        "$ctl" emit 0 wlan0 chan_change "$chan"
        sleep 0.1
    done
}

# Succeeds while a netlink socket of process $1 has data queued (libnl
# numbers a process's ports with the process id in their low 22 bits).
netlink_backlog() {
    while read -r _sk _eth _port _groups _rmem _rest; do
        case $_port in *[!0-9]*) continue ;; esac
        [ $((_port % 4194304)) -eq "$1" ] && [ "$_rmem" -gt 0 ] && return 0
    done </proc/net/netlink
    return 1
}

out=/tmp/wlanif_cli_events.out
start_event_mode "$out"
check "emit sta_assoc" "$ctl" emit 1 wlan1 sta_assoc "0011223344aa$(zeros 5)04 00000000 c8$(zeros 62)"
check "emit btm_query" "$ctl" emit 0 wlan0 btm_query 0011223344bb040102
check "emit skein_probe" "$ctl" emit 1 wlan1 skein_probe \
    "0011223344ccc402 4d6573684e6574$(zeros 26) 52582d313030$(zeros 16)03"
check "emit an unknown event" "$ctl" emit 0 wlan0 sta_roam 0011223344dd
check "emit chan_change without data" "$ctl" emit 0 wlan0 chan_change none
check "emit chan_change with empty data" "$ctl" emit 0 wlan0 chan_change ""
check "emit chan_change with the channel only" "$ctl" emit 1 wlan1 chan_change 0024
check "emit a last probe" "$ctl" emit 0 wlan0 probe_request 0011223344ee3203
wait_for 120 grep -q 'event_probe' "$out" || fail "events not printed"
check "SIGTERM ends event mode" kill -TERM $pid
wait $pid
check_eq "event mode exits 0" 0 echo $?
check_eq "event lines" "cli: start recv driver event msg...
event_assoc ifname wlan1 00:11:22:33:44:aa rssi 200 band Unknown!
event_btmquery ifname wlan0 00:11:22:33:44:bb dialog_token 4 reason 513!
event_skein_probe 00:11:22:33:44:cc node_type 2 rssi -60 model RX-100 essid MeshNet mesh_ver 3!
event_probe ifname wlan0 00:11:22:33:44:ee rssi 50, blocked 1, ssid_null 1!
cli: exit..." sh -c "grep -v event_chan_changed $out"
# The start-up probes are the only channel lines: no invented zeros for the
# chan_change events without data or with too little of it.
check_eq "channel lines are the start-up probes" "event_chan_changed ifname wlan0 chan 149 freq 5745!" \
    sh -c "grep event_chan_changed $out | sort -u"
check_eq "output ends without a line end" "cli: exit..." tail -c 12 "$out"

# --- event mode ends at a stop signal under an event flood ----------------------
# The stand-in sends events without a pause for two minutes (an unknown
# event: nothing printed, the socket never empties); SIGINT must end the
# tool while the flood still goes on.
out=/tmp/wlanif_cli_flood.out
start_event_mode "$out"
"$ctl" flood 0 wlan0 sta_roam 0011223344f0 120 &
flood0=$!
"$ctl" flood 1 wlan1 sta_roam 0011223344f1 120 &
flood1=$!
on_exit "kill $flood0 $flood1 2>/dev/null"
check "the flood fills the event socket" wait_for 30 netlink_backlog $pid
t0=$(date +%s%N)
check "SIGINT during the flood" kill -INT $pid
# Well within the bound when the signal is seen; never, while the flood
# lasts, when it is not.
check "event mode ends under the flood" wait_for 5 grep -q 'cli: exit\.\.\.' "$out"
echo "# event mode ended $((($(date +%s%N) - t0) / 1000000)) ms after SIGINT"
check "and the flood was still going on" kill -0 $flood0 $flood1
kill $flood0 $flood1
wait $flood0 $flood1
wait $pid
check_eq "event mode exits 0 after the flood" 0 echo $?
check_eq "nothing printed for the flood" "cli: start recv driver event msg...
cli: exit..." sh -c "grep -v event_chan_changed $out"

ip link del eth9
check "stand-in unloads" rmmod nimbo_wifi

# --- event mode losing its control channel -----------------------------------
# Four interfaces, cached last first (wlan3 .. wlan0). The group query of
# wlan3's family is not sent, so the channel is dropped; re-creating it for
# wlan2 fails; wlan1 and wlan0 get a new one. The walk must go on over the
# cache it holds, and those two families still deliver their events.
check "stand-in loads with four interfaces" modprobe nimbo_wifi nifs=4
out=/tmp/wlanif_cli_lost.out
env LD_PRELOAD=/usr/local/libexec/wlanif_cli/libnl_faults.so \
    NIMBO_FAIL_GROUP_QUERY=nimbo_wifi_fam3 NIMBO_FAIL_NLCTRL=2 wlanif_cli >"$out" 2>&1 &
pid=$!
on_exit "kill $pid 2>/dev/null"
wait_for 120 grep -q '^cli: start recv driver event msg\.\.\.$' "$out" || fail "event mode did not start"
tries=0
until grep -q 'event_disassoc ifname wlan0' "$out"; do
    tries=$((tries + 1))
    [ $tries -le $(scaled 600) ] || fail "no event printed after the lost channel: $(cat "$out")"
    kill -0 $pid 2>/dev/null || fail "event mode died: $(cat "$out")"
    "$ctl" emit 0 wlan0 sta_disassoc 0011223344aa
    sleep 0.1
done
for i in 3 2 1; do
    check "emit on wlan$i" "$ctl" emit $i wlan$i sta_disassoc 00112233440$i
done
wait_for 120 grep -q 'event_disassoc ifname wlan1' "$out" || fail "wlan1 not joined: $(cat "$out")"
check "still running" kill -0 $pid
check "SIGTERM ends it" kill -TERM $pid
wait $pid
check_eq "it exits 0" 0 echo $?
check_eq "only the families joined deliver" "event_disassoc ifname wlan1 00:11:22:33:44:01!" \
    sh -c "grep -v -e 'wlan0 00:11:22:33:44:aa' -e '^cli: ' $out"
check "stand-in unloads again" rmmod nimbo_wifi
finish
