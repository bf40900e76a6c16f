/*
 * Supplies the application's palette, style sheet and logo, the last two read from compiled-in
 * resources. Both readers call ensureAppResources themselves, so callers need no particular order.
 */
#include "AppLook.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <mutex>

// The resources live in a static library: refer to them so the linker keeps them.
static void initTarveloResources()
{
    // The macro must be used outside any namespace, hence a plain global function.
    Q_INIT_RESOURCE(resources);
}

void ensureAppResources()
{
    static std::once_flag s_once;
    std::call_once(s_once, initTarveloResources);
}

QPalette appPalette()
{
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, const char* hex) {
        // QPalette::All sets the active, inactive and disabled groups alike, so disabled text gets
        // no dimmer colour from here.
        p.setColor(QPalette::All, role, QColor(QLatin1String(hex)));
    };
    set(QPalette::Window, "#141416");
    set(QPalette::WindowText, "#FFFFFF");
    set(QPalette::Base, "#141416");
    set(QPalette::AlternateBase, "#1C1C1F");
    set(QPalette::Text, "#FFFFFF");
    set(QPalette::Button, "#1C1C1F");
    set(QPalette::ButtonText, "#FFFFFF");
    set(QPalette::Highlight, "#F4F4F5");
    set(QPalette::HighlightedText, "#111113");
    set(QPalette::ToolTipBase, "#1C1C1F");
    set(QPalette::ToolTipText, "#FFFFFF");
    return p;
}

QString appStyleSheet()
{
    ensureAppResources();
    QFile f(QStringLiteral(":/styles.qss"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QPixmap renderLogoPixmap(int size)
{
    ensureAppResources();
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; the fill must come before painting.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/logo.svg"));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}
