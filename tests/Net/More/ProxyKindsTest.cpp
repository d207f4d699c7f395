// Proxies as the world writes them: the helper functions and entry kinds of
// corporate auto-configuration scripts, a proxy spoken to over TLS, SOCKS
// with a password, and a redirect that leaves a no_proxy host.
#include "Net/NetTestSupport.h"

#include "Net/NRProxyScript.h"
#include "Net/NRSessionCredentialStore.h"

#include <QDate>

using namespace NetTest;

namespace {

QJsonObject socksPeer() { return VNTest::peerState(QStringLiteral("socks")); }
QJsonObject tlsProxy() { return VNTest::peerState(QStringLiteral("tlsproxy")); }
int openProxyPort() { return VNTest::peerState(QStringLiteral("tinyproxy"))[QStringLiteral("open_port")].toInt(); }

bool logNames(const QString &log, const QString &text) {
    return VNTest::waitUntil([&] { return QString::fromUtf8(VNTest::readFile(log)).contains(text); }, 2000);
}

QString scriptReturning(const QString &answer) {
    return QStringLiteral("function FindProxyForURL(u, h) { return '%1'; }").arg(answer);
}

class ProxyKinds : public ::testing::Test {
protected:
    void SetUp() override { forgetProxySettings(); }
    void TearDown() override {
        SetUp();
        NRHTTPRequest::setTestCertificateAuthorityFile(QString());
    }
    // A request for the fake's path whose proxy comes from the script.
    std::shared_ptr<NRHTTPRequest> scripted(const QString &path, const QString &script) {
        const QString file = m_dir->path() + QStringLiteral("/%1.pac").arg(++m_scripts);
        VNTest::writeFile(file, script.toUtf8());
        auto r = NRHTTPRequest::requestWithURL(fake(path));
        r->setPACurl(QUrl::fromLocalFile(file));
        return r;
    }
    std::unique_ptr<QTemporaryDir> m_dir = VNTest::makeTempDir();
    int m_scripts = 0;
};

}  // namespace

TEST(ProxyScript, HelpersAnswerAsBrowsersDo) {
    // Tomorrow and the day after, as day-month ranges that leave today out.
    const QDate from = QDate::currentDate().addDays(1), to = from.addDays(1);
    const QString months = QStringLiteral("JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC");
    const auto month = [&](const QDate &d) { return QStringLiteral("'%1'").arg(months.mid((d.month() - 1) * 3, 3)); };
    const QString notToday =
        QStringLiteral("dateRange(%1, %2, %3, %4)").arg(from.day()).arg(month(from)).arg(to.day()).arg(month(to));
    const struct {
        QString expression;
        bool expected;
    } cases[] = {
        {QStringLiteral("convert_addr('10.0.0.1') === 167772161"), true},
        // As scripts use it: both sides masked (JavaScript's "&" answers a signed number).
        {QStringLiteral("(convert_addr('192.168.1.7') & convert_addr('255.255.0.0')) ==="
                        " (convert_addr('192.168.0.0') & convert_addr('255.255.0.0'))"), true},
        {QStringLiteral("shExpMatch('a7.corp.example', 'a[0-9].corp.*')"), true},
        {QStringLiteral("shExpMatch('ab.corp.example', 'a[0-9].corp.*')"), false},
        {QStringLiteral("shExpMatch('x', '[!a-c]')"), true},
        {QStringLiteral("shExpMatch('b', '[!a-c]')"), false},
        {QStringLiteral("shExpMatch('a.b', 'a?b') && !shExpMatch('ab', 'a.b')"), true},
        {QStringLiteral("dateRange(1, 'JAN', 2000, 31, 'DEC', 2999)"), true},
        {QStringLiteral("dateRange(1, 'JAN', 2000, 31, 'DEC', 2001)"), false},
        {QStringLiteral("dateRange('JAN', 2000, 'DEC', 2999)"), true},
        {QStringLiteral("dateRange('JAN', 2000, 'DEC', 2001)"), false},
        {QStringLiteral("dateRange(1, 'JAN', 31, 'DEC', 'GMT')"), true},
        {notToday, false},
    };
    for (const auto &c : cases) {
        const QString script =
            QStringLiteral("function FindProxyForURL(u, h) { return (%1) ? 'PROXY yes:1' : 'PROXY no:1'; }").arg(c.expression);
        VNErrorPtr error;
        const QStringList answer =
            NRProxyScript::proxiesForURL(script, QUrl(QStringLiteral("http://www.example.org/")), 5, &error);
        EXPECT_EQ(answer, QStringList(c.expected ? QStringLiteral("PROXY yes:1") : QStringLiteral("PROXY no:1")))
            << c.expression.toStdString() << (error ? error->localizedDescription().toStdString() : "");
    }
    // Every kind kept apart; one this engine cannot speak is skipped.
    EXPECT_EQ(NRProxyScript::parseAnswer(QStringLiteral("QUIC q:443; HTTPS a:443; SOCKS4 b:1080; PROXY c:3128")),
              QStringList({QStringLiteral("HTTPS a:443"), QStringLiteral("SOCKS4 b:1080"), QStringLiteral("PROXY c:3128")}));
}

TEST_F(ProxyKinds, ASlowScriptDoesNotHoldOtherTransfers) {
    // The script answers only after 20 s; a transfer that needs no script must
    // finish before it, which it cannot while the script holds the network thread.
    auto slow = scripted(QStringLiteral("/echo?slowscript=1"),
                         QStringLiteral("function FindProxyForURL(u, h) {"
                                        " var t = Date.now(); while (Date.now() - t < 20000) {} return 'DIRECT'; }"));
    slow->setTimeOutSeconds(60);
    auto slowOutcome = std::make_shared<Outcome>();
    slow->setCompletionBlock([slowOutcome] { ++slowOutcome->finished; });
    slow->setFailedBlock([slowOutcome] { ++slowOutcome->failed; });
    slow->startAsynchronous();
    auto quick = NRHTTPRequest::requestWithURL(fake(QStringLiteral("/echo?quick=1")));
    EXPECT_EQ(run(quick)->finished, 1);
    EXPECT_FALSE(slowOutcome->done());
    EXPECT_TRUE(VNTest::waitUntil([&] { return slowOutcome->done(); }, 60000));
    EXPECT_EQ(slowOutcome->finished, 1);
}

TEST_F(ProxyKinds, AnHTTPSProxyIsSpokenToOverTLS) {
    NRHTTPRequest::setTestCertificateAuthorityFile(tlsProxy()[QStringLiteral("ca_file")].toString());
    const int port = tlsProxy()[QStringLiteral("port")].toInt();
    const QString log = tlsProxy()[QStringLiteral("log")].toString();
    const QString proxyURL = QStringLiteral("https://localhost:%1").arg(port);
    enum Source { Settings, Environment, Script };
    int n = 0;
    for (Source source : {Settings, Environment, Script}) {
        SetUp();
        const QString path = QStringLiteral("/echo?tlsproxy=%1").arg(++n);
        std::shared_ptr<NRHTTPRequest> r;
        if (source == Script) {
            r = scripted(path, scriptReturning(QStringLiteral("SOCKS4X x:1; HTTPS localhost:%1").arg(port)));
        } else {
            r = NRHTTPRequest::requestWithURL(fake(path));
            if (source == Settings) {
                r->setProxyHost(QStringLiteral("localhost"));
                r->setProxyPort(port);
                r->setProxyType(NRHTTPRequest::proxyTypeHTTPS());
            } else {
                qputenv("http_proxy", proxyURL.toUtf8());
            }
        }
        EXPECT_EQ(run(r)->finished, 1) << n;
        EXPECT_EQ(r->responseStatusCode(), 200) << n;
        EXPECT_EQ(r->proxyType(), NRHTTPRequest::proxyTypeHTTPS()) << n;
        EXPECT_TRUE(logNames(log, path)) << n;
    }
}

TEST_F(ProxyKinds, SOCKSWithAPasswordAndSOCKS4) {
    const QJsonObject socks = socksPeer();
    const QString log = socks[QStringLiteral("log")].toString();
    const QString target = QStringLiteral("CONNECT 127.0.0.1:%1")
                               .arg(VNTest::peerState(QStringLiteral("httpfake"))[QStringLiteral("port")].toInt());
    const QString user = socks[QStringLiteral("user")].toString();
    const QString password = QString::fromLatin1(QUrl::toPercentEncoding(socks[QStringLiteral("password")].toString()));
    const int authPort = socks[QStringLiteral("auth_port")].toInt();
    const struct {
        QString allProxy;
        bool passes;
    } cases[] = {
        {QStringLiteral("socks5://%1:%2@127.0.0.1:%3").arg(user, password, QString::number(authPort)), true},
        {QStringLiteral("socks5h://%1:wrong@127.0.0.1:%2").arg(user).arg(authPort), false},
        {QStringLiteral("socks5://127.0.0.1:%1").arg(authPort), false},
    };
    for (const auto &c : cases) {
        SetUp();
        QFile::resize(log, 0);
        qputenv("all_proxy", c.allProxy.toUtf8());
        auto r = NRHTTPRequest::requestWithURL(fake(QStringLiteral("/echo?socksauth=1")));
        const auto out = run(r);
        EXPECT_EQ(out->finished, c.passes ? 1 : 0) << c.allProxy.toStdString();
        EXPECT_EQ(QString::fromUtf8(VNTest::readFile(log)).contains(target), c.passes) << c.allProxy.toStdString();
    }

    SetUp();
    QFile::resize(log, 0);
    auto four = scripted(QStringLiteral("/echo?socks4=1"),
                         scriptReturning(QStringLiteral("SOCKS4 127.0.0.1:%1").arg(socks[QStringLiteral("port")].toInt())));
    EXPECT_EQ(run(four)->finished, 1);
    EXPECT_EQ(four->proxyType(), NRHTTPRequest::proxyTypeSOCKS4());
    EXPECT_TRUE(logNames(log, target));
}

TEST_F(ProxyKinds, ASOCKSProxyGetsTheRequestsSessionsAndKeychainsCredentials) {
    // A SOCKS proxy never asks with a 407: whatever credentials there are
    // for it go with the first message, whoever chose it.
    const QJsonObject socks = socksPeer();
    const QString log = socks[QStringLiteral("log")].toString();
    const QString host = QStringLiteral("127.0.0.1");
    const int port = socks[QStringLiteral("auth_port")].toInt();
    const NRCredentials right{socks[QStringLiteral("user")].toString(), socks[QStringLiteral("password")].toString(), QString()};
    const QString target = QStringLiteral("CONNECT 127.0.0.1:%1")
                               .arg(VNTest::peerState(QStringLiteral("httpfake"))[QStringLiteral("port")].toInt());
    enum Chooser { Settings, Script };
    enum Source { Own, WrongOwn, Session, Keychain, None };
    const struct {
        Chooser chooser;
        Source source;
        bool passes;
    } cases[] = {
        {Settings, Own, true},   {Script, Own, true},       {Settings, Session, true}, {Script, Session, true},
        {Settings, Keychain, true}, {Settings, WrongOwn, false}, {Settings, None, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SetUp();
        QFile::resize(log, 0);
        const QString path = QStringLiteral("/echo?sockscredentials=%1").arg(++n);
        std::shared_ptr<NRHTTPRequest> r;
        if (c.chooser == Script) {
            r = scripted(path, scriptReturning(QStringLiteral("SOCKS %1:%2").arg(host).arg(port)));
        } else {
            r = NRHTTPRequest::requestWithURL(fake(path));
            r->setProxyHost(host);
            r->setProxyPort(port);
            r->setProxyType(NRHTTPRequest::proxyTypeSOCKS());
        }
        if (c.source == Own || c.source == WrongOwn) {
            r->setProxyUsername(right.username);
            r->setProxyPassword(c.source == Own ? right.password : QStringLiteral("wrong"));
        } else if (c.source == Session) {
            NRSessionCredentialStore::sharedProxy().store(
                {nullptr, std::make_shared<NRCredentials>(right), NRSessionCredentialStore::proxyKey(host, port), QString(), QString()});
        } else if (c.source == Keychain) {
            ASSERT_TRUE(NRHTTPRequest::saveCredentialsForProxy(right, host, port, QString()));
            r->setUseKeychainPersistence(true);
        }
        const auto out = run(r);
        if (c.source == Keychain)
            NRHTTPRequest::removeCredentialsForProxy(host, port, QString());
        EXPECT_EQ(out->finished, c.passes ? 1 : 0) << n;
        EXPECT_EQ(QString::fromUtf8(VNTest::readFile(log)).contains(target), c.passes) << n;
    }
}

TEST_F(ProxyKinds, ARedirectChoosesItsProxyAgain) {
    // From a host no_proxy names to one it does not: the second leg goes
    // through the proxy, the first did not.
    const QString log = VNTest::peerState(QStringLiteral("tinyproxy"))[QStringLiteral("open_log")].toString();
    const int fakePort = VNTest::peerState(QStringLiteral("httpfake"))[QStringLiteral("port")].toInt();
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(openProxyPort()).toUtf8());
    qputenv("no_proxy", "localhost");
    const QString outside = QStringLiteral("http://127.0.0.1:%1/echo?leg=outside").arg(fakePort);
    auto r = NRHTTPRequest::requestWithURL(QUrl(QStringLiteral("http://localhost:%1/redirect?leg=inside&to=").arg(fakePort) +
                                                QString::fromLatin1(QUrl::toPercentEncoding(outside))));
    EXPECT_EQ(run(r)->finished, 1);
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_TRUE(logNames(log, QStringLiteral("leg=outside")));
    EXPECT_FALSE(QString::fromUtf8(VNTest::readFile(log)).contains(QStringLiteral("leg=inside")));
}
