#include "ui/bw_application.h"

#include <cxxabi.h>

#include <QFont>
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
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  app.setFont(font);
}
