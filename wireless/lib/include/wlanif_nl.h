/* SPDX-License-Identifier: MIT */
/*
 * libnimbo: Wi-Fi control over the driver's generic-netlink families.
 *
 * Every operation takes the interface name first and answers 0 for success
 * or -1 for failure.  Buffers belong to the caller and must be at least the
 * size given beside each operation; records are byte-packed and carry the
 * driver's host-order numbers unchanged.
 */
#ifndef WLANIF_NL_H
#define WLANIF_NL_H

#include <stddef.h>
#include <stdint.h>

/*
 * Layout checks: static_assert from C11 and C++; older C gets a typedef of
 * an array whose size is negative when a check fails.
 */
#if defined(__cplusplus)
#define WLANIF_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define WLANIF_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#else
#define WLANIF_LAYOUT_CHECK_AT_(cond, line) typedef char wlanif_layout_check_##line[(cond) ? 1 : -1]
#define WLANIF_LAYOUT_CHECK_AT(cond, line) WLANIF_LAYOUT_CHECK_AT_(cond, line)
#define WLANIF_LAYOUT_CHECK(cond, what) WLANIF_LAYOUT_CHECK_AT(cond, __LINE__)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Output sizes callers provide for. */
#define WLANIF_MAC_LEN 6
#define WLANIF_MAC_TEXT_LEN 18      /* "AA:BB:CC:DD:EE:FF" and NUL */
#define WLANIF_ESSID_LEN 32
#define WLANIF_PHYMODE_LEN 32
#define WLANIF_BEST_BSSID_LEN 21    /* MAC text, '#', two characters, NUL */
#define WLANIF_MODEL_LEN 16
#define WLANIF_MLD_LEN 128
#define WLANIF_ASSOC_FRAME_LEN 1024
#define WLANIF_LIST_AREA_LEN 10240  /* station list and mesh list areas */
#define WLANIF_STA_MAX (WLANIF_LIST_AREA_LEN / 79)   /* 129 */
#define WLANIF_MESH_MAX (WLANIF_LIST_AREA_LEN / 196) /* 52 */
/* Slot 18: peer MAC in, key out from byte 6 on; at most this many key bytes. */
#define WLANIF_PEER_KEY_MAX 128
#define WLANIF_PEER_KEY_BUF_LEN (WLANIF_MAC_LEN + WLANIF_PEER_KEY_MAX)
/* Slot 20: mesh configuration bytes, at most this many. */
#define WLANIF_MESH_CONFIG_LEN 512

/* One associated station. */
typedef struct __attribute__((packed)) wlanif_sta_info {
    uint8_t mac[6];
    uint8_t isBTMSupported;
    uint8_t isRRMSupported;
    uint8_t isMUMIMOSupported;
    uint8_t isStaticSMPS;
    uint8_t reserved10;
    uint8_t bandCap;
    uint32_t linktime;
    uint8_t rssi;
    uint8_t maxChWidth;
    uint8_t numStreams;
    uint8_t phyMode;
    uint8_t maxMCS;
    uint8_t maxTxPower;
    uint16_t idle;
    uint8_t reserved24;
    uint8_t mld_mac[6];
    uint8_t reserved31[4];
    uint16_t lastTxRate;
    uint16_t lastRxRate;
    uint32_t packetsSent;
    uint32_t packetsReceived;
    uint8_t reserved47[16];
    uint64_t txBytes;
    uint64_t rxBytes;
} wlanif_sta_info;

typedef struct __attribute__((packed)) wlanif_ap_metrics {
    uint8_t bssid[6];
    uint8_t chan_util;
    uint8_t reserved7[12];
} wlanif_ap_metrics;

typedef struct __attribute__((packed)) wlanif_iface_rate {
    uint8_t max_bw;
    uint8_t nss;
    uint8_t phymode;
    uint8_t max_mcs;
    uint8_t max_txpwr;
} wlanif_iface_rate;

typedef struct __attribute__((packed)) wlanif_acs_entry {
    uint8_t channel;
    int32_t score;
} wlanif_acs_entry;

#define WLANIF_ACS_MAX 60

typedef struct __attribute__((packed)) wlanif_acs_result {
    int32_t count;
    uint8_t cur_channel;
    int32_t cur_score;
    uint8_t sel_channel;
    int32_t sel_score;
    wlanif_acs_entry entry[WLANIF_ACS_MAX];
} wlanif_acs_result;

#define WLANIF_OP_CLASS_MAX 16
#define WLANIF_OP_CLASS_CH_MAX 13
#define WLANIF_PWR_LIMIT_MAX 16
#define WLANIF_HE_MCS_LEN 12

typedef struct __attribute__((packed)) wlanif_op_class {
    uint8_t op_class;
    uint8_t num_of_ch;
    uint8_t ch_list[WLANIF_OP_CLASS_CH_MAX];
} wlanif_op_class;

typedef struct __attribute__((packed)) wlanif_pwr_limit {
    uint8_t op_class;
    uint8_t max_pwr;
} wlanif_pwr_limit;

typedef struct __attribute__((packed)) wlanif_ap_capa {
    uint8_t max_num_of_cli;
    uint8_t max_num_of_bss;
    uint8_t num_of_bss;
    uint8_t max_num_of_block_cli;
    /* HT */
    uint8_t ht_tx_stream;
    uint8_t ht_rx_stream;
    uint8_t ht_sgi_20;
    uint8_t ht_sgi_40;
    uint8_t ht_40;
    /* VHT */
    uint8_t vht_sup_tx_mcs[2];
    uint8_t vht_sup_rx_mcs[2];
    uint8_t vht_tx_stream;
    uint8_t vht_rx_stream;
    uint8_t vht_sgi_80;
    uint8_t vht_sgi_160;
    uint8_t vht_160;
    uint8_t vht_8080;
    uint8_t vht_su_bf;
    uint8_t vht_mu_bf;
    /* HE */
    uint8_t he_mcs_len;
    uint8_t he_mcs[WLANIF_HE_MCS_LEN];
    uint8_t he_tx_stream;
    uint8_t he_rx_stream;
    uint8_t he_8080;
    uint8_t he_160;
    uint8_t he_su_bf_cap;
    uint8_t he_mu_bf_cap;
    uint8_t he_ul_mu_mimo_cap;
    uint8_t he_ul_mu_mimo_ofdma_cap;
    uint8_t reserved42;
    uint8_t he_ul_ofdma_cap;
    uint8_t he_dl_ofdma_cap;
    uint8_t he_gi;
    /* operating classes */
    uint8_t num_of_op_class;
    wlanif_op_class op_class[WLANIF_OP_CLASS_MAX];
    /* transmit power */
    uint8_t num_of_pwr_limit;
    wlanif_pwr_limit pwr_limit[WLANIF_PWR_LIMIT_MAX];
    uint16_t tx_pwr;
    uint8_t valid;  /* bit 0: the capability sections are valid */
} wlanif_ap_capa;

/* One mesh node, as netlinkGetMeshList hands it out. */
typedef struct __attribute__((packed)) wlanif_mesh_entry {
    uint8_t mac[6];
    uint8_t text[33];
    uint8_t text_len;
    uint8_t field40;
    uint8_t field41;
    uint8_t field42;
    uint8_t field43[128];
    uint8_t field171[24];
    uint8_t field195;
} wlanif_mesh_entry;

typedef struct __attribute__((packed)) wlanif_neigh_entry {
    uint8_t channel;
    uint8_t phy_type;
    uint8_t op_class;
    uint8_t fixed3;        /* 0x00 */
    uint8_t fixed4;        /* 0x11 */
    uint8_t bssid[6];
    uint8_t fixed11;       /* 0x00 */
    uint8_t fixed12[4];    /* 0x01 0x01 0x01 0x03 */
    uint8_t fixed16;       /* 0x01 */
    uint8_t fixed17[2];    /* 0x00 0x00 */
} wlanif_neigh_entry;

typedef struct __attribute__((packed)) wlanif_btm_req {
    uint8_t sta_mac[6];
    uint8_t dialog_token;
    uint8_t req_mode;          /* 0x03 */
    uint16_t disassoc_timer;   /* 0 */
    uint8_t validity_interval; /* 0xFF */
    uint8_t reserved11[115];
    uint8_t num_candidates;    /* 1 */
    wlanif_neigh_entry candidate;
} wlanif_btm_req;

typedef struct __attribute__((packed)) wlanif_neigh_resp {
    uint8_t sta_mac[6];
    uint8_t dialog_token;
    uint8_t num_entries;       /* 1 */
    wlanif_neigh_entry entry;
} wlanif_neigh_resp;

#define WLANIF_BCN_CHAN_MAX 61

typedef struct __attribute__((packed)) wlanif_bcn_meas_req {
    uint8_t sta_mac[6];
    uint8_t reserved6[3];
    uint8_t channel;           /* 255: a channel list follows */
    uint8_t reserved10[4];
    uint8_t bssid[6];          /* all 0xFF */
    uint8_t fixed20;           /* 0x01 */
    uint8_t reserved21[40];
    uint8_t fixed61;           /* 0x01 */
    uint8_t num_op_class;      /* list form: 5 */
    uint8_t op_class[5];       /* list form: 81 115 118 121 125 */
    uint8_t reserved68[11];
    uint8_t num_channels;      /* list form: n */
    uint8_t channels[WLANIF_BCN_CHAN_MAX];
} wlanif_bcn_meas_req;

/* Layouts are shared with the driver and the tool; keep them exact. */
WLANIF_LAYOUT_CHECK(sizeof(wlanif_sta_info) == 79, "wlanif_sta_info size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, isBTMSupported) == 6, "sta isBTMSupported");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, isRRMSupported) == 7, "sta isRRMSupported");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, isMUMIMOSupported) == 8, "sta isMUMIMOSupported");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, isStaticSMPS) == 9, "sta isStaticSMPS");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, bandCap) == 11, "sta bandCap");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, linktime) == 12, "sta linktime");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, rssi) == 16, "sta rssi");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, maxChWidth) == 17, "sta maxChWidth");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, numStreams) == 18, "sta numStreams");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, phyMode) == 19, "sta phyMode");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, maxMCS) == 20, "sta maxMCS");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, maxTxPower) == 21, "sta maxTxPower");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, idle) == 22, "sta idle");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, mld_mac) == 25, "sta mld_mac");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, lastTxRate) == 35, "sta lastTxRate");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, lastRxRate) == 37, "sta lastRxRate");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, packetsSent) == 39, "sta packetsSent");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, packetsReceived) == 43, "sta packetsReceived");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, txBytes) == 63, "sta txBytes");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_sta_info, rxBytes) == 71, "sta rxBytes");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_ap_metrics) == 19, "wlanif_ap_metrics size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_metrics, chan_util) == 6, "metrics chan_util");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_iface_rate) == 5, "wlanif_iface_rate size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_iface_rate, nss) == 1, "rate nss");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_iface_rate, phymode) == 2, "rate phymode");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_iface_rate, max_mcs) == 3, "rate max_mcs");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_iface_rate, max_txpwr) == 4, "rate max_txpwr");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_acs_entry) == 5, "wlanif_acs_entry size");
WLANIF_LAYOUT_CHECK(sizeof(wlanif_acs_result) == 314, "wlanif_acs_result size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_acs_result, cur_channel) == 4, "acs cur_channel");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_acs_result, cur_score) == 5, "acs cur_score");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_acs_result, sel_channel) == 9, "acs sel_channel");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_acs_result, sel_score) == 10, "acs sel_score");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_acs_result, entry) == 14, "acs entry");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_op_class) == 15, "wlanif_op_class size");
WLANIF_LAYOUT_CHECK(sizeof(wlanif_ap_capa) == 323, "wlanif_ap_capa size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, ht_tx_stream) == 4, "capa ht");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, vht_sup_tx_mcs) == 9, "capa vht tx mcs");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, vht_sup_rx_mcs) == 11, "capa vht rx mcs");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, vht_tx_stream) == 13, "capa vht streams");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, vht_mu_bf) == 20, "capa vht mu_bf");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, he_mcs_len) == 21, "capa he_mcs_len");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, he_mcs) == 22, "capa he_mcs");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, he_tx_stream) == 34, "capa he streams");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, he_ul_mu_mimo_ofdma_cap) == 41, "capa he mimo ofdma");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, he_ul_ofdma_cap) == 43, "capa he ul ofdma");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, he_gi) == 45, "capa he gi");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, num_of_op_class) == 46, "capa num_of_op_class");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, op_class) == 47, "capa op_class");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, num_of_pwr_limit) == 287, "capa num_of_pwr_limit");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, pwr_limit) == 288, "capa pwr_limit");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, tx_pwr) == 320, "capa tx_pwr");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_ap_capa, valid) == 322, "capa valid");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_mesh_entry) == 196, "wlanif_mesh_entry size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_mesh_entry, text) == 6, "mesh text");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_mesh_entry, text_len) == 39, "mesh text_len");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_mesh_entry, field40) == 40, "mesh field40");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_mesh_entry, field43) == 43, "mesh field43");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_mesh_entry, field171) == 171, "mesh field171");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_mesh_entry, field195) == 195, "mesh field195");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_neigh_entry) == 19, "wlanif_neigh_entry size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_entry, bssid) == 5, "neigh bssid");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_entry, fixed11) == 11, "neigh byte 11");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_entry, fixed12) == 12, "neigh bytes 12-15");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_entry, fixed16) == 16, "neigh byte 16");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_entry, fixed17) == 17, "neigh bytes 17-18");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_btm_req) == 146, "wlanif_btm_req size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_btm_req, dialog_token) == 6, "btm token");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_btm_req, req_mode) == 7, "btm mode");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_btm_req, disassoc_timer) == 8, "btm timer");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_btm_req, validity_interval) == 10, "btm validity");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_btm_req, num_candidates) == 126, "btm candidates");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_btm_req, candidate) == 127, "btm entry");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_neigh_resp) == 27, "wlanif_neigh_resp size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_resp, dialog_token) == 6, "nresp token");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_resp, num_entries) == 7, "nresp count");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_neigh_resp, entry) == 8, "nresp entry");

WLANIF_LAYOUT_CHECK(sizeof(wlanif_bcn_meas_req) == 141, "wlanif_bcn_meas_req size");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, channel) == 9, "bcn channel");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, bssid) == 14, "bcn bssid");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, fixed20) == 20, "bcn byte 20");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, fixed61) == 61, "bcn byte 61");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, num_op_class) == 62, "bcn op class count");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, op_class) == 63, "bcn op classes");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, num_channels) == 79, "bcn channel count");
WLANIF_LAYOUT_CHECK(offsetof(wlanif_bcn_meas_req, channels) == 80, "bcn channels");

/* Operations table: slot order is the interface with wlanif_cli. */
typedef struct wlanif_nl_ops_table {
    int (*netlinkGetBSSID)(const char *ifname, uint8_t *bssid);                        /* 0 */
    int (*netlinkGetESSID)(const char *ifname, char *essid, int *len);                 /* 1 */
    int (*netlinkGetFreq)(const char *ifname, int *freq);                              /* 2 */
    int (*netlinkGetSignalLevel)(const char *ifname, uint32_t *level);                 /* 3 */
    int (*netlinkGetChannel)(const char *ifname, uint32_t *channel);                   /* 4 */
    int (*netlinkGetAcsState)(const char *ifname, uint32_t *state);                    /* 5 */
    int (*netlinkGetCacState)(const char *ifname, uint32_t *state);                    /* 6 */
    int (*netlinkGetStaAssociated)(const char *ifname, const uint8_t *mac, int *assoc);/* 7 */
    int (*netlinkGetStalist)(const char *ifname, uint8_t *buf, int *len);              /* 8 */
    int (*netlinkGetStaEntry)(const char *ifname, wlanif_sta_info *sta, const uint8_t *mac); /* 9 */
    int (*netlinkGetStaNum)(const char *ifname, uint32_t *num);                        /* 10 */
    int (*netlinkGetIfaceRate)(const char *ifname, wlanif_iface_rate *rate);           /* 11 */
    int (*netlinkSetDisassocSta)(const char *ifname, const uint8_t *mac);              /* 12 */
    int (*netlinkSendBcnMeasReq)(const char *ifname, const wlanif_bcn_meas_req *req);  /* 13 */
    int (*netlinkSendQosNullData)(const char *ifname, const uint8_t *mac, int count);  /* 14 */
    int (*netlinkSendNeighResponse)(const char *ifname, const void *data, int len);    /* 15 */
    int (*netlinkSendBtmRequest)(const char *ifname, const void *data, int len);       /* 16 */
    int (*netlinkSetMeshSelfPubkey)(const char *ifname, const void *key, int len);     /* 17 */
    int (*netlinkGetMeshPeerPubKey)(const char *ifname, uint8_t *buf);                 /* 18 */
    int (*netlinkSetMeshConfigs)(const char *ifname, const void *data, int len);       /* 19 */
    int (*netlinkGetMeshConfigs)(const char *ifname, const uint8_t *mac, uint8_t *out);/* 20 */
    int (*netlinkSetSuiteMacs)(const char *ifname, const void *data, int len);         /* 21 */
    int (*netlinkGetApCapa)(const char *ifname, wlanif_ap_capa *capa, int *len);       /* 22 */
    int (*netlinkGetApMetrics)(const char *ifname, wlanif_ap_metrics *metrics, int *len); /* 23 */
    int (*netlinkGetAssocReqFrame)(const char *ifname, uint8_t *buf, int *len);        /* 24 */
    int (*netlinkGetMeshUlMac)(const char *ifname, char *mac_text);                    /* 25 */
    int (*netlinkSetMeshEventEnable)(const char *ifname, int enable);                  /* 26 */
    int (*netlinkGetMeshBestBssid)(const char *ifname, char *buf);                     /* 27 */
    int (*netlinkSetMeshBackhaul)(const char *ifname, int value);                      /* 28 */
    int (*netlinkGetMeshBackhaul)(const char *ifname, uint32_t *value);                /* 29 */
    int (*netlinkSetNimboMesh)(const char *ifname, int value);                         /* 30 */
    int (*netlinkGetNimboMesh)(const char *ifname, uint32_t *value);                   /* 31 */
    int (*netlinkSetMeshMac)(const char *ifname, const uint8_t *mac);                  /* 32 */
    int (*netlinkGetMeshMac)(const char *ifname, char *mac_text);                      /* 33 */
    int (*netlinkSetMeshApMac)(const char *ifname, const uint8_t *mac);                /* 34 */
    int (*netlinkGetMeshApMac)(const char *ifname, char *mac_text);                    /* 35 */
    int (*netlinkSetMeshVersion)(const char *ifname, int version);                     /* 36 */
    int (*netlinkGetMeshVersion)(const char *ifname, uint32_t *version);               /* 37 */
    int (*netlinkSetMeshCapIp)(const char *ifname, uint32_t addr);                     /* 38 */
    int (*netlinkGetMeshCapIp)(const char *ifname, uint32_t *addr);                    /* 39 */
    int (*netlinkSetMeshUlRate)(const char *ifname, int rate);                         /* 40 */
    int (*netlinkGetMeshUlRate)(const char *ifname, uint32_t *rate);                   /* 41 */
    int (*netlinkSetMeshEthmode)(const char *ifname, int mode);                        /* 42 */
    int (*netlinkGetMeshEthmode)(const char *ifname, uint32_t *mode);                  /* 43 */
    int (*netlinkSetMeshHop)(const char *ifname, int hop);                             /* 44 */
    int (*netlinkGetMeshHop)(const char *ifname, const uint8_t *mac, uint32_t *hop);   /* 45 */
    int (*netlinkSetMeshAplimit)(const char *ifname, int limit);                       /* 46 */
    int (*netlinkGetMeshAplimit)(const char *ifname, uint32_t *limit);                 /* 47 */
    int (*netlinkSetMeshID)(const char *ifname, uint32_t id);                          /* 48 */
    int (*netlinkGetMeshID)(const char *ifname, uint32_t *id);                         /* 49 */
    int (*netlinkSetMeshDbg)(const char *ifname, int dbg);                             /* 50 */
    int (*netlinkGetMeshDbg)(const char *ifname, uint32_t *dbg);                       /* 51 */
    int (*netlinkSetMeshModel)(const char *ifname, const char *model);                 /* 52 */
    int (*netlinkGetMeshModel)(const char *ifname, char *model);                       /* 53 */
    int (*netlinkGetMeshMLD)(const char *ifname, uint32_t mesh_id, char *mld);         /* 54 */
    int (*netlinkGetBssidMetric)(const char *ifname, const uint8_t *bssid, uint32_t *metric); /* 55 */
    int (*netlinkGetDfsRDMode)(const char *ifname, uint32_t *mode);                    /* 56 */
    int (*netlinkGetDfsCACTime)(const char *ifname, uint32_t *time);                   /* 57 */
    int (*netlinkGetTXStream)(const char *ifname, uint32_t *streams);                  /* 58 */
    int (*netlinkGetPhyMode)(const char *ifname, char *phymode);                       /* 59 */
    int (*netlinkShowMeshInfo)(const char *ifname);                                    /* 60 */
    int (*netlinkShowMeshSuitMacs)(const char *ifname);                                /* 61 */
    int (*netlinkSetMeshIEDisable)(const char *ifname, int disable);                   /* 62 */
    int (*netlinkSetMeshBHouiSupport)(const char *ifname, int support);                /* 63 */
    int (*netlinkGetAcsScanResult)(const char *ifname, wlanif_acs_result *result);     /* 64 */
    int (*netlinkGetMonitorCacTime)(const char *ifname, int bandwidth, int channel, uint32_t *time); /* 65 */
} wlanif_nl_ops_table;

WLANIF_LAYOUT_CHECK(sizeof(wlanif_nl_ops_table) == 66 * sizeof(void (*)(void)), "66 slots");

/* Every slot stays where the tool calls it. */
#define WLANIF_SLOT(name, n) \
    WLANIF_LAYOUT_CHECK(offsetof(wlanif_nl_ops_table, name) == (n) * sizeof(void (*)(void)), \
                        #name " in slot " #n)
WLANIF_SLOT(netlinkGetBSSID, 0);
WLANIF_SLOT(netlinkGetESSID, 1);
WLANIF_SLOT(netlinkGetFreq, 2);
WLANIF_SLOT(netlinkGetSignalLevel, 3);
WLANIF_SLOT(netlinkGetChannel, 4);
WLANIF_SLOT(netlinkGetAcsState, 5);
WLANIF_SLOT(netlinkGetCacState, 6);
WLANIF_SLOT(netlinkGetStaAssociated, 7);
WLANIF_SLOT(netlinkGetStalist, 8);
WLANIF_SLOT(netlinkGetStaEntry, 9);
WLANIF_SLOT(netlinkGetStaNum, 10);
WLANIF_SLOT(netlinkGetIfaceRate, 11);
WLANIF_SLOT(netlinkSetDisassocSta, 12);
WLANIF_SLOT(netlinkSendBcnMeasReq, 13);
WLANIF_SLOT(netlinkSendQosNullData, 14);
WLANIF_SLOT(netlinkSendNeighResponse, 15);
WLANIF_SLOT(netlinkSendBtmRequest, 16);
WLANIF_SLOT(netlinkSetMeshSelfPubkey, 17);
WLANIF_SLOT(netlinkGetMeshPeerPubKey, 18);
WLANIF_SLOT(netlinkSetMeshConfigs, 19);
WLANIF_SLOT(netlinkGetMeshConfigs, 20);
WLANIF_SLOT(netlinkSetSuiteMacs, 21);
WLANIF_SLOT(netlinkGetApCapa, 22);
WLANIF_SLOT(netlinkGetApMetrics, 23);
WLANIF_SLOT(netlinkGetAssocReqFrame, 24);
WLANIF_SLOT(netlinkGetMeshUlMac, 25);
WLANIF_SLOT(netlinkSetMeshEventEnable, 26);
WLANIF_SLOT(netlinkGetMeshBestBssid, 27);
WLANIF_SLOT(netlinkSetMeshBackhaul, 28);
WLANIF_SLOT(netlinkGetMeshBackhaul, 29);
WLANIF_SLOT(netlinkSetNimboMesh, 30);
WLANIF_SLOT(netlinkGetNimboMesh, 31);
WLANIF_SLOT(netlinkSetMeshMac, 32);
WLANIF_SLOT(netlinkGetMeshMac, 33);
WLANIF_SLOT(netlinkSetMeshApMac, 34);
WLANIF_SLOT(netlinkGetMeshApMac, 35);
WLANIF_SLOT(netlinkSetMeshVersion, 36);
WLANIF_SLOT(netlinkGetMeshVersion, 37);
WLANIF_SLOT(netlinkSetMeshCapIp, 38);
WLANIF_SLOT(netlinkGetMeshCapIp, 39);
WLANIF_SLOT(netlinkSetMeshUlRate, 40);
WLANIF_SLOT(netlinkGetMeshUlRate, 41);
WLANIF_SLOT(netlinkSetMeshEthmode, 42);
WLANIF_SLOT(netlinkGetMeshEthmode, 43);
WLANIF_SLOT(netlinkSetMeshHop, 44);
WLANIF_SLOT(netlinkGetMeshHop, 45);
WLANIF_SLOT(netlinkSetMeshAplimit, 46);
WLANIF_SLOT(netlinkGetMeshAplimit, 47);
WLANIF_SLOT(netlinkSetMeshID, 48);
WLANIF_SLOT(netlinkGetMeshID, 49);
WLANIF_SLOT(netlinkSetMeshDbg, 50);
WLANIF_SLOT(netlinkGetMeshDbg, 51);
WLANIF_SLOT(netlinkSetMeshModel, 52);
WLANIF_SLOT(netlinkGetMeshModel, 53);
WLANIF_SLOT(netlinkGetMeshMLD, 54);
WLANIF_SLOT(netlinkGetBssidMetric, 55);
WLANIF_SLOT(netlinkGetDfsRDMode, 56);
WLANIF_SLOT(netlinkGetDfsCACTime, 57);
WLANIF_SLOT(netlinkGetTXStream, 58);
WLANIF_SLOT(netlinkGetPhyMode, 59);
WLANIF_SLOT(netlinkShowMeshInfo, 60);
WLANIF_SLOT(netlinkShowMeshSuitMacs, 61);
WLANIF_SLOT(netlinkSetMeshIEDisable, 62);
WLANIF_SLOT(netlinkSetMeshBHouiSupport, 63);
WLANIF_SLOT(netlinkGetAcsScanResult, 64);
WLANIF_SLOT(netlinkGetMonitorCacTime, 65);
#undef WLANIF_SLOT

const wlanif_nl_ops_table *wlanif_nl_ops(void);

/* Family cache: interface name -> generic-netlink family, newest first. */
typedef struct wlanif_list {
    struct wlanif_list *next;
    struct wlanif_list *prev;
} wlanif_list;

typedef struct wlanif_family_node {
    wlanif_list link;          /* first: a node is reached through its link */
    char ifname[16];
    char family[16];
    int32_t family_id;         /* negative when the family did not resolve */
} wlanif_family_node;

extern wlanif_list family_list;

int wlanif_ioctl(int request, void *arg);
void netlink_probe(void);
/* The text stays valid until wlanifNetlinkClose. */
const char *wlanifIfnameToFamilyName(const char *ifname);
void wlanifNetlinkClose(void);

/* The operations of the table, also exported by name. */
int netlinkGetBSSID(const char *, uint8_t *);
int netlinkGetESSID(const char *, char *, int *);
int netlinkGetFreq(const char *, int *);
int netlinkGetSignalLevel(const char *, uint32_t *);
int netlinkGetChannel(const char *, uint32_t *);
int netlinkGetAcsState(const char *, uint32_t *);
int netlinkGetCacState(const char *, uint32_t *);
int netlinkGetStaAssociated(const char *, const uint8_t *, int *);
int netlinkGetStalist(const char *, uint8_t *, int *);
int netlinkGetStaEntry(const char *, wlanif_sta_info *, const uint8_t *);
int netlinkGetStaNum(const char *, uint32_t *);
int netlinkGetIfaceRate(const char *, wlanif_iface_rate *);
int netlinkSetDisassocSta(const char *, const uint8_t *);
int netlinkSendBcnMeasReq(const char *, const wlanif_bcn_meas_req *);
int netlinkSendQosNullData(const char *, const uint8_t *, int);
int netlinkSendNeighResponse(const char *, const void *, int);
int netlinkSendBtmRequest(const char *, const void *, int);
int netlinkSetMeshSelfPubkey(const char *, const void *, int);
int netlinkGetMeshPeerPubKey(const char *, uint8_t *);
int netlinkSetMeshConfigs(const char *, const void *, int);
int netlinkGetMeshConfigs(const char *, const uint8_t *, uint8_t *);
int netlinkSetSuiteMacs(const char *, const void *, int);
int netlinkGetApCapa(const char *, wlanif_ap_capa *, int *);
int netlinkGetApMetrics(const char *, wlanif_ap_metrics *, int *);
int netlinkGetAssocReqFrame(const char *, uint8_t *, int *);
int netlinkGetMeshUlMac(const char *, char *);
int netlinkSetMeshEventEnable(const char *, int);
int netlinkGetMeshBestBssid(const char *, char *);
int netlinkSetMeshBackhaul(const char *, int);
int netlinkGetMeshBackhaul(const char *, uint32_t *);
int netlinkSetNimboMesh(const char *, int);
int netlinkGetNimboMesh(const char *, uint32_t *);
int netlinkSetMeshMac(const char *, const uint8_t *);
int netlinkGetMeshMac(const char *, char *);
int netlinkSetMeshApMac(const char *, const uint8_t *);
int netlinkGetMeshApMac(const char *, char *);
int netlinkSetMeshVersion(const char *, int);
int netlinkGetMeshVersion(const char *, uint32_t *);
int netlinkSetMeshCapIp(const char *, uint32_t);
int netlinkGetMeshCapIp(const char *, uint32_t *);
int netlinkSetMeshUlRate(const char *, int);
int netlinkGetMeshUlRate(const char *, uint32_t *);
int netlinkSetMeshEthmode(const char *, int);
int netlinkGetMeshEthmode(const char *, uint32_t *);
int netlinkSetMeshHop(const char *, int);
int netlinkGetMeshHop(const char *, const uint8_t *, uint32_t *);
int netlinkSetMeshAplimit(const char *, int);
int netlinkGetMeshAplimit(const char *, uint32_t *);
int netlinkSetMeshID(const char *, uint32_t);
int netlinkGetMeshID(const char *, uint32_t *);
int netlinkSetMeshDbg(const char *, int);
int netlinkGetMeshDbg(const char *, uint32_t *);
int netlinkSetMeshModel(const char *, const char *);
int netlinkGetMeshModel(const char *, char *);
int netlinkGetMeshMLD(const char *, uint32_t, char *);
int netlinkGetBssidMetric(const char *, const uint8_t *, uint32_t *);
int netlinkGetDfsRDMode(const char *, uint32_t *);
int netlinkGetDfsCACTime(const char *, uint32_t *);
int netlinkGetTXStream(const char *, uint32_t *);
int netlinkGetPhyMode(const char *, char *);
int netlinkShowMeshInfo(const char *);
int netlinkShowMeshSuitMacs(const char *);
int netlinkSetMeshIEDisable(const char *, int);
int netlinkSetMeshBHouiSupport(const char *, int);
int netlinkGetAcsScanResult(const char *, wlanif_acs_result *);
int netlinkGetMonitorCacTime(const char *, int, int, uint32_t *);


/* Operations outside the table. */
int netlinkGetMeshList(const char *ifname, uint8_t *buf, int *len);  /* buf: 52 entries */
int netlinkSetMeshEnable(const char *ifname, int enable);
int netlinkSetMeshParams(const char *ifname, const void *data, int len);

/*
 * Driver events.  The pointers are valid only during the call; name and
 * data may be null.  Events are delivered from the caller's uloop.
 */
typedef int (*wlanif_event_cb)(const char *ifname, const char *event,
                               const void *data, int len);

typedef struct wlanif_event_sub wlanif_event_sub;

wlanif_event_sub *wlanifNetlinkCbInit(const char *group);
int wlanifNetlinkEvCbSet(wlanif_event_cb cb);

#ifdef __cplusplus
}
#endif

#endif /* WLANIF_NL_H */
