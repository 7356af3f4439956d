// SPDX-License-Identifier: MIT
// The mesh list of an interface the driver does not serve: empty, not a
// failure (this host has no wireless interface).
#include "nl_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(MeshList, EmptyWhereNoRequestCanBeBuilt)
{
    wlanifNetlinkClose();
    // A cached interface whose family did not resolve.
    auto *node = static_cast<wlanif_family_node *>(std::calloc(1, sizeof(wlanif_family_node)));
    std::strcpy(node->ifname, "wlt_unres");
    std::strcpy(node->family, "nofam_unres");
    node->family_id = -12;
    node->link.next = family_list.next;
    node->link.prev = &family_list;
    family_list.next->prev = &node->link;
    family_list.next = &node->link;

    for (const char *ifname : {"wlt_unres", "lo", "nosuchif0"}) {
        std::vector<uint8_t> list(WLANIF_MESH_MAX * sizeof(wlanif_mesh_entry), 0x5A);
        int len = -1;
        EXPECT_EQ(netlinkGetMeshList(ifname, list.data(), &len), 0) << ifname;
        EXPECT_EQ(len, 0) << ifname;
        EXPECT_EQ(list[0], 0x5A) << ifname;
    }
    int len = -1;
    EXPECT_EQ(netlinkGetMeshList(nullptr, nullptr, &len), -1);
    EXPECT_EQ(netlinkGetMeshList("lo", nullptr, &len), -1);
    EXPECT_EQ(len, -1);
    wlanifNetlinkClose();
}

} // namespace
