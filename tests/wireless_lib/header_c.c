// SPDX-License-Identifier: MIT
/* The public header is shared with C code: it must compile as C11 too. */
#include <wlanif_nl.h>

size_t wlanif_header_c_sizes(void)
{
    return sizeof(wlanif_sta_info) + sizeof(wlanif_ap_capa) + sizeof(wlanif_nl_ops_table);
}
