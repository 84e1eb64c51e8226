#include "app/bridge/bridge_action.h"

#include <array>
#include <utility>

namespace lumbra {

namespace {
constexpr std::pair<BridgeAction, std::string_view> kNames[] = {
    {BridgeAction::ready, "READY"},
    {BridgeAction::save, "SAVE"},
    {BridgeAction::read, "READ"},
    {BridgeAction::delete_, "DELETE"},
    {BridgeAction::navigate, "NAVIGATE"},
    {BridgeAction::close, "CLOSE"},
    {BridgeAction::error, "ERROR"},
    {BridgeAction::batchRead, "BATCH_READ"},
    {BridgeAction::list, "LIST"},
    {BridgeAction::shellHttpRequest, "SHELL_HTTP_REQUEST"},
    {BridgeAction::downloadFile, "DOWNLOAD_FILE"},
    {BridgeAction::deleteFile, "DELETE_FILE"},
    {BridgeAction::saveBase64File, "SAVE_BASE64_FILE"},
    {BridgeAction::saveFileToDownloads, "SAVE_FILE_TO_DOWNLOADS"},
    {BridgeAction::initStream, "INIT_STREAM"},
    {BridgeAction::disposeStream, "DISPOSE_STREAM"},
    {BridgeAction::fetchDecryptedSegment, "FETCH_DECRYPTED_SEGMENT"},
    {BridgeAction::decryptSegment, "DECRYPT_SEGMENT"},
    {BridgeAction::getDeviceId, "GET_DEVICE_ID"},
    {BridgeAction::getDeviceInfo, "GET_DEVICE_INFO"},
    {BridgeAction::getAppVersion, "GET_APP_VERSION"},
    {BridgeAction::getBuildNumber, "GET_BUILD_NUMBER"},
    {BridgeAction::getDeviceType, "GET_DEVICE_TYPE"},
    {BridgeAction::getFixedProjectId, "GET_FIXED_PROJECT_ID"},
    {BridgeAction::getLocalServerUrl, "GET_LOCAL_SERVER_URL"},
    {BridgeAction::getSystemUptime, "GET_SYSTEM_UPTIME"},
    {BridgeAction::getAvailableStorageMb, "GET_AVAILABLE_STORAGE_MB"},
    {BridgeAction::getDisplayCount, "GET_DISPLAY_COUNT"},
    {BridgeAction::getMonitorDiagonalInches, "GET_MONITOR_DIAGONAL_INCHES"},
    {BridgeAction::runCommand, "RUN_COMMAND"},
    {BridgeAction::enableWakelock, "ENABLE_WAKELOCK"},
    {BridgeAction::disableWakelock, "DISABLE_WAKELOCK"},
    {BridgeAction::fileExists, "FILE_EXISTS"},
    {BridgeAction::dirExists, "DIR_EXISTS"},
    {BridgeAction::readSystemFile, "READ_SYSTEM_FILE"},
    {BridgeAction::getNetworkAddresses, "GET_NETWORK_ADDRESSES"},
    {BridgeAction::clearProject, "CLEAR_PROJECT"},
    {BridgeAction::requestInAppReview, "REQUEST_IN_APP_REVIEW"},
    {BridgeAction::setPreferredOrientations, "SET_PREFERRED_ORIENTATIONS"},
    {BridgeAction::setSystemUiMode, "SET_SYSTEM_UI_MODE"},
    {BridgeAction::setSystemUiOverlayStyle, "SET_SYSTEM_UI_OVERLAY_STYLE"},
    {BridgeAction::getSafeAreaInsets, "GET_SAFE_AREA_INSETS"},
    {BridgeAction::hapticFeedback, "HAPTIC_FEEDBACK"},
    {BridgeAction::launchUrl, "LAUNCH_URL"},
    {BridgeAction::openWebview, "OPEN_WEBVIEW"},
    {BridgeAction::getAppSupportDir, "GET_APP_SUPPORT_DIR"},
    {BridgeAction::downloadToPath, "DOWNLOAD_TO_PATH"},
    {BridgeAction::extractZip, "EXTRACT_ZIP"},
    {BridgeAction::listDir, "LIST_DIR"},
    {BridgeAction::deletePath, "DELETE_PATH"},
    {BridgeAction::spawnDetachedProcess, "SPAWN_DETACHED_PROCESS"},
    {BridgeAction::exitApp, "EXIT_APP"},
    {BridgeAction::setFullscreen, "SET_FULLSCREEN"},
    {BridgeAction::getAppLink, "GET_APP_LINK"},
    {BridgeAction::initFirebaseApp, "INIT_FIREBASE_APP"},
    {BridgeAction::initLocalNotifications, "INIT_LOCAL_NOTIFICATIONS"},
    {BridgeAction::requestNotificationPermission, "REQUEST_NOTIFICATION_PERMISSION"},
    {BridgeAction::startFcmListeners, "START_FCM_LISTENERS"},
    {BridgeAction::subscribeToTopic, "SUBSCRIBE_TO_TOPIC"},
    {BridgeAction::unsubscribeFromTopic, "UNSUBSCRIBE_FROM_TOPIC"},
    {BridgeAction::getFcmToken, "GET_FCM_TOKEN"},
    {BridgeAction::getInitialFcmMessage, "GET_INITIAL_FCM_MESSAGE"},
    {BridgeAction::showLocalNotification, "SHOW_LOCAL_NOTIFICATION"},
    {BridgeAction::isDebuggerAttached, "IS_DEBUGGER_ATTACHED"},
    {BridgeAction::isVirtualMachine, "IS_VIRTUAL_MACHINE"},
};
}  // namespace

std::optional<BridgeAction> bridgeActionFromName(std::string_view name) {
  for (const auto& [action, wire] : kNames)
    if (wire == name) return action;
  return std::nullopt;
}

std::string_view bridgeActionName(BridgeAction action) {
  for (const auto& [a, wire] : kNames)
    if (a == action) return wire;
  return {};
}

}  // namespace lumbra
