// SPDX-License-Identifier: MIT
#include "http_server/share/share_page.h"

#include <gtest/gtest.h>

namespace ombrelin::http {
namespace {

// Checks that text put into the share page stays text both in markup and in script, and that the
// nonce on the page's tags is the one its policy names. The helper between cuts out what stands
// between two markers; when the first is absent it returns "<missing>", which equals none of the
// expected values.
std::string between(std::string_view text, std::string_view from, std::string_view to) {
  const auto start = text.find(from);
  if (start == std::string_view::npos) return "<missing>";
  const auto end = text.find(to, start + from.size());
  return std::string(text.substr(start + from.size(), end - start - from.size()));
}

TEST(SharePageTest, EscapesForMarkupAndForScript) {
  EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(script_json(Json("</script><!--&\u2028\u2029\"\\")),
            R"("\u003c/script\u003e\u003c!--\u0026\u2028\u2029\"\\")");
  // Only ASCII letters and digits remain; the accented letter is dropped, not replaced.
  EXPECT_EQ(code_characters("a-b.c 7Z\u00e9"), "abc7Z");
}

TEST(SharePageTest, OwnerTextStaysTextWhereverItStands) {
  SharePageInput input;
  // The name contains a placeholder of the template itself. It must come out unchanged in both
  // places, which fails if inserted text is searched for placeholders again.
  input.owner_name = R"(<b>"Ann's" & {{CSP_NONCE}}</script>)";
  input.owner_address = "10.0.0.5";
  input.nonce = "n0nce";
  input.error = "<i>x</i>";
  const std::string page = render_share_page(input);
  EXPECT_EQ(between(page, "<span id=\"owner-name\">", "</span>"),
            "&lt;b&gt;&quot;Ann&#39;s&quot; &amp; {{CSP_NONCE}}&lt;/script&gt;");
  EXPECT_NE(
      page.find(R"("ownerName":"\u003cb\u003e\"Ann's\" \u0026 {{CSP_NONCE}}\u003c/script\u003e")"),
      std::string::npos);
  EXPECT_EQ(between(page, "<span id=\"err-text\">", "</span>"), "&lt;i&gt;x&lt;/i&gt;");
  EXPECT_NE(page.find("<script nonce=\"n0nce\">"), std::string::npos);
  EXPECT_NE(page.find("<style nonce=\"n0nce\">"), std::string::npos);
  // The page's markup carries no inline handler or style attribute the policy would block.
  for (const std::string_view blocked : {" style=\"", " onclick=", " onload=", "javascript:"}) {
    EXPECT_EQ(page.find(blocked), std::string::npos) << blocked;
  }
}

TEST(SharePageTest, EmptyOwnerNameHidesTheBadge) {
  SharePageInput input;
  // The shown badge has the same class text with a space at its end, so the closing quote in the
  // second search tells the two apart.
  EXPECT_NE(render_share_page(input).find("class=\"owner is-pc hidden\""), std::string::npos);
  input.owner_name = "Studio";
  EXPECT_NE(render_share_page(input).find("class=\"owner is-pc \""), std::string::npos);
}

TEST(SharePageTest, ReplyNoncesMatchThePolicyAndChange) {
  const std::string first = share_page_reply({});
  const std::string nonce = between(first, "script-src 'nonce-", "'");
  EXPECT_EQ(nonce.size(), 32U);
  EXPECT_NE(first.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  // A second reply must carry another nonce; a constant one would pass the checks above.
  EXPECT_NE(between(share_page_reply({}), "script-src 'nonce-", "'"), nonce);
}

}  // namespace
}  // namespace ombrelin::http
