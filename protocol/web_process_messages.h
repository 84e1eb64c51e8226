// The vocabulary between the web process extension and the UI process.
//
// Every message is a WebKitUserMessage named "Domain.Verb"; a reply to a
// message is named "Domain.VerbResponse". The GVariant type string next to a
// name is that message's schema: a message whose parameters are not of that
// type is refused, and each side's dispatcher refuses names it does not know.
//
// Both processes include this header, so it may only use GLib (the WebKit UI
// and web process headers cannot be included together).
#pragma once

#include <glib.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::webext {

// Bumped whenever a schema below changes; the extension refuses to install
// itself when the UI process speaks another version (a stale installation).
inline constexpr guint32 kProtocolVersion = 3;

struct MessageSpec {
  std::string_view name;
  std::string_view type;  // GVariant type string of the parameters
};

// Handler calls travel over a socket of their own, one per page: WebKit's
// messages cross a thread on each side, and a call's round trip took twice as
// long through them. A page asks for its socket when it is made and for each
// new document of its main frame, until it has one:
// Web process -> UI process, expects a reply: no parameters.
inline constexpr MessageSpec kHandlerChannel{"Handler.Channel", "()"};
// UI process -> web process, the reply to Handler.Channel: the handle of the
// page's end of the socket in the reply's file descriptor list.
inline constexpr MessageSpec kHandlerChannelResponse{"Handler.ChannelResponse", "(h)"};
// UI process -> web process, no reply, each time the view commits a load: a
// socket for the page, in the same form. A navigation to another site can
// move the view to a new page in another web process, and WebKit holds back
// what that page sends until the load is done; this reaches it once it is
// the view's page. A page that has a socket already closes the new one.
inline constexpr MessageSpec kHandlerChannelOffer{"Handler.ChannelOffer", "(h)"};

// On the socket, frames (base/frame_socket.h) whose payloads are serialised
// GVariants. A page's console messages travel there too, so that the log
// keeps the order in which the page wrote and called.
// Web process -> UI process, one call, numbered by the web process from 1:
// (handler name, arguments as a JSON array text, URI of the calling frame as
//  WebKit reports it, the security origin of that frame's document as WebKit
//  serialises it ("null" when opaque), whether that frame is the main frame).
inline constexpr MessageSpec kHandlerCall{"Handler.Call", "(ssssb)"};
// UI process -> web process, the answer, under the call's number:
// (resolved, JSON text of the value when resolved, otherwise the error text).
inline constexpr MessageSpec kHandlerCallResponse{"Handler.CallResponse", "(bs)"};
// Web process -> UI process, under number 0, no answer: (level, text, source id, line).
inline constexpr MessageSpec kConsoleMessage{"Console.Message", "(ussu)"};
inline constexpr guint64 kConsoleFrameNumber = 0;

// UI process -> web process, expects a reply: who the page's documents are,
// for deciding a permission request that WebKit does not attribute to a frame.
inline constexpr MessageSpec kPageOrigins{"Page.Origins", "()"};
// Web process -> UI process, the reply to Page.Origins: (security origin of
// the main frame's document, "null" when opaque; whether every frame of the
// page has that same origin, read where the page cannot change it).
inline constexpr MessageSpec kPageOriginsResponse{"Page.OriginsResponse", "(sb)"};

// Messages each side accepts; the dispatchers look names up here.
inline constexpr std::array kToUiProcess{kHandlerChannel};
inline constexpr std::array kToWebProcess{kPageOrigins, kHandlerChannelOffer};

template <std::size_t N>
std::optional<MessageSpec> findMessage(const std::array<MessageSpec, N>& table, std::string_view name) {
  for (const MessageSpec& spec : table)
    if (spec.name == name) return spec;
  return std::nullopt;
}

// A frame's payload: the serialised form of `parameters` (sunk and released here).
inline std::string serializedParameters(GVariant* parameters) {
  g_variant_ref_sink(parameters);
  std::string bytes(g_variant_get_size(parameters), '\0');
  g_variant_store(parameters, bytes.data());
  g_variant_unref(parameters);
  return bytes;
}

// A payload from the other process as parameters of `spec`, or null when it
// is not exactly that: only the one canonical encoding of a value of the
// schema is taken. A new reference.
inline GVariant* parametersFromPayload(std::string payload, const MessageSpec& spec) {
  auto* owned = new std::string(std::move(payload));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GVariant* parameters = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(spec.type.data()), bytes, FALSE));
  g_bytes_unref(bytes);
  if (g_variant_is_normal_form(parameters)) return parameters;
  g_variant_unref(parameters);
  return nullptr;
}

// True when `parameters` has the schema of `spec` (null never matches).
inline bool matchesSchema(GVariant* parameters, const MessageSpec& spec) {
  if (!parameters) return false;
  // The type strings above are NUL-terminated literals.
  return g_variant_is_of_type(parameters, G_VARIANT_TYPE(spec.type.data()));
}

// Console levels on the wire; the extension maps WebKit's levels onto these.
enum class ConsoleLevel : guint32 { Debug = 0, Log = 1, Info = 2, Warning = 3, Error = 4 };

// Initialization user data of the extension: a vardict ("a{sv}") with
//   "protocol"      u   kProtocolVersion of the UI process
//   "handlerNames"  as  optional; when present and not empty, calls to other
//                       names are refused in the web process without a trip
//                       to the UI process. The UI process still decides.
inline constexpr std::string_view kInitDataType = "a{sv}";
inline constexpr const char* kInitProtocolKey = "protocol";
inline constexpr const char* kInitHandlerNamesKey = "handlerNames";

// Rejection texts that the page can see.
inline constexpr std::string_view kUnknownHandlerText = "Unknown handler";
inline constexpr std::string_view kMalformedMessageText = "Malformed message";

}  // namespace lumbra::webext
