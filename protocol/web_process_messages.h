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
#include <string_view>

namespace lumbra::webext {

// Bumped whenever a schema below changes; the extension refuses to install
// itself when the UI process speaks another version (a stale installation).
inline constexpr guint32 kProtocolVersion = 2;

struct MessageSpec {
  std::string_view name;
  std::string_view type;  // GVariant type string of the parameters
};

// Web process -> UI process, expects a reply:
// (handler name, arguments as a JSON array text, URI of the calling frame as
//  WebKit reports it, the security origin of that frame's document as WebKit
//  serialises it ("null" when opaque), whether that frame is the main frame).
inline constexpr MessageSpec kHandlerCall{"Handler.Call", "(ssssb)"};
// UI process -> web process, the reply to Handler.Call:
// (resolved, JSON text of the value when resolved, otherwise the error text).
inline constexpr MessageSpec kHandlerCallResponse{"Handler.CallResponse", "(bs)"};
// Web process -> UI process, no reply: (level, text, source id, line).
inline constexpr MessageSpec kConsoleMessage{"Console.Message", "(ussu)"};

// UI process -> web process, expects a reply: who the page's documents are,
// for deciding a permission request that WebKit does not attribute to a frame.
inline constexpr MessageSpec kPageOrigins{"Page.Origins", "()"};
// Web process -> UI process, the reply to Page.Origins: (security origin of
// the main frame's document, "null" when opaque; whether every frame of the
// page has that same origin, read where the page cannot change it).
inline constexpr MessageSpec kPageOriginsResponse{"Page.OriginsResponse", "(sb)"};

// Messages each side accepts; the dispatchers look names up here.
inline constexpr std::array kToUiProcess{kHandlerCall, kConsoleMessage};
inline constexpr std::array kToWebProcess{kPageOrigins};

template <std::size_t N>
std::optional<MessageSpec> findMessage(const std::array<MessageSpec, N>& table, std::string_view name) {
  for (const MessageSpec& spec : table)
    if (spec.name == name) return spec;
  return std::nullopt;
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

}  // namespace lumbra::webext
