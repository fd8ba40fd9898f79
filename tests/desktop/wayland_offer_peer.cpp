// A stand-in for another program that copies on a Wayland desktop, through
// the data-control protocol (so it needs no window and no focus), and for
// the hostile and broken ones:
//   wayland_offer_peer [OPTIONS] TYPE=FILE [TYPE=FILE ...]
// offers each MIME type with the bytes of its file, prints "ready" once the
// compositor has made it the clipboard, and serves until another program
// takes the clipboard. Options:
//   --types N       offers N more types of its own after the given ones
//   --stall         answers no request: keeps the pipe open and sends nothing
//   --die-after N   sends the first N bytes of the first request, then ends
//   --endless       sends bytes without end for every request
//   --flip N        first takes the clipboard N times in a row, as fast as it can

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

struct Peer {
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    std::vector<std::pair<std::string, std::string>> offers;
    bool stall = false;
    long dieAfter = -1;
    bool endless = false;
    std::vector<int> stalled;
    zwlr_data_control_source_v1 *last = nullptr;
};

Peer peer;

void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !peer.seat)
        peer.seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        peer.manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void globalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void send(void *, zwlr_data_control_source_v1 *, const char *mime, int32_t fd)
{
    if (peer.stall) {
        peer.stalled.push_back(fd);
        return;
    }
    if (peer.endless) {
        const std::string chunk(65536, 'e');
        for (;;)
            if (::write(fd, chunk.data(), chunk.size()) <= 0)
                break;
        ::close(fd);
        return;
    }
    for (const auto &[type, bytes] : peer.offers) {
        if (type != mime)
            continue;
        if (peer.dieAfter >= 0) {
            writeAll(fd, bytes.data(), std::min(bytes.size(), size_t(peer.dieAfter)));
            std::_Exit(0);
        }
        writeAll(fd, bytes.data(), bytes.size());
        break;
    }
    ::close(fd);
}

void cancelled(void *, zwlr_data_control_source_v1 *source)
{
    // Replaced by another program's copy: done.
    if (source == peer.last)
        std::exit(0);
    zwlr_data_control_source_v1_destroy(source);
}
const zwlr_data_control_source_v1_listener sourceListener = {send, cancelled};

// Sends what is queued, waiting while the compositor's side is full.
void flushAll(wl_display *display)
{
    while (wl_display_flush(display) < 0 && errno == EAGAIN) {
        pollfd p{wl_display_get_fd(display), POLLOUT, 0};
        ::poll(&p, 1, 1000);
    }
}

zwlr_data_control_source_v1 *offerAll(wl_display *display, zwlr_data_control_device_v1 *device, int extraTypes)
{
    zwlr_data_control_source_v1 *source = zwlr_data_control_manager_v1_create_data_source(peer.manager);
    for (const auto &offer : peer.offers)
        zwlr_data_control_source_v1_offer(source, offer.first.c_str());
    for (int i = 0; i < extraTypes; ++i) {
        zwlr_data_control_source_v1_offer(source, ("application/x-filler-" + std::to_string(i)).c_str());
        // Sent in batches: the connection's buffer holds only so many.
        if (i % 256 == 255)
            wl_display_roundtrip(display);
    }
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, nullptr);
    zwlr_data_control_device_v1_set_selection(device, source);
    return source;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    int extraTypes = 0, flips = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--types" && i + 1 < argc) {
            extraTypes = std::atoi(argv[++i]);
        } else if (arg == "--stall") {
            peer.stall = true;
        } else if (arg == "--die-after" && i + 1 < argc) {
            peer.dieAfter = std::atol(argv[++i]);
        } else if (arg == "--endless") {
            peer.endless = true;
        } else if (arg == "--flip" && i + 1 < argc) {
            flips = std::atoi(argv[++i]);
        } else {
            const size_t eq = arg.rfind('=');
            if (eq == std::string::npos || eq == 0)
                return 2;
            std::ifstream file(arg.substr(eq + 1), std::ios::binary);
            if (!file)
                return 2;
            peer.offers.emplace_back(arg.substr(0, eq), std::string(std::istreambuf_iterator<char>(file), {}));
        }
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("wayland_offer_peer: no compositor\n", stderr);
        return 3;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!peer.seat || !peer.manager) {
        std::fputs("wayland_offer_peer: the compositor offers no data-control\n", stderr);
        return 3;
    }
    zwlr_data_control_device_v1 *device = zwlr_data_control_manager_v1_get_data_device(peer.manager, peer.seat);
    const auto realOffers = peer.offers;
    for (int i = 0; i < flips; ++i) {
        peer.offers = {{"text/plain;charset=utf-8", "flip " + std::to_string(i)}};
        offerAll(display, device, 0);
        flushAll(display);
    }
    peer.offers = realOffers;
    peer.last = offerAll(display, device, extraTypes);
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
