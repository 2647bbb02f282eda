// The blocking screen: show nesting and release; without a window nothing is
// drawn.
#include "foundation/data/blocking_screen.h"

BlockingScreen& BlockingScreen::Instance() {
    static BlockingScreen screen;
    return screen;
}

void BlockingScreen::Show() {
    ++showRequests_;
    if (window_ == nullptr) {
        return;
    }
    ++showCount_;
}

void BlockingScreen::Redraw() { ++redrawRequests_; }

void BlockingScreen::Hide() {
    ++hideRequests_;
    if (window_ == nullptr) {
        return;
    }
    if (--showCount_ <= 0) {
        Release();
    }
}

void BlockingScreen::Release() {}
