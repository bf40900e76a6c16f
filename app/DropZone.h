#pragma once

#include <QFrame>
#include <QString>

class QLabel;

// The slim frame in the window's top row: names the current timeline file, takes a dropped
// ".xml" or ".fcpxml" file, and asks for the open dialog on a click.
class DropZone : public QFrame {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

    void setFilePath(const QString& path);
    void clearFile();
    static bool isAcceptedXml(const QString& name);

    QString filePath;
    bool hover = false;
    QLabel* titleLabel = nullptr;
    QLabel* subLabel = nullptr;

signals:
    void fileDropped(const QString& path);
    void browseRequested();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void elideLabels();
    void setHover(bool on);
};
