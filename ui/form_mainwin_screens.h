#pragma once
// The pictures of the main window's pages for scripts/screens.

class TScreenList;

// Adds the four pages (backup, backup in progress, restore, restore in progress) and the wait
// panel, over a selection of real files made in the renderer's private home folder.
void AddMainWindowScreens(TScreenList& screens);
