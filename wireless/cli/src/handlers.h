/* SPDX-License-Identifier: MIT */
// Command handlers, as the command table names them.
#pragma once

#include "cli_cmds.h"

// Declared through the handler type so each matches the table exactly.
using cli_handler_fn = int(const wlanif_nl_ops_table *ops, int argc, const char *const *argv);

// Station and AP queries (query.cpp).
cli_handler_fn handle_get_freq;
cli_handler_fn handle_get_signal_level;
cli_handler_fn handle_get_channel;
cli_handler_fn handle_get_stanum;
cli_handler_fn handle_get_essid;
cli_handler_fn handle_get_bssid;
cli_handler_fn handle_stalist;
cli_handler_fn handle_get_acs_state;
cli_handler_fn handle_get_cac_state;
cli_handler_fn handle_get_sta_entry;
cli_handler_fn handle_get_iface_rate;
cli_handler_fn handle_get_sta_associated;
cli_handler_fn handle_get_ap_metrics;
cli_handler_fn handle_get_ap_capa;
cli_handler_fn handle_get_assoc_reqframe;
cli_handler_fn handle_get_dfs_rdmode;
cli_handler_fn handle_get_dfs_cactime;
cli_handler_fn handle_get_txstream;
cli_handler_fn handle_get_phymode;
cli_handler_fn handle_get_acs_scan_result;
cli_handler_fn handle_get_monitor_dfs_time;

// Mesh configuration (mesh.cpp).
cli_handler_fn handle_mesh_event_enable;
cli_handler_fn handle_mesh_bssid;
cli_handler_fn handle_mesh_ulmac;
cli_handler_fn handle_set_mesh_backhaul;
cli_handler_fn handle_get_mesh_backhaul;
cli_handler_fn handle_set_nimbo_mesh;
cli_handler_fn handle_get_nimbo_mesh;
cli_handler_fn handle_set_mesh_mac;
cli_handler_fn handle_get_mesh_mac;
cli_handler_fn handle_set_mesh_apmac;
cli_handler_fn handle_get_mesh_apmac;
cli_handler_fn handle_set_mesh_ver;
cli_handler_fn handle_get_mesh_ver;
cli_handler_fn handle_set_mesh_capip;
cli_handler_fn handle_get_mesh_capip;
cli_handler_fn handle_set_mesh_ulrate;
cli_handler_fn handle_get_mesh_ulrate;
cli_handler_fn handle_set_mesh_ethmode;
cli_handler_fn handle_get_mesh_ethmode;
cli_handler_fn handle_set_mesh_hop;
cli_handler_fn handle_get_mesh_hop;
cli_handler_fn handle_set_mesh_aplimit;
cli_handler_fn handle_get_mesh_aplimit;
cli_handler_fn handle_set_mesh_id;
cli_handler_fn handle_get_mesh_id;
cli_handler_fn handle_set_mesh_dbg;
cli_handler_fn handle_get_mesh_dbg;
cli_handler_fn handle_set_model;
cli_handler_fn handle_get_model;
cli_handler_fn handle_set_mesh_event;
cli_handler_fn handle_get_mesh_mld;
cli_handler_fn handle_get_bssid_metric;
cli_handler_fn handle_show_mesh_info;
cli_handler_fn handle_show_mesh_suitmacs;
cli_handler_fn handle_set_meshie_disable;
cli_handler_fn handle_set_mesh_bhoui_supp;

// Client-steering actions (steer.cpp).
cli_handler_fn handle_disassoc;
cli_handler_fn handle_send_bcn_measreq;
cli_handler_fn handle_send_qosnull;
cli_handler_fn handle_send_neigh_resp;
cli_handler_fn handle_send_btm_req;

// "<handler> failed, args invalid!"; answers -1.
int cli_args_invalid(const char *handler);

// A MAC argument into mac; false, after "cli: input NAME invalid.", for null
// or malformed text.
bool arg_mac(const char *text, const char *name, uint8_t *mac);
