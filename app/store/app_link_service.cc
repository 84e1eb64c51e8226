#include "app/store/app_link_service.h"

#include <glib.h>

#include "toolkit/async/clock.h"

namespace lumbra {

void AppLinkService::start() { m_started.resolve(); }

async::Task<void> AppLinkService::started() { co_await m_started.wait(); }

void AppLinkService::clear() {
  m_url.reset();
  m_receivedAt.reset();
}

void AppLinkService::receive(std::string url) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(async::clock().wallNow().time_since_epoch());
  GDateTime* seconds = g_date_time_new_from_unix_utc(micros.count() / 1000000);
  GDateTime* time = g_date_time_add(seconds, micros.count() % 1000000);
  g_date_time_unref(seconds);
  gchar* iso = g_date_time_format_iso8601(time);
  m_receivedAt = iso;
  g_free(iso);
  g_date_time_unref(time);
  m_url = url;
  if (m_listener) m_listener(url);
}

}  // namespace lumbra
