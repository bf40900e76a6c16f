/*
 * Checks the two places that invite a timeline, the drop zone and the empty-state card, and the
 * application's palette, style sheet and logo. Drag, drop and mouse events are built by hand and
 * delivered with sendEvent(), which returns after the widget has handled them, so results can be
 * read on the next line. Looks are judged by grabbing the widget and sampling pixels, with a
 * colour tolerance where edges are smoothed. Widgets whose layout matters are shown and the events
 * processed first, since sizes are not final before that.
 */
#include "DropZone.h"
#include "EmptyState.h"

#include "UiTestSupport.h"

#include <QDragEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class DropZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zone.resize(360, 44);
        zone.show();
        // Lets the pending show and layout events run, so labels and pixels have their final place
        // when a test starts.
        QCoreApplication::processEvents();
    }

    // Returns whether the zone accepted the drag. The MIME data lives on the stack, which is
    // enough because the event is handled before sendEvent() returns.
    bool dragEnter(QList<QUrl> const& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        return enter.isAccepted();
    }

    // Takes a new picture on each call and samples the middle of the top edge, away from the
    // corners.
    QColor borderPixel() { return QColor(grabWidget(zone).pixel(zone.width() / 2, 0)); }

    // Members are built in order of declaration, so this must stay above the zone: a widget cannot
    // be created before the QApplication.
    QApplication* app = uiTestApp();
    DropZone zone;
};

TEST_F(DropZoneTest, InvitationTextsAndLook)
{
    EXPECT_EQ(zone.objectName(), QStringLiteral("DropZone"));
    EXPECT_EQ(zone.titleLabel->objectName(), QStringLiteral("DropTitle"));
    EXPECT_EQ(zone.titleLabel->text(), QStringLiteral("Drop a timeline XML"));
    EXPECT_EQ(zone.subLabel->text(), QStringLiteral("or click to open  \u00B7  FCP7 / FCPXML"));
    EXPECT_EQ(zone.accessibleName(), QStringLiteral("Timeline XML"));
    QImage const img = grabWidget(zone);
    EXPECT_LE(colourDistance(QColor(img.pixel(zone.width() - 20, zone.height() / 2)), QColor(0x14, 0x14, 0x16)), 1);
}

TEST_F(DropZoneTest, AcceptableDragsLightenTheBorder)
{
    QColor const idle = borderPixel();
    // Neither a folder nor a movie is a timeline, so the drag is refused and the border keeps its
    // colour.
    EXPECT_FALSE(dragEnter({QUrl::fromLocalFile("/tmp"), QUrl::fromLocalFile("/m/clip.mov")}));
    EXPECT_FALSE(zone.hover);
    EXPECT_EQ(borderPixel(), idle);

    // One timeline among the files is enough, and the case of its suffix does not matter.
    EXPECT_TRUE(dragEnter({QUrl::fromLocalFile("/m/notes.txt"), QUrl::fromLocalFile("/m/CUT.FCPXML")}));
    EXPECT_TRUE(zone.hover);
    // Lightness runs from 0 to 255; the margin of 60 demands a change that is plain to see.
    EXPECT_GT(borderPixel().lightness(), idle.lightness() + 60);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&zone, &leave);
    EXPECT_FALSE(zone.hover);
    EXPECT_EQ(borderPixel(), idle);
}

TEST_F(DropZoneTest, DropEmitsTheFirstTimelineOnce)
{
    QStringList dropped;
    QObject::connect(&zone, &DropZone::fileDropped, [&](QString const& p) { dropped << p; });
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/m/readme.txt"), QUrl::fromLocalFile("/m/Edit.xml"),
                  QUrl::fromLocalFile("/m/Other.fcpxml")});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &drop);
    // The text file is skipped, Edit.xml is taken and the second timeline is ignored. Comparing
    // the whole list also proves that the signal came once.
    EXPECT_EQ(dropped, QStringList{"/m/Edit.xml"});
    EXPECT_TRUE(DropZone::isAcceptedXml("a.XML"));
    // The last suffix decides, so a backup copy of a timeline is not accepted.
    EXPECT_FALSE(DropZone::isAcceptedXml("a.xml.bak"));
}

TEST_F(DropZoneTest, ClicksAndElidedFileNames)
{
    int browse = 0;
    QObject::connect(&zone, &DropZone::browseRequested, [&] { ++browse; });
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &right);
    EXPECT_EQ(browse, 0);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &left);
    EXPECT_EQ(browse, 1);

    // Too long for a zone 360 wide, so the label shows the name cut in the middle: the start and
    // the version number with the suffix remain around the ellipsis character U+2026.
    QString const name = QStringLiteral("A_very_long_timeline_name_that_cannot_possibly_fit_in_the_zone_v17.xml");
    zone.setFilePath(QStringLiteral("/projects/wedding/") + name);
    QString const shown = zone.titleLabel->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith(QLatin1String("A_very")));
    EXPECT_TRUE(shown.endsWith(QLatin1String("v17.xml")));
    EXPECT_EQ(zone.subLabel->text(), QStringLiteral("/projects/wedding"));
    // Narrowing the zone must cut the text again from the full name. The limit of 120 leaves at
    // least 20 of the 140 pixels free.
    zone.resize(140, 44);
    QCoreApplication::processEvents();
    EXPECT_LT(zone.titleLabel->text().size(), shown.size());
    EXPECT_LE(zone.titleLabel->fontMetrics().horizontalAdvance(zone.titleLabel->text()), 120);
    zone.clearFile();
    EXPECT_EQ(zone.titleLabel->text(), QStringLiteral("Drop a timeline XML"));
    EXPECT_TRUE(zone.filePath.isEmpty());
}

TEST(EmptyStateCard, WidthFollowsTheWindowWithinLimits)
{
    uiTestApp();
    EmptyState empty;
    // The pairs fit the window width less 48, held between 320 and 460: 400 gives 352, 300 would
    // give 252 and is raised to 320, and 600 would give 552 and is lowered to 460.
    for (auto [width, card] : {std::pair{300, 320}, std::pair{600, 460}, std::pair{2000, 460}, std::pair{400, 352}}) {
        empty.resize(width, 600);
        // Called by hand because Qt holds back the resize event of a widget that is not shown.
        empty.layoutCard();
        EXPECT_EQ(empty.card->width(), card) << width;
    }
}

TEST(EmptyStateCard, ClicksAskForTheOpenDialogOnce)
{
    uiTestApp();
    EmptyState empty;
    empty.resize(800, 600);
    empty.show();
    QCoreApplication::processEvents();
    int browse = 0;
    QObject::connect(&empty, &EmptyState::browseRequested, [&] { ++browse; });
    // Sends the press straight to the card's parent, even where a child lies under the point. This
    // way the parent's own check of the position is tested.
    auto press = [&](QPoint p, Qt::MouseButton b) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(p), empty.mapToGlobal(QPointF(p)), b, b, Qt::NoModifier);
        QCoreApplication::sendEvent(&empty, &e);
    };
    press(QPoint(5, 5), Qt::LeftButton);
    EXPECT_EQ(browse, 1);
    press(empty.card->geometry().center(), Qt::RightButton);
    EXPECT_EQ(browse, 1);
    // A press that lands on the button is the button's own.
    auto* open = empty.findChild<QPushButton*>(QStringLiteral("PrimaryButton"));
    ASSERT_NE(open, nullptr);
    press(open->mapTo(&empty, open->rect().center()), Qt::LeftButton);
    EXPECT_EQ(browse, 1);
    // The count rises by one, from 1 to 2: the button's click must not also be counted as a click
    // on the background.
    open->click();
    EXPECT_EQ(browse, 2);
}

TEST(AppLook, PaletteStyleSheetAndLogo)
{
    uiTestApp();
    QPalette const p = appPalette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor(0x14, 0x14, 0x16));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), QColor(0xF4, 0xF4, 0xF5));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::AlternateBase), QColor(0x1C, 0x1C, 0x1F));
    // The version filter of the banner tests uses this constant with expectations written for
    // 1.0.9, so both change together.
    EXPECT_STREQ(kAppVersion, "1.0.9");

    QString const sheet = appStyleSheet();
    EXPECT_TRUE(sheet.contains(QLatin1String("QLabel#StatusLine[state=\"error\"]")));

    // The status line turns red in the "error" state once re-polished.
    QLabel status(QStringLiteral("Could not read that XML."));
    status.setObjectName(QStringLiteral("StatusLine"));
    status.setProperty("state", "error");
    status.resize(300, 20);
    // The label is never shown, so the style sheet has to be applied explicitly.
    status.ensurePolished();
    EXPECT_EQ(status.palette().color(QPalette::WindowText), QColor(0xF8, 0x71, 0x71));
    status.setProperty("state", "ready");
    // Qt evaluates property selectors when a widget is polished. Without this pair the label would
    // keep the red of the earlier state.
    status.style()->unpolish(&status);
    status.style()->polish(&status);
    EXPECT_EQ(status.palette().color(QPalette::WindowText), QColor(0xFF, 0xFF, 0xFF));

    // The sample points below belong to a logo of 40 pixels; another size would need other points.
    QImage const logo = renderLogoPixmap(40).toImage();
    ASSERT_EQ(logo.size(), QSize(40, 40));
    EXPECT_EQ(QColor(logo.pixel(3, 20)), QColor(0x14, 0x14, 0x16)); // the square
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);                         // rounded corner stays clear
    EXPECT_LE(colourDistance(QColor(logo.pixel(6, 20)), QColor(0xC8, 0xC8, 0xCC)), 20); // left chevron tip
    EXPECT_LE(colourDistance(QColor(logo.pixel(20, 20)), QColor(0xD4, 0xA0, 0x6A)), 40); // zig-zag
}

} // namespace

TEST(DropZoneLayout, LabelsTakeTheZoneWidth)
{
    uiTestApp();
    DropZone zone;
    zone.resize(400, 44);
    zone.show();
    QCoreApplication::processEvents();
    // Guards against labels that shrink to their text: both must take most of the 400 pixels.
    EXPECT_GT(zone.titleLabel->width(), 300);
    EXPECT_GT(zone.subLabel->width(), 300);
    EXPECT_GT(zone.titleLabel->height(), 0);
}
