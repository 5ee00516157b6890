/*
 * Checks that, with the zh-Hant locale active, the upload question's title, info and both button
 * sets come from the translated table in the same shape as the English ones.
 */
#include <gtest/gtest.h>

#include "cloud/UploadConsent.h"
#include "core/L10n.h"

namespace quill {
namespace {

TEST(UploadQuestionZhHant, EveryTextComesFromTheTable) {
  // The assert stops the test if another locale is active, since every expected string below is
  // zh-Hant.
  ASSERT_EQ(L10n::tag(), "zh-Hant");
  EXPECT_EQ(UploadOffer::question("週會", std::string("ada@example.com")),
            (Question{"將「週會」上傳到網站？",
                      "它會進入你的帳號 ada@example.com。紀要、逐字稿和錄音會上傳到你的私人空間，"
                      "其他使用者看不到。如果不上傳，它只會保留在這台電腦上",
                      {"保留在這台電腦上", "上傳"},
                      0}));
  const Question signedOut = UploadOffer::question("週會", std::nullopt);
  EXPECT_EQ(signedOut.buttons, (std::vector<std::string>{"保留在這台電腦上", "登入並上傳"}));
  EXPECT_EQ(signedOut.info.rfind("請先登入再上傳。", 0), 0u);
}

}  // namespace
}  // namespace quill
