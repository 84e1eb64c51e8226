/*
 * Locates the web process extension and hands its directory, with the initialization data, to
 * WebKit's default context. setUp does this once and stores its options; that stored value is also
 * the mark that set-up has run. The directory depends on where this code was loaded from, compared
 * with the build tree after symlinks are resolved on both sides.
 */
#include "toolkit/webview/web_context.h"

#include <dlfcn.h>

#include <optional>

#include "protocol/web_process_messages.h"

namespace lumbra::webview {
namespace {

std::optional<WebContextOptions>& chosenOptions() {
  static std::optional<WebContextOptions> options;
  return options;
}

// Absolute path with symlinks resolved. realpath fails for a path that does not exist; the merely
// canonicalized path is returned then.
std::string realPath(const std::string& path) {
  g_autofree char* canonical = g_canonicalize_filename(path.c_str(), nullptr);
  char* resolved = realpath(canonical, nullptr);
  if (!resolved) return canonical;
  std::string result(resolved);
  free(resolved);
  return result;
}

// Path of the file (libApp.so, or a program linking this code statically)
// that holds this function.
std::string holderPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&WebContext::extensionDirectory), &info) || !info.dli_fname) return {};
  return realPath(info.dli_fname);
}

GVariant* initializationData(const WebContextOptions& options) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(webext::kInitDataType.data()));
  g_variant_builder_add(&builder, "{sv}", webext::kInitProtocolKey, g_variant_new_uint32(webext::kProtocolVersion));
  // With no names the key is absent altogether, not present with an empty array.
  if (!options.handlerNames.empty()) {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& name : options.handlerNames) g_variant_builder_add(&names, "s", name.c_str());
    g_variant_builder_add(&builder, "{sv}", webext::kInitHandlerNamesKey, g_variant_builder_end(&names));
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

std::string WebContext::extensionDirectory() {
  const std::string holder = holderPath();
  // Only code that lives inside the build tree loads the build tree's
  // extension; an installed copy never looks outside its own directory.
  const std::string buildRoot = realPath(LUMBRA_WEBEXT_BUILD_DIR "/..");
  // The added slash keeps siblings out: with a build root of /b, /b/bin/app matches and
  // /b2/bin/app does not.
  if (holder.empty() || holder.starts_with(buildRoot + "/")) return realPath(LUMBRA_WEBEXT_BUILD_DIR);
  g_autofree char* dir = g_path_get_dirname(holder.c_str());
  // For example, /opt/x/lib/libApp.so gives /opt/x/lib/webext.
  g_autofree char* webext = g_build_filename(dir, "webext", nullptr);
  return webext;
}

bool WebContext::isSetUp() { return chosenOptions().has_value(); }

WebKitWebContext* WebContext::setUp(const WebContextOptions& options) {
  WebKitWebContext* context = webkit_web_context_get_default();
  if (isSetUp()) {
    if (chosenOptions()->handlerNames != options.handlerNames)
      g_warning("WebContext::setUp: already set up with other options; keeping the first");
    return context;
  }
  // Stored before the directory is checked, so a missing extension still counts as set up and a
  // later call does not try again.
  chosenOptions() = options;
  const std::string directory = extensionDirectory();
  if (g_file_test(directory.c_str(), G_FILE_TEST_IS_DIR)) {
    webkit_web_context_set_web_process_extensions_directory(context, directory.c_str());
    webkit_web_context_add_path_to_sandbox(context, directory.c_str(), /*read_only=*/TRUE);
  } else {
    g_warning("WebContext::setUp: no web process extension at %s; pages will have no AppHost", directory.c_str());
  }
  webkit_web_context_set_web_process_extensions_initialization_user_data(context, initializationData(options));
  return context;
}

}  // namespace lumbra::webview
