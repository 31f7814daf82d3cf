#pragma once

#include <QLoggingCategory>

// "MyApp": a screen that could not be built; the customer keeps the last one.
Q_DECLARE_LOGGING_CATEGORY(lcMyApp)
