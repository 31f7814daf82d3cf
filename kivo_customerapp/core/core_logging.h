#pragma once

#include <QLoggingCategory>

// "theme": an embedded face of the typeface that cannot be registered.
Q_DECLARE_LOGGING_CATEGORY(lcTheme)
