// The screen box of another program's window, read from the X server. Kept
// apart from the tests: Xlib's macros clash with names of the test library.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

#include "gui_test.h"

namespace guitest {

// Walks the window tree from the root, down to depth three, looking for a viewable window whose
// _NET_WM_PID equals pid. On a match it writes that window's root-relative corner and size into
// box and returns true. It returns false when no display opens or no window matches.
bool WindowOfProcess(int pid, ScreenBox& box) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Passing True asks only for an existing atom, so if no client has set _NET_WM_PID the atom is
    // None and no window can match, though the tree is still walked.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    const Window root = DefaultRootWindow(display);
    bool found = false;
    std::function<void(Window, int)> visit = [&](Window window, int depth) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The property is read as one 32-bit cardinal, which Xlib hands back as an unsigned long.
        if (pidAtom != None &&
            XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data && count == 1 && *reinterpret_cast<unsigned long*>(data) == unsigned(pid)) {
            XWindowAttributes attributes;
            Window child;
            if (XGetWindowAttributes(display, window, &attributes) &&
                attributes.map_state == IsViewable &&
                XTranslateCoordinates(display, window, root, 0, 0, &box.x, &box.y, &child)) {
                box.width = attributes.width;
                box.height = attributes.height;
                found = true;
            }
        }
        if (data)
            XFree(data);
        Window top, parent, *children = nullptr;
        unsigned n = 0;
        // Recursion stops below depth three and once a match is found, so later siblings are not
        // visited.
        if (depth < 3 && !found && XQueryTree(display, window, &top, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i)
                visit(children[i], depth + 1);
        }
        // XQueryTree allocates the child list, so it is freed whenever a list came back.
        if (children)
            XFree(children);
    };
    visit(root, 0);
    XCloseDisplay(display);
    return found;
}

}  // namespace guitest
