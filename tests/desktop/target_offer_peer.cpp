// A stand-in for another program that owns the clipboard with exactly the X
// targets a real program offers, by their own names:
//   target_offer_peer [--silent=TARGET ...] [--delay-ms=N] TARGET[@TYPE]=FILE [...]
// Each target answers with the bytes of its file, as a property of TYPE (the
// target's own name when no type is given); a target with an empty file name
// is listed but refused, as owners refuse what they list for other uses
// (MULTIPLE, SAVE_TARGETS). TARGETS and TIMESTAMP are answered as every owner
// does. A silent target is never answered (a hung owner); every answer can
// be delayed (a slow one). Prints "ready" once it owns the clipboard,
// "served TARGET" after each answer, and serves until another program takes
// it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <chrono>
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

} // namespace

int main(int argc, char **argv)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom targetsAtom = XInternAtom(dpy, "TARGETS", False);
    const Atom timestampAtom = XInternAtom(dpy, "TIMESTAMP", False);

    std::vector<Offer> offers;
    std::set<std::string> silent;
    int delayMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--silent=", 0) == 0) {
            silent.insert(arg.substr(9));
            continue;
        }
        if (arg.rfind("--delay-ms=", 0) == 0) {
            delayMs = std::stoi(arg.substr(11));
            continue;
        }
        // Target names hold "=" themselves ("text/plain;charset=utf-8"): the
        // file is after the last one.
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

    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win, PropertyChangeMask);
    // A real timestamp for the ownership: a property change gives one.
    XChangeProperty(dpy, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("target_offer_peer"), 17);
    XEvent ev;
    do
        XNextEvent(dpy, &ev);
    while (ev.type != PropertyNotify);
    const Time acquired = ev.xproperty.time;
    XSetSelectionOwner(dpy, clipboard, win, acquired);
    if (XGetSelectionOwner(dpy, clipboard) != win)
        return 3;
    std::puts("ready");
    std::fflush(stdout);

    for (;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionClear)
            break;
        if (ev.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent &req = ev.xselectionrequest;
        {
            char *name = XGetAtomName(dpy, req.target);
            const bool hung = name && silent.count(name);
            XFree(name);
            if (hung)
                continue;
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        const Atom property = req.property != None ? req.property : req.target;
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
                XChangeProperty(dpy, req.requestor, property, o.type, 8, PropModeReplace, o.bytes.data(),
                                int(o.bytes.size()));
                reply.property = property;
                break;
            }
        }
        XSendEvent(dpy, req.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
        XFlush(dpy);
        if (reply.property != None) {
            char *name = XGetAtomName(dpy, req.target);
            std::printf("served %s\n", name);
            std::fflush(stdout);
            XFree(name);
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
