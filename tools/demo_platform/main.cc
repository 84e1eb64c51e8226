// lumbra-demo-platform [--port PORT]: the learning platform in miniature on
// this machine. Publishes a global configuration with one bundle, "demo", and
// the demo web application's archive, at https://localhost:<port> (by default
// the demo port, the default configuration mirror of a build). Runs until
// interrupted. --help and --version answer and exit 0; a wrong command line
// prints the usage on standard error and exits 2.
#include <gio/gio.h>
#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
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

std::string configDocument(const std::string& base) {
  nlohmann::ordered_json doc = {
      {"id", "lumbra-demo"},
      {"base_api_urls", {base + "/api/"}},
      {"base_cdn_urls", {base + "/bundles/"}},
      {"all_webapp_sdks",
       {{{"id", "demo"},
         {"main_file", "index.html"},
         {"local_path", "static-sdk-assets/demo"},
         {"remote_cdn_url", base + "/bundles/"},
         {"remote_path", "demo.zip"}}}},
  };
  return doc.dump(2);
}

constexpr int kUsageStatus = 2;

struct Options {
  int port = lumbra::build::kDemoPort;
  gboolean version = FALSE;
};

int usage(GOptionContext* context, const std::string& problem) {
  gchar* help = g_option_context_get_help(context, TRUE, nullptr);
  std::fprintf(stderr, "lumbra-demo-platform: %s\n\n%s", problem.c_str(), help);
  g_free(help);
  g_option_context_free(context);
  return kUsageStatus;
}

// The status to exit with when the command line is not to be run.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  const std::string portHelp =
      "Port to listen on, 1 to 65535 (default: " + std::to_string(lumbra::build::kDemoPort) + ")";
  const GOptionEntry entries[] = {
      {"port", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_INT, &options.port, portHelp.c_str(), "PORT"},
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &options.version, "Print the version and exit", nullptr},
      GOptionEntry{},
  };
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_summary(context,
                               "Serves a global configuration and the demo web application on "
                               "https://localhost:PORT\nfor trying and testing the Lumbra app.");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError* error = nullptr;
  // --help prints and exits 0 in here.
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    std::string problem = error->message;
    g_clear_error(&error);
    return usage(context, problem);
  }
  if (argc > 1) return usage(context, std::string("unexpected argument: ") + argv[1]);
  if (options.port < 1 || options.port > 65535) {
    return usage(context, "--port takes a port from 1 to 65535, not " + std::to_string(options.port));
  }
  g_option_context_free(context);
  if (options.version) {
    std::printf("lumbra-demo-platform %s\n", std::string(lumbra::build::kAppVersion).c_str());
    return 0;
  }
  return std::nullopt;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the help in the terminal's encoding
  Options options;
  if (std::optional<int> status = parseOptions(argc, argv, options)) return *status;
  try {
    lumbra::demo::DemoServer server;
    server.start(options.port);
    auto archive = demoArchive();
    std::string archiveTag =
        lumbra::demo::contentTag(std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    server.setBundle("demo.zip", std::move(archive), archiveTag);
    auto document = configDocument(server.baseUrl());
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
