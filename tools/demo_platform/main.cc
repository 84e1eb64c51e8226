// lumbra-demo-platform [--port PORT] [--main-file NAME]: the learning
// platform in miniature on this machine. Publishes a global configuration
// with one bundle, "demo", the demo web application's archive and its
// signature (made at build time with the build tree's demo key, which the
// shell's build trusts), at https://localhost:<port> (by default the demo
// port, the default configuration mirror of a build). --main-file names the
// bundle's page to start (default index.html; make soak uses soak.html). Runs
// until interrupted. --help and --version answer and exit 0; a wrong command
// line prints the usage on standard error and exits 2.
//
// The shell trusts its own local server's certificate for the loopback names
// and nothing else there, so the demo platform presents that identity: the
// one the build gives, else the shell installation's own of this user (made
// here when the shell has not run yet; the shell then finds and keeps it).
#include <gio/gio.h>
#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/net/local_identity.h"
#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "tools/demo_platform/demo_server.h"

namespace {

std::optional<std::vector<std::uint8_t>> resource(const char* path) {
  GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  std::vector<std::uint8_t> content(data, data + size);
  g_bytes_unref(bytes);
  return content;
}

lumbra::LocalIdentity shellIdentity() {
  using lumbra::LocalIdentity;
  if (!lumbra::build::kTlsCertificatePem.empty())
    return LocalIdentity::fromPem(std::string(lumbra::build::kTlsCertificatePem),
                                  std::string(lumbra::build::kTlsPrivateKeyPem));
  return LocalIdentity::loadOrCreate(lumbra::appSupportDir());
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

constexpr int kUsageStatus = 2;

struct Options {
  int port = lumbra::build::kDemoPort;
  gchar* mainFile = nullptr;  // GOption's; the bundle's page to start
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
      {"main-file", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING, &options.mainFile,
       "The bundle's page to start (default: index.html)", "NAME"},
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
    const auto identity = shellIdentity();
    lumbra::demo::DemoServer server(identity);
    server.start(options.port);
    auto archive = resource("/app/lumbra/demo/demo.zip");
    if (!archive) throw std::runtime_error("the demo archive is missing");
    auto tagOf = [](const std::vector<std::uint8_t>& bytes) {
      return lumbra::demo::contentTag(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    std::string archiveTag = tagOf(*archive);
    server.setBundle("demo.zip", std::move(*archive), archiveTag);
    // Signed only when this build tree made the demo key pair (a build with a
    // publisher key of its own cannot sign for it).
    auto signature = resource("/app/lumbra/demo/demo.zip.minisig");
    if (signature) {
      std::string signatureTag = tagOf(*signature);
      server.setBundle("demo.zip.minisig", std::move(*signature), signatureTag);
    }
    const std::string mainFile = options.mainFile ? options.mainFile : "index.html";
    g_free(options.mainFile);
    auto document = configDocument(server.baseUrl(), mainFile);
    server.setConfigDocument(document, lumbra::demo::contentTag(document));

    std::printf("Lumbra demo platform\n  configuration: %s\n  bundle:        %s\n  signature:     %s\n",
                server.configUrl().c_str(), server.bundleUrl("demo.zip").c_str(),
                signature ? server.bundleUrl("demo.zip.minisig").c_str() : "none (the build has a publisher key)");
    if (identity.source() != lumbra::LocalIdentity::Source::Given)
      std::printf("  identity:      the shell's own, %s\n",
                  (lumbra::appSupportDir() / lumbra::LocalIdentity::kFileName).c_str());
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
