// Ends a Qt program on X11 the moment its first window has its first picture on the screen:
// preloaded (LD_PRELOAD) into any Qt program, it lets the program map its window and hand the
// server the window's first image, flushes the connection and exits with status 0. So the whole
// process's time is its time to a window on screen, measured the same way for the tool, for an
// older build of it and for a bare Qt window, none of which knows it is measured:
//
//   xvfb-run -a hyperfine -w 3 'env LD_PRELOAD=build/bench/app/libfirst_paint_exit.so build/app/VQ3580V_D'
//
// strace -f -c of the same command counts the system calls up to the window on screen, and
// valgrind --tool=callgrind the instructions. The fair yardstick for the tool is
// app_bare_window --text: any window with words on it reads the font configuration first.
// Work the tool puts on its event loop may land on either side of the first picture, depending
// on when the X server's expose arrives: MB1's first panel tick (the port list, about 8 M
// instructions) is in some runs and not in others, so compare profiles with the same functions
// in them.
//
// Qt's X11 backing store puts its image into a window through MIT-SHM (xcb_shm_put_image) when
// the server has it and through xcb_image_put otherwise; either, aimed at a window mapped
// before, is the first picture.

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

xcb_window_t g_mapped = 0;

// The real function: next in the global scope, or in its own library, which the X11 platform
// plugin brings in with it (outside the global scope).
template <typename F>
F real(const char *name, const char *library)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f)
        if (void *lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD))
            f = dlsym(lib, name);
    if (!f) {
        std::fprintf(stderr, "first paint exit: %s not found\n", name);
        _exit(127);
    }
    return reinterpret_cast<F>(f);
}

void exitAfterPicture(xcb_connection_t *c, xcb_drawable_t d)
{
    if (g_mapped == 0 || d != g_mapped)
        return;
    xcb_flush(c);
    // Wait for the server to have handled the request (a round trip), so that the picture is
    // on the screen when the process ends, not just on its way.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::fflush(nullptr);
    _exit(0);
}

} // namespace

extern "C" {

xcb_void_cookie_t xcb_map_window(xcb_connection_t *c, xcb_window_t window)
{
    using Fn = xcb_void_cookie_t (*)(xcb_connection_t *, xcb_window_t);
    static const Fn f = real<Fn>("xcb_map_window", "libxcb.so.1");
    if (g_mapped == 0)
        g_mapped = window;
    return f(c, window);
}

// From xcb/shm.h (the header is not always installed with the library).
xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t *c, xcb_drawable_t drawable, xcb_gcontext_t gc,
                                    uint16_t total_width, uint16_t total_height, uint16_t src_x, uint16_t src_y,
                                    uint16_t src_width, uint16_t src_height, int16_t dst_x, int16_t dst_y,
                                    uint8_t depth, uint8_t format, uint8_t send_event, uint32_t shmseg,
                                    uint32_t offset)
{
    using Fn = xcb_void_cookie_t (*)(xcb_connection_t *, xcb_drawable_t, xcb_gcontext_t, uint16_t, uint16_t,
                                     uint16_t, uint16_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t, uint8_t,
                                     uint8_t, uint32_t, uint32_t);
    static const Fn f = real<Fn>("xcb_shm_put_image", "libxcb-shm.so.0");
    const xcb_void_cookie_t cookie = f(c, drawable, gc, total_width, total_height, src_x, src_y, src_width,
                                       src_height, dst_x, dst_y, depth, format, send_event, shmseg, offset);
    exitAfterPicture(c, drawable);
    return cookie;
}

// From xcb/xcb_image.h; the image itself is passed on untouched.
xcb_void_cookie_t xcb_image_put(xcb_connection_t *c, xcb_drawable_t drawable, xcb_gcontext_t gc, void *image,
                                int16_t x, int16_t y, uint8_t left_pad)
{
    using Fn = xcb_void_cookie_t (*)(xcb_connection_t *, xcb_drawable_t, xcb_gcontext_t, void *, int16_t, int16_t,
                                     uint8_t);
    static const Fn f = real<Fn>("xcb_image_put", "libxcb-image.so.0");
    const xcb_void_cookie_t cookie = f(c, drawable, gc, image, x, y, left_pad);
    exitAfterPicture(c, drawable);
    return cookie;
}

} // extern "C"
