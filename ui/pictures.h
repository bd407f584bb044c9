#pragma once
// The program's own pictures (ui/pictures/, built in as Qt resources) by their names:
// "BUBBLE_YELLOW", "CLOSE_YELLOW", "CLOSE_YELLOW_HOT", "CLOSE_YELLOW_DOWN", "BUTTON",
// "BUTTON_HOT", "BUTTON_DOWN", "LOGO". A name without a picture gives a null pixmap.

#include <QPixmap>

QPixmap Picture(const char* name);
