#include <gtest/gtest.h>

#include <string>

#include "wke/origin_guard.h"
#include "wke/wke_api.h"
#include "wke/wke_function.h"

namespace {

std::string Origin(const std::string& url) {
  std::string origin;
  return OriginOf(url, &origin) ? origin : "<none>";
}

bool Allowed(const char* url) {
  std::string origin;
  return IsOriginAllowed(url, &origin);
}

class OriginPolicy : public testing::Test {
 protected:
  void SetUp() override {
    SetAllowedOrigins("http://127.0.0.1:47811/", " https://pay.example.com ;http://[::1]:8080");
  }
  void TearDown() override { SetAllowedOrigins(nullptr, nullptr); }
};

}  // namespace

TEST(OriginOf, SchemeHostAndPortWithDefaultsWrittenOut) {
  EXPECT_EQ(Origin("http://127.0.0.1:47811/toolv2/brindlex?a=1#x"), "http://127.0.0.1:47811");
  EXPECT_EQ(Origin("https://Service.Example.COM/path"), "https://service.example.com:443");
  EXPECT_EQ(Origin("HTTP://host"), "http://host:80");
  EXPECT_EQ(Origin("https://host:443/"), "https://host:443");
  EXPECT_EQ(Origin("http://host:0080/"), "http://host:80");
  EXPECT_EQ(Origin("http://[::1]:8080/x"), "http://[::1]:8080");
}

TEST(OriginOf, CredentialsAndSeparatorTricksNameTheRealHost) {
  EXPECT_EQ(Origin("http://127.0.0.1:47811@evil.test/toolv2/brindlex"), "http://evil.test:80");
  EXPECT_EQ(Origin("http://user:pw@127.0.0.1:47811/"), "http://127.0.0.1:47811");
  EXPECT_EQ(Origin("http://evil.test\\@127.0.0.1:47811/"), "http://evil.test:80");
  EXPECT_EQ(Origin("http://evil.test#@127.0.0.1:47811/"), "http://evil.test:80");
  EXPECT_EQ(Origin("http://evil.test?@127.0.0.1:47811/"), "http://evil.test:80");
}

TEST(OriginOf, NoOriginForOtherSchemesOrBrokenUrls) {
  EXPECT_EQ(Origin("file:///C:/pages/toolv2/brindlex.html"), "<none>");
  EXPECT_EQ(Origin("about:blank"), "<none>");
  EXPECT_EQ(Origin("javascript://127.0.0.1:47811/"), "<none>");
  EXPECT_EQ(Origin(""), "<none>");
  EXPECT_EQ(Origin("http:///path"), "<none>");
  EXPECT_EQ(Origin("http://host:99999/"), "<none>");
  EXPECT_EQ(Origin("http://host:80a/"), "<none>");
  EXPECT_EQ(Origin("http://host:0/"), "<none>");
  EXPECT_EQ(Origin("http://ho st/"), "<none>");
  EXPECT_EQ(Origin("http://[::1/"), "<none>");
}

TEST_F(OriginPolicy, ServicePagesAndConfiguredOriginsAreAllowed) {
  EXPECT_TRUE(Allowed("http://127.0.0.1:47811/toolv2/brindlex"));
  EXPECT_TRUE(Allowed("http://127.0.0.1:47811/other/page.html?x#y"));
  EXPECT_TRUE(Allowed("https://pay.example.com/checkout"));
  EXPECT_TRUE(Allowed("https://PAY.example.com:443/"));
  EXPECT_TRUE(Allowed("http://[::1]:8080/"));
}

TEST_F(OriginPolicy, EveryOtherOriginIsRefused) {
  EXPECT_FALSE(Allowed("http://127.0.0.1:47812/toolv2/brindlex"));         // another port
  EXPECT_FALSE(Allowed("http://127.0.0.2:47811/toolv2/brindlex"));         // another host
  EXPECT_FALSE(Allowed("https://127.0.0.1:47811/toolv2/brindlex"));        // another scheme
  EXPECT_FALSE(Allowed("http://127.0.0.1.evil:47811/toolv2/brindlex"));    // look-alike
  EXPECT_FALSE(Allowed("http://127.0.0.1:47811@evil.test/toolv2/brindlex"));  // userinfo
  EXPECT_FALSE(Allowed("http://evil.test/?http://127.0.0.1:47811/"));      // in the query
  EXPECT_FALSE(Allowed("file:///Z:/work/toolv2/brindlex"));
  EXPECT_FALSE(Allowed("http://pay.example.com/"));                        // http, not https
  EXPECT_FALSE(Allowed("https://pay.example.com.evil/"));
  EXPECT_FALSE(Allowed("http://127.0.0.1/"));
  EXPECT_FALSE(Allowed(""));
  EXPECT_FALSE(Allowed(nullptr));
}

TEST(OriginPolicyUnset, NothingIsAllowedBeforeTheOriginsAreSet) {
  SetAllowedOrigins(nullptr, nullptr);
  EXPECT_FALSE(Allowed("http://127.0.0.1:47811/toolv2/brindlex"));
  SetAllowedOrigins("not a url", "also not;ftp://x/");
  EXPECT_FALSE(Allowed("http://127.0.0.1:47811/toolv2/brindlex"));
}

// Without an engine the view has no URL: every bound function must refuse before its
// handler runs (a handler would touch the engine and log more lines).
TEST(GuardedNativeFunctions, EveryRowRefusesAPageOfNoAllowedOrigin) {
  SetAllowedOrigins("http://127.0.0.1:47811/", "");
  WkeFunction bridge;
  bridge.webView = nullptr;
  size_t count = 0;
  const NativeFunction* rows = NativeFunctions(&count);
  ASSERT_EQ(count, 25u);
  for (size_t row = 0; row < count; ++row) {
    wkeJsNativeFunction bound = GuardedNativeFunction(row);
    ASSERT_NE(bound, nullptr);
    EXPECT_NE(bound, rows[row].handler);
    testing::internal::CaptureStdout();
    bound(nullptr, &bridge);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(std::string("native function ") + rows[row].scriptName + " refused"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("execute c++ function"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available: jsArg"), std::string::npos) << log;
  }
  EXPECT_TRUE(bridge.dataMap.empty());
  EXPECT_EQ(GuardedNativeFunction(count), nullptr);
  SetAllowedOrigins(nullptr, nullptr);
}

TEST(SameDocument, OriginSpellingAndFragmentsDoNotMatterPathAndQueryDo) {
  const std::string start = "https://service.example.com/toolv2/brindlex";
  EXPECT_TRUE(SameDocument(start, start));
  EXPECT_TRUE(SameDocument(start, "HTTPS://Service.Example.COM:443/toolv2/brindlex#top"));
  EXPECT_TRUE(SameDocument("http://127.0.0.1:47811/", "http://127.0.0.1:47811"));
  EXPECT_TRUE(SameDocument("http://127.0.0.1:47811?x=1", "http://127.0.0.1:47811/?x=1"));
  EXPECT_FALSE(SameDocument(start, "https://service.example.com/toolv2/brindlex/missing.js"));
  EXPECT_FALSE(SameDocument(start, "https://service.example.com/toolv2/brindlex?x=1"));
  EXPECT_FALSE(SameDocument(start, "https://service.example.com/toolv2/Brindlex"));
  EXPECT_FALSE(SameDocument(start, "http://service.example.com/toolv2/brindlex"));
  EXPECT_FALSE(SameDocument(start, "https://service.example.com:8443/toolv2/brindlex"));
  EXPECT_FALSE(SameDocument(start, ""));
  EXPECT_TRUE(SameDocument("about:blank#x", "about:blank"));
  EXPECT_FALSE(SameDocument("file:///C:/a.html", "file:///C:/b.html"));
}
