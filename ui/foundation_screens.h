#pragma once
// The screens of the windows every desktop program shares (the message box, the reminder
// bubble, the plain main window).

class TScreenList;

void AddFoundationScreens(TScreenList& screens);
