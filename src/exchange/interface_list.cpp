#include "exchange/interface_list.h"

bool read_interface_list(platform::UdpSocket* socket, InterfaceList* list) {
    list->count = 0;
    return platform::query_interface_list(socket, list->records, INTERFACE_LIST_CAPACITY, &list->count);
}
