// The once-a-minute refusal counts down in Japanese too: the wait travels beside the text.
#include <gtest/gtest.h>

#include "../RunTask.h"
#include "cloud/Cloud.h"
#include "cloud/LoginView.h"
#include "core/L10n.h"

namespace quill {
namespace {

// A sign-in service whose code request always answers with the refusal Cloud::friendly builds from
// an English rate-limit text naming a 42 s wait, so the form must take the wait from the refusal
// and not from the text.
class RefusingSignIn final : public SignInService {
 public:
  Task<std::optional<SignInRefusal>> sendCode(std::string) override {
    co_return Cloud::friendly("For security purposes, you can only request this after 42 seconds.");
  }
  Task<std::optional<std::string>> verify(std::string, std::string) override {
    co_return std::nullopt;
  }
};

TEST(LoginFormJa, TheCountdownReadsTheWaitNotTheText) {
  // The expected labels are Japanese, so under any other tag the test stops here instead of
  // failing on every comparison.
  ASSERT_EQ(L10n::tag(), "ja");
  TestClock clock;
  RefusingSignIn service;
  auto form = std::make_shared<LoginView>(
      service, [](bool) {}, clock);
  form->appear();
  form->setEmail("ada@example.com");
  EXPECT_EQ(form->looks().primary, "コードを送信");
  form->primary();
  drainMainContext();
  EXPECT_EQ(form->looks().failure,
            "コードは 1 つのメールにつき 60 秒に 1 回です。42 秒後に再送信できます");
  EXPECT_EQ(form->looks().primary, "42 秒後に送信");
  // Two seconds of virtual time take the button's wait from 42 to 40, while the failure text,
  // fixed when the refusal arrived, still reads 42.
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(form->looks().primary, "40 秒後に送信");
  EXPECT_FALSE(form->looks().primaryEnabled);
  form->disappear();
}

}  // namespace
}  // namespace quill
