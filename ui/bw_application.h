#pragma once
// The QApplication of the desktop programs. An exception that escapes a window handler is not
// shown to the user: "Exception: <class name> <message>" goes to the diagnostic output and the
// program carries on with the next event.

#include <QApplication>

#include <exception>
#include <functional>
#include <string>

class TBWApplication : public QApplication {
 public:
  TBWApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// "Exception: " + the exception's class name + " " + its message ("unknown" class and an empty
// message for something that is not a std::exception).
std::string DescribeException(const std::exception_ptr& error);

// Writes the description of the exception being handled (call inside a catch block) to the
// diagnostic output.
void ReportUnhandledException();

// Where diagnostic lines go: the program's log and standard error unless replaced (tests
// record them).
using TDiagnosticSink = std::function<void(const std::string& line)>;
void SetDiagnosticSink(TDiagnosticSink sink);
void WriteDiagnostic(const std::string& line);

// The look of the desktop programs: the Fusion style (our picture buttons and frames are drawn
// for it) with the desktop's own palette and font, so a dark theme or a larger font reaches
// every window.
void ApplyDesktopLook(QApplication& app);

// The look of the window tests and of the pictures of the windows: Fusion with its light
// palette and DejaVu Sans at 12 pixels, the measures the windows are designed to; or the same
// with a dark palette, or with a 12 point font, to check that windows follow those too.
enum class TReferenceLook { Default, Dark, LargeFont };
void ApplyReferenceLook(QApplication& app, TReferenceLook look = TReferenceLook::Default);
