// Keeping the display awake: the system facility behind wakelock_channel.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string_view>

namespace lumbra::runner {

class IdleInhibitor {
 public:
  virtual ~IdleInhibitor() = default;
  // Asks the session to keep the display awake; the cookie of the inhibition,
  // 0 when the session refused.
  virtual std::uint32_t inhibit(std::string_view reason) = 0;
  // Ends the inhibition `cookie`; whether it was ended.
  virtual bool release(std::uint32_t cookie) = 0;
};

// Through the application: gtk_application_inhibit with the idle flag, on the
// main window when there is one (the session shows whose inhibition it is).
class GtkIdleInhibitor : public IdleInhibitor {
 public:
  explicit GtkIdleInhibitor(GtkApplication* application) : m_application(application) {}
  std::uint32_t inhibit(std::string_view reason) override;
  bool release(std::uint32_t cookie) override;

 private:
  GtkApplication* m_application;
};

}  // namespace lumbra::runner
