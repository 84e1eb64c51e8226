/*
 * A widget that fills its whole area with one colour or draws nothing. The setter stores the
 * colour and a painted flag and then queues a redraw; the snapshot function reads both when GTK
 * next draws.
 */
#include "app/web/page_backdrop.h"

namespace lumbra {
namespace {

struct LumbraPageBackdrop {
  // Must stay the first member: GObject and the casts below treat a pointer to this struct as a
  // pointer to its GtkWidget.
  GtkWidget parent;
  bool painted;
  GdkRGBA color;
};

struct LumbraPageBackdropClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(LumbraPageBackdrop, lumbra_page_backdrop, GTK_TYPE_WIDGET)

void lumbra_page_backdrop_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<LumbraPageBackdrop*>(widget);
  if (!self->painted) return;
  const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                                  static_cast<float>(gtk_widget_get_height(widget)));
  gtk_snapshot_append_color(snapshot, &self->color, &area);
}

void lumbra_page_backdrop_class_init(LumbraPageBackdropClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = lumbra_page_backdrop_snapshot;
}

void lumbra_page_backdrop_init(LumbraPageBackdrop* self) {
  self->painted = false;
  self->color = GdkRGBA{0, 0, 0, 0};
  // Behind the view: never a target of the pointer or of focus.
  gtk_widget_set_can_target(GTK_WIDGET(self), FALSE);
  gtk_widget_set_focusable(GTK_WIDGET(self), FALSE);
}

}  // namespace

GtkWidget* pageBackdropNew() { return GTK_WIDGET(g_object_new(lumbra_page_backdrop_get_type(), nullptr)); }

// Unpacks 8 bits per channel from the top: 0x80FF0000 gives alpha 128/255, about 0.5, red 1, green
// 0 and blue 0. Without a value the old colour stays stored but is not drawn.
void pageBackdropSetColor(GtkWidget* backdrop, std::optional<std::uint32_t> argb) {
  auto* self = reinterpret_cast<LumbraPageBackdrop*>(backdrop);
  self->painted = argb.has_value();
  if (argb) {
    const std::uint32_t v = *argb;
    self->color = GdkRGBA{static_cast<float>((v >> 16) & 0xff) / 255.0f, static_cast<float>((v >> 8) & 0xff) / 255.0f,
                          static_cast<float>(v & 0xff) / 255.0f, static_cast<float>((v >> 24) & 0xff) / 255.0f};
  }
  gtk_widget_queue_draw(backdrop);
}

}  // namespace lumbra
