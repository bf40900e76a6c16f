/*
 * Builds the centred card shown when there is no timeline and turns clicks on it into
 * browseRequested. The constructor stacks logo, badge, feature rows and button inside the card,
 * and layoutCard then fits the card's width to the panel, again after each resize. The button and
 * the panel's own mouse handler emit the same signal, so the handler has to leave out presses that
 * land on the button. The small icons are drawn in code from their widget's size.
 */
#include "EmptyState.h"

#include "AppLook.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Line icon drawn for the 22 by 22 size makeFeature gives it. Many offsets are fixed pixels, so
// another size would change the proportions and not just the scale.
class FeatureIcon : public QWidget {
public:
    enum Kind { Drop = 0, Sync = 1, Export = 2 };

    FeatureIcon(Kind k, QWidget* parent) : QWidget(parent), kind(k) {}

    Kind kind;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0xE4, 0xE4, 0xE7), 1.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // At 22 by 22 both iw and ih are 17, and cx is 17 / 2 + 2.5 = 11, the middle of the
        // widget.
        const double iw = width() - 5.0;
        const double ih = height() - 5.0;
        const double cx = iw / 2 + 2.5;
        switch (kind) {
        // A frame with a downward arrow: the shaft runs from y 6.5 to 16.5 at x 11, and the two
        // head strokes start 4 pixels above its tip.
        case Drop:
            p.drawRoundedRect(QRectF(4.5, 2.5, iw - 4, ih - 1), 2.5, 2.5);
            p.drawLine(QPointF(cx, 6.5), QPointF(cx, ih - 0.5));
            p.drawLine(QPointF(cx - 3.5, ih - 4.5), QPointF(cx, ih - 0.5));
            p.drawLine(QPointF(cx + 3.5, ih - 4.5), QPointF(cx, ih - 0.5));
            break;
        // A zigzag through (2.5, 11), (6.5, 5.5), (11, 17.5), (15.5, 6.5) and (19.5, 11), starting
        // and ending at mid-height.
        case Sync: {
            QPainterPath path;
            path.moveTo(2.5, height() / 2.0);
            path.lineTo(6.5, 5.5);
            path.lineTo(cx, ih + 0.5);
            path.lineTo(width() - 6.5, 6.5);
            path.lineTo(width() - 2.5, height() / 2.0);
            p.drawPath(path);
            break;
        }
        // A box with an arrow leaving through its upper right corner: the diagonal ends at (18.5,
        // 3.5), where both head strokes begin.
        case Export:
            p.drawRoundedRect(QRectF(2.5, 4.5, iw - 4, ih - 2), 2.2, 2.2);
            p.drawLine(QPointF(cx + 0.5, 10.5), QPointF(width() - 3.5, 3.5));
            p.drawLine(QPointF(width() - 3.5, 3.5), QPointF(width() - 3.5, 9));
            p.drawLine(QPointF(width() - 3.5, 3.5), QPointF(width() - 9.0, 3.5));
            break;
        }
    }
};

// The returned row owns its icon and labels through parenting. The text column has the stretch, so
// the icon keeps its size at the top while long text wraps beside it.
QWidget* makeFeature(QWidget* parent, FeatureIcon::Kind kind, const QString& title, const QString& body)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* icon = new FeatureIcon(kind, row);
    icon->setFixedSize(22, 22);
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QWidget(row);
    auto* text = new QVBoxLayout(column);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    auto* titleLabel = new QLabel(title, column);
    titleLabel->setObjectName(QStringLiteral("FeatureTitle"));
    titleLabel->setWordWrap(true);
    auto* bodyLabel = new QLabel(body, column);
    bodyLabel->setObjectName(QStringLiteral("FeatureBody"));
    bodyLabel->setWordWrap(true);
    text->addWidget(titleLabel);
    text->addWidget(bodyLabel);
    layout->addWidget(column, 1);
    return row;
}

} // namespace

EmptyState::EmptyState(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EmptyPanel"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setAlignment(Qt::AlignCenter);

    card = new QFrame(this);
    card->setObjectName(QStringLiteral("EmptyCard"));
    card->setMaximumWidth(460);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    auto* content = new QWidget(card);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(28, 28, 28, 24);
    v->setSpacing(0);

    auto* logo = new QLabel(content);
    logo->setFixedSize(72, 72);
    logo->setAlignment(Qt::AlignCenter);
    logo->setAccessibleName(QStringLiteral("Tarvelo"));
    logo->setPixmap(renderLogoPixmap(72));
    v->addWidget(logo, 0, Qt::AlignHCenter);
    v->addSpacing(16);

    auto* badge = new QLabel(tr("FCP7 \u00B7 FCPXML"), content);
    badge->setObjectName(QStringLiteral("Badge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    v->addWidget(badge, 0, Qt::AlignHCenter);
    v->addSpacing(20);

    v->addWidget(makeFeature(content, FeatureIcon::Drop, tr("Drop XML"), tr("FCP7 or FCPXML from your NLE")));
    v->addSpacing(14);
    v->addWidget(makeFeature(content, FeatureIcon::Sync, tr("Synchronize"), tr("Match recorder tracks to the cameras")));
    v->addSpacing(14);
    v->addWidget(makeFeature(content, FeatureIcon::Export, tr("Export XML"), tr("Open the result back in your edit")));
    v->addSpacing(22);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* open = new QPushButton(tr("Open XML"), content);
    open->setObjectName(QStringLiteral("PrimaryButton"));
    open->setFixedHeight(36);
    open->setMinimumWidth(120);
    open->setCursor(Qt::PointingHandCursor);
    open->setDefault(true);
    // Signal to signal: the button's click leaves as the panel's own browseRequested.
    connect(open, &QPushButton::clicked, this, &EmptyState::browseRequested);
    buttons->addWidget(open);
    buttons->addStretch();
    v->addLayout(buttons);

    cardLayout->addWidget(content);
    outer->addWidget(card, 0, Qt::AlignCenter);
    layoutCard();
}

void EmptyState::layoutCard()
{
    // The 48 is the outer margin of 24 on both sides. A panel 400 wide gives a card of 352, one
    // 1000 wide stops at 460, and one 300 wide still gets 320.
    card->setFixedWidth(qBound(320, width() - 48, 460));
}

void EmptyState::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        bool onButton = false;
        // childAt gives the deepest child, so the walk goes up through the parents to find a
        // button around it. On bare background it gives null, the loop does not run and the press
        // counts as a click on the panel.
        for (QWidget* w = childAt(event->position().toPoint()); w && w != this; w = w->parentWidget()) {
            if (qobject_cast<QPushButton*>(w)) {
                onButton = true;
                break;
            }
        }
        if (!onButton)
            emit browseRequested();
    }
    QWidget::mousePressEvent(event);
}

void EmptyState::resizeEvent(QResizeEvent* event)
{
    // The card is measured from the panel's new width, so this runs after the base handler.
    QWidget::resizeEvent(event);
    layoutCard();
}
