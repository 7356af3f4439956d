// SPDX-License-Identifier: MIT
#include "cli_cmds.h"
#include "cli_parse.h"
#include "handlers.h"

#include <cstdio>
#include <cstring>

const cli_cmd cli_cmds[] = {
    {"mesh_event_enable", handle_mesh_event_enable, "<ifname> mesh_event_enable 0|1"},
    {"g_mesh_bssid", handle_mesh_bssid, "<ifname> g_mesh_bssid sta_mac"},
    {"g_mesh_ulmac", handle_mesh_ulmac, "<ifname> g_mesh_ulmac sta_mac"},
    {"g_freq", handle_get_freq, "<ifname> g_freq"},
    {"g_signal", handle_get_signal_level, "<ifname> g_signal"},
    {"g_channel", handle_get_channel, "<ifname> g_channel"},
    {"g_stanum", handle_get_stanum, "<ifname> g_stanum"},
    {"g_essid", handle_get_essid, "<ifname> g_essid"},
    {"g_bssid", handle_get_bssid, "<ifname> g_bssid"},
    {"stalist", handle_stalist, "<ifname> stalist"},
    {"disassoc", handle_disassoc, "<ifname> disassoc sta_mac"},
    {"get_acs_state", handle_get_acs_state, "<ifname> get_acs_state"},
    {"get_cac_state", handle_get_cac_state, "<ifname> get_cac_state"},
    {"g_staentry", handle_get_sta_entry, "<ifname> g_staentry sta_mac"},
    {"g_iface_rate", handle_get_iface_rate, "<ifname> g_iface_rate"},
    {"sta_associated", handle_get_sta_associated, "<ifname> sta_associated sta_mac"},
    {"send_bcn_measreq", handle_send_bcn_measreq, "<ifname> send_bcn_measreq sta_mac chanlist"},
    {"send_qosnull", handle_send_qosnull, "<ifname> send_qosnull sta_mac [counts]"},
    {"send_nb_resp", handle_send_neigh_resp,
     "<ifname> send_nb_resp sta_mac bssid token channum phytype regclass"},
    {"send_btm_req", handle_send_btm_req,
     "<ifname> send_btm_req sta_mac target_bssid token channum phytype regclass"},
    {"g_apmetrics", handle_get_ap_metrics, "<ifname> g_apmetrics"},
    {"g_apcapa", handle_get_ap_capa, "<ifname> g_apcapa"},
    {"g_assoc_reqframe", handle_get_assoc_reqframe, "<ifname> g_assoc_reqframe sta_mac"},
    {"mesh_backhaul", handle_set_mesh_backhaul, "<ifname> mesh_backhaul val"},
    {"g_mesh_backhaul", handle_get_mesh_backhaul, "<ifname> g_mesh_backhaul"},
    {"nimbo_mesh", handle_set_nimbo_mesh, "<ifname> nimbo_mesh val"},
    {"g_nimbo_mesh", handle_get_nimbo_mesh, "<ifname>, g_nimbo_mesh"},
    {"nimbo_mesh_mac", handle_set_mesh_mac, "<ifname> nimbo_mesh_mac mac"},
    {"g_mesh_mac", handle_get_mesh_mac, "<ifname> g_mesh_mac"},
    {"mesh_apmac", handle_set_mesh_apmac, "<ifname> mesh_apmac apmac"},
    {"g_mesh_apmac", handle_get_mesh_apmac, "<ifname> g_mesh_apmac"},
    {"mesh_ver", handle_set_mesh_ver, "<ifname> mesh_ver ver"},
    {"g_mesh_ver", handle_get_mesh_ver, "<ifname> g_mesh_ver"},
    {"mesh_capip", handle_set_mesh_capip, "<ifname> mesh_capip 192.168.1.1"},
    {"g_mesh_capip", handle_get_mesh_capip, "<ifname> g_mesh_capip"},
    {"mesh_ulrate", handle_set_mesh_ulrate, "<ifname> mesh_ulrate rate"},
    {"g_mesh_ulrate", handle_get_mesh_ulrate, "<ifname> g_mesh_ulrate"},
    {"mesh_ethmode", handle_set_mesh_ethmode, "<ifname> mesh_ethmode ethmode"},
    {"g_mesh_ethmode", handle_get_mesh_ethmode, "<ifname> g_mesh_ethmode"},
    {"mesh_hop", handle_set_mesh_hop, "<ifname> mesh_hop hop"},
    {"g_mesh_hop", handle_get_mesh_hop, "<ifname> g_mesh_hop"},
    {"mesh_aplimit", handle_set_mesh_aplimit, "<ifname> mesh_aplimit aplimit_val"},
    {"g_mesh_aplimit", handle_get_mesh_aplimit, "<ifname> g_mesh_aplimit"},
    {"mesh_id", handle_set_mesh_id, "<ifname> mesh_id 0x00112233"},
    {"g_mesh_id", handle_get_mesh_id, "<ifname> g_mesh_id"},
    {"mesh_dbg", handle_set_mesh_dbg, "<ifname> mesh_dbg 0|1"},
    {"g_mesh_dbg", handle_get_mesh_dbg, "<ifname> g_mesh_dbg"},
    {"model", handle_set_model, "<ifname>, model modelname"},
    {"g_model", handle_get_model, "<ifname> g_model"},
    {"mesh_event", handle_set_mesh_event, "<ifname>, mesh_event <0|1> //0=disable, 1=enable"},
    {"g_mesh_mld", handle_get_mesh_mld, "<ifname> g_mesh_mld [mesh_id]>"},
    {"g_bssid_metric", handle_get_bssid_metric, "<ifname> g_bssid_metric [bssid]>"},
    {"g_dfs_rdmode", handle_get_dfs_rdmode, "<ifname> g_dfs_rdmode"},
    {"g_dfs_cactime", handle_get_dfs_cactime, "<ifname> g_dfs_cactime"},
    {"g_txstream", handle_get_txstream, "<ifname> g_txstream"},
    {"g_phymode", handle_get_phymode, "<ifname> g_phymode"},
    {"mesh_config", handle_show_mesh_info, "<ifname> mesh_config"},
    {"mesh_suitmacs", handle_show_mesh_suitmacs, "<ifname> mesh_suitmacs"},
    {"meshie_disab", handle_set_meshie_disable, "<ifname> meshie_disab <0|1>"},
    {"bhoui_supp", handle_set_mesh_bhoui_supp, "<ifname> bhoui_supp <0|1>"},
    {"acsscan_result", handle_get_acs_scan_result, "<ifname> scan_result"},
    {"g_monitor_dfs_time", handle_get_monitor_dfs_time, "<ifname> g_monitor_dfs_time <bw> <channel>"},
    {nullptr, nullptr, nullptr},
};

const cli_cmd *cli_cmd_lookup(const char *name)
{
    if (!name)
        return nullptr;
    for (const cli_cmd *c = cli_cmds; c->name; c++)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

void cli_usage(const char *prog, const char *cmd)
{
    const cli_cmd *c = cli_cmd_lookup(cmd);
    if (c && c->usage) {
        std::printf("[cmd] %s: ", c->name);
        std::printf("%s %s\n", prog, c->usage);
        return;
    }
    std::puts("Usage:");
    for (c = cli_cmds; c->name; c++) {
        if (c->usage)
            std::printf("[%s]: %s %s\n", c->name, prog, c->usage);
        else
            std::printf("[%s]: no help info\n", c->name);
    }
}

int cli_run_command(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    const cli_cmd *c = cli_cmd_lookup(argv[2]);
    if (!c) {
        // A script must see the typo: not a success.
        std::printf("cli: cmd %s not supported!\n", argv[2]);
        std::printf("cli: run \"%s help\" for the list of commands.\n", argv[0]);
        return -1;
    }
    if (!c->handler)
        return 0;
    return c->handler(ops, argc, argv);
}

int cli_args_invalid(const char *handler)
{
    std::printf("%s failed, args invalid!\n", handler);
    return -1;
}

bool arg_mac(const char *text, const char *name, uint8_t *mac)
{
    if (cli_parse_mac(text, mac) == 0)
        return true;
    std::printf("cli: input %s invalid.\n", name);
    return false;
}
