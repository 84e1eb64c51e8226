// SHELL_HTTP_REQUEST (an HTTP request made by the shell for the page) and
// GET_LOCAL_SERVER_URL.
#pragma once

#include "app/bridge/action_table.h"

namespace lumbra {

class FileServer;

struct HttpActionDeps {
  const FileServer& server;
};

void registerHttpActions(ActionTableBuilder& table, HttpActionDeps deps);

}  // namespace lumbra
