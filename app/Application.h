#pragma once

#include <QString>

class QApplication;
class MainWindow;

// Names the application and installs its look: the Fusion style, the dark palette, the
// 13-pixel font and the application style sheet.
void setUpApplication(QApplication& app);

// The timeline file named by the first argument after the program name, when it ends with
// ".xml" or ".fcpxml" in any case; empty otherwise. Further arguments are not looked at.
QString commandLineTimeline(int argc, char** argv);

// Opens the command-line timeline from the event loop, once it runs, not during start-up.
void openCommandLineTimeline(MainWindow& window, int argc, char** argv);
