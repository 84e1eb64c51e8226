// Ownership of a GUri (a boxed type, not a GObject): released when dropped.
//
//   gobject::UriPtr uri(g_uri_parse(text, G_URI_FLAGS_NONE, &error));
//   if (!uri) ...;   // g_uri_parse gives null on failure
#pragma once

#include <glib.h>

#include <memory>

namespace lumbra::gobject {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

using UriPtr = std::unique_ptr<GUri, UriUnref>;

}  // namespace lumbra::gobject
