/*
 * Draws a rounded frame that accepts timeline files by drag and drop and reports them through
 * signals, without opening anything itself. The owner answers fileDropped or browseRequested and
 * then calls setFilePath, which stores the full path and lets elideLabels derive the shortened
 * label texts from it. Each resize derives them again, so filePath is the source and the labels
 * are only a view. An empty filePath means the hint texts of clearFile are showing.
 */
#include "DropZone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Returns the first local file with an accepted extension, so a drop of several files yields one
// and the rest are ignored. Both the enter and the drop handler use it, which keeps the highlight
// in step with what a drop will take.
QString acceptedLocalFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && DropZone::isAcceptedXml(url.toLocalFile()))
            return url.toLocalFile();
    }
    return {};
}

} // namespace

DropZone::DropZone(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DropZone"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Timeline XML"));
    setMinimumHeight(40);
    setMaximumHeight(44);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(0);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("DropTitle"));
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    subLabel = new QLabel(this);
    subLabel->setObjectName(QStringLiteral("DropSub"));
    subLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The labels follow the zone's width (elided), so their text must not hold the window wide.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Stretches centre the two lines; the labels themselves take the zone's whole width.
    layout->addStretch(1);
    layout->addWidget(titleLabel);
    layout->addWidget(subLabel);
    layout->addStretch(1);
    // Needs both labels to exist, so it comes last.
    clearFile();
}

// elideLabels does nothing for an empty path and would leave the old texts standing, so removing a
// file goes through clearFile.
void DropZone::setFilePath(const QString& path)
{
    filePath = path;
    elideLabels();
    update();
}

void DropZone::clearFile()
{
    filePath.clear();
    titleLabel->setText(tr("Drop a timeline XML"));
    subLabel->setText(tr("or click to open  \u00B7  FCP7 / FCPXML"));
    update();
}

bool DropZone::isAcceptedXml(const QString& name)
{
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".xml")) || lower.endsWith(QLatin1String(".fcpxml"));
}

void DropZone::setHover(bool on)
{
    if (hover == on)
        return;
    hover = on;
    update();
}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    // An enter event that is not accepted brings no drop here, and the frame stays unlit.
    if (!acceptedLocalFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        setHover(true);
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event);
    setHover(false);
}

void DropZone::dropEvent(QDropEvent* event)
{
    // A drop is not followed by a leave event, so the highlight must be cleared here too.
    setHover(false);
    const QString path = acceptedLocalFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    emit fileDropped(path);
}

void DropZone::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit browseRequested();
    QFrame::mousePressEvent(event);
}

void DropZone::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    elideLabels();
}

void DropZone::elideLabels()
{
    if (filePath.isEmpty())
        return;
    // The 20 is the layout's left and right margin of 10 each: a zone 300 wide leaves 280 for
    // text. The floor of 40 keeps the width usable before the first real layout.
    const int available = qMax(width() - 20, 40);
    const QFileInfo info(filePath);
    titleLabel->setText(titleLabel->fontMetrics().elidedText(info.fileName(), Qt::ElideMiddle, available));
    subLabel->setText(subLabel->fontMetrics().elidedText(info.absolutePath(), Qt::ElideMiddle, available));
}

void DropZone::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel border on whole pixels, so it stays sharp and
    // inside the widget.
    path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 10, 10);
    p.fillPath(path, QColor(0x14, 0x14, 0x16));
    p.setPen(QPen(hover ? QColor(0xE4, 0xE4, 0xE7) : QColor(0x2E, 0x2E, 0x32), 1));
    p.drawPath(path);
}
