#include "app/ui/flip_card.h"

#include <algorithm>
#include <cmath>

struct _LumbraFlipCard {
  GtkWidget parent_instance;
  GtkWidget* front;
  GtkWidget* back;
  double angle;
};

G_DEFINE_FINAL_TYPE(LumbraFlipCard, lumbra_flip_card, GTK_TYPE_WIDGET)

namespace {

// Distance of the eye from the card plane in pixels; about eight card widths
// gives a gentle depth, like a card turned at arm's length.
constexpr float kPerspectiveDepth = 960.0f;

bool showsBack(const LumbraFlipCard* self) { return self->angle > 90.0; }

// The cairo renderer cannot draw 3D transforms (it paints an error colour
// instead), so on it the turn is shown as a flat squeeze.
bool rendersIn3D(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  return renderer && !GSK_IS_CAIRO_RENDERER(renderer);
}

void flipCardSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = LUMBRA_FLIP_CARD(widget);
  GtkWidget* face = showsBack(self) ? self->back : self->front;
  if (!face) return;
  // The back is turned a further half circle so that it reads the right way round.
  const double faceAngle = showsBack(self) ? self->angle - 180.0 : self->angle;
  if (faceAngle == 0.0) {
    gtk_widget_snapshot_child(widget, face, snapshot);
    return;
  }
  const graphene_point_t centre = {gtk_widget_get_width(widget) / 2.0f, gtk_widget_get_height(widget) / 2.0f};
  const graphene_point_t back = {-centre.x, -centre.y};
  gtk_snapshot_save(snapshot);
  gtk_snapshot_translate(snapshot, &centre);
  if (rendersIn3D(widget)) {
    gtk_snapshot_perspective(snapshot, kPerspectiveDepth);
    gtk_snapshot_rotate_3d(snapshot, static_cast<float>(faceAngle), graphene_vec3_y_axis());
  } else {
    // The same turn seen from far away: the face narrows by cos(angle).
    const double radians = faceAngle * G_PI / 180.0;
    gtk_snapshot_scale(snapshot, static_cast<float>(std::max(std::cos(radians), 0.0)), 1.0f);
  }
  gtk_snapshot_translate(snapshot, &back);
  gtk_widget_snapshot_child(widget, face, snapshot);
  gtk_snapshot_restore(snapshot);
}

void flipCardDispose(GObject* object) {
  auto* self = LUMBRA_FLIP_CARD(object);
  g_clear_pointer(&self->front, gtk_widget_unparent);
  g_clear_pointer(&self->back, gtk_widget_unparent);
  G_OBJECT_CLASS(lumbra_flip_card_parent_class)->dispose(object);
}

}  // namespace

static void lumbra_flip_card_class_init(LumbraFlipCardClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = flipCardDispose;
  GTK_WIDGET_CLASS(klass)->snapshot = flipCardSnapshot;
  gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "flipcard");
}

static void lumbra_flip_card_init(LumbraFlipCard* self) {
  self->front = nullptr;
  self->back = nullptr;
  self->angle = 0.0;
}

namespace lumbra {

GtkWidget* flipCardNew(GtkWidget* front, GtkWidget* back) {
  auto* self = static_cast<LumbraFlipCard*>(g_object_new(LUMBRA_TYPE_FLIP_CARD, nullptr));
  self->front = front;
  self->back = back;
  gtk_widget_set_parent(front, GTK_WIDGET(self));
  gtk_widget_set_parent(back, GTK_WIDGET(self));
  // Only the face in view may take part in picking and accessibility.
  gtk_widget_set_child_visible(back, FALSE);
  return GTK_WIDGET(self);
}

void flipCardSetAngle(GtkWidget* card, double degrees) {
  auto* self = LUMBRA_FLIP_CARD(card);
  if (degrees == self->angle) return;
  const bool wasBack = showsBack(self);
  self->angle = degrees;
  if (wasBack != showsBack(self)) {
    gtk_widget_set_child_visible(self->front, !showsBack(self));
    gtk_widget_set_child_visible(self->back, showsBack(self));
  }
  gtk_widget_queue_draw(card);
}

double flipCardAngle(GtkWidget* card) { return LUMBRA_FLIP_CARD(card)->angle; }

bool flipCardShowingBack(GtkWidget* card) { return showsBack(LUMBRA_FLIP_CARD(card)); }

}  // namespace lumbra
