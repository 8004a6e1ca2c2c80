// The application's icon, drawn rather than shipped as an image file: a navy tile with a
// teal quill ring.

#include <cmath>

#include "shell/gtk/gtk_shell_impl.h"

namespace quillmar::shell {

// Returns a new pixbuf that the caller must unreference, or null when cairo cannot create the
// surface. Measures are fractions of `size`, so the drawing scales with it.
GdkPixbuf* app_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  double s = size;
  // At size 100 the corner radius is 20 and the margin 4, so the tile spans 4 to 96.
  double r = s * 0.2, m = s * 0.04;
  cairo_new_sub_path(cr);
  // Four quarter turns, clockwise from the top right; cairo joins them with the straight edges.
  cairo_arc(cr, s - m - r, m + r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - m - r, s - m - r, r, 0, M_PI / 2);
  cairo_arc(cr, m + r, s - m - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x0d / 255.0, 0x29 / 255.0, 0x47 / 255.0);
  cairo_fill(cr);

  cairo_set_line_width(cr, s * 0.1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(cr, 0x14 / 255.0, 0xb8 / 255.0, 0xa6 / 255.0);
  cairo_arc(cr, s * 0.47, s * 0.47, s * 0.24, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0x2d / 255.0, 0xd4 / 255.0, 0xbf / 255.0);
  cairo_move_to(cr, s * 0.58, s * 0.58);
  cairo_line_to(cr, s * 0.76, s * 0.76);
  cairo_stroke(cr);
  cairo_destroy(cr);

  // The pixels are copied, so the surface can be destroyed afterwards.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace quillmar::shell
