// Windows Sockets. A datagram socket bound to an interface's own address
// hears that interface's broadcasts here, so the chosen address itself is
// bound and the socket needs no further tie to its interface.
#include "platform/platform.h"

#include "platform/interface_info.h"
#include "platform/interface_name.h"
#include "platform/whole_file.h"
#include "platform/winsock_errors.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <shellapi.h>
#include <timeapi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>

namespace platform {

struct UdpSocket {
    SOCKET handle;
};

struct SocketSet {
    int count;
    UdpSocket* sockets[MAX_SOCKETS];
    ReceiveTurn turn;
};

namespace {

// Version 1.1 is all the tool needs; later Winsock versions grant it too.
constexpr WORD WINSOCK_VERSION_WANTED = MAKEWORD(1, 1);
constexpr std::size_t HOST_NAME_BUFFER = 256;
// Room for every address of a well-equipped host, unlike the caller's
// fixed-size list.
constexpr int HELD_ADDRESS_CAPACITY = 128;
// select() takes its wait in a timeval of longs; a day fits, longer waits
// go round again.
constexpr std::uint64_t MAX_SELECT_WAIT_MS = 24u * 60u * 60u * 1000u;
// Room for a long path's UTF-16 name.
constexpr int MAX_PATH_WIDE = 32768;

// The interface list's records are decoded by interface_info.cpp, which
// knows their layout without the system's headers: hold it to the system's.
constexpr int INTERFACE_LIST_LIMIT = 64;
static_assert(sizeof(INTERFACE_INFO) == INTERFACE_INFO_SIZE, "INTERFACE_INFO record size");
static_assert(offsetof(INTERFACE_INFO, iiFlags) == INTERFACE_INFO_FLAGS, "flag word offset");
static_assert(offsetof(INTERFACE_INFO, iiAddress) == INTERFACE_INFO_ADDRESS_SLOT, "address slot offset");
static_assert(offsetof(INTERFACE_INFO, iiBroadcastAddress) == INTERFACE_INFO_BROADCAST_SLOT, "broadcast slot offset");
static_assert(offsetof(INTERFACE_INFO, iiNetmask) == INTERFACE_INFO_NETMASK_SLOT, "netmask slot offset");
static_assert(offsetof(sockaddr_in, sin_addr) == INTERFACE_INFO_SLOT_ADDRESS, "address offset in a slot");
static_assert(IFF_UP == INTERFACE_UP && IFF_BROADCAST == INTERFACE_BROADCAST && IFF_LOOPBACK == INTERFACE_LOOPBACK &&
                  IFF_POINTTOPOINT == INTERFACE_POINT_TO_POINT && IFF_MULTICAST == INTERFACE_MULTICAST,
              "interface flag bits");

static_assert(WINSOCK_ACCESS_DENIED == WSAEACCES && WINSOCK_ADDRESS_IN_USE == WSAEADDRINUSE &&
                  WINSOCK_ADDRESS_NOT_AVAILABLE == WSAEADDRNOTAVAIL,
              "Winsock error numbers of a bind");
static_assert(WINSOCK_INTERRUPTED == WSAEINTR && WINSOCK_MESSAGE_TOO_LONG == WSAEMSGSIZE &&
                  WINSOCK_NETWORK_UNREACHABLE == WSAENETUNREACH && WINSOCK_NETWORK_RESET == WSAENETRESET &&
                  WINSOCK_CONNECTION_RESET == WSAECONNRESET && WINSOCK_HOST_UNREACHABLE == WSAEHOSTUNREACH,
              "Winsock error numbers");
static_assert(FD_SETSIZE >= MAX_SOCKETS, "one select() watches every socket");

// Not in every SDK's headers: the ICMP "time exceeded" report's switch, and
// the high-resolution timer (Windows 10 1803 and later).
#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// WSAStartup reports its failure by its result, not through WSAGetLastError
// (which needs a started library).
int startup_error = 0;

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(endpoint.port);
    std::memcpy(&result.sin_addr, endpoint.address.octets, 4);
    return result;
}

IpAddress from_in_addr(const in_addr& address) {
    IpAddress result{};
    std::memcpy(result.octets, &address, 4);
    return result;
}

int clamp_length(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// The broadcast slot means the same on every platform: the interface's own
// broadcast address, or 255.255.255.255 where it has none (loopback,
// point-to-point). What the system leaves there varies: Windows documents
// the peer's address for a point-to-point link and is known to give
// 255.255.255.255 for some interfaces; Wine leaves it empty (0.0.0.0) for
// loopback and tunnels. So the slot is worked out here from the address and
// mask, which is how Windows forms an interface's broadcast address.
void normalise_broadcast(InterfaceRecord& record) {
    record.broadcast = broadcast_slot_address(record.flags, record.address, record.netmask, nullptr);
}

// The interface list has no interface numbers; the IP address table has,
// by address. Where the table cannot be read, or lacks an address, each
// address counts as an interface of its own.
void number_interfaces(InterfaceRecord* records, int count) {
    for (int i = 0; i < count; ++i) records[i].index = static_cast<unsigned>(0x10000 + i);
    ULONG size = 0;
    if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0) return;
    MIB_IPADDRTABLE* table = static_cast<MIB_IPADDRTABLE*>(std::malloc(size));
    if (table == nullptr) return;
    if (GetIpAddrTable(table, &size, FALSE) == NO_ERROR) {
        for (int i = 0; i < count; ++i) {
            for (DWORD row = 0; row < table->dwNumEntries; ++row) {
                if (std::memcmp(&table->table[row].dwAddr, records[i].address.octets, 4) != 0) continue;
                records[i].index = table->table[row].dwIndex;
                break;
            }
        }
    }
    std::free(table);
}

// The host's adapters with their IPv4 addresses, on the heap for the
// caller to free; null with `*failed` false when there are none, and with
// it true (and the last error set) when the list cannot be read.
IP_ADAPTER_ADDRESSES* read_adapters(bool* failed) {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;  // Microsoft's advice: a first try this large mostly fits
    *failed = false;
    // An adapter that appears between the size asked for and the list read
    // makes the list grow; a few tries settle it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        IP_ADAPTER_ADDRESSES* adapters = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
        if (adapters == nullptr) {
            *failed = true;
            WSASetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        const ULONG result = GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size);
        if (result == NO_ERROR) return adapters;
        std::free(adapters);
        if (result == ERROR_NO_DATA) return nullptr;
        if (result != ERROR_BUFFER_OVERFLOW) {
            *failed = true;
            WSASetLastError(static_cast<int>(result));
            return nullptr;
        }
    }
    *failed = true;
    WSASetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
}

const sockaddr_in* ipv4_of(const IP_ADAPTER_UNICAST_ADDRESS* unicast) {
    const sockaddr* address = unicast->Address.lpSockaddr;
    if (address == nullptr || address->sa_family != AF_INET) return nullptr;
    return reinterpret_cast<const sockaddr_in*>(address);
}

// Each record's adapter name, found by its address; a record no adapter
// lists keeps an empty name. Room for the longest adapter name Windows
// keeps (IF_MAX_STRING_SIZE UTF-16 units), three bytes each in UTF-8.
constexpr int ADAPTER_NAME_UTF8 = 3 * 257;

void name_interfaces(InterfaceRecord* records, int count) {
    bool failed = false;
    IP_ADAPTER_ADDRESSES* adapters = read_adapters(&failed);
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
        char name[ADAPTER_NAME_UTF8];
        if (adapter->FriendlyName == nullptr ||
            WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, name, sizeof name, nullptr, nullptr) == 0) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr_in* ipv4 = ipv4_of(unicast);
            if (ipv4 == nullptr) continue;
            for (int i = 0; i < count; ++i) {
                if (records[i].name[0] != '\0' || std::memcmp(&ipv4->sin_addr, records[i].address.octets, 4) != 0) {
                    continue;
                }
                copy_interface_name(name, records[i].name, sizeof records[i].name);
            }
        }
    }
    std::free(adapters);
}

// By default Windows turns an ICMP "port unreachable" or "time exceeded"
// that a sent datagram drew into an error of the socket's next receive or
// send. Neither says anything about the datagram at hand, so they are
// switched off; where a system lacks the switches (Wine), the receive and
// send paths take the errors for what they are.
void switch_off_icmp_reports(SOCKET handle) {
    const DWORD controls[] = {static_cast<DWORD>(SIO_UDP_CONNRESET), static_cast<DWORD>(SIO_UDP_NETRESET)};
    for (const DWORD control : controls) {
        BOOL report = FALSE;
        DWORD returned = 0;
        WSAIoctl(handle, control, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    }
}

// Windows refuses to bind an address that no interface of the host holds
// (WSAEADDRNOTAVAIL). Wine binds any address, to the wildcard address
// underneath, and the tool would then wait on an interface that is not
// there; so the host's own list is asked first. Where it cannot be read,
// bind() decides.
bool held_by_this_host(SOCKET handle, in_addr address) {
    const u_long host_order = ntohl(address.s_addr);
    if (host_order == INADDR_ANY || (host_order >> 24) == 127) return true;  // 127/8 is all loopback
    INTERFACE_INFO list[HELD_ADDRESS_CAPACITY];
    DWORD returned = 0;
    if (WSAIoctl(handle, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr) != 0) {
        return true;
    }
    for (DWORD i = 0; i < returned / sizeof list[0]; ++i) {
        if (list[i].iiAddress.AddressIn.sin_addr.s_addr == address.s_addr) return true;
    }
    return false;
}

// Which of the sockets have something to read, or how the wait ended. A
// deadline already passed still takes a datagram that is waiting.
ReceiveStatus wait_readable(const SocketSet& set, std::uint64_t deadline, fd_set* readable) {
    for (;;) {
        const std::uint64_t now = monotonic_milliseconds();
        const std::uint64_t remaining = deadline > now ? deadline - now : 0;
        const std::uint64_t waited = remaining > MAX_SELECT_WAIT_MS ? MAX_SELECT_WAIT_MS : remaining;
        FD_ZERO(readable);
        for (int i = 0; i < set.count; ++i) FD_SET(set.sockets[i]->handle, readable);
        timeval timeout{static_cast<long>(waited / 1000), static_cast<long>(waited % 1000) * 1000};
        const int ready = select(0, readable, nullptr, nullptr, deadline == NO_DEADLINE ? nullptr : &timeout);
        if (ready == SOCKET_ERROR) {
            return WSAGetLastError() == WSAEINTR ? ReceiveStatus::interrupted : ReceiveStatus::failed;
        }
        if (ready > 0) return ReceiveStatus::datagram;
        if (remaining == 0) return ReceiveStatus::timed_out;
    }
}

ReceiveStatus receive_from(SOCKET handle, void* buffer, std::size_t capacity, std::size_t* received,
                           Endpoint* source) {
    sockaddr_in from{};
    int from_length = sizeof from;
    const int length = recvfrom(handle, static_cast<char*>(buffer), clamp_length(capacity), 0,
                                reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length == SOCKET_ERROR) {
        const ReceiveStatus status = winsock_receive_status(WSAGetLastError());
        // A datagram too long for the buffer leaves its first part there.
        if (status == ReceiveStatus::truncated) *received = capacity;
        source->address = from_in_addr(from.sin_addr);
        source->port = ntohs(from.sin_port);
        return status;
    }
    *received = static_cast<std::size_t>(length);
    source->address = from_in_addr(from.sin_addr);
    source->port = ntohs(from.sin_port);
    return ReceiveStatus::datagram;
}

}  // namespace

bool start_network() {
    WSADATA data{};
    startup_error = WSAStartup(WINSOCK_VERSION_WANTED, &data);
    return startup_error == 0;
}

void stop_network() {
    WSACleanup();
}

int last_error() {
    return startup_error != 0 ? startup_error : WSAGetLastError();
}

UdpSocket* open_udp_socket() {
    const SOCKET handle = socket(AF_INET, SOCK_DGRAM, 0);
    if (handle == INVALID_SOCKET) return nullptr;
    switch_off_icmp_reports(handle);
    UdpSocket* created = new (std::nothrow) UdpSocket{handle};
    if (created == nullptr) {
        closesocket(handle);
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
    }
    return created;
}

void close_socket(UdpSocket* socket) {
    closesocket(socket->handle);
    delete socket;
}

bool enable_broadcast(UdpSocket* socket) {
    const int on = 1;
    return setsockopt(socket->handle, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool bind_socket(UdpSocket* socket, const Endpoint& local) {
    const sockaddr_in address = to_sockaddr(local);
    if (!held_by_this_host(socket->handle, address.sin_addr)) {
        WSASetLastError(WSAEADDRNOTAVAIL);
        return false;
    }
    // Without it another program's wildcard socket on the port, or ours
    // beside it, would share the broadcasts in a way nobody documents;
    // with it a second bind fails (10048, or 10013 for another user's).
    const int exclusive = 1;
    if (setsockopt(socket->handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0) {
        return false;
    }
    return bind(socket->handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

SocketSet* open_socket_set(UdpSocket* const* sockets, int count) {
    SocketSet* set = new (std::nothrow) SocketSet{count, {}, ReceiveTurn{0, 0, false}};
    if (set == nullptr) {
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) set->sockets[i] = sockets[i];
    return set;
}

void close_socket_set(SocketSet* set) {
    delete set;
}

// Winsock has no call that takes several datagrams: a batch is one.
ReceiveStatus receive_batch(SocketSet* set, DatagramBatch* batch, std::uint64_t deadline) {
    fd_set readable;
    const ReceiveStatus readiness = wait_readable(*set, deadline, &readable);
    if (readiness != ReceiveStatus::datagram) return readiness;
    bool continues = false;
    const int first = first_to_read(set->turn, set->count, &continues);
    for (int step = 0; step < set->count; ++step) {
        const int next = (first + step) % set->count;
        if (!FD_ISSET(set->sockets[next]->handle, &readable)) continue;
        note_served(&set->turn, next, continues);
        batch->which = next;
        ReceivedDatagram& got = batch->datagrams[0];
        const ReceiveStatus status =
            receive_from(set->sockets[next]->handle, batch->data[0], DATAGRAM_CAPACITY, &got.length, &got.source);
        if (status != ReceiveStatus::datagram && status != ReceiveStatus::truncated) return status;
        got.truncated = status == ReceiveStatus::truncated;
        batch->count = 1;
        return ReceiveStatus::datagram;
    }
    return ReceiveStatus::interrupted;
}

long send_datagram(UdpSocket* socket, const void* data, std::size_t length, const Endpoint& destination,
                   bool dont_route) {
    const sockaddr_in to = to_sockaddr(destination);
    const int sent = sendto(socket->handle, static_cast<const char*>(data), clamp_length(length),
                            dont_route ? MSG_DONTROUTE : 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == SOCKET_ERROR ? -1L : static_cast<long>(sent);
}

bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count) {
    char name[HOST_NAME_BUFFER];
    if (gethostname(name, static_cast<int>(sizeof name)) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';  // a cut name need not end in a NUL
    *count = 0;
    if (name[0] == '\0') return false;
    const hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) return false;
    for (char** entry = host->h_addr_list; *entry != nullptr && *count < capacity; ++entry) {
        in_addr address{};
        std::memcpy(&address, *entry, 4);
        addresses[(*count)++] = from_in_addr(address);
    }
    return *count > 0;
}

bool query_interface_list(UdpSocket* socket, InterfaceRecord* records, int capacity, int* count) {
    INTERFACE_INFO list[INTERFACE_LIST_LIMIT];
    const int room = capacity < INTERFACE_LIST_LIMIT ? capacity : INTERFACE_LIST_LIMIT;
    DWORD returned = 0;
    if (WSAIoctl(socket->handle, SIO_GET_INTERFACE_LIST, nullptr, 0, list, static_cast<DWORD>(room * sizeof list[0]),
                 &returned, nullptr, nullptr) != 0) {
        return false;
    }
    const int found = decode_interface_list(reinterpret_cast<const std::uint8_t*>(list), returned, records, room);
    for (int i = 0; i < found; ++i) normalise_broadcast(records[i]);
    number_interfaces(records, found);
    name_interfaces(records, found);
    *count = found;
    return true;
}

NamedInterface find_named_interface(const char* name, IpAddress* address) {
    bool failed = false;
    IP_ADAPTER_ADDRESSES* adapters = read_adapters(&failed);
    if (failed) return NamedInterface::failed;
    NamedInterface result = NamedInterface::not_found;
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr && result == NamedInterface::not_found;
         adapter = adapter->Next) {
        if (adapter->FriendlyName == nullptr || !utf16_name_equals(adapter->FriendlyName, name)) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr_in* ipv4 = ipv4_of(unicast);
            if (ipv4 == nullptr) continue;
            *address = from_in_addr(ipv4->sin_addr);
            result = NamedInterface::found;
            break;
        }
    }
    std::free(adapters);
    return result;
}

BindFailure classify_bind_failure(int error) {
    return winsock_bind_failure(error);
}

namespace {

// Set by the console's control handler, which Windows runs on a thread of
// its own; select() does not notice it, so a plan's waits wake by themselves.
volatile LONG stop_status = 0;

BOOL WINAPI note_stop(DWORD event) {
    InterlockedExchange(&stop_status, event == CTRL_C_EVENT ? 130 : 143);
    return TRUE;
}

}  // namespace

bool is_terminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

namespace {

HANDLE console_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

TerminalSize terminal_size(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console_of(stream), &info)) return TerminalSize{0, 0};
    return TerminalSize{info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

// Windows 10 and later take the sequences once the console's
// virtual-terminal mode is on; an older console refuses the mode.
bool enable_cursor_control(std::FILE* stream, TerminalMode* before) {
    *before = TerminalMode{0, false};
    const HANDLE console = console_of(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    *before = TerminalMode{mode, true};
    return true;
}

void restore_terminal(std::FILE* stream, const TerminalMode& before) {
    if (before.changed) SetConsoleMode(console_of(stream), before.mode);
}

void install_stop_handlers() {
    SetConsoleCtrlHandler(note_stop, TRUE);
}

int stop_requested() {
    return static_cast<int>(InterlockedCompareExchange(&stop_status, 0, 0));
}

// The path is UTF-8, as the command line handed it over: opened by its
// UTF-16 name, a name such as "Halle 2 \u2013 Plan.csv" is found whatever
// the code page.
FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error) {
    wchar_t wide[MAX_PATH_WIDE];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH_WIDE) == 0) {
        *error = ENOENT;
        return FileRead::failed;
    }
    std::FILE* file = _wfopen(wide, L"rb");
    if (file == nullptr) {
        *error = errno;
        return FileRead::failed;
    }
    return read_whole_file(file, buffer, capacity, size, error);
}

namespace {

// A path's UTF-16 name; false for text that is not UTF-8.
bool wide_path(const char* path, wchar_t* wide) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH_WIDE) != 0;
}

// The C library's number for the system's error, for the lines that show
// strerror(): the ones a file written at the end of a run meets.
int file_errno(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

}  // namespace

bool path_exists(const char* path) {
    wchar_t wide[MAX_PATH_WIDE];
    return wide_path(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

NewFile create_new_file(const char* path, std::FILE** file, int* error) {
    wchar_t wide[MAX_PATH_WIDE];
    if (!wide_path(path, wide)) {
        *error = ENOENT;
        return NewFile::failed;
    }
    const HANDLE handle = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = file_errno(GetLastError());
        return *error == EEXIST ? NewFile::exists : NewFile::failed;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    } else {
        *file = _fdopen(fd, "wb");
        if (*file != nullptr) return NewFile::created;
        _close(fd);
    }
    *error = EIO;
    DeleteFileW(wide);
    return NewFile::failed;
}

bool close_synced(std::FILE* file, int* error) {
    bool written = std::fflush(file) == 0;
    if (!written) *error = errno;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (written && FlushFileBuffers(handle) == 0) {
        *error = file_errno(GetLastError());
        written = false;
    }
    if (std::fclose(file) != 0 && written) {
        *error = errno;
        written = false;
    }
    return written;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where the name is held.
Rename rename_new(const char* from, const char* to, int* error) {
    wchar_t* wide_from = static_cast<wchar_t*>(std::malloc(2 * MAX_PATH_WIDE * sizeof(wchar_t)));
    if (wide_from == nullptr) {
        *error = ENOMEM;
        return Rename::failed;
    }
    wchar_t* wide_to = wide_from + MAX_PATH_WIDE;
    Rename outcome = Rename::done;
    if (!wide_path(from, wide_from) || !wide_path(to, wide_to)) {
        *error = ENOENT;
        outcome = Rename::failed;
    } else if (MoveFileExW(wide_from, wide_to, MOVEFILE_WRITE_THROUGH) == 0) {
        *error = file_errno(GetLastError());
        outcome = *error == EEXIST ? Rename::taken : Rename::failed;
    }
    std::free(wide_from);
    return outcome;
}

void remove_file(const char* path) {
    wchar_t wide[MAX_PATH_WIDE];
    if (wide_path(path, wide)) DeleteFileW(wide);
}

void current_utc_time(CalendarTime* now) {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    now->year = utc.wYear;
    now->month = utc.wMonth;
    now->day_of_week = utc.wDayOfWeek;
    now->day = utc.wDay;
    now->hour = utc.wHour;
    now->minute = utc.wMinute;
    now->second = utc.wSecond;
    now->milliseconds = utc.wMilliseconds;
}

SendFailure classify_send_failure(int error) {
    return winsock_send_failure(error);
}

// SendARP waits for the answer, seconds for an address nobody holds: each
// probe asks in a worker thread of its own, which leaves its result in the
// probe's slot.
struct ProbeSlot {
    IPAddr address;  // written before the worker starts
    HANDLE worker;   // null until a probe starts here
    bool refused;    // the last start failed: the verdict is not_supported
    volatile LONG state;
    // The worker's result, written before it sets state to PROBE_DONE.
    DWORD result;
    ULONG length;
    ULONG hardware[2];
};

struct ArpProber {
    ProbeSlot slots[MAX_PROBES];
};

namespace {

constexpr LONG PROBE_IDLE = 0;
constexpr LONG PROBE_RUNNING = 1;
constexpr LONG PROBE_DONE = 2;
// A worker needs little stack; this much is only reserved, not committed.
constexpr SIZE_T PROBE_STACK = 256 * 1024;
// How long closing waits for workers still in SendARP.
constexpr ULONGLONG PROBE_CLOSE_WAIT_MS = 250;
constexpr ULONG ETHERNET_ADDRESS_LENGTH = 6;

DWORD WINAPI ask_for_address(void* parameter) {
    ProbeSlot* probe = static_cast<ProbeSlot*>(parameter);
    ULONG hardware[2] = {};
    ULONG length = sizeof hardware;
    probe->result = SendARP(probe->address, 0, hardware, &length);
    probe->length = length;
    std::memcpy(probe->hardware, hardware, sizeof hardware);
    // A full barrier: the slot's result is whole before the verdict sees it done.
    InterlockedExchange(&probe->state, PROBE_DONE);
    return 0;
}

LONG probe_state(ProbeSlot& probe) {
    return InterlockedCompareExchange(&probe.state, PROBE_IDLE, PROBE_IDLE);
}

}  // namespace

ArpProber* open_arp_prober() {
    ArpProber* prober = static_cast<ArpProber*>(std::calloc(1, sizeof(ArpProber)));
    if (prober == nullptr) WSASetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return prober;
}

void close_arp_prober(ArpProber* prober) {
    const ULONGLONG deadline = GetTickCount64() + PROBE_CLOSE_WAIT_MS;
    bool all_ended = true;
    for (ProbeSlot& probe : prober->slots) {
        if (probe.worker == nullptr) continue;
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(probe.worker, left) != WAIT_OBJECT_0) all_ended = false;
        CloseHandle(probe.worker);  // the thread runs on without its handle
    }
    // A worker still in SendARP writes its slot when the call returns, so
    // the slots (about 10 KiB) stay allocated for it, rather than closing
    // wait the seconds SendARP may take to give up on an address.
    if (all_ended) std::free(prober);
}

bool start_probe(ArpProber* prober, int slot, const IpAddress& address) {
    if (slot < 0 || slot >= MAX_PROBES) {
        WSASetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ProbeSlot& probe = prober->slots[slot];
    probe.refused = true;
    if (probe.worker != nullptr) {
        // The slot's earlier probe still asks, and will write its result here.
        if (probe_state(probe) == PROBE_RUNNING) {
            WSASetLastError(ERROR_BUSY);
            return false;
        }
        CloseHandle(probe.worker);
        probe.worker = nullptr;
    }
    std::memcpy(&probe.address, address.octets, sizeof probe.address);
    probe.state = PROBE_RUNNING;  // the thread's start publishes the slot to it
    probe.worker = CreateThread(nullptr, PROBE_STACK, ask_for_address, &probe, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                nullptr);
    if (probe.worker == nullptr) {
        probe.state = PROBE_IDLE;
        WSASetLastError(static_cast<int>(GetLastError()));
        return false;
    }
    probe.refused = false;
    return true;
}

ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware) {
    if (slot < 0 || slot >= MAX_PROBES) return ProbeVerdict::not_supported;
    ProbeSlot& probe = prober->slots[slot];
    const LONG state = probe_state(probe);
    if (probe.refused || state == PROBE_IDLE) return ProbeVerdict::not_supported;
    if (state == PROBE_RUNNING) return ProbeVerdict::no_answer;
    // Wine has no SendARP and says so; every other failure is an address
    // nobody answered for.
    if (probe.result == ERROR_NOT_SUPPORTED) return ProbeVerdict::not_supported;
    if (probe.result != NO_ERROR || probe.length != ETHERNET_ADDRESS_LENGTH) return ProbeVerdict::no_answer;
    std::memcpy(hardware->bytes, probe.hardware, ETHERNET_ADDRESS_LENGTH);
    return ProbeVerdict::answered;
}

bool firewall_may_drop_incoming() {
    return true;
}

bool command_line_keeps_bytes() {
    return false;
}

namespace {

// One UTF-16 word as UTF-8, on the heap for the rest of the run.
char* utf8_of(const wchar_t* word) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (text != nullptr && WideCharToMultiByte(CP_UTF8, 0, word, -1, text, size, nullptr, nullptr) != size) {
        std::free(text);
        text = nullptr;
    }
    return text;
}

}  // namespace

void read_command_line(int argc, char** argv, int* count, char*** words) {
    *count = argc;
    *words = argv;
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide == nullptr) return;
    char** converted = static_cast<char**>(std::malloc((static_cast<std::size_t>(wide_count) + 1) * sizeof(char*)));
    bool whole = converted != nullptr;
    for (int i = 0; whole && i < wide_count; ++i) {
        converted[i] = utf8_of(wide[i]);
        whole = converted[i] != nullptr;
    }
    LocalFree(wide);
    if (!whole) return;  // the little held stays: the run is short
    converted[wide_count] = nullptr;
    *count = wide_count;
    *words = converted;
}

std::uint64_t precise_microseconds() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t ticks = static_cast<std::uint64_t>(count.QuadPart);
    const std::uint64_t per_second = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

// Sleep() moves in the system's timer ticks, 15.6 ms by default, and since
// Windows 10 2004 timeBeginPeriod() only speeds up this process's own: a
// high-resolution waitable timer wakes on time where there is one.
void sleep_until(std::uint64_t instant_microseconds) {
    const std::uint64_t now = precise_microseconds();
    if (instant_microseconds <= now) return;
    const std::uint64_t wait = instant_microseconds - now;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(wait * 10u);  // relative, in 100 ns units
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
        CloseHandle(timer);
        if (precise_microseconds() >= instant_microseconds) return;
    }
    for (std::uint64_t left = wait; precise_microseconds() < instant_microseconds;) {
        Sleep(static_cast<DWORD>(left / 1000u));
        const std::uint64_t at = precise_microseconds();
        left = at < instant_microseconds ? instant_microseconds - at : 0;
    }
}

// Without a high-resolution waitable timer (before Windows 10 1803) Sleep()
// and the timer above move in whole ticks: a 1 ms tick for the sends keeps
// every wake-up within a millisecond of its instant.
void begin_fine_timing() {
    timeBeginPeriod(1);
}

void end_fine_timing() {
    timeEndPeriod(1);
}

std::uint64_t monotonic_milliseconds() {
    return GetTickCount64();
}

}  // namespace platform
