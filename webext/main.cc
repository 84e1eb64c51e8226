// Entry of the web process extension: unpacks the initialization data that
// the UI process set (web_context.cc) and hands it to the one Extension.
#include <webkit/webkit-web-process-extension.h>

#include "protocol/web_process_messages.h"
#include "webext/extension.h"

using namespace lumbra::webext;

// WebKit looks the entry up by name; declared here for the compiler too.
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data);

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  auto* userData = const_cast<GVariant*>(data);
  if (!userData || !g_variant_is_of_type(userData, G_VARIANT_TYPE(kInitDataType.data()))) {
    g_warning("Lumbra web extension: no initialization data, not installed");
    return;
  }
  guint32 protocol = 0;
  if (!g_variant_lookup(userData, kInitProtocolKey, "u", &protocol) || protocol != kProtocolVersion) {
    g_warning("Lumbra web extension: protocol %u expected, UI process speaks %u; not installed", kProtocolVersion,
              protocol);
    return;
  }
  ExtensionOptions options;
  g_autoptr(GVariantIter) names = nullptr;
  if (g_variant_lookup(userData, kInitHandlerNamesKey, "as", &names)) {
    const char* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) options.handlerNames.emplace_back(name);
  }
  // Lives as long as the web process.
  new Extension(extension, std::move(options));
}
