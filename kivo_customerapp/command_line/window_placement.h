#pragma once

#include "kivo_customerapp/command_line/command_line.h"

#include <QSize>
#include <QString>

#include <optional>

class WindowControl;

// Where the display's window goes, as the command line asks: --screen and
// --fullscreen at start, and again when a later start hands them over.

// Prints --list-screens' table of the screens the window system reports.
void printMonitorList();

// At start: the window opens on the chosen screen, maximised and frameless
// with --fullscreen; without options the desktop places it. Its size is
// `defaultSize` or the one `geometry` (-geometry's value, in the screen's
// pixels) gives, never larger than the screen's free area.
void placeAndShowWindow(WindowControl &windowControl, const CommandLine &commandLine, QSize defaultSize,
                        const std::optional<QString> &geometry);

// A later start's arguments: a technician moves the running display with
// "kivo-customer-display --screen HDMI-2 --fullscreen". A --scale among
// them is logged as taking effect at the next start.
void placeRunningWindow(WindowControl &windowControl, const CommandLine &commandLine);
