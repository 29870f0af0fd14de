/*
 * Feeds the -v report every interface record in the order the query returned them, and none when
 * the query fails.
 */
#include "exchange/interface_report.h"

#include "exchange/interface_list.h"

bool list_interfaces(platform::UdpSocket* socket, Report& report) {
    report.scanning_interfaces();
    InterfaceList list{};
    if (!read_interface_list(socket, &list)) return false;
    for (int i = 0; i < list.count; ++i) report.interface(list.records[i]);
    return true;
}
