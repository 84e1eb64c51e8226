// The action names the shell knows. Members are the lower camel case forms
// of the wire names; lookup is an exact, case-sensitive linear search.
#pragma once

#include <optional>
#include <string_view>

namespace lumbra {

enum class BridgeAction {
  ready,
  save,
  read,
  delete_,
  navigate,
  close,
  error,
  batchRead,
  list,
  shellHttpRequest,
  downloadFile,
  deleteFile,
  saveBase64File,
  saveFileToDownloads,
  initStream,
  disposeStream,
  fetchDecryptedSegment,
  decryptSegment,
  getDeviceId,
  getDeviceInfo,
  getAppVersion,
  getBuildNumber,
  getDeviceType,
  getFixedProjectId,
  getLocalServerUrl,
  getSystemUptime,
  getAvailableStorageMb,
  getDisplayCount,
  getMonitorDiagonalInches,
  runCommand,
  enableWakelock,
  disableWakelock,
  fileExists,
  dirExists,
  readSystemFile,
  getNetworkAddresses,
  clearProject,
  requestInAppReview,
  setPreferredOrientations,
  setSystemUiMode,
  setSystemUiOverlayStyle,
  getSafeAreaInsets,
  hapticFeedback,
  launchUrl,
  openWebview,
  getAppSupportDir,
  downloadToPath,
  extractZip,
  listDir,
  deletePath,
  spawnDetachedProcess,
  exitApp,
  setFullscreen,
  getAppLink,
  initFirebaseApp,
  initLocalNotifications,
  requestNotificationPermission,
  startFcmListeners,
  subscribeToTopic,
  unsubscribeFromTopic,
  getFcmToken,
  getInitialFcmMessage,
  showLocalNotification,
  isDebuggerAttached,
  isVirtualMachine,
};

std::optional<BridgeAction> bridgeActionFromName(std::string_view name);
std::string_view bridgeActionName(BridgeAction action);

}  // namespace lumbra
