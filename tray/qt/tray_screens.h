#pragma once
// The tray's pictures for reviewers: its menu in each login and job state and its balloons,
// with the texts the tray really shows.

class TScreenList;

void AddTrayScreens(TScreenList& screens);
