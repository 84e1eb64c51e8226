#include "webext/app_host.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "protocol/web_process_messages.h"
#include "webext/call_channel.h"
#include "webext/origin_world.h"

namespace lumbra::webext {
namespace {

// Page scripts run after this, so the built-ins captured here are the real
// ones even if the page later replaces JSON, String, Promise or the event
// methods. Every rejection is a string: the error text of the handler, or of
// the page-side failure (arguments that JSON cannot encode, a reply it cannot
// decode).
//
// An answer arrives from the socket, outside any script, and WebKit leaves
// the promise reactions it queues (the page's `await`) for a later turn of
// its event loop, some 50 µs on. Settling inside an event listener instead
// lets WebKit run them as the listener returns, as after any event, so the
// page's next call leaves at once. The listener's node is private and inside
// a closed shadow tree, where WebKit does not set `window.event`: the page's
// code after an `await` sees the same window as before.
constexpr const char kFactory[] = R"JS((function (send) {
  'use strict';
  const stringify = JSON.stringify, parse = JSON.parse, PromiseCtor = Promise,
        toText = String, freeze = Object.freeze, EventCtor = Event,
        dispatch = EventTarget.prototype.dispatchEvent;
  let settler = null, settling = null;
  try {
    const make = Document.prototype.createElement;
    const host = make.call(document, 'div');
    settler = make.call(document, 'span');
    Node.prototype.appendChild.call(Element.prototype.attachShadow.call(host, { mode: 'closed' }), settler);
    EventTarget.prototype.addEventListener.call(settler, 'settle', function () {
      const run = settling;
      settling = null;
      if (run) run();
    });
  } catch (e) {
    settler = null;
  }
  function settle(run) {
    settling = run;
    if (settler) {
      try { dispatch.call(settler, new EventCtor('settle')); } catch (e) {}
    }
    // Not run by the listener (a document that is not shown calls none).
    if (settling === run) { settling = null; run(); }
  }
  function callHandler(name, ...args) {
    return new PromiseCtor(function (resolve, reject) {
      try {
        send(toText(name), stringify(args),
             function (text) {
               settle(function () {
                 try { resolve(parse(text)); } catch (e) { reject(toText(e)); }
               });
             },
             function (text) { settle(function () { reject(toText(text)); }); });
      } catch (e) {
        reject(toText(e));
      }
    });
  }
  return freeze({ callHandler: callHandler });
}))JS";

constexpr const char kFactoryUri[] = "lumbra-webext:///app-host.js";
constexpr const char kStaleFrameText[] = "Calling frame is no longer current";

// A frame's global object is replaced on every navigation, and a function
// taken from an old global can still be called by a page that kept it. Each
// install bumps the frame's generation; a call through a function of an
// older generation is refused, so it can never borrow the URI of whatever
// document the frame shows now.
GQuark generationQuark() {
  static const GQuark quark = g_quark_from_static_string("lumbra-app-host-generation");
  return quark;
}

gsize generationOf(WebKitFrame* frame) {
  return GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(frame), generationQuark()));
}

gsize bumpGeneration(WebKitFrame* frame) {
  gsize next = generationOf(frame) + 1;
  g_object_set_qdata(G_OBJECT(frame), generationQuark(), GSIZE_TO_POINTER(next));
  return next;
}

// What the native send function knows about where it was installed. Held
// weakly: the function may outlive its frame and page.
struct FrameBinding {
  FrameBinding(WebKitWebPage* ownPage, WebKitFrame* ownFrame, gsize frameGeneration, const ExtensionOptions* extension)
      : generation(frameGeneration), options(extension) {
    g_weak_ref_init(&page, ownPage);
    g_weak_ref_init(&frame, ownFrame);
  }
  ~FrameBinding() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
  FrameBinding(const FrameBinding&) = delete;
  FrameBinding& operator=(const FrameBinding&) = delete;

  GWeakRef page;
  GWeakRef frame;
  gsize generation;
  const ExtensionOptions* options;
  // The security origin of the one document this binding belongs to, read
  // from the isolated world at its first call. A document keeps its origin
  // for life, and a new document means a new binding (the generation), so
  // one read serves every later call: reading it costs a script evaluation,
  // a good part of a call's time.
  std::optional<std::string> securityOrigin;
};

void rejectNow(JSCValue* reject, const char* text) { PendingCall(reject, reject).reject(text); }

// GVariant strings must be UTF-8; JSON.stringify escapes lone surrogates, but
// the handler name and the URI are not under our control. Valid text (the
// rule, and possibly megabytes of arguments) is used in place, not copied.
class Utf8 {
 public:
  explicit Utf8(const char* text) : m_text(text ? text : "") {
    if (!g_utf8_validate(m_text, -1, nullptr)) m_text = m_repaired = g_utf8_make_valid(m_text, -1);
  }
  ~Utf8() { g_free(m_repaired); }
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;
  const char* c_str() const { return m_text; }

 private:
  const char* m_text;
  char* m_repaired = nullptr;
};

void onSend(const char* name, const char* argsJson, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
  if (!page || !frame || generationOf(frame) != binding->generation) {
    rejectNow(reject, kStaleFrameText);
    return;
  }
  const Utf8 handler(name);
  const auto& known = binding->options->handlerNames;
  if (!known.empty() && std::find(known.begin(), known.end(), handler.c_str()) == known.end()) {
    rejectNow(reject, kUnknownHandlerText.data());
    return;
  }
  const Utf8 args(argsJson), uri(webkit_frame_get_uri(frame));
  if (!binding->securityOrigin) binding->securityOrigin = OriginWorld::securityOriginOf(frame);
  const Utf8 origin(binding->securityOrigin->c_str());
  GVariant* parameters = g_variant_new(kHandlerCall.type.data(), handler.c_str(), args.c_str(), uri.c_str(),
                                       origin.c_str(), webkit_frame_is_main_frame(frame));
  CallChannel::of(page).call(parameters, std::make_unique<PendingCall>(resolve, reject));
}

void destroyBinding(gpointer data) { delete static_cast<FrameBinding*>(data); }

}  // namespace

void AppHost::install(const ExtensionOptions& options, WebKitWebPage* page, WebKitFrame* frame) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  auto* binding = new FrameBinding(page, frame, bumpGeneration(frame), &options);
  g_autoptr(JSCValue) send =
      jsc_value_new_function(context, nullptr, G_CALLBACK(onSend), binding, destroyBinding, G_TYPE_NONE, 4,
                             G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) factory = jsc_context_evaluate_with_source_uri(context, kFactory, -1, kFactoryUri, 1);
  g_autoptr(JSCValue) host = jsc_value_function_call(factory, JSC_TYPE_VALUE, send, G_TYPE_NONE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  // Configurable, so that a second install on a reused global succeeds.
  jsc_value_object_define_property_data(global, "AppHost", JSC_VALUE_PROPERTY_CONFIGURABLE, host);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("Lumbra web extension: installing AppHost failed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

}  // namespace lumbra::webext
