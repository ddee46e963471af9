#pragma once
// A control's place on the screen in the debug log, "[Geometry] <object name> x,y,w,h", each
// time it is drawn somewhere new: what a person who clicks it sees, for the checks of the
// running program.

class QWidget;

void MF_LogPlaceWhenDrawn(QWidget* Control);
