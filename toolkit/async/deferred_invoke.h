// The one way to run something later on a loop (ours of Ladybird's
// deferred_invoke):
//
//   async::deferredInvoke(context, [weak] { if (auto self = weak.lock()) self->wake(); });
//
// Always later, never in place: g_main_context_invoke runs the function at
// once, on the calling thread, whenever that thread may take the context
// (nobody owns it just then, or the caller does), which resumes coroutines on
// a worker and re-enters signal handlers. Here the function runs from a
// source attached to `context`, on the thread that iterates it, on one of its
// next turns. Callable from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace lumbra::async {

enum class LoopPriority {
  Default,  // G_PRIORITY_DEFAULT: with other ready work (I/O, timers)
  Idle,     // G_PRIORITY_DEFAULT_IDLE: once drawing and input are done
};

// Runs `fn` once on `context` (null: the process's default main context);
// `fn` must not throw, there is no caller left to take the error.
// The function, and whatever it holds, is released on that context after it
// ran, or when the source is removed first. Returns the source's id in
// `context`; for the default context it can be held in a gobject::SourceId so
// that an owner that goes first cancels the call.
guint deferredInvoke(GMainContext* context, std::function<void()> fn, LoopPriority priority = LoopPriority::Default);

}  // namespace lumbra::async
