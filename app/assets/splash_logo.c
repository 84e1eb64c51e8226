// Draws app/assets/splash_logo.png, the Lumbra mark: a warm disk of light
// eclipsed by an indigo shadow, leaving a crescent (lumen and umbra). Kept
// beside the image so the mark can be redrawn at another size; not built.
//   cc splash_logo.c -o /tmp/splash_logo $(pkg-config --cflags --libs cairo) -lm
//   /tmp/splash_logo app/assets/splash_logo.png
#include <cairo.h>
#include <math.h>
int main(int argc, char** argv) {
  const int S = 512;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
  cairo_t* cr = cairo_create(s);
  const double cx = 256, cy = 256, R = 200;
  // Light: warm disk.
  cairo_pattern_t* light = cairo_pattern_create_linear(cx - R, cy + R, cx + R, cy - R);
  cairo_pattern_add_color_stop_rgb(light, 0.0, 1.00, 0.55, 0.36);
  cairo_pattern_add_color_stop_rgb(light, 1.0, 1.00, 0.80, 0.38);
  cairo_arc(cr, cx, cy, R, 0, 2 * M_PI);
  cairo_set_source(cr, light);
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  // Shadow: indigo disk offset up-right, clipped to the light disk.
  const double off = 58, r2 = 184;
  cairo_pattern_t* umbra = cairo_pattern_create_linear(cx - R, cy - R, cx + R, cy + R);
  cairo_pattern_add_color_stop_rgb(umbra, 0.0, 0.49, 0.42, 0.96);
  cairo_pattern_add_color_stop_rgb(umbra, 1.0, 0.22, 0.20, 0.66);
  // A transparent seam between light and shadow keeps the two shapes crisp at small sizes.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_arc(cr, cx + off, cy - off, r2 + 12, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_arc(cr, cx + off, cy - off, r2, 0, 2 * M_PI);
  cairo_set_source(cr, umbra);
  cairo_fill(cr);
  cairo_reset_clip(cr);
  cairo_surface_write_to_png(s, argc > 1 ? argv[1] : "splash_logo.png");
  return 0;
}
