// The callback markers as a pure function: which addresses end a web
// sign-in, in which order the markers decide, and what reaches the log.
#include "App/QNOAuthCallbackMatcher.h"

#include <gtest/gtest.h>

namespace {

using Matcher = QNOAuthCallbackMatcher;
using Outcome = QNOAuthCallbackMatcher::Outcome;

const Matcher::Config kConfig{QStringLiteral("localhost"), QStringLiteral("www.varnello.app"),
                              QStringLiteral("varnello")};

Matcher::Match match(const char *url) { return Matcher::match(QString::fromUtf8(url), kConfig); }

TEST(OAuthCallbackMatcher, EachCallbackAddressIsHandedOverWhole) {
    const struct {
        const char *url;
        int marker;
    } cases[] = {
        {"db-abc://1/connect?oauth_token=t&uid=9", 2},
        {"http://localhost/?uid=42&oauth_token=t", 3},
        {"http://localhost/?oauth_token=t&uid=42", 4},
        {"https://www.varnello.app/redirect?code=c1&state=x", 5},
        {"http://www.varnello.app/redirect?code=c2", 6},
        {"http://localhost/?code=4%2F0AX&scope=drive", 8},
        {"https://localhost/box?state=s&code=b", 9},
        {"https://provider.example/en-varnello?ref=1", 10},
        {"https://www.varnello.app/qn-copy?oauth_verifier=v", 11},
        {"http://localhost/bitcasa?authorization_code=z", 12},
    };
    for (const auto &c : cases) {
        const auto m = match(c.url);
        EXPECT_EQ(m.outcome, Outcome::Callback) << c.url;
        EXPECT_EQ(m.marker, c.marker) << c.url;
        // The full, still escaped text goes to the handler.
        EXPECT_EQ(m.callbackUrl, QString::fromUtf8(c.url));
    }
}

TEST(OAuthCallbackMatcher, CancelAndRefusalWinAndTheFirstMarkerDecides) {
    const struct {
        const char *url;
        Outcome outcome;
        int marker;
    } cases[] = {
        {"db-abc://1/cancel?next=db-abc://1/connect", Outcome::Cancelled, 1},
        {"http://localhost/?error=access_denied&code=leftover", Outcome::Cancelled, 7},
        // Markers 3 and 8, and 2 ahead of the loopback markers: the earlier one decides.
        {"http://localhost/?uid=1&next=http://localhost/?code=2", Outcome::Callback, 3},
        {"x://1/connect#http://localhost/?error=e", Outcome::Callback, 2},
    };
    for (const auto &c : cases) {
        const auto m = match(c.url);
        EXPECT_EQ(m.outcome, c.outcome) << c.url;
        EXPECT_EQ(m.marker, c.marker) << c.url;
        EXPECT_EQ(m.callbackUrl.isNull(), c.outcome == Outcome::Cancelled) << c.url;
    }
}

TEST(OAuthCallbackMatcher, OrdinaryPagesAndNearMissesGoThrough) {
    for (const char *url : {"https://accounts.example/o/oauth2/auth?redirect_uri=http%3A%2F%2Flocalhost%2F",
                            "http://localhost:8080/?code=port-differs", "http://LOCALHOST/?code=case-differs",
                            "https://localhost/?code=scheme-differs", "http://localhost/code=no-query",
                            "https://www.varnello.app/redirect?state=only", "https://example/EN-varnello", "",
                            "about:blank",
                            // The authorize page itself: the redirect address is escaped in its query.
                            "https://accounts.example/auth?redirect_uri=http%3A%2F%2Flocalhost%2F%3Fcode%3D"}) {
        const auto m = match(url);
        EXPECT_EQ(m.outcome, Outcome::NoMatch) << url;
        EXPECT_EQ(m.marker, 0) << url;
        EXPECT_TRUE(m.callbackUrl.isNull()) << url;
    }
}

TEST(OAuthCallbackMatcher, TheConfiguredLoopbackHostWithItsPortAndTheHandlersRedirectAddresses) {
    const Matcher::Config saved = Matcher::config();
    EXPECT_EQ(Matcher::defaultConfig().loopbackHost, QStringLiteral("localhost"));
    Matcher::setConfig({QStringLiteral("127.0.0.1:8123"), QStringLiteral("site.example"), QStringLiteral("h")});
    EXPECT_EQ(Matcher::match(QStringLiteral("http://127.0.0.1:8123/?code=1")).outcome, Outcome::Callback);
    EXPECT_EQ(Matcher::match(QStringLiteral("http://127.0.0.1/?code=1")).outcome, Outcome::NoMatch);
    EXPECT_EQ(Matcher::match(QStringLiteral("http://localhost/?code=a")).outcome, Outcome::NoMatch);

    Matcher::setConfig(kConfig);
    EXPECT_EQ(Matcher::loopbackCallbackUrl(), QStringLiteral("http://localhost/"));
    EXPECT_EQ(Matcher::match(Matcher::loopbackCallbackUrl() + QStringLiteral("?code=1")).marker, 8);
    EXPECT_EQ(Matcher::match(Matcher::loopbackCallbackUrl() + QStringLiteral("?error=denied")).marker, 7);
    EXPECT_EQ(Matcher::match(Matcher::loopbackCallbackUrl(QStringLiteral("/bitcasa")) + QStringLiteral("?code=2")).marker,
              12);
    EXPECT_EQ(Matcher::match(Matcher::productRedirectUrl() + QStringLiteral("?code=3")).marker, 5);
    Matcher::setConfig(saved);
}

TEST(OAuthCallbackMatcher, LogTextCarriesNoCodeTokenOrPassword) {
    const QString logged = Matcher::redactedForLog(
        QStringLiteral("http://user:secretpw@localhost:8080/cb/?code=4%2FAbC&oauth_token=tok123#access_token=xyz"));
    EXPECT_EQ(logged, QStringLiteral("http://localhost:8080/cb/?code=…&oauth_token=…#access_token=…"));
    for (const char *secret : {"secretpw", "AbC", "tok123", "xyz", "user"})
        EXPECT_FALSE(logged.contains(QLatin1String(secret))) << secret;
    EXPECT_EQ(Matcher::redactedForLog(QStringLiteral("https://a.example/p%20q")), QStringLiteral("https://a.example/p q"));
    EXPECT_EQ(Matcher::redactedForLog(QStringLiteral("https://a.example/?flag")), QStringLiteral("https://a.example/?…"));
    EXPECT_EQ(Matcher::redactedForLog(QStringLiteral("data:text/html,secret")), QStringLiteral("data:…"));
    EXPECT_EQ(Matcher::redactedForLog(QStringLiteral("about:blank")), QStringLiteral("about:blank"));
    EXPECT_EQ(Matcher::redactedForLog(QStringLiteral("not a url")), QStringLiteral("(unreadable address)"));
}

}  // namespace
