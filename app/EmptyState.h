#pragma once

#include <QWidget>

class QFrame;

// The card the timeline view shows while it has nothing to display: logo, format badge,
// three feature rows and an "Open XML" button. A click anywhere asks for the open dialog.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);

    void layoutCard();

    QFrame* card = nullptr;

signals:
    void browseRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
