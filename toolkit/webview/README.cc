// The web view facility.
//
//   web_context.h      WebContext::setUp(): the web process extension (webext/)
//                      for every web view; run it before the first view exists.
//   script_handlers.h  ScriptHandlers: named handlers that pages reach through
//                      window.AppHost.callHandler(name, ...args), and the
//                      pages' console messages.
//   handler_call.h     HandlerCall (arguments, calling frame URI, main-frame flag),
//                      FrameScope, ConsoleMessage.
//   reply.h            Reply: the move-only answer to one call.
//   origin.h           originOf / sameOrigin: the caller check on frame URIs.
//   message_limits.h   the size and nesting caps on one call.
//
// This file keeps the library non-empty; it has no code.
