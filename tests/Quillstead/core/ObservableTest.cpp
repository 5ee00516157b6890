/*
 * Exercises Observable and Subscription. Observers hear a value only when set or assignment
 * changes it. A Subscription stops its observation when reset or destroyed, and a moved one keeps
 * a single live observation. An observer may drop a later one during a notification, and a
 * Subscription may be released after its Observable is gone. observeAny ties one callback to
 * several observables under a single Subscription.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Observable.h"

namespace quill {
namespace {

TEST(Observable, NotifiesOnlyWhenTheValueChanges) {
  Observable<std::string> state("idle");
  std::vector<std::string> seen;
  Subscription sub = state.observe([&](const std::string& v) { seen.push_back(v); });

  // set returns whether the value changed, so setting the starting "idle" returns false and
  // notifies no one.
  EXPECT_FALSE(state.set("idle"));
  EXPECT_TRUE(state.set("recording"));
  EXPECT_FALSE(state.set("recording"));
  // Assignment follows the same rule: the first changes "recording" to "idle" and notifies, and
  // the second does not.
  state = "idle";
  state = "idle";
  EXPECT_EQ(seen, (std::vector<std::string>{"recording", "idle"}));
  EXPECT_EQ(*state, "idle");

  Observable<std::optional<int>> level;
  int calls = 0;
  Subscription levelSub = level.observe([&](const std::optional<int>&) { ++calls; });
  // A default-constructed optional holds nullopt, so this set is no change; nullopt to 3 and 3 to
  // nullopt are the two counted calls.
  level.set(std::nullopt);
  level.set(3);
  level.set(3);
  level.set(std::nullopt);
  EXPECT_EQ(calls, 2);
}

TEST(Observable, SubscriptionsEndWhenReleased) {
  Observable<int> value(0);
  int first = 0, second = 0;
  Subscription a = value.observe([&](int) { ++first; });
  {
    Subscription b = value.observe([&](int) { ++second; });
    value.set(1);
  }
  value.set(2);
  a.reset();
  value.set(3);
  // Trace: set(1) reaches both observers, set(2) reaches only a because b has left its scope, and
  // set(3) reaches neither after a.reset().
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);

  // Moving keeps one live observation.
  Subscription moved = value.observe([&](int) { ++first; });
  Subscription target = std::move(moved);
  value.set(4);
  EXPECT_EQ(first, 3);
}

TEST(Observable, ObserversMayUnsubscribeDuringNotification) {
  Observable<int> value(0);
  std::vector<std::string> calls;
  Subscription second;
  Subscription first = value.observe([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.reset();  // the later observer is dropped before it is reached
  });
  second = value.observe([&](int v) { calls.push_back("second " + std::to_string(v)); });
  value.set(1);
  value.set(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2"}));
}

TEST(Observable, SubscriptionMayOutliveTheObservable) {
  Subscription sub;
  {
    Observable<int> value(0);
    sub = value.observe([](int) {});
  }
  sub.reset();  // must not touch the destroyed observable
  SUCCEED();
}


TEST(Observable, ObserveAnyHearsEachFieldUntilReleased) {
  Observable<int> count{0};
  Observable<std::string> name{"a"};
  int heard = 0;
  {
    Subscription both = observeAny([&] { ++heard; }, count, name);
    count.set(1);
    name.set("b");
    name.set("b");  // no change, no call
    EXPECT_EQ(heard, 2);
  }
  count.set(2);
  EXPECT_EQ(heard, 2);
}
}  // namespace
}  // namespace quill
