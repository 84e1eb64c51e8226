#include "runner/command_line.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lumbra/build_settings.h"
#include "runner/texts.h"

namespace lumbra::runner {

namespace {

// GApplication's own options: the D-Bus service file starts the program with
// --gapplication-service.
constexpr const char* kGApplicationOptions[] = {"gapplication-service"};
// The names GOptionContext reserves for help.
constexpr const char* kHelpOptions[] = {"help", "help-all", "help-gapplication"};

// `flag` receives what a flag option parses to; GApplication needs none (it
// keeps the values itself), a plain GOptionContext does.
std::vector<GOptionEntry> programEntries(gboolean* flag) {
  return {
      {CommandLine::kVersionOption, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, flag, _("Print the version and exit"),
       nullptr},
      {CommandLine::kTraceStartupOption, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, flag, nullptr, nullptr},
      GOptionEntry{},
  };
}

const char* parameterText() { return _("[LINK…]"); }

const char* summaryText() {
  return _("The desktop app of the Lumbra learning platform. A link opens its page in the running app.");
}

GOptionContext* newContext(gboolean* flag) {
  GOptionContext* context = g_option_context_new(parameterText());
  g_option_context_set_summary(context, summaryText());
  std::vector<GOptionEntry> entries = programEntries(flag);
  g_option_context_add_main_entries(context, entries.data(), nullptr);
  return context;
}

// Hidden entries that let the names GApplication and GOptionContext answer
// themselves pass the check.
std::vector<GOptionEntry> passThroughEntries(gboolean* flag) {
  std::vector<GOptionEntry> entries;
  auto add = [&entries, flag](const char* name, char shortName) {
    entries.push_back(GOptionEntry{name, shortName, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, flag, nullptr, nullptr});
  };
  for (const char* name : kGApplicationOptions) add(name, 0);
  add(kHelpOptions[0], 'h');
  add(kHelpOptions[1], 0);
  add(kHelpOptions[2], 0);
  add("help-question-mark", '?');
  entries.push_back(GOptionEntry{});
  return entries;
}

}  // namespace

void CommandLine::describeTo(GApplication* application) {
  std::vector<GOptionEntry> entries = programEntries(nullptr);
  g_application_add_main_option_entries(application, entries.data());
  g_application_set_option_context_parameter_string(application, parameterText());
  g_application_set_option_context_summary(application, summaryText());
}

std::optional<int> CommandLine::check(int argc, char** argv) {
  gboolean flag = FALSE;
  GOptionContext* context = newContext(&flag);
  g_option_context_set_help_enabled(context, FALSE);
  std::vector<GOptionEntry> passThrough = passThroughEntries(&flag);
  g_option_context_add_main_entries(context, passThrough.data(), nullptr);
  // Parsed on a copy: GApplication parses the real one.
  gchar** copy = g_new0(gchar*, argc + 1);
  for (int i = 0; i < argc; ++i) copy[i] = g_strdup(argv[i]);
  GError* error = nullptr;
  gboolean parsed = g_option_context_parse_strv(context, &copy, &error);
  g_strfreev(copy);
  g_option_context_free(context);
  if (parsed) return std::nullopt;

  // The same text --help prints, GApplication's group included (in GLib's
  // own words and catalogue).
  GOptionContext* usage = newContext(&flag);
  GOptionGroup* group = g_option_group_new("gapplication", g_dgettext("glib20", "GApplication Options:"),
                                           g_dgettext("glib20", "Show GApplication options"), nullptr, nullptr);
  const GOptionEntry serviceEntry[] = {
      {kGApplicationOptions[0], 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &flag,
       g_dgettext("glib20", "Enter GApplication service mode (use from D-Bus service files)"), nullptr},
      GOptionEntry{},
  };
  g_option_group_add_entries(group, serviceEntry);
  g_option_context_add_group(usage, group);
  gchar* help = g_option_context_get_help(usage, TRUE, nullptr);
  std::fprintf(stderr, "Lumbra: %s\n\n%s", error->message, help);
  g_free(help);
  g_option_context_free(usage);
  g_clear_error(&error);
  return kUsageStatus;
}

void CommandLine::printVersion() {
  std::printf("Lumbra %s (build %s)\n", std::string(build::kAppVersion).c_str(),
              std::string(build::kBuildNumber).c_str());
  std::fflush(stdout);
}

}  // namespace lumbra::runner
