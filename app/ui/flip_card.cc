#include "app/ui/flip_card.h"

#include <algorithm>
#include <cmath>

namespace {

// A face as last drawn into a texture, and what it was drawn from.
struct FaceImage {
  GskRenderNode* node;  // held: what the image shows, for comparing the next drawing with
  GdkTexture* texture;
  graphene_rect_t bounds;
  int scale;
};

void clearFaceImage(FaceImage& image) {
  g_clear_pointer(&image.node, gsk_render_node_unref);
  g_clear_object(&image.texture);
}

}  // namespace

struct _LumbraFlipCard {
  GtkWidget parent_instance;
  GtkWidget* front;
  GtkWidget* back;
  double angle;
  FaceImage frontImage;
  FaceImage backImage;
};

G_DEFINE_FINAL_TYPE(LumbraFlipCard, lumbra_flip_card, GTK_TYPE_WIDGET)

namespace {

// Distance of the eye from the card plane in pixels; about eight card widths
// gives a gentle depth, like a card turned at arm's length.
constexpr float kPerspectiveDepth = 960.0f;

bool showsBack(const LumbraFlipCard* self) { return self->angle > 90.0; }

GskRenderer* rendererOf(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  return native ? gtk_native_get_renderer(native) : nullptr;
}

GskRenderer* cairoRendererOf(GtkWidget* widget) {
  GskRenderer* renderer = rendererOf(widget);
  return renderer && GSK_IS_CAIRO_RENDERER(renderer) ? renderer : nullptr;
}

// The cairo renderer cannot draw 3D transforms (it paints an error colour
// instead), so on it the turn is shown as a flat squeeze.
bool rendersIn3D(GtkWidget* widget) {
  GskRenderer* renderer = rendererOf(widget);
  return renderer && !GSK_IS_CAIRO_RENDERER(renderer);
}

bool sameRoundedRect(const GskRoundedRect* a, const GskRoundedRect* b) {
  if (!graphene_rect_equal(&a->bounds, &b->bounds)) return false;
  for (int i = 0; i < 4; ++i)
    if (!graphene_size_equal(&a->corner[i], &b->corner[i])) return false;
  return true;
}

// Whether two drawings of a face are the same, for the kinds of nodes a
// face made of boxes, shadows and images is drawn with; any other kind counts
// as different. GTK draws a widget again now and then without any change
// (the window's first frames each made a new, equal node for the front).
bool sameDrawing(GskRenderNode* a, GskRenderNode* b) {
  if (a == b) return true;
  if (!a || !b || gsk_render_node_get_node_type(a) != gsk_render_node_get_node_type(b)) return false;
  graphene_rect_t boundsA, boundsB;
  gsk_render_node_get_bounds(a, &boundsA);
  gsk_render_node_get_bounds(b, &boundsB);
  if (!graphene_rect_equal(&boundsA, &boundsB)) return false;
  switch (gsk_render_node_get_node_type(a)) {
    case GSK_CONTAINER_NODE: {
      const guint count = gsk_container_node_get_n_children(a);
      if (count != gsk_container_node_get_n_children(b)) return false;
      for (guint i = 0; i < count; ++i)
        if (!sameDrawing(gsk_container_node_get_child(a, i), gsk_container_node_get_child(b, i))) return false;
      return true;
    }
    case GSK_COLOR_NODE: return gdk_rgba_equal(gsk_color_node_get_color(a), gsk_color_node_get_color(b));
    case GSK_TEXTURE_NODE: return gsk_texture_node_get_texture(a) == gsk_texture_node_get_texture(b);
    case GSK_OUTSET_SHADOW_NODE:
      return sameRoundedRect(gsk_outset_shadow_node_get_outline(a), gsk_outset_shadow_node_get_outline(b)) &&
             gdk_rgba_equal(gsk_outset_shadow_node_get_color(a), gsk_outset_shadow_node_get_color(b)) &&
             gsk_outset_shadow_node_get_dx(a) == gsk_outset_shadow_node_get_dx(b) &&
             gsk_outset_shadow_node_get_dy(a) == gsk_outset_shadow_node_get_dy(b) &&
             gsk_outset_shadow_node_get_spread(a) == gsk_outset_shadow_node_get_spread(b) &&
             gsk_outset_shadow_node_get_blur_radius(a) == gsk_outset_shadow_node_get_blur_radius(b);
    case GSK_ROUNDED_CLIP_NODE:
      return sameRoundedRect(gsk_rounded_clip_node_get_clip(a), gsk_rounded_clip_node_get_clip(b)) &&
             sameDrawing(gsk_rounded_clip_node_get_child(a), gsk_rounded_clip_node_get_child(b));
    case GSK_CLIP_NODE:
      return graphene_rect_equal(gsk_clip_node_get_clip(a), gsk_clip_node_get_clip(b)) &&
             sameDrawing(gsk_clip_node_get_child(a), gsk_clip_node_get_child(b));
    case GSK_TRANSFORM_NODE:
      return gsk_transform_equal(gsk_transform_node_get_transform(a), gsk_transform_node_get_transform(b)) &&
             sameDrawing(gsk_transform_node_get_child(a), gsk_transform_node_get_child(b));
    case GSK_OPACITY_NODE:
      return gsk_opacity_node_get_opacity(a) == gsk_opacity_node_get_opacity(b) &&
             sameDrawing(gsk_opacity_node_get_child(a), gsk_opacity_node_get_child(b));
    default: return false;
  }
}

// GTK drops what is drawn under an opacity of 0 before anything is
// rasterized: the overlay's column is transparent until its content fades in,
// and an image of a face made then would be work for nothing.
bool seen(GtkWidget* widget) {
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
    if (gtk_widget_get_opacity(w) <= 0.0) return false;
  return true;
}

// The cairo renderer blurs every box shadow anew on every frame, and the
// card's three soft shadows cost several milliseconds each time. The faces
// sit in the loading overlay's column, whose fade-in redraws it on every
// frame of the first second, when the main thread is also starting the web
// view. So on that renderer a face is drawn into a texture once and the
// texture is shown until the face is drawn differently. The texture covers
// whole device pixels, so shown unturned it is the face pixel for pixel.
void snapshotFace(GtkWidget* widget, GtkWidget* face, FaceImage& image, GtkSnapshot* snapshot) {
  GskRenderer* renderer = cairoRendererOf(widget);
  if (!renderer) clearFaceImage(image);
  if (!renderer || !seen(widget)) {
    gtk_widget_snapshot_child(widget, face, snapshot);
    return;
  }
  GtkSnapshot* own = gtk_snapshot_new();
  gtk_widget_snapshot_child(widget, face, own);
  GskRenderNode* node = gtk_snapshot_free_to_node(own);
  if (!node) return;
  const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
  if (scale == image.scale && image.texture && sameDrawing(node, image.node)) {
    // The same look: the new node is the one to compare with from now on.
    gsk_render_node_ref(node);
    g_clear_pointer(&image.node, gsk_render_node_unref);
    image.node = node;
  } else {
    clearFaceImage(image);
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    const float left = std::floor(bounds.origin.x * scale), top = std::floor(bounds.origin.y * scale);
    const float right = std::ceil((bounds.origin.x + bounds.size.width) * scale);
    const float bottom = std::ceil((bounds.origin.y + bounds.size.height) * scale);
    if (right > left && bottom > top) {
      const graphene_rect_t pixels = GRAPHENE_RECT_INIT(left, top, right - left, bottom - top);
      if (scale == 1) {
        image.texture = gsk_renderer_render_texture(renderer, node, &pixels);
      } else {
        GskTransform* zoom = gsk_transform_scale(nullptr, static_cast<float>(scale), static_cast<float>(scale));
        GskRenderNode* scaled = gsk_transform_node_new(node, zoom);
        image.texture = gsk_renderer_render_texture(renderer, scaled, &pixels);
        gsk_render_node_unref(scaled);
        gsk_transform_unref(zoom);
      }
      graphene_rect_scale(&pixels, 1.0f / static_cast<float>(scale), 1.0f / static_cast<float>(scale), &image.bounds);
    }
    image.node = gsk_render_node_ref(node);
    image.scale = scale;
  }
  if (image.texture)
    gtk_snapshot_append_texture(snapshot, image.texture, &image.bounds);
  else
    gtk_snapshot_append_node(snapshot, node);
  gsk_render_node_unref(node);
}

void flipCardSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = LUMBRA_FLIP_CARD(widget);
  GtkWidget* face = showsBack(self) ? self->back : self->front;
  if (!face) return;
  FaceImage& image = showsBack(self) ? self->backImage : self->frontImage;
  // The back is turned a further half circle so that it reads the right way round.
  const double faceAngle = showsBack(self) ? self->angle - 180.0 : self->angle;
  if (faceAngle == 0.0) {
    snapshotFace(widget, face, image, snapshot);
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
  snapshotFace(widget, face, image, snapshot);
  gtk_snapshot_restore(snapshot);
}

void flipCardDispose(GObject* object) {
  auto* self = LUMBRA_FLIP_CARD(object);
  g_clear_pointer(&self->front, gtk_widget_unparent);
  g_clear_pointer(&self->back, gtk_widget_unparent);
  clearFaceImage(self->frontImage);
  clearFaceImage(self->backImage);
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
  self->frontImage = {};
  self->backImage = {};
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
