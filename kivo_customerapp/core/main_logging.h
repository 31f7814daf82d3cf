#pragma once

#include <QLoggingCategory>

// "main": the start-up sequence. main() logs a step that ends the start,
// MyApp the embedded typeface missing at start, the window placement the
// options it ignores and a screen it cannot find, and the running display a
// later start's hand-over ("main: onSecondWindow: [...]"). Declared here, in
// the library all three link, so that the source is one category.
Q_DECLARE_LOGGING_CATEGORY(lcMain)
