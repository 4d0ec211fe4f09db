// SPDX-License-Identifier: MIT
#include "os/network_info.h"

#include <gtest/gtest.h>

#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {
using testing::ScopedEnv;

// Checks how a locale name becomes one of the interface languages, and which environment variable
// supplies that name.
TEST(NetworkInfo, LanguageOfALocale) {
  struct Case {
    const char* locale;
    const char* language;
  };
  // Separator and letter case do not matter. Chinese is traditional for TW and Hant and simplified
  // otherwise, even for HK; everything else, the empty name included, falls back to English.
  for (const Case& c : {Case{"zh_TW.UTF-8", "zh-TW"}, Case{"zh-Hant", "zh-TW"},
                        Case{"zh_CN.UTF-8", "zh-CN"}, Case{"ZH_cn", "zh-CN"}, Case{"zh_HK", "zh-CN"},
                        Case{"en_US.UTF-8", "en"}, Case{"de_DE", "en"}, Case{"C", "en"},
                        Case{"", "en"}}) {
    EXPECT_EQ(ui_language_for_locale(c.locale), c.language) << c.locale;
  }
}

TEST(NetworkInfo, LocaleIsTheFirstSetOfLcAllLcMessagesLang) {
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", std::nullopt);
  EXPECT_EQ(messages_locale(), "");
  {
    ScopedEnv set_lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(messages_locale(), "en_US.UTF-8");
    // Each variable is set on top of the earlier ones, so every check shows the new one winning
    // over those still set.
    ScopedEnv set_messages("LC_MESSAGES", "zh_TW.UTF-8");
    EXPECT_EQ(messages_locale(), "zh_TW.UTF-8");
    ScopedEnv set_all("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(messages_locale(), "zh_CN.UTF-8");
    // Set but empty counts as not set: the lookup passes LC_ALL and finds LC_MESSAGES again.
    ScopedEnv empty_all("LC_ALL", "");
    EXPECT_EQ(messages_locale(), "zh_TW.UTF-8");
  }
}

}  // namespace
}  // namespace ombrelin::os
