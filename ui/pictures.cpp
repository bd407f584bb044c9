#include "ui/pictures.h"

#include <QString>

// The resources live in a static library: nothing would pull them into the program unless
// they are registered explicitly.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

QPixmap Picture(const char* name) {
  static const bool registered = (RegisterPictures(), true);
  (void)registered;
  return QPixmap(QStringLiteral(":/pictures/") + QLatin1String(name) + QStringLiteral(".png"));
}
