#pragma once

#include <QPalette>
#include <QPixmap>
#include <QString>

// The application version, shown in the interface and compared with announcement titles.
inline constexpr const char kAppVersion[] = "1.0.9";

// The dark palette of the whole application.
QPalette appPalette();

// The application style sheet from ":/styles.qss"; empty when the resource cannot be read.
QString appStyleSheet();

// ":/logo.svg" rendered whole onto a transparent size x size pixmap.
QPixmap renderLogoPixmap(int size);

// Makes the compiled-in resources (style sheet, logo) available; safe to call repeatedly.
void ensureAppResources();
