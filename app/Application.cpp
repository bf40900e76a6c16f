/*
 * Prepares the QApplication before windows are built and hands a timeline named on the command
 * line to the main window. The look is applied in layers: style, palette, font, then the style
 * sheet on top.
 */
#include "Application.h"

#include "AppLook.h"
#include "MainWindow.h"

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

void setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Tarvelo"));
    QApplication::setOrganizationName(QStringLiteral("Tarvelo"));
    QApplication::setOrganizationDomain(QStringLiteral("tarvelo.app"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(appPalette());
    QFont font = QApplication::font();
    font.setPixelSize(13);
    QApplication::setFont(font);
    ensureAppResources();
    const QString sheet = appStyleSheet();
    // An unreadable sheet leaves the Fusion style and palette in effect.
    if (!sheet.isEmpty())
        app.setStyleSheet(sheet);
}

QString commandLineTimeline(int argc, char** argv)
{
    // argv[1] may be read only once argc shows that an argument exists.
    if (argc < 2 || !argv || !argv[1])
        return {};
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ||
        path.endsWith(QLatin1String(".fcpxml"), Qt::CaseInsensitive))
        return path;
    return {};
}

void openCommandLineTimeline(MainWindow& window, int argc, char** argv)
{
    const QString path = commandLineTimeline(argc, argv);
    if (path.isEmpty())
        return;
    // A zero timer fires on the first pass of the event loop; the guarded pointer turns null if
    // the window is gone by then.
    QPointer<MainWindow> target(&window);
    QTimer::singleShot(0, &window, [target, path] {
        if (target)
            target->openFile(path);
    });
}
