/*
 * Holds the program's last handling of exceptions and its look. An exception escaping an event
 * handler is caught in TBWApplication::notify, described with its demangled type and message, and
 * passed to WriteDiagnostic, which gives it to the sink set by SetDiagnosticSink or else to the
 * error log and stderr. ApplyDesktopLook picks the Fusion style; ApplyReferenceLook also fixes the
 * palette and font.
 */
#include "ui/bw_application.h"

#include <cxxabi.h>

#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/brand.h"
#include "core/log.h"
#include "ui/qt_text.h"

namespace {

std::mutex g_sink_lock;
TDiagnosticSink g_sink;

// __cxa_demangle allocates the plain name with malloc, so the unique_ptr releases it with free;
// when demangling fails (status not 0) the mangled name is returned unchanged.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

}  // namespace

std::string DescribeException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // A std::runtime_error carrying "disk full" reads "Exception: std::runtime_error disk full";
    // anything not derived from std::exception gets the fixed unknown line.
    return "Exception: " + Demangle(typeid(e).name()) + " " + e.what();
  } catch (...) {
    return "Exception: unknown ";
  }
}

void ReportUnhandledException() { WriteDiagnostic(DescribeException(std::current_exception())); }

void SetDiagnosticSink(TDiagnosticSink sink) {
  std::lock_guard<std::mutex> hold(g_sink_lock);
  g_sink = std::move(sink);
}

void WriteDiagnostic(const std::string& line) {
  // The sink is copied under the lock and called outside it, so a sink that itself calls
  // SetDiagnosticSink does not wait on the mutex it is already inside.
  TDiagnosticSink sink;
  {
    std::lock_guard<std::mutex> hold(g_sink_lock);
    sink = g_sink;
  }
  if (sink) {
    sink(line);
    return;
  }
  LogError(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

// Attributes that must be set before the application exists. A web view (the photo plug-in's
// login window) shares its graphics contexts with the application's.
int& BeforeApplication(int& argc) {
  // Qt takes this attribute only before the application object exists, so the constructor applies
  // it while evaluating the base class's first argument.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return argc;
}

}  // namespace

TBWApplication::TBWApplication(int& argc, char** argv) : QApplication(BeforeApplication(argc), argv) {
  setApplicationName(ToQString(kBrandName));
  setApplicationDisplayName(ToQString(kBrandName));
}

bool TBWApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportUnhandledException();
    return false;
  }
}

void ApplyDesktopLook(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
}

namespace {

// A dark desktop's palette, as a dark theme hands it to Qt.
QPalette DarkPalette(QPalette palette) {
  const QColor window(53, 53, 53), base(42, 42, 42), text(230, 230, 230), faded(128, 128, 128);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(60, 60, 60));
  palette.setColor(QPalette::ToolTipBase, window);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, faded);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(60, 60, 60));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Light, QColor(80, 80, 80));
  palette.setColor(QPalette::Midlight, QColor(70, 70, 70));
  palette.setColor(QPalette::Mid, QColor(45, 45, 45));
  palette.setColor(QPalette::Dark, QColor(35, 35, 35));
  palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
  palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(110, 170, 255));
  palette.setColor(QPalette::LinkVisited, QColor(180, 140, 255));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, faded);
  return palette;
}

}  // namespace

void ApplyReferenceLook(QApplication& app, TReferenceLook look) {
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusion) app.setStyle(fusion);
  // The light palette is Fusion's own standard one, not the desktop's; the dark look overlays its
  // colours on it.
  const QPalette light = fusion ? fusion->standardPalette() : app.palette();
  app.setPalette(look == TReferenceLook::Dark ? DarkPalette(light) : light);
  QFont font(QStringLiteral("DejaVu Sans"));
  // The large look sets 12 points, which grow with the screen's resolution; the other looks set
  // exactly 12 pixels.
  if (look == TReferenceLook::LargeFont) {
    font.setPointSize(12);
  } else {
    font.setPixelSize(12);
  }
  app.setFont(font);
}
