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

// Runs an async function body in the page of `view`, pumping the main loop until it answers
// or `limit` passes: its result as JSON (undefined as null, a failed call null), or nothing
// when no answer came. A call made while the page is being replaced may never be answered.
inline std::optional<nlohmann::json> tryCallInPage(WebView& view, const std::string& body,
                                                   std::chrono::milliseconds limit) {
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
  if (!uitest::pumpUntil([&] { return result->has_value(); }, limit)) return std::nullopt;
  if (!**result) return nlohmann::json(nullptr);
  return (***result)["v"];
}

// As tryCallInPage, with a generous limit that the answer must come within.
inline nlohmann::json callInPage(WebView& view, const std::string& body) {
  std::optional<nlohmann::json> answer = tryCallInPage(view, body, std::chrono::seconds(20));
  EXPECT_TRUE(answer.has_value()) << body;
  return answer.value_or(nullptr);
}

}  // namespace quill::window::testing
