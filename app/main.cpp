/*
 * Sets up the application and window, then runs the event loop.
 */
#include "Application.h"
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    setUpApplication(app);
    // Declared after app, so destroyed before it.
    MainWindow window;
    window.show();
    openCommandLineTimeline(window, argc, argv);
    return app.exec();
}
