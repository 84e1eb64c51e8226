/*
 * Keeps the newest accepted link and passes it to the listener. Links from the running source and
 * the one from before it listened both go through receive(), so the same filter and timestamp
 * apply. started() completes once the earlier link has been handled.
 */
#include "app/store/app_link_service.h"

#include <glib.h>

#include "toolkit/async/clock.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {
const Logger kLog("AppLink");
}

AppLinkService::AppLinkService(std::string scheme) : m_filter(std::move(scheme)) {}

void AppLinkService::start(LinkSource source) {
  if (m_starting) return;
  m_starting = true;
  if (!source) {
    m_started.resolve();
    return;
  }
  async::spawn(listen(std::move(source)), "AppLink");
}

async::Task<void> AppLinkService::listen(LinkSource source) {
  // Compared after the await: if it was 0 and is now 1, a newer link came in meanwhile and the
  // earlier one must not replace it.
  const int acceptedBefore = m_accepted;
  std::optional<std::string> earlier;
  try {
    earlier = co_await source([this](std::string url) { receive(std::move(url)); });
  } catch (const std::exception& e) {
    kLog.error("Could not ask for the link of the start", e);
  }
  if (earlier) {
    if (m_accepted == acceptedBefore) {
      receive(std::move(*earlier));
    } else {
      // The program hands over only what came before the listener, so the
      // link that just arrived is the newer one and stays the last.
      kLog.debug("A link of the start came after a newer one and was dropped");
    }
  }
  // GET_APP_LINK waits for this; it must come even when asking failed.
  m_started.resolve();
}

async::Task<void> AppLinkService::started() { co_await m_started.wait(); }

void AppLinkService::clear() {
  m_url.reset();
  m_receivedAt.reset();
}

AppLinkService::Verdict AppLinkService::receive(std::string url) {
  if (std::optional<std::string> why = m_filter.refusal(url)) {
    kLog.warn("A link was refused (" + *why + ")");
    return Verdict::Refused;
  }
  kLog.info("Link received for " + AppLinkFilter::describe(url));
  ++m_accepted;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(async::clock().wallNow().time_since_epoch());
  // GLib takes whole seconds here, so the rest is added as microseconds: 1500000 becomes 1 s plus
  // 500000.
  GDateTime* seconds = g_date_time_new_from_unix_utc(micros.count() / 1000000);
  GDateTime* time = g_date_time_add(seconds, micros.count() % 1000000);
  g_date_time_unref(seconds);
  gchar* iso = g_date_time_format_iso8601(time);
  m_receivedAt = iso;
  g_free(iso);
  g_date_time_unref(time);
  m_url = url;
  // Called last, so the listener already sees the new url() and receivedAt(). It gets the local
  // string, which stays valid even if it calls clear().
  if (m_listener) m_listener(url);
  return Verdict::Accepted;
}

}  // namespace lumbra
