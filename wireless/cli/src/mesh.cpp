// SPDX-License-Identifier: MIT
// Mesh configuration: setters that echo what they set, getters that print
// the driver's value, and a few silent switches.
#include "cli_parse.h"
#include "handlers.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// "cli: <if> <what> = <value> success." or "cli: <if> <what> failed!".
int set_int(int (*op)(const char *, int), int argc, const char *const *argv, const char *handler,
            const char *what)
{
    uint32_t parsed = 0;
    if (argc < 4 || !cli_parse_uint(argv[3], INT32_MAX, &parsed))
        return cli_args_invalid(handler);
    int value = int(parsed);
    if (op(argv[1], value) != 0) {
        std::printf("cli: %s %s failed!\n", argv[1], what);
        return -1;
    }
    std::printf("cli: %s %s = %d success.\n", argv[1], what, value);
    return 0;
}

int get_int(int (*op)(const char *, uint32_t *), const char *ifname, const char *fmt,
            const char *failure)
{
    uint32_t value = 0;
    if (op(ifname, &value) != 0) {
        std::puts(failure);
        return -1;
    }
    std::printf(fmt, static_cast<int>(value));
    return 0;
}

template <size_t N>
int get_text(int (*op)(const char *, char *), const char *ifname, const char *failure)
{
    char text[N + 1] = {};  // always terminated, whatever the driver sent
    if (op(ifname, text) != 0) {
        std::puts(failure);
        return -1;
    }
    std::puts(text);
    return 0;
}

// The switches take the low 8 bits of the number.
int set_switch(int (*op)(const char *, int), int argc, const char *const *argv,
               const char *handler)
{
    uint32_t value = 0;
    if (argc < 4 || !cli_parse_uint(argv[3], INT32_MAX, &value))
        return cli_args_invalid(handler);
    return op(argv[1], int(value & 0xff));
}

} // namespace

// ---- integer setters ----

int handle_set_mesh_event(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshEventEnable, argc, argv, __func__, "setMeshEventEnable");
}

int handle_set_mesh_dbg(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshDbg, argc, argv, __func__, "setMeshDbg");
}

int handle_set_mesh_aplimit(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshAplimit, argc, argv, __func__, "setMeshAplimit");
}

int handle_set_mesh_hop(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshHop, argc, argv, __func__, "setMeshHop");
}

int handle_set_mesh_ethmode(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshEthmode, argc, argv, __func__, "setMeshEthmode");
}

int handle_set_mesh_ulrate(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshUlRate, argc, argv, __func__, "setMeshUlRate");
}

int handle_set_mesh_ver(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshVersion, argc, argv, __func__, "setMeshVersion");
}

int handle_set_nimbo_mesh(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetNimboMesh, argc, argv, __func__, "setNimboMesh");
}

int handle_set_mesh_backhaul(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_int(ops->netlinkSetMeshBackhaul, argc, argv, __func__, "setMeshBackhaul");
}

// ---- silent setters ----

int handle_mesh_event_enable(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    uint32_t enable = 1;
    if (argc == 4 && !cli_parse_uint(argv[3], INT32_MAX, &enable))
        return cli_args_invalid(__func__);
    return ops->netlinkSetMeshEventEnable(argv[1], int(enable));
}

int handle_set_meshie_disable(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_switch(ops->netlinkSetMeshIEDisable, argc, argv, __func__);
}

int handle_set_mesh_bhoui_supp(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    return set_switch(ops->netlinkSetMeshBHouiSupport, argc, argv, __func__);
}

// ---- integer getters ----

int handle_get_mesh_backhaul(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshBackhaul, argv[1], "%d\n", "getMeshBackhaul failed");
}

int handle_get_nimbo_mesh(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetNimboMesh, argv[1], "%d\n", "getNimboMesh failed");
}

int handle_get_mesh_ver(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshVersion, argv[1], "%d\n", "getMeshVersion failed");
}

int handle_get_mesh_ulrate(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshUlRate, argv[1], "%d\n", "getMeshUlRate failed");
}

int handle_get_mesh_ethmode(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshEthmode, argv[1], "%d\n", "getMeshEthmode failed");
}

int handle_get_mesh_aplimit(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshAplimit, argv[1], "%d\n", "getMeshAplimit failed");
}

int handle_get_mesh_dbg(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshDbg, argv[1], "%d\n", "getMeshDbg failed");
}

int handle_get_mesh_id(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_int(ops->netlinkGetMeshID, argv[1], "0x%08x\n", "getMeshID failed");
}

int handle_get_mesh_hop(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    uint32_t hop = 0;
    if (ops->netlinkGetMeshHop(argv[1], nullptr, &hop) != 0) {
        std::puts("getMeshHop failed");
        return -1;
    }
    std::printf("%d\n", static_cast<int>(hop));
    return 0;
}

// ---- text getters ----

int handle_get_mesh_mac(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_text<WLANIF_MAC_TEXT_LEN>(ops->netlinkGetMeshMac, argv[1], "getMeshMac failed");
}

int handle_get_mesh_apmac(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_text<WLANIF_MAC_TEXT_LEN>(ops->netlinkGetMeshApMac, argv[1], "getMeshApMac failed");
}

int handle_mesh_ulmac(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_text<WLANIF_MAC_TEXT_LEN>(ops->netlinkGetMeshUlMac, argv[1], "getMeshUlMac failed");
}

int handle_get_model(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    return get_text<WLANIF_MODEL_LEN>(ops->netlinkGetMeshModel, argv[1], "gtMeshModel failed");
}

// ---- the rest ----

int handle_mesh_bssid(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    char buf[WLANIF_BEST_BSSID_LEN + 1] = {};
    if (argc == 4 && std::strcmp(argv[3], "all_band") == 0)
        buf[0] = 1;
    char input[sizeof buf];
    std::memcpy(input, buf, sizeof buf);
    if (ops->netlinkGetMeshBestBssid(argv[1], buf) != 0) {
        std::puts("cli: getMeshBssid failed");
        return -1;
    }
    // Without an answer the buffer still holds the request's flag byte.
    if (std::memcmp(buf, input, sizeof buf) == 0)
        buf[0] = '\0';
    std::puts(buf);
    return 0;
}

int handle_get_mesh_mld(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    uint32_t mesh_id = 0;
    if (argc == 4 && !cli_parse_hex_id(argv[3], &mesh_id))
        return cli_args_invalid(__func__);
    char mld[WLANIF_MLD_LEN + 1] = {};
    if (ops->netlinkGetMeshMLD(argv[1], mesh_id, mld) != 0) {
        std::puts("getMeshMLD failed");
        return -1;
    }
    std::printf("g_mesh_mld:%s\n", mld);
    return 0;
}

int handle_get_bssid_metric(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    uint8_t bssid[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "macstr", bssid))
        return -1;
    uint32_t metric = 0;
    if (ops->netlinkGetBssidMetric(argv[1], bssid, &metric) != 0) {
        std::puts("getBssidMetric failed");
        return -1;
    }
    std::printf("g_bssid_metric:%d\n", static_cast<int>(metric));
    return 0;
}

int handle_get_mesh_capip(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    uint32_t addr = 0;
    if (ops->netlinkGetMeshCapIp(argv[1], &addr) != 0) {
        std::puts("getMeshCapIp failed");
        return -1;
    }
    in_addr net{htonl(addr)};
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &net, text, sizeof text)) {
        std::puts("getMeshCapIp failed");
        return -1;
    }
    std::puts(text);
    return 0;
}

int handle_set_mesh_capip(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    in_addr net{};
    if (inet_pton(AF_INET, argv[3], &net) != 1) {
        std::printf("cli: %s invalid ipstr %s!\n", __func__, argv[3]);
        return -1;
    }
    if (ops->netlinkSetMeshCapIp(argv[1], ntohl(net.s_addr)) != 0) {
        std::printf("cli: %s setMeshCapIp failed!\n", argv[1]);
        return -1;
    }
    std::printf("cli: %s setMeshCapIp = %s success.\n", argv[1], argv[3]);
    return 0;
}

int handle_set_mesh_id(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    uint32_t id = 0;
    if (argc < 4 || !cli_parse_hex_id(argv[3], &id))
        return cli_args_invalid(__func__);
    if (ops->netlinkSetMeshID(argv[1], id) != 0) {
        std::printf("cli: %s setMeshID failed!\n", argv[1]);
        return -1;
    }
    std::printf("cli: %s setMeshID = 0x%08x success.\n", argv[1], id);
    return 0;
}

int handle_set_model(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    if (ops->netlinkSetMeshModel(argv[1], argv[3]) != 0) {
        std::printf("cli: %s setMeshModel failed!\n", argv[1]);
        return -1;
    }
    std::printf("cli: %s setMeshModel = %s success.\n", argv[1], argv[3]);
    return 0;
}

int handle_set_mesh_mac(const wlanif_nl_ops_table *ops, int argc, const char *const *argv)
{
    if (argc < 4)
        return cli_args_invalid(__func__);
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "sta_mac", mac))
        return -1;
    if (ops->netlinkSetMeshMac(argv[1], mac) != 0) {
        std::puts("setMeshMac failed");
        return -1;
    }
    std::printf("ifname %s mesh_mac %s success.\n", argv[1], argv[3]);
    return 0;
}

int handle_set_mesh_apmac(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    uint8_t mac[WLANIF_MAC_LEN];
    if (!arg_mac(argv[3], "sta_mac", mac))
        return -1;
    if (ops->netlinkSetMeshApMac(argv[1], mac) != 0) {
        std::puts("setMeshApMac failed");
        return -1;
    }
    std::printf("ifname %s set mesh_apmac %s success.\n", argv[1], argv[3]);
    return 0;
}

int handle_show_mesh_info(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    if (ops->netlinkShowMeshInfo(argv[1]) != 0) {
        std::puts("showMeshInfo failed");
        return -1;
    }
    return 0;
}

int handle_show_mesh_suitmacs(const wlanif_nl_ops_table *ops, int, const char *const *argv)
{
    if (ops->netlinkShowMeshSuitMacs(argv[1]) != 0) {
        std::puts("showMeshSuitMacs failed");
        return -1;
    }
    return 0;
}
