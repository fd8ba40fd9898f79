#pragma once

// Catching the X errors of one display around a few requests, instead of
// letting the process-wide handler see them (Xlib's default one exits).

#include <functional>

struct _XDisplay;

namespace platform::x11 {

// While it lives, errors of the display's requests are recorded here; errors
// of other displays go on to the handler that was installed before. Traps may
// nest; the innermost one of a display gets its errors. Each thread has its
// own traps, for the displays it uses.
class ErrorTrap {
public:
    explicit ErrorTrap(_XDisplay *display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits until the server has handled every request sent so far and
    // answers the first error code seen (0 for none).
    int sync();
    // The first error code seen so far, without waiting.
    int errorCode() const { return m_errorCode; }

private:
    friend struct ErrorTrapHandler;
    _XDisplay *m_display;
    int m_errorCode = 0;
    ErrorTrap *m_outer;
};

// Lets the display's connection break (the X server ends, or the session
// with it) without ending the process, which is what Xlib does by default:
// onBroken is called on the thread that noticed, and every later call on the
// display fails at once. For a display used on a thread of its own, whose
// end of the process would race the main thread's. Other displays keep what
// was installed for them. An empty onBroken forgets the display (before it
// is closed).
void surviveBrokenConnection(_XDisplay *display, std::function<void()> onBroken);

} // namespace platform::x11
