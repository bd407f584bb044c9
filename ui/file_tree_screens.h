#pragma once
// The folder tree and file list as the custom-files picker shows them, over the sample
// folder that scripts/screens lays in its private home (~/Volunteering/Garden club).

class TScreenList;

void AddFileTreeScreens(TScreenList& screens);
