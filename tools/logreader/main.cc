// lumbra-logs [--passphrase TEXT] PATH
//
// Prints the decrypted lines of a shared logs.zip or of a log directory, day
// by day and file by file. The pass phrase defaults to this build's setting;
// logs of a build with another setting need --passphrase. --help and
// --version answer and exit 0; a wrong command line prints the usage on
// standard error and exits 2.
#include <glib.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "log_reader.h"
#include "lumbra/build_settings.h"

namespace {

constexpr int kUsageStatus = 2;

struct Options {
  gchar* passphrase = nullptr;
  gboolean version = FALSE;
  gchar** paths = nullptr;
  ~Options() {
    g_free(passphrase);
    g_strfreev(paths);
  }
};

GOptionContext* newContext(Options& options) {
  const GOptionEntry entries[] = {
      {"passphrase", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING, &options.passphrase,
       "Pass phrase of the build that wrote the logs (default: this build's)", "TEXT"},
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &options.version, "Print the version and exit", nullptr},
      {G_OPTION_REMAINING, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_FILENAME_ARRAY, &options.paths, nullptr, nullptr},
      GOptionEntry{},
  };
  GOptionContext* context = g_option_context_new("PATH");
  g_option_context_set_summary(context,
                               "Prints the lines of the Lumbra app's encrypted log files.\n"
                               "PATH is a logs.zip that Share logs made, or a log directory.");
  g_option_context_add_main_entries(context, entries, nullptr);
  return context;
}

int usage(GOptionContext* context, const char* problem) {
  gchar* help = g_option_context_get_help(context, TRUE, nullptr);
  std::fprintf(stderr, "lumbra-logs: %s\n\n%s", problem, help);
  g_free(help);
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the help in the terminal's encoding
  Options options;
  GOptionContext* context = newContext(options);
  GError* error = nullptr;
  // --help prints and exits 0 in here.
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    int status = usage(context, error->message);
    g_clear_error(&error);
    g_option_context_free(context);
    return status;
  }
  if (options.version) {
    std::printf("lumbra-logs %s\n", std::string(lumbra::build::kAppVersion).c_str());
    g_option_context_free(context);
    return 0;
  }
  const guint pathCount = options.paths ? g_strv_length(options.paths) : 0;
  if (pathCount != 1) {
    int status = usage(context, pathCount == 0 ? "a PATH is needed" : "only one PATH, please");
    g_option_context_free(context);
    return status;
  }
  g_option_context_free(context);
  std::string passphrase = options.passphrase ? options.passphrase : std::string(lumbra::build::kCryptoPassphrase);
  const char* path = options.paths[0];

  try {
    const auto files = lumbra::logreader::collectLogFiles(path);
    if (files.empty()) {
      std::fprintf(stderr, "lumbra-logs: no log files in %s\n", path);
      return 1;
    }
    const auto result = lumbra::logreader::decryptAll(files, lumbra::deriveCbcKey(passphrase));
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    std::fflush(stdout);
    for (const auto& failure : result.failures) std::fprintf(stderr, "lumbra-logs: %s\n", failure.c_str());
    if (!result.failures.empty()) {
      std::fprintf(stderr, "lumbra-logs: %zu of %zu files could not be decrypted with this pass phrase\n",
                   result.failures.size(), files.size());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumbra-logs: %s\n", e.what());
    return 1;
  }
}
