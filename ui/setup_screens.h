#pragma once
// The screens of the login, sign-up and set-up windows (scripts/screens).

class TScreenList;

void AddSetupScreens(TScreenList& screens);
