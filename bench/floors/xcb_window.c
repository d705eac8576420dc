/* The floor under a first frame: a bare XCB client that maps a 760 x 560 window and puts
 * one image into it when the window is first exposed. bench/run starts it under the same
 * window probe as ventolo, so the probe's exec-to-first-complete-frame time for this
 * program is what any X client pays for a window of that size. Never installed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <xcb/xcb.h>

enum { kWidth = 760, kHeight = 560 };

/* Bits per pixel of the ZPixmap format at `depth`, or 0. */
static int bits_per_pixel(const xcb_setup_t* setup, uint8_t depth) {
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

/* Sends the picture in bands of whole rows that each fit one request. */
static void put_picture(xcb_connection_t* conn, xcb_window_t window, xcb_gcontext_t gc, uint8_t depth,
                        const uint32_t* pixels) {
  const uint32_t max_bytes = xcb_get_maximum_request_length(conn) * 4;
  const uint32_t row_bytes = kWidth * 4;
  uint32_t rows = (max_bytes - 64) / row_bytes;
  if (rows == 0) rows = 1;
  for (uint32_t y = 0; y < kHeight; y += rows) {
    const uint32_t band = y + rows <= kHeight ? rows : kHeight - y;
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kWidth, (uint16_t)band, 0, (int16_t)y, 0, depth,
                  band * row_bytes, (const uint8_t*)(pixels + (size_t)y * kWidth));
  }
  xcb_flush(conn);
}

int main(void) {
  xcb_connection_t* conn = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(conn)) {
    fputs("cannot connect to the X server\n", stderr);
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(conn);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (bits_per_pixel(setup, screen->root_depth) != 32) {
    fputs("the screen has no 32-bit pixel format\n", stderr);
    return 1;
  }

  const xcb_window_t window = xcb_generate_id(conn);
  const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(conn, screen->root_depth, window, screen->root, 20, 20, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, window, 0, NULL);
  xcb_map_window(conn, window);
  xcb_flush(conn);

  /* A picture with something in every row and column, built while the server maps the
   * window: a gradient, as a real client's first frame is never one colour. Red follows
   * the column and green the row, each worked out once, so that the floor spends its time
   * on the window and not on divisions. */
  uint32_t* pixels = malloc((size_t)kWidth * kHeight * 4);
  uint32_t reds[kWidth];
  if (pixels == NULL) {
    fputs("out of memory\n", stderr);
    return 1;
  }
  for (uint32_t x = 0; x < kWidth; ++x) reds[x] = (x * 255 / kWidth) << 16 | 0x60;
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint32_t green = (y * 255 / kHeight) << 8;
    uint32_t* row = pixels + (size_t)y * kWidth;
    for (uint32_t x = 0; x < kWidth; ++x) row[x] = reds[x] | green;
  }

  /* Every expose repaints, as any client does; the first one is the frame measured. */
  for (xcb_generic_event_t* event; (event = xcb_wait_for_event(conn)) != NULL; free(event)) {
    if ((event->response_type & 0x7f) == XCB_EXPOSE && ((xcb_expose_event_t*)event)->count == 0) {
      put_picture(conn, window, gc, screen->root_depth, pixels);
    }
  }
  free(pixels);
  xcb_disconnect(conn);
  return 0;
}
