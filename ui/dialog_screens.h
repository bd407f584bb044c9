#pragma once
// The selection and restore dialogs for scripts/screens.

class TScreenList;

void AddDialogScreens(TScreenList& screens);
