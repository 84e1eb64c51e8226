#include "app/bridge/action_table.h"

#include <algorithm>

namespace lumbra {

namespace {

// Dispatch order of the requests that are answered by a handler. READY,
// NAVIGATE, CLOSE and ERROR never appear here: they take the lifecycle path.
constexpr BridgeAction kDispatchOrder[] = {
    BridgeAction::read,
    BridgeAction::batchRead,
    BridgeAction::list,
    BridgeAction::shellHttpRequest,
    BridgeAction::downloadFile,
    BridgeAction::deleteFile,
    BridgeAction::saveBase64File,
    BridgeAction::saveFileToDownloads,
    BridgeAction::initStream,
    BridgeAction::disposeStream,
    BridgeAction::fetchDecryptedSegment,
    BridgeAction::decryptSegment,
    BridgeAction::getDeviceId,
    BridgeAction::getDeviceInfo,
    BridgeAction::getAppVersion,
    BridgeAction::getBuildNumber,
    BridgeAction::getDeviceType,
    BridgeAction::getFixedProjectId,
    BridgeAction::getLocalServerUrl,
    BridgeAction::getSystemUptime,
    BridgeAction::getAvailableStorageMb,
    BridgeAction::getDisplayCount,
    BridgeAction::getMonitorDiagonalInches,
    BridgeAction::isDebuggerAttached,
    BridgeAction::isVirtualMachine,
    BridgeAction::runCommand,
    BridgeAction::enableWakelock,
    BridgeAction::disableWakelock,
    BridgeAction::fileExists,
    BridgeAction::dirExists,
    BridgeAction::readSystemFile,
    BridgeAction::getNetworkAddresses,
    BridgeAction::clearProject,
    BridgeAction::requestInAppReview,
    BridgeAction::setPreferredOrientations,
    BridgeAction::setSystemUiMode,
    BridgeAction::setSystemUiOverlayStyle,
    BridgeAction::getSafeAreaInsets,
    BridgeAction::hapticFeedback,
    BridgeAction::launchUrl,
    BridgeAction::openWebview,
    BridgeAction::getAppSupportDir,
    BridgeAction::downloadToPath,
    BridgeAction::extractZip,
    BridgeAction::listDir,
    BridgeAction::deletePath,
    BridgeAction::spawnDetachedProcess,
    BridgeAction::exitApp,
    BridgeAction::setFullscreen,
    BridgeAction::getAppLink,
    BridgeAction::initFirebaseApp,
    BridgeAction::initLocalNotifications,
    BridgeAction::requestNotificationPermission,
    BridgeAction::startFcmListeners,
    BridgeAction::subscribeToTopic,
    BridgeAction::unsubscribeFromTopic,
    BridgeAction::getFcmToken,
    BridgeAction::getInitialFcmMessage,
    BridgeAction::showLocalNotification,
    BridgeAction::save,
    BridgeAction::delete_,
};

}  // namespace

void ActionTableBuilder::bind(BridgeAction action, ActionHandler handler, Answer answer, Input input) {
  m_bound.push_back(ActionRow{action, handler, answer, input});
}

std::shared_ptr<const ActionTable> ActionTableBuilder::build() const {
  std::vector<ActionRow> rows;
  for (BridgeAction action : kDispatchOrder) {
    auto it = std::find_if(m_bound.begin(), m_bound.end(), [action](const ActionRow& r) { return r.action == action; });
    if (it != m_bound.end() && it->handler) rows.push_back(*it);
  }
  return std::make_shared<const ActionTable>(std::move(rows));
}

const ActionRow* ActionTable::find(std::string_view name) const {
  auto action = bridgeActionFromName(name);
  if (!action) return nullptr;
  for (const auto& row : m_rows)
    if (row.action == *action) return &row;
  return nullptr;
}

}  // namespace lumbra
