#pragma once
// A picture of a region of the X screen as the server holds it (what a person
// would see). Include last: Xlib's macros (None, Bool, Status…) would clash
// with headers that follow.
#include <wx/image.h>
#include <wx/gdicmn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qvgui {

inline int mask_shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// The pixels of `rect` (screen coordinates); an invalid image when the display
// cannot be read.
inline wxImage screen_region(const wxRect& rect) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return wxImage();
    XImage* ximg = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                             static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    wxImage out;
    if (ximg) {
        out.Create(rect.width, rect.height, false);
        const int rs = mask_shift(ximg->red_mask), gs = mask_shift(ximg->green_mask), bs = mask_shift(ximg->blue_mask);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                const unsigned long p = XGetPixel(ximg, x, y);
                out.SetRGB(x, y, static_cast<unsigned char>((p & ximg->red_mask) >> rs),
                           static_cast<unsigned char>((p & ximg->green_mask) >> gs),
                           static_cast<unsigned char>((p & ximg->blue_mask) >> bs));
            }
        XDestroyImage(ximg);
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace qvgui
