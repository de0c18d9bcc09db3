// A stand-in for a window manager that takes its time: every window it is
// asked to map is mapped only after a delay (the first argument, in
// milliseconds), as a manager that frames and decorates windows first
// does. What a program paints into its window before that is lost. Prints
// "ready" once it manages the screen; runs until it is ended.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const int delay_ms = argc > 1 ? std::atoi(argv[1]) : 500;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    if (xcb_generic_error_t* e = xcb_request_check(
            c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &events))) {
        std::free(e);
        return 2; // another manager has the screen
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        switch (event->response_type & ~0x80) {
        case XCB_MAP_REQUEST: {
            const auto* map = reinterpret_cast<xcb_map_request_event_t*>(event);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            xcb_map_window(c, map->window);
            break;
        }
        case XCB_CONFIGURE_REQUEST: {
            // Granted as asked, in the order of the mask's bits.
            const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(event);
            const struct {
                uint16_t bit;
                uint32_t value;
            } fields[] = {{XCB_CONFIG_WINDOW_X, static_cast<uint32_t>(r->x)},
                          {XCB_CONFIG_WINDOW_Y, static_cast<uint32_t>(r->y)},
                          {XCB_CONFIG_WINDOW_WIDTH, r->width},
                          {XCB_CONFIG_WINDOW_HEIGHT, r->height},
                          {XCB_CONFIG_WINDOW_BORDER_WIDTH, r->border_width},
                          {XCB_CONFIG_WINDOW_SIBLING, r->sibling},
                          {XCB_CONFIG_WINDOW_STACK_MODE, r->stack_mode}};
            uint32_t values[7];
            int n = 0;
            for (const auto& f : fields)
                if (r->value_mask & f.bit) values[n++] = f.value;
            xcb_configure_window(c, r->window, r->value_mask, values);
            break;
        }
        default: break;
        }
        xcb_flush(c);
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
