// SPDX-License-Identifier: MIT
// The operations table handed to wlanif_cli; slot order is fixed (the
// header checks each slot's place, the initialisers name each slot).
#include "nl_internal.h"

namespace {

constexpr wlanif_nl_ops_table ops = {
    .netlinkGetBSSID = netlinkGetBSSID,
    .netlinkGetESSID = netlinkGetESSID,
    .netlinkGetFreq = netlinkGetFreq,
    .netlinkGetSignalLevel = netlinkGetSignalLevel,
    .netlinkGetChannel = netlinkGetChannel,
    .netlinkGetAcsState = netlinkGetAcsState,
    .netlinkGetCacState = netlinkGetCacState,
    .netlinkGetStaAssociated = netlinkGetStaAssociated,
    .netlinkGetStalist = netlinkGetStalist,
    .netlinkGetStaEntry = netlinkGetStaEntry,
    .netlinkGetStaNum = netlinkGetStaNum,
    .netlinkGetIfaceRate = netlinkGetIfaceRate,
    .netlinkSetDisassocSta = netlinkSetDisassocSta,
    .netlinkSendBcnMeasReq = netlinkSendBcnMeasReq,
    .netlinkSendQosNullData = netlinkSendQosNullData,
    .netlinkSendNeighResponse = netlinkSendNeighResponse,
    .netlinkSendBtmRequest = netlinkSendBtmRequest,
    .netlinkSetMeshSelfPubkey = netlinkSetMeshSelfPubkey,
    .netlinkGetMeshPeerPubKey = netlinkGetMeshPeerPubKey,
    .netlinkSetMeshConfigs = netlinkSetMeshConfigs,
    .netlinkGetMeshConfigs = netlinkGetMeshConfigs,
    .netlinkSetSuiteMacs = netlinkSetSuiteMacs,
    .netlinkGetApCapa = netlinkGetApCapa,
    .netlinkGetApMetrics = netlinkGetApMetrics,
    .netlinkGetAssocReqFrame = netlinkGetAssocReqFrame,
    .netlinkGetMeshUlMac = netlinkGetMeshUlMac,
    .netlinkSetMeshEventEnable = netlinkSetMeshEventEnable,
    .netlinkGetMeshBestBssid = netlinkGetMeshBestBssid,
    .netlinkSetMeshBackhaul = netlinkSetMeshBackhaul,
    .netlinkGetMeshBackhaul = netlinkGetMeshBackhaul,
    .netlinkSetNimboMesh = netlinkSetNimboMesh,
    .netlinkGetNimboMesh = netlinkGetNimboMesh,
    .netlinkSetMeshMac = netlinkSetMeshMac,
    .netlinkGetMeshMac = netlinkGetMeshMac,
    .netlinkSetMeshApMac = netlinkSetMeshApMac,
    .netlinkGetMeshApMac = netlinkGetMeshApMac,
    .netlinkSetMeshVersion = netlinkSetMeshVersion,
    .netlinkGetMeshVersion = netlinkGetMeshVersion,
    .netlinkSetMeshCapIp = netlinkSetMeshCapIp,
    .netlinkGetMeshCapIp = netlinkGetMeshCapIp,
    .netlinkSetMeshUlRate = netlinkSetMeshUlRate,
    .netlinkGetMeshUlRate = netlinkGetMeshUlRate,
    .netlinkSetMeshEthmode = netlinkSetMeshEthmode,
    .netlinkGetMeshEthmode = netlinkGetMeshEthmode,
    .netlinkSetMeshHop = netlinkSetMeshHop,
    .netlinkGetMeshHop = netlinkGetMeshHop,
    .netlinkSetMeshAplimit = netlinkSetMeshAplimit,
    .netlinkGetMeshAplimit = netlinkGetMeshAplimit,
    .netlinkSetMeshID = netlinkSetMeshID,
    .netlinkGetMeshID = netlinkGetMeshID,
    .netlinkSetMeshDbg = netlinkSetMeshDbg,
    .netlinkGetMeshDbg = netlinkGetMeshDbg,
    .netlinkSetMeshModel = netlinkSetMeshModel,
    .netlinkGetMeshModel = netlinkGetMeshModel,
    .netlinkGetMeshMLD = netlinkGetMeshMLD,
    .netlinkGetBssidMetric = netlinkGetBssidMetric,
    .netlinkGetDfsRDMode = netlinkGetDfsRDMode,
    .netlinkGetDfsCACTime = netlinkGetDfsCACTime,
    .netlinkGetTXStream = netlinkGetTXStream,
    .netlinkGetPhyMode = netlinkGetPhyMode,
    .netlinkShowMeshInfo = netlinkShowMeshInfo,
    .netlinkShowMeshSuitMacs = netlinkShowMeshSuitMacs,
    .netlinkSetMeshIEDisable = netlinkSetMeshIEDisable,
    .netlinkSetMeshBHouiSupport = netlinkSetMeshBHouiSupport,
    .netlinkGetAcsScanResult = netlinkGetAcsScanResult,
    .netlinkGetMonitorCacTime = netlinkGetMonitorCacTime,
};

} // namespace

extern "C" const wlanif_nl_ops_table *wlanif_nl_ops(void)
{
    return &ops;
}
