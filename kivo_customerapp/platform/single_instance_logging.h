#pragma once

#include <QLoggingCategory>

// "SingleInstanceGuard": later starts that cannot be received, handed over
// or read.
Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance)
