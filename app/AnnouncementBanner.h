#pragma once

#include <QFrame>
#include <QString>
#include <QUrl>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

// The notice box under the window's top row: asks the announcement service once for its
// newest active announcement and shows it unless it was dismissed before or speaks of a
// version this program already is. Every failure leaves it hidden, silently.
class AnnouncementBanner : public QFrame {
    Q_OBJECT
public:
    explicit AnnouncementBanner(QWidget* parent = nullptr);

    // One GET of the newest announcement; nothing when the service is not configured or its
    // address is not acceptable.
    void fetchLatest();
    void dismiss();
    void applyAnnouncement(const QString& id, const QString& title, const QString& body, const QString& url);
    // Open button: announcementUrl with the desktop's handler, when linkToOpen has one.
    void openLink();
    // announcementUrl read tolerantly; empty unless it is an http or https link.
    QUrl linkToOpen() const;

    // The request fetchLatest sends: empty URL when base or key is empty, or the base is not
    // https (plain http only for a loopback host).
    static QUrl requestUrl(const QString& baseUrl);
    // The announcement version named in a title is one this program already has.
    static bool titleNamesInstalledVersion(const QString& title, const QString& appVersion);
    static bool isOpenableLink(const QUrl& url);

    static constexpr const char* kBaseUrlEnv = "TARVELO_ANNOUNCEMENT_URL";
    static constexpr const char* kAccessKeyEnv = "TARVELO_ANNOUNCEMENT_KEY";
    static constexpr const char* kDismissedKey = "dismissedAnnouncement";

    QLabel* titleLabel = nullptr;
    QLabel* bodyLabel = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* dismissButton = nullptr;
    QString announcementId;
    QString announcementUrl;
    QNetworkAccessManager* networkManager = nullptr;
    // Read from the environment at construction; the key is never written anywhere.
    QString baseUrl;
    QString accessKey;

private:
    void onReply(QNetworkReply* reply);
};
