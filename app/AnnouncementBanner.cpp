/*
 * Shows a service announcement in a frame that starts hidden and appears when a reply passes a
 * chain of checks. fetchLatest turns the address and key read from the environment into one GET,
 * and onReply drops the answer on a network error, unusable JSON, a missing id, a dismissed id or
 * an already installed version. What is left goes to applyAnnouncement, which fills the labels and
 * keeps the id and link for the two buttons. dismiss stores that id under the settings key onReply
 * reads on a later fetch, and openLink checks the link's form before the desktop gets it.
 */
#include "AnnouncementBanner.h"

#include "AppLook.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace {

// Newest first with a limit of one, so the reply is an array whose first element is the
// announcement. The selected column names must stay the same as the member names onReply reads.
const char kQuery[] = "/rest/v1/announcements?select=id,title,body,url&active=eq.true&order=created_at.desc&limit=1";

// A missing, null or non-string member becomes an empty string, so callers need a single emptiness
// test. A numeric id therefore counts as no id.
QString textMember(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString() : QString();
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QSettings appSettings()
{
    return QSettings(QStringLiteral("Tarvelo"), QStringLiteral("Tarvelo"));
}

} // namespace

AnnouncementBanner::AnnouncementBanner(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("NoticeBox"));
    // An explicit hide keeps the frame from appearing together with its parent; applyAnnouncement
    // is what shows it.
    hide();
    baseUrl = qEnvironmentVariable(kBaseUrlEnv);
    accessKey = qEnvironmentVariable(kAccessKeyEnv);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(12);

    auto* column = new QWidget(this);
    auto* texts = new QVBoxLayout(column);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // Announcement texts come from the network: never rich text.
    titleLabel = new QLabel(column);
    titleLabel->setObjectName(QStringLiteral("NoticeTitle"));
    titleLabel->setWordWrap(true);
    titleLabel->setTextFormat(Qt::PlainText);
    bodyLabel = new QLabel(column);
    bodyLabel->setObjectName(QStringLiteral("NoticeBody"));
    bodyLabel->setWordWrap(true);
    bodyLabel->setTextFormat(Qt::PlainText);
    texts->addWidget(titleLabel);
    texts->addWidget(bodyLabel);
    row->addWidget(column, 1);

    openButton = new QPushButton(tr("Open"), this);
    openButton->setObjectName(QStringLiteral("GhostButton"));
    openButton->setFixedHeight(28);
    openButton->hide();
    row->addWidget(openButton, 0, Qt::AlignVCenter);
    connect(openButton, &QPushButton::clicked, this, [this] { openLink(); });

    dismissButton = new QPushButton(tr("Dismiss"), this);
    dismissButton->setObjectName(QStringLiteral("GhostButton"));
    dismissButton->setFixedHeight(28);
    row->addWidget(dismissButton, 0, Qt::AlignVCenter);
    connect(dismissButton, &QPushButton::clicked, this, &AnnouncementBanner::dismiss);
}

QUrl AnnouncementBanner::requestUrl(const QString& base)
{
    QString address = base.trimmed();
    if (address.isEmpty())
        return {};
    // kQuery starts with a slash, so one trailing slash of the base goes to avoid a double one in
    // the path.
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    QUrl url(address + QLatin1String(kQuery), QUrl::StrictMode);
    // A base without a scheme can still parse as a valid relative URL, which the host test
    // catches.
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    // The key travels in the headers: only over TLS, or to a server on this machine.
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    return {};
}

void AnnouncementBanner::fetchLatest()
{
    if (accessKey.isEmpty())
        return;
    const QUrl url = requestUrl(baseUrl);
    if (url.isEmpty())
        return;
    if (!networkManager)
        networkManager = new QNetworkAccessManager(this);

    QNetworkRequest request(url);
    const QByteArray key = accessKey.toUtf8();
    request.setRawHeader("apikey", key);
    request.setRawHeader("Authorization", "Bearer " + key);
    request.setRawHeader("Accept", "application/json");
    // The key must reach only the configured service, not wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = networkManager->get(request);
    // finished is emitted after errors too, so onReply sees failed requests as well. Having the
    // banner as context drops the connection when the banner is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReply(reply); });
}

void AnnouncementBanner::onReply(QNetworkReply* reply)
{
    // Scheduled first so that every early return below frees the reply. Deletion waits for the
    // event loop, so reading it here still works.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    // Text that fails to parse gives a null document, which is not an array either.
    if (!document.isArray() || document.array().isEmpty())
        return;
    const QJsonObject first = document.array().first().toObject();
    const QString id = textMember(first, "id");
    if (id.isEmpty())
        return;
    if (appSettings().value(QLatin1String(kDismissedKey)).toString() == id)
        return;
    const QString title = textMember(first, "title");
    if (titleNamesInstalledVersion(title, QString::fromLatin1(kAppVersion)))
        return;
    applyAnnouncement(id, title, textMember(first, "body"), textMember(first, "url"));
}

// Takes the first two- or three-part number in the title. With 1.0.9 installed, "Version 1.0.9 is
// out" compares equal and returns true, while "1.1" is newer and returns false, so that
// announcement is shown. A title without such a number returns false.
bool AnnouncementBanner::titleNamesInstalledVersion(const QString& title, const QString& appVersion)
{
    static const QRegularExpression versionRe(QStringLiteral("\\b(\\d+\\.\\d+(?:\\.\\d+)?)\\b"));
    const QRegularExpressionMatch match = versionRe.match(title);
    if (!match.hasMatch())
        return false;
    const QVersionNumber named = QVersionNumber::fromString(match.captured(1));
    const QVersionNumber installed = QVersionNumber::fromString(appVersion);
    if (named.isNull() || installed.isNull())
        return false;
    return QVersionNumber::compare(installed, named) >= 0;
}

void AnnouncementBanner::applyAnnouncement(const QString& id, const QString& title, const QString& body,
                                           const QString& url)
{
    announcementId = id;
    announcementUrl = url;
    titleLabel->setText(title);
    bodyLabel->setText(body);
    openButton->setVisible(!url.isEmpty());
    // An announcement with neither title nor body keeps the frame hidden.
    setVisible(!title.isEmpty() || !body.isEmpty());
}

void AnnouncementBanner::dismiss()
{
    if (!announcementId.isEmpty()) {
        QSettings settings = appSettings();
        settings.setValue(QLatin1String(kDismissedKey), announcementId);
        // Writes the id out now instead of waiting for a later automatic save.
        settings.sync();
    }
    hide();
}

bool AnnouncementBanner::isOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl AnnouncementBanner::linkToOpen() const
{
    if (announcementUrl.isEmpty())
        return {};
    // fromUserInput supplies http when the scheme is missing, and turns a local path into a file
    // URL, which isOpenableLink then refuses.
    const QUrl url = QUrl::fromUserInput(announcementUrl);
    return isOpenableLink(url) ? url : QUrl();
}

void AnnouncementBanner::openLink()
{
    const QUrl url = linkToOpen();
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}
