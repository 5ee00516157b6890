#pragma once

#include <cstdint>

// What the notes window and the app's module in its web process (extension/) say to each other.
// The module tells the window, as the web process makes the window's page, that it is there;
// from then on the window hands each status and event to the page as a user message, which the
// module passes to the page's receiver. Before that, and after the web process ended, the window
// calls the receiver by a script call. Both sides are built from this one header.
namespace quill::web::pageMessages {

// Sent by the module, with `version` as its parameter (a uint32).
inline constexpr const char* ready = "quillstead.page-ready";
// Sent by the window, with the event's JSON text as its parameter (a string).
inline constexpr const char* emit = "quillstead.emit";
// A module of another build says another version and is not used.
inline constexpr std::uint32_t version = 1;

// The page's receiver, called with the JSON text as `record`, by either way.
inline constexpr const char* receiverCall =
    "if (window.velto) window.velto._emit(JSON.parse(record));";

}  // namespace quill::web::pageMessages
