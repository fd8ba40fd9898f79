// A stand-in for another program that owns the clipboard with exactly the X
// targets a real program offers, by their own names:
//   target_offer_peer [OPTION ...] TARGET[@TYPE]=FILE [...]
// Each target answers with the bytes of its file, as a property of TYPE (the
// target's own name when no type is given); a target with an empty file name
// is listed but refused, as owners refuse what they list for other uses
// (MULTIPLE, SAVE_TARGETS). TARGETS and TIMESTAMP are answered as every owner
// does. Options:
//   --silent=TARGET          never answers that target (a hung owner)
//   --delay-ms=N             every answer comes N ms late (a slow owner)
//   --late-once-ms=N         the first answer comes N ms late, the others at
//                            once (an owner a busy machine held up once)
//   --incr=N                 every file target is answered in INCR pieces,
//                            announcing N bytes and sending the file's bytes
//                            over and over without end (a hostile owner)
//   --claim-when-vanished=US waits until the clipboard's owner goes away,
//                            then takes the clipboard US microseconds later
//                            (a program that copies right then)
//   --quit-after=TARGET      ends, closing its display as programs do, as
//                            soon as it has answered TARGET (a program that
//                            quits at once; killed instead, its last answer
//                            may never leave the X server)
// Prints "waiting" while it waits to claim, "ready" once it owns the
// clipboard, "asked TARGET" for each request and "served TARGET" after each
// answer, and serves until another program takes the clipboard.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Offer {
    Atom target;
    Atom type;
    bool refused;
    std::vector<unsigned char> bytes;
};

void say(const char *what, Display *dpy = nullptr, Atom atom = None)
{
    if (dpy) {
        char *name = XGetAtomName(dpy, atom);
        std::printf("%s %s\n", what, name ? name : "?");
        if (name)
            XFree(name);
    } else {
        std::printf("%s\n", what);
    }
    std::fflush(stdout);
}

// The next event, waiting at most timeoutMs; false when none came.
bool nextEvent(Display *dpy, XEvent &ev, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (XPending(dpy) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, int(left.count()));
    }
    XNextEvent(dpy, &ev);
    return true;
}

// Sends the bytes in INCR pieces, over and over, for as long as the
// requestor takes them. Ends the program when the clipboard is taken.
void sendWithoutEnd(Display *dpy, Window requestor, Atom property, Atom type, const std::vector<unsigned char> &bytes)
{
    constexpr size_t Piece = 64 * 1024;
    std::vector<unsigned char> piece(Piece);
    size_t at = 0;
    for (;;) {
        XEvent ev;
        if (!nextEvent(dpy, ev, 2000))
            return; // the requestor stopped taking pieces
        if (ev.type == SelectionClear)
            std::exit(0);
        if (ev.type != PropertyNotify || ev.xproperty.window != requestor || ev.xproperty.atom != property
            || ev.xproperty.state != PropertyDelete)
            continue;
        for (size_t i = 0; i < Piece; ++i, ++at)
            piece[i] = bytes.empty() ? 'x' : bytes[at % bytes.size()];
        XChangeProperty(dpy, requestor, property, type, 8, PropModeReplace, piece.data(), int(piece.size()));
        XFlush(dpy);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom targetsAtom = XInternAtom(dpy, "TARGETS", False);
    const Atom timestampAtom = XInternAtom(dpy, "TIMESTAMP", False);
    const Atom incrAtom = XInternAtom(dpy, "INCR", False);

    std::vector<Offer> offers;
    std::set<std::string> silent;
    int delayMs = 0;
    int lateOnceMs = 0;
    long incrAnnounced = -1;
    long claimWhenVanishedUs = -1;
    std::string quitAfter;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char *option) {
            return arg.rfind(option, 0) == 0 ? arg.substr(std::strlen(option)) : std::string();
        };
        if (arg.rfind("--silent=", 0) == 0) {
            silent.insert(value("--silent="));
        } else if (arg.rfind("--delay-ms=", 0) == 0) {
            delayMs = std::stoi(value("--delay-ms="));
        } else if (arg.rfind("--late-once-ms=", 0) == 0) {
            lateOnceMs = std::stoi(value("--late-once-ms="));
        } else if (arg.rfind("--incr=", 0) == 0) {
            incrAnnounced = std::stol(value("--incr="));
        } else if (arg.rfind("--quit-after=", 0) == 0) {
            quitAfter = value("--quit-after=");
        } else if (arg.rfind("--claim-when-vanished=", 0) == 0) {
            claimWhenVanishedUs = std::stol(value("--claim-when-vanished="));
        } else {
            // Target names hold "=" themselves ("text/plain;charset=utf-8"):
            // the file is after the last one.
            const size_t eq = arg.rfind('=');
            if (eq == std::string::npos || eq == 0)
                return 2;
            std::string name = arg.substr(0, eq);
            std::string type = name;
            const size_t at = name.find('@');
            if (at != std::string::npos) {
                type = name.substr(at + 1);
                name = name.substr(0, at);
            }
            Offer o;
            o.target = XInternAtom(dpy, name.c_str(), False);
            o.type = XInternAtom(dpy, type.c_str(), False);
            o.refused = eq + 1 == arg.size();
            if (!o.refused) {
                std::ifstream in(arg.substr(eq + 1), std::ios::binary);
                if (!in)
                    return 2;
                o.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            offers.push_back(std::move(o));
        }
    }

    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win, PropertyChangeMask);
    XEvent ev;
    if (claimWhenVanishedUs >= 0) {
        int fixesEvents = 0, fixesErrors = 0;
        if (!XFixesQueryExtension(dpy, &fixesEvents, &fixesErrors))
            return 2;
        XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), clipboard,
                                   XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
        XSync(dpy, False);
        say("waiting");
        do
            XNextEvent(dpy, &ev);
        while (ev.type != fixesEvents + XFixesSelectionNotify);
        if (claimWhenVanishedUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(claimWhenVanishedUs));
    }
    // A real timestamp for the ownership: a property change gives one.
    XChangeProperty(dpy, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("target_offer_peer"), 17);
    do
        XNextEvent(dpy, &ev);
    while (ev.type != PropertyNotify || ev.xproperty.window != win);
    const Time acquired = ev.xproperty.time;
    XSetSelectionOwner(dpy, clipboard, win, acquired);
    if (XGetSelectionOwner(dpy, clipboard) != win)
        return 3;
    say("ready");

    for (;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionClear)
            break;
        if (ev.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent &req = ev.xselectionrequest;
        say("asked", dpy, req.target);
        {
            char *name = XGetAtomName(dpy, req.target);
            const bool hung = name && silent.count(name);
            XFree(name);
            if (hung)
                continue;
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (lateOnceMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(lateOnceMs));
            lateOnceMs = 0;
        }
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        const Atom property = req.property != None ? req.property : req.target;
        const Offer *endless = nullptr;
        if (req.target == targetsAtom) {
            std::vector<long> atoms = {long(targetsAtom), long(timestampAtom)};
            for (const Offer &o : offers)
                atoms.push_back(long(o.target));
            XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(atoms.data()), int(atoms.size()));
            reply.property = property;
        } else if (req.target == timestampAtom) {
            const long t = long(acquired);
            XChangeProperty(dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&t), 1);
            reply.property = property;
        } else {
            for (const Offer &o : offers) {
                if (o.target != req.target || o.refused)
                    continue;
                if (incrAnnounced >= 0) {
                    XSelectInput(dpy, req.requestor, PropertyChangeMask);
                    XChangeProperty(dpy, req.requestor, property, incrAtom, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(&incrAnnounced), 1);
                    endless = &o;
                } else {
                    XChangeProperty(dpy, req.requestor, property, o.type, 8, PropModeReplace, o.bytes.data(),
                                    int(o.bytes.size()));
                }
                reply.property = property;
                break;
            }
        }
        XSendEvent(dpy, req.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
        XFlush(dpy);
        if (endless)
            sendWithoutEnd(dpy, req.requestor, property, endless->type, endless->bytes);
        if (reply.property != None) {
            say("served", dpy, req.target);
            char *name = XGetAtomName(dpy, req.target);
            const bool last = name && quitAfter == name;
            XFree(name);
            if (last)
                break;
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
