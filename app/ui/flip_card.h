// A card with two faces that turns about its vertical axis with perspective:
// at 0 degrees the front faces the viewer, past 90 the back does (drawn
// unmirrored, as a real card's back would be read). Both faces are ordinary
// child widgets styled by CSS; the turn is a 3D transform in the snapshot.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define LUMBRA_TYPE_FLIP_CARD (lumbra_flip_card_get_type())
G_DECLARE_FINAL_TYPE(LumbraFlipCard, lumbra_flip_card, LUMBRA, FLIP_CARD, GtkWidget)
G_END_DECLS

namespace lumbra {

// A new floating card that owns both faces.
GtkWidget* flipCardNew(GtkWidget* front, GtkWidget* back);
void flipCardSetAngle(GtkWidget* card, double degrees);
double flipCardAngle(GtkWidget* card);
bool flipCardShowingBack(GtkWidget* card);

}  // namespace lumbra
