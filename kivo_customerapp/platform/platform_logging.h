#pragma once

#include <QLoggingCategory>

// The sources of kivo_platform; the single-instance guard, a library of its
// own, has single_instance_logging.h.

// "AutostartEntry": the autostart entry that cannot be read, written or
// removed (the XDG desktop entry, the Windows Run key).
Q_DECLARE_LOGGING_CATEGORY(lcAutostartEntry)
// "ApplicationName": the executable's version resource that cannot be read
// (Windows only).
Q_DECLARE_LOGGING_CATEGORY(lcApplicationName)
