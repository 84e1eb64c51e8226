/*
 * Runs short scripts in one separate script world and brings their results back as plain C++
 * values. Both queries fetch the frame's context for that world, evaluate there and clear the
 * exception before returning. Failure gives the stricter answer: "null" for an origin, false for
 * sharing.
 */
#include "webext/origin_world.h"

namespace lumbra::webext {

namespace {

// Walks the frame tree from this window; a child this world may not read is
// of another origin. Cross-origin windows still expose their frames.
constexpr const char kDescendantsShare[] = R"JS((function (own) {
  'use strict';
  if (own === 'null') return false;
  const shares = w => {
    for (let i = 0; i < w.length; ++i) {
      const child = w[i];
      let origin;
      try { origin = child.origin; } catch (e) { return false; }
      if (origin !== own || !shares(child)) return false;
    }
    return true;
  };
  try { return shares(self); } catch (e) { return false; }
}))JS";

// `fallback` stands unless the script yields a real string; other values are not converted.
std::string evaluateToString(JSCContext* context, const char* script, const char* fallback) {
  std::string out = fallback;
  g_autoptr(JSCValue) value = jsc_context_evaluate(context, script, -1);
  if (value && jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    if (text) out = text;
  }
  // The context keeps an exception until it is cleared, so a throw here would still be pending for
  // its next user.
  jsc_context_clear_exception(context);
  return out;
}

}  // namespace

WebKitScriptWorld* OriginWorld::world() {
  // Lives as long as the web process.
  static WebKitScriptWorld* const world = webkit_script_world_new_with_name("lumbra-origin");
  return world;
}

std::string OriginWorld::securityOriginOf(WebKitFrame* frame) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world());
  if (!context) return "null";
  return evaluateToString(context, "self.origin", "null");
}

bool OriginWorld::descendantsShare(WebKitFrame* frame, const std::string& origin) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world());
  if (!context) return false;
  // Evaluates to a function; passing the origin as an argument avoids quoting it into script text.
  g_autoptr(JSCValue) walk = jsc_context_evaluate(context, kDescendantsShare, -1);
  bool shared = false;
  if (walk && jsc_value_is_function(walk)) {
    g_autoptr(JSCValue) result = jsc_value_function_call(walk, G_TYPE_STRING, origin.c_str(), G_TYPE_NONE);
    // A childless frame gives true, but origin "null" gives false even then.
    shared = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  }
  jsc_context_clear_exception(context);
  return shared;
}

}  // namespace lumbra::webext
