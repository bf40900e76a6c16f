/*
 * Drives an announcement banner against a small HTTP server on the loopback interface. Server and
 * banner share the test's thread, so requests and replies move while the event loop spins. The
 * fixture points the per-user settings at a temporary folder and starts the server; fetch() aims a
 * banner at it, sends the request and waits for the network manager to report the end. A test sets
 * the server's body, status or extra headers before fetch(), then reads the banner's fields and
 * the bytes the server recorded. Several banners in one test share the settings folder, which is
 * how a program restart is imitated.
 */
#include "AnnouncementBanner.h"

#include "UiTestSupport.h"

#include "support/QtWait.h"
#include "support/TempDir.h"

#include <QHostAddress>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tarvelo::test::spinUntil;
using tarvelo::test::TempDir;

const char kKey[] = "test.anon.key-0123456789";

// An HTTP server on 127.0.0.1 that records every request and answers each with one reply.
class LoopbackServer {
public:
    LoopbackServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // The loop runs until the queue gives null, so connections that arrive together are
            // each counted and served.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                // Bytes of a request may come in several pieces. The lambda owns the buffer
                // through the shared pointer, so it survives from one readyRead to the next and
                // goes away with the connection.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // The blank line ends the request head. The banner sends GET requests without
                    // a body, so the head is the whole request; until it is complete the pieces
                    // stay in the buffer.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    requests.append(*buffer);
                    // Emptied so that a later readyRead on this socket cannot record the same
                    // request twice.
                    buffer->clear();
                    // The reply is put together from the fields as they stand when the request
                    // arrives, so a test may change them between fetches. extraHeaders is spliced
                    // in as raw text: each header in it must bring its own line ending.
                    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + extraHeaders +
                                          "Content-Type: application/json\r\nContent-Length: " +
                                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                    socket->write(response);
                    // Qt sends the bytes still waiting to be written before it closes, so the
                    // reply is not cut short.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Port 0 lets the system pick a free port, so test runs do not collide. base() has a usable
    // port just after this has succeeded.
    bool start() { return server.listen(QHostAddress::LocalHost, 0); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }

    QTcpServer server;
    QByteArray body = "[]";
    QByteArray extraHeaders;
    int status = 200;
    int connections = 0;
    QList<QByteArray> requests;
};

// Builds a one-element JSON array by joining the pieces without any escaping. The id must bring
// its own quotes, which lets a test pass 42 and get a number instead of a string. An empty url
// leaves the member out of the object altogether.
QByteArray announcement(const QByteArray& id, const QByteArray& title, const QByteArray& body = "Body text",
                        const QByteArray& url = "https://example.org/news")
{
    QByteArray json = "[{\"id\":" + id + ",\"title\":\"" + title + "\",\"body\":\"" + body + "\"";
    if (!url.isEmpty())
        json += ",\"url\":\"" + url + "\"";
    return json + "}]";
}

// The test framework builds a new fixture for each test, so settings folder, request list and
// counters start empty every time.
class BannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the server listens and before a banner widget
        // is built.
        uiTestApp();
        ASSERT_TRUE(settingsDir.ok());
        // The one persistent setting lands in a folder of this test, not the user's store.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.path().string()));
        // QSettings keeps a separate path for each format, so both are redirected.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.path().string()));
        ASSERT_TRUE(server.start());
    }

    // Fetches once against the test server and waits for the reply to be handled.
    void fetch(AnnouncementBanner& banner)
    {
        // Replaces whatever the banner's constructor took from the environment.
        banner.baseUrl = server.base();
        banner.accessKey = QString::fromLatin1(kKey);
        banner.fetchLatest();
        // A null manager means fetchLatest() refused the address or key and sent nothing.
        ASSERT_NE(banner.networkManager, nullptr);
        int done = 0;
        // Connecting after the request was started loses nothing, because the event loop has not
        // run in between. The connection refers to the local counter and lasts as long as the
        // banner, so a banner goes through fetch() once.
        QObject::connect(banner.networkManager, &QNetworkAccessManager::finished, &banner, [&done] { ++done; });
        ASSERT_TRUE(spinUntil([&] { return done > 0; }, 10000));
        // Runs handlers that were still queued when the finished signal arrived.
        QCoreApplication::processEvents();
    }

    TempDir settingsDir{"banner_settings"};
    LoopbackServer server;
};

TEST_F(BannerTest, UnconfiguredOrUnsafeServiceIsNeverAsked)
{
    struct Case {
        const char* what;
        QString base;
        QString key;
    };
    const QString loopback = server.base();
    const QList<Case> cases = {
        {"nothing set", QString(), QString()},
        {"no key", loopback, QString()},
        {"no address", QString(), QString::fromLatin1(kKey)},
        {"blank address", QStringLiteral("   "), QString::fromLatin1(kKey)},
        {"plain http to another host", QStringLiteral("http://example.org"), QString::fromLatin1(kKey)},
        {"not a web address", QStringLiteral("ftp://127.0.0.1/"), QString::fromLatin1(kKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnnouncementBanner banner;
        banner.baseUrl = c.base;
        banner.accessKey = c.key;
        banner.fetchLatest();
        EXPECT_EQ(banner.networkManager, nullptr);
        // A wrongly opened connection gets time to reach the server, which lives in this process
        // and would count it in processEvents().
        QThread::msleep(20);
        QCoreApplication::processEvents();
        EXPECT_TRUE(banner.isHidden());
    }
    EXPECT_EQ(server.connections, 0);
}

TEST_F(BannerTest, SettingsComeFromTheEnvironment)
{
    // The constructor reads the variables, so they are set before the banner is built. The checks
    // in the block are EXPECT, not ASSERT, so the unset calls below are reached even on failure
    // and later tests see a clean environment.
    qputenv(AnnouncementBanner::kBaseUrlEnv, "https://notices.example.org/");
    qputenv(AnnouncementBanner::kAccessKeyEnv, "k");
    {
        AnnouncementBanner banner;
        EXPECT_EQ(banner.baseUrl, QStringLiteral("https://notices.example.org/"));
        EXPECT_EQ(banner.accessKey, QStringLiteral("k"));
    }
    qunsetenv(AnnouncementBanner::kBaseUrlEnv);
    qunsetenv(AnnouncementBanner::kAccessKeyEnv);
    AnnouncementBanner banner;
    EXPECT_TRUE(banner.baseUrl.isEmpty());
    EXPECT_TRUE(banner.accessKey.isEmpty());

    // Blanks around the address are dropped and its trailing slash does not become a double one in
    // front of rest/v1.
    EXPECT_EQ(AnnouncementBanner::requestUrl(QStringLiteral(" https://notices.example.org/ ")).toString(),
              QStringLiteral("https://notices.example.org/rest/v1/announcements?select=id,title,body,url&active=eq.true"
                             "&order=created_at.desc&limit=1"));
    EXPECT_FALSE(AnnouncementBanner::requestUrl(QStringLiteral("http://localhost:8080")).isEmpty());
    EXPECT_FALSE(AnnouncementBanner::requestUrl(QStringLiteral("http://[::1]:8080")).isEmpty());
    EXPECT_TRUE(AnnouncementBanner::requestUrl(QStringLiteral("http://10.0.0.1")).isEmpty());
}

TEST_F(BannerTest, SendsTheAnnouncementRequestAndShowsTheReplyAsPlainText)
{
    server.body = announcement("\"a-17\"", "New <b>sync</b> mode", "Try it & see");
    AnnouncementBanner banner;
    fetch(banner);

    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray request = server.requests.first();
    // Splitting at the line feed leaves the carriage return at the end of each line; trimmed()
    // removes it.
    const QList<QByteArray> lines = request.split('\n');
    EXPECT_EQ(lines.first().trimmed(),
              QByteArray("GET /rest/v1/announcements?select=id,title,body,url&active=eq.true&order=created_at.desc"
                         "&limit=1 HTTP/1.1"));
    // The line breaks on both sides make the whole header line match, not just a part of it.
    EXPECT_TRUE(request.contains("\r\napikey: " + QByteArray(kKey) + "\r\n")) << request.constData();
    EXPECT_TRUE(request.contains("\r\nAuthorization: Bearer " + QByteArray(kKey) + "\r\n"));
    EXPECT_TRUE(request.contains("\r\nAccept: application/json\r\n"));

    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.announcementId, QStringLiteral("a-17"));
    // The tags must come through as typed. QLabel guesses the format by default and would take
    // this title for rich text, hence the checks for PlainText.
    EXPECT_EQ(banner.titleLabel->text(), QStringLiteral("New <b>sync</b> mode"));
    EXPECT_EQ(banner.titleLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner.bodyLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner.bodyLabel->text(), QStringLiteral("Try it & see"));
    EXPECT_FALSE(banner.openButton->isHidden());
}

TEST_F(BannerTest, RepliesThatShowNothing)
{
    struct Case {
        const char* what;
        QByteArray body;
        int status;
    };
    // The 42 goes out unquoted, so that reply is valid JSON with an id of the wrong type. The last
    // case is well formed with status 200, which leaves the version filter as the reason to hide
    // it.
    const QList<Case> cases = {
        {"http error", announcement("\"a\"", "Hello"), 500},
        {"not an array", "{\"id\":\"a\",\"title\":\"Hello\"}", 200},
        {"empty array", "[]", 200},
        {"not json", "<html>", 200},
        {"id as a number", announcement("42", "Hello"), 200},
        {"no id", "[{\"title\":\"Hello\",\"body\":\"b\"}]", 200},
        {"names the installed version", announcement("\"a\"", "Tarvelo 1.0.9 is here"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.body = c.body;
        server.status = c.status;
        AnnouncementBanner banner;
        fetch(banner);
        EXPECT_TRUE(banner.isHidden());
        EXPECT_TRUE(banner.announcementId.isEmpty());
    }
}

TEST_F(BannerTest, KeyIsNotSentToAnotherOriginOnRedirect)
{
    LoopbackServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    elsewhere.body = announcement("\"r\"", "Redirected");
    server.status = 302;
    // The second server has the same host but another port, which makes it another origin. The
    // header ends with its own line break because it is spliced in before Content-Type.
    server.extraHeaders = "Location: " + elsewhere.base().toLatin1() + "steal\r\n";
    server.body = "";
    AnnouncementBanner banner;
    fetch(banner);
    EXPECT_EQ(server.requests.size(), 1);
    // Counts connections, not requests, so even an opened socket without a request would fail the
    // test.
    EXPECT_EQ(elsewhere.connections, 0);
    EXPECT_TRUE(banner.isHidden());
}

TEST_F(BannerTest, VersionFilter)
{
    struct Case {
        const char* title;
        bool installed;
    };
    // The expected values fit a numeric comparison, part by part, that accepts versions at or
    // below the installed 1.0.9. So 0.9 and 1.0 match too, while 1.0.10 does not because 10 is
    // greater than 9, although as text it would sort first. Digits without a dot between them, as
    // in v1x2, are no version.
    const Case cases[] = {
        {"Tarvelo 1.0.9 released", true},
        {"Version 1.0 notes", true},
        {"0.9 users please update", true},
        {"1.0.9.2 hotfix", true}, // the first three parts, 1.0.9
        {"Tarvelo 1.1 released", false},
        {"Tarvelo 1.0.10 released", false},
        {"2.0 beta", false},
        {"No version here", false},
        {"build v1x2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnnouncementBanner::titleNamesInstalledVersion(QString::fromLatin1(c.title), QString::fromLatin1(kAppVersion)),
                  c.installed)
            << c.title;

    server.body = announcement("\"v\"", "Tarvelo 1.0.10 released");
    AnnouncementBanner banner;
    fetch(banner);
    EXPECT_FALSE(banner.isHidden());
}

TEST_F(BannerTest, EmptyTextsAndMissingLink)
{
    AnnouncementBanner banner;
    // Bypasses the network. With title and body both empty the id and link are still stored, but
    // the banner stays hidden.
    banner.applyAnnouncement(QStringLiteral("x"), QString(), QString(), QStringLiteral("https://example.org"));
    EXPECT_EQ(banner.announcementId, QStringLiteral("x"));
    EXPECT_EQ(banner.announcementUrl, QStringLiteral("https://example.org"));
    EXPECT_TRUE(banner.isHidden());

    server.body = announcement("\"n\"", "No link", "b", QByteArray());
    AnnouncementBanner linkless;
    fetch(linkless);
    EXPECT_FALSE(linkless.isHidden());
    EXPECT_TRUE(linkless.openButton->isHidden());
}

TEST_F(BannerTest, OpenTakesOnlyWebLinks)
{
    struct Case {
        const char* url;
        const char* opened; // empty: refused
    };
    // QUrl lowercases scheme and host, which explains the third case. A bare host gains http,
    // whereas a bare path is refused instead of turning into a file link.
    const Case cases[] = {
        {"https://example.org/news", "https://example.org/news"},
        {"http://example.org/a?b=1", "http://example.org/a?b=1"},
        {"HTTPS://EXAMPLE.ORG/", "https://example.org/"},
        {"example.org/news", "http://example.org/news"},
        {"file:///etc/passwd", ""},
        {"/etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"smb://host/share", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        AnnouncementBanner banner;
        banner.applyAnnouncement(QStringLiteral("id"), QStringLiteral("t"), QString(), QString::fromLatin1(c.url));
        EXPECT_EQ(banner.linkToOpen().toString(), QString::fromLatin1(c.opened)) << c.url;
    }
}

TEST_F(BannerTest, DismissIsRememberedAcrossRestarts)
{
    server.body = announcement("\"same\"", "Hello");
    {
        // Leaving the block destroys the banner, as closing the program would, so the next one can
        // know of the dismissal just through the stored setting.
        AnnouncementBanner banner;
        fetch(banner);
        ASSERT_FALSE(banner.isHidden());
        banner.dismissButton->click();
        EXPECT_TRUE(banner.isHidden());
    }
    // On Unix, native settings are INI text in a folder named after the organisation and a .conf
    // file named after the application.
    const QString stored =
        QString::fromStdString(settingsDir.path().string()) + QStringLiteral("/Tarvelo/Tarvelo.conf");
    EXPECT_EQ(QSettings(stored, QSettings::IniFormat).value("dismissedAnnouncement").toString(), QStringLiteral("same"));

    {
        AnnouncementBanner restarted;
        fetch(restarted);
        EXPECT_TRUE(restarted.isHidden());
    }
    // A newer announcement shows, and dismissing it replaces the stored id.
    server.body = announcement("\"newer\"", "Hello again");
    AnnouncementBanner later;
    fetch(later);
    EXPECT_FALSE(later.isHidden());
    // Calls the method directly, where the first banner went through its button.
    later.dismiss();
    EXPECT_EQ(QSettings(QStringLiteral("Tarvelo"), QStringLiteral("Tarvelo")).value("dismissedAnnouncement").toString(),
              QStringLiteral("newer"));
    // Three banners, three requests: a dismissed announcement is still fetched, and the stored id
    // is compared with the reply.
    EXPECT_EQ(server.requests.size(), 3);
}

} // namespace
