// The flip card on GTK's cairo renderer, where it shows each face from an
// image drawn once: what reaches the window must be the face as it is now,
// in its place, shadow and all, turned or not.
#include "app/ui/flip_card.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "support/pump_loop.h"

using namespace lumbra;

namespace {

constexpr int kStage = 300;
constexpr int kCard = 120;

// GTK lays out and draws on its own frame clock: a short real while.
void pump(int ms = 120) { test::pumpFor(std::chrono::milliseconds(ms)); }

struct Pixel {
  int r, g, b;
};

class FlipCardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The renderer the shell picks where GL would be drawn by the processor.
    setenv("GSK_RENDERER", "cairo", 1);
    gtk_init();
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".stage { background-color: #ffffff; }"
                                    ".face { background-color: #ff0000; box-shadow: 0 20px 8px #000000; }"
                                    ".face.other { background-color: #0000ff; }"
                                    ".face.far { box-shadow: 0 40px 8px #000000; }"
                                    ".face.tinted { box-shadow: 0 20px 8px #00ff00; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  void SetUp() override {
    m_front = face();
    m_card = flipCardNew(m_front, face());
    gtk_widget_set_halign(m_card, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_card, GTK_ALIGN_CENTER);
    m_stage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(m_stage, "stage");
    gtk_widget_set_size_request(m_stage, kStage, kStage);
    gtk_box_append(GTK_BOX(m_stage), m_card);
    gtk_widget_set_vexpand(m_card, TRUE);
    m_window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(m_window), m_stage);
    gtk_window_present(GTK_WINDOW(m_window));
    pump();
    ASSERT_TRUE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(m_window))));
  }

  void TearDown() override {
    gtk_window_destroy(GTK_WINDOW(m_window));
    pump(20);
  }

  static GtkWidget* face() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(box, "face");
    gtk_widget_set_size_request(box, kCard, kCard);
    return box;
  }

  // Draws the stage as the window would and keeps its pixels.
  void render() {
    pump(60);
    GdkPaintable* paintable = gtk_widget_paintable_new(m_stage);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, kStage, kStage);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, kStage, kStage);
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(m_window)), node, &area);
    m_pixels.assign(static_cast<std::size_t>(kStage) * kStage * 4, 0);
    gdk_texture_download(texture, m_pixels.data(), kStage * 4);
    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
  }

  // Offsets from the stage's centre, where the card sits.
  Pixel at(int dx, int dy) const {
    const std::size_t i = (static_cast<std::size_t>(kStage / 2 + dy) * kStage + (kStage / 2 + dx)) * 4;
    return {m_pixels[i + 2], m_pixels[i + 1], m_pixels[i]};  // stored B, G, R, A
  }

  GtkWidget* m_window = nullptr;
  GtkWidget* m_stage = nullptr;
  GtkWidget* m_card = nullptr;
  GtkWidget* m_front = nullptr;
  std::vector<unsigned char> m_pixels;
};

bool isRed(Pixel p) { return p.r > 240 && p.g < 15 && p.b < 15; }
bool isBlue(Pixel p) { return p.r < 15 && p.g < 15 && p.b > 240; }
bool isWhite(Pixel p) { return p.r > 240 && p.g > 240 && p.b > 240; }
bool isShadow(Pixel p) { return p.r < 200 && p.r == p.g && p.g == p.b; }

TEST_F(FlipCardTest, ShowsTheFaceInItsPlaceWithItsShadow) {
  render();
  EXPECT_TRUE(isRed(at(0, 0)));
  EXPECT_TRUE(isRed(at(-kCard / 2 + 2, -kCard / 2 + 2)));    // near the top left corner
  EXPECT_TRUE(isWhite(at(-kCard / 2 - 4, -kCard / 2 + 2)));  // beside it, above the shadow
  // The shadow falls 20 pixels below the card, outside the face's own box.
  EXPECT_TRUE(isShadow(at(0, kCard / 2 + 10)));
}

TEST_F(FlipCardTest, AFaceThatChangesIsShownAsItIsNow) {
  render();
  ASSERT_TRUE(isRed(at(0, 0)));
  gtk_widget_add_css_class(m_front, "other");
  render();
  EXPECT_TRUE(isBlue(at(0, 0)));
  gtk_widget_remove_css_class(m_front, "other");
  render();
  EXPECT_TRUE(isRed(at(0, 0)));
  // Only the shadow moves, 20 pixels further down.
  EXPECT_TRUE(isWhite(at(0, kCard / 2 + 35)));
  gtk_widget_add_css_class(m_front, "far");
  render();
  EXPECT_TRUE(isShadow(at(0, kCard / 2 + 35)));
  EXPECT_TRUE(isRed(at(0, 0)));
  // The same shadow in another colour: the drawing's size stays the same.
  gtk_widget_remove_css_class(m_front, "far");
  render();
  gtk_widget_add_css_class(m_front, "tinted");
  render();
  const Pixel below = at(0, kCard / 2 + 10);
  EXPECT_TRUE(below.g > 200 && below.r < 60 && below.b < 60);
}

TEST_F(FlipCardTest, ATurnedFaceNarrows) {
  flipCardSetAngle(m_card, 60.0);  // cos 60° = 0.5: half as wide
  render();
  EXPECT_TRUE(isRed(at(0, 0)));
  EXPECT_TRUE(isRed(at(kCard / 4 - 4, 0)));
  EXPECT_TRUE(isWhite(at(kCard / 4 + 12, -kCard / 4)));
  flipCardSetAngle(m_card, 0.0);
  render();
  EXPECT_TRUE(isRed(at(kCard / 4 + 12, -kCard / 4)));
}

}  // namespace
