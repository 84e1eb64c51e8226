// Ownership of GObjects and GLib sources without manual ref counting.
//
//   GRef<SoupSession> session = GRef<SoupSession>::adopt(soup_session_new());
//   GRef<GFile> same = GRef<GFile>::retain(file);   // takes a new reference
//
// adopt() takes over a reference the caller already owns (the result of a
// *_new() call); retain() adds one. Signal handlers that capture `this` are
// tied to the owner's lifetime with connectObject (g_signal_connect_object
// style) or disconnected in the owner's destructor through SignalConnection.
#pragma once

#include <glib-object.h>

#include <utility>

namespace lumbra::gobject {

template <typename T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) { return GRef(p); }
  static GRef retain(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(const GRef& o) : m_ptr(o.m_ptr) {
    if (m_ptr) g_object_ref(m_ptr);
  }
  GRef(GRef&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(m_ptr, o.m_ptr);
    return *this;
  }
  ~GRef() {
    if (m_ptr) g_object_unref(m_ptr);
  }

  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(m_ptr, nullptr); }
  void reset() { GRef().swapWith(*this); }

 private:
  explicit GRef(T* p) : m_ptr(p) {}
  void swapWith(GRef& o) { std::swap(m_ptr, o.m_ptr); }
  T* m_ptr = nullptr;
};

// A signal handler id that disconnects itself when dropped.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {
    if (m_instance) g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
  }
  SignalConnection(SignalConnection&& o) noexcept : m_instance(nullptr), m_id(std::exchange(o.m_id, 0)) {
    if (o.m_instance) {
      g_object_remove_weak_pointer(G_OBJECT(o.m_instance), &o.m_instance);
      m_instance = std::exchange(o.m_instance, nullptr);
      g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
  }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      new (this) SignalConnection(std::move(o));
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (m_instance) {
      if (m_id) g_signal_handler_disconnect(m_instance, m_id);
      g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
    m_instance = nullptr;
    m_id = 0;
  }

 private:
  gpointer m_instance = nullptr;
  gulong m_id = 0;
};

// A GSource id on the default main context (g_timeout_add,
// async::deferredInvoke) removed when dropped.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : m_id(id) {}
  SourceId(SourceId&& o) noexcept : m_id(std::exchange(o.m_id, 0)) {}
  SourceId& operator=(SourceId&& o) noexcept {
    if (this != &o) {
      reset();
      m_id = std::exchange(o.m_id, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }
  void reset() {
    if (m_id) g_source_remove(m_id);
    m_id = 0;
  }
  // For a source that has already removed itself (callback returned G_SOURCE_REMOVE).
  void forget() { m_id = 0; }
  bool active() const { return m_id != 0; }

 private:
  guint m_id = 0;
};

}  // namespace lumbra::gobject
