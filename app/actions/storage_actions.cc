#include "app/actions/storage_actions.h"

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("Bridge");

std::optional<StorageAddress> resolve(const std::optional<std::string>& path, const std::optional<std::string>& ns,
                                      const std::optional<std::string>& projectId,
                                      const std::optional<std::string>& key) {
  if (path && !path->empty()) {
    auto slash = path->find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto area = areaFromName(std::string_view(*path).substr(0, slash));
    std::string rest = path->substr(slash + 1);
    if (!area || rest.empty()) return std::nullopt;
    return StorageAddress{*area, rest};
  }
  if (!ns || !key) return std::nullopt;
  auto area = areaFromName(*ns);
  if (!area) return std::nullopt;
  if (*area == StorageArea::Projects) {
    if (!projectId) return std::nullopt;
    return StorageAddress{*area, *projectId + "/" + *key};
  }
  return StorageAddress{*area, *key};
}

async::Task<Json> readRecord(LocalStorageService& storage, std::optional<StorageAddress> address) {
  if (!address) co_return nullptr;
  auto record = co_await storage.readJson(address->area, address->path);
  co_return record ? std::move(*record) : Json(nullptr);
}

async::Task<Json> readAction(StorageActionDeps deps, ActionCall call) {
  try {
    co_return co_await readRecord(deps.storage, resolveStorageAddress(call.message));
  } catch (const std::exception& e) {
    kLog.error("READ", e);
  }
  co_return nullptr;
}

async::Task<Json> batchReadAction(StorageActionDeps deps, ActionCall call) {
  Json answer = Json::array();
  auto reads = call.raw.find("reads");
  if (reads == call.raw.end() || reads->is_null()) co_return answer;
  if (!reads->is_array()) throw BridgeParseError("\"reads\" must be an array");
  for (const Json& item : *reads) {
    Json result = nullptr;
    try {
      if (!item.is_object()) throw BridgeParseError("read item must be an object");
      auto address = resolve(payload::optString(item, "path"), payload::optString(item, "namespace"),
                             payload::optString(item, "projectId"), payload::optString(item, "key"));
      result = co_await readRecord(deps.storage, std::move(address));
    } catch (const std::exception& e) {
      kLog.error("BATCH_READ item", e);
    }
    answer.push_back(std::move(result));
  }
  co_return answer;
}

async::Task<Json> listAction(StorageActionDeps deps, ActionCall call) {
  Json answer = Json::array();
  try {
    if (auto address = resolveStorageAddress(call.message)) {
      for (auto& name : co_await deps.storage.list(address->area, address->path)) answer.push_back(name);
    }
  } catch (const std::exception& e) {
    kLog.error("LIST", e);
    answer = Json::array();
  }
  co_return answer;
}

async::Task<Json> saveAction(StorageActionDeps deps, ActionCall call) {
  try {
    if (auto address = resolveStorageAddress(call.message)) {
      auto& store = deps.storage;
      co_await store.save(address->area, address->path, call.message.payload.value_or(nullptr), call.message.etag);
      if (address->area == StorageArea::Global && address->path == "download_root") co_await store.loadDownloadRoot();
    }
  } catch (const std::exception& e) {
    // The page must learn that its data did not reach the disk (a full disk,
    // an unwritable directory): the bridge's failure answer, where a
    // finished write answers null.
    kLog.error("SAVE", e);
    co_return failureAnswer(e.what());
  }
  co_return nullptr;
}

async::Task<Json> deleteAction(StorageActionDeps deps, ActionCall call) {
  try {
    if (auto address = resolveStorageAddress(call.message)) co_await deps.storage.remove(address->area, address->path);
  } catch (const std::exception& e) {
    kLog.error("DELETE", e);
    co_return failureAnswer(e.what());
  }
  co_return nullptr;
}

async::Task<Json> clearProjectAction(StorageActionDeps deps, ActionCall call) {
  const auto& payload = call.message.payload;
  if (!payload || (payload->is_string() && payload->get<std::string>().empty()))
    co_return failureAnswer("Missing projectId");
  try {
    if (!payload->is_string()) throw std::invalid_argument("projectId must be a string");
    std::string projectId = payload->get<std::string>();
    co_await deps.storage.clearProject(projectId);
    Logger("Bridge").info("CLEAR_PROJECT: wiped all data for project=" + projectId);
    co_return Json{{"success", true}};
  } catch (const std::exception& e) {
    kLog.error("CLEAR_PROJECT", e);
    co_return failureAnswer(e.what());
  }
}

}  // namespace

std::optional<StorageAddress> resolveStorageAddress(const BridgeMessage& m) {
  return resolve(m.path, m.ns, m.projectId, m.key);
}

void registerStorageActions(ActionTableBuilder& table, StorageActionDeps deps) {
  table.bind(BridgeAction::read, calling(deps, &readAction));
  table.bind(BridgeAction::batchRead, calling(deps, &batchReadAction), Answer::Value, Input::Raw);
  table.bind(BridgeAction::list, calling(deps, &listAction));
  table.bind(BridgeAction::clearProject, calling(deps, &clearProjectAction));
  table.bind(BridgeAction::save, calling(deps, &saveAction));
  table.bind(BridgeAction::delete_, calling(deps, &deleteAction));
}

}  // namespace lumbra
