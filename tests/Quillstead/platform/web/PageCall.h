#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/Task.h"
#include "ui/UiTest.h"
#include "window/WebView.h"

namespace quill::window::testing {

// Runs an async function body in the page of `view`, pumping the main loop until it answers;
// its result as JSON (undefined as null), or null when the call failed.
inline nlohmann::json callInPage(WebView& view, const std::string& body) {
  using Slot = std::optional<std::optional<nlohmann::json>>;
  auto result = std::make_shared<Slot>();
  auto task = [](WebView* v, std::string b, std::shared_ptr<Slot> out) -> Task<void> {
    auto call = v->callAsync(b);
    out->emplace(co_await call);
  };
  spawn(task(&view,
             "const __r = await (async () => { " + body +
                 " })(); return {v: __r === undefined ? null : __r};",
             result));
  EXPECT_TRUE(uitest::pumpUntil([&] { return result->has_value(); }, std::chrono::seconds(20)))
      << body;
  if (!result->has_value() || !**result) return nullptr;
  return (***result)["v"];
}

}  // namespace quill::window::testing
