// lumbra-demo-platform: the learning platform in miniature on this machine.
// Publishes a global configuration with one bundle, "demo", and the demo web
// application's archive, at https://localhost:<demo port> (the default
// configuration mirror of a build). Runs until interrupted.
//
//   lumbra-demo-platform [--main-file NAME]   the bundle's page to start
//                                             (default index.html; make soak
//                                             uses soak.html)
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumbra/build_settings.h"
#include "tools/demo_platform/demo_server.h"

namespace {

std::vector<std::uint8_t> demoArchive() {
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data("/app/lumbra/demo/demo.zip", G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    std::string text = error ? error->message : "missing";
    g_clear_error(&error);
    throw std::runtime_error("demo archive: " + text);
  }
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  std::vector<std::uint8_t> archive(data, data + size);
  g_bytes_unref(bytes);
  return archive;
}

std::string configDocument(const std::string& base, const std::string& mainFile) {
  nlohmann::ordered_json doc = {
      {"id", "lumbra-demo"},
      {"base_api_urls", {base + "/api/"}},
      {"base_cdn_urls", {base + "/bundles/"}},
      {"all_webapp_sdks",
       {{{"id", "demo"},
         {"main_file", mainFile},
         {"local_path", "static-sdk-assets/demo"},
         {"remote_cdn_url", base + "/bundles/"},
         {"remote_path", "demo.zip"}}}},
  };
  return doc.dump(2);
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mainFile = "index.html";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--main-file" && i + 1 < argc) {
      mainFile = argv[++i];
    } else {
      std::fprintf(stderr, "usage: lumbra-demo-platform [--main-file NAME]\n");
      return 2;
    }
  }
  try {
    lumbra::demo::DemoServer server;
    server.start(lumbra::build::kDemoPort);
    auto archive = demoArchive();
    std::string archiveTag =
        lumbra::demo::contentTag(std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    server.setBundle("demo.zip", std::move(archive), archiveTag);
    auto document = configDocument(server.baseUrl(), mainFile);
    server.setConfigDocument(document, lumbra::demo::contentTag(document));

    std::printf("Lumbra demo platform\n  configuration: %s\n  bundle:        %s\n", server.configUrl().c_str(),
                server.bundleUrl("demo.zip").c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    server.stop();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumbra-demo-platform: %s\n", e.what());
    return 1;
  }
}
