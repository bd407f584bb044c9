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

// The look every desktop program and every window test shares: the Fusion style and one
// fixed font, so windows look the same on every desktop and in the pictures of the windows.
void ApplyDesktopLook(QApplication& app);
