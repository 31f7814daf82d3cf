#pragma once

#include <QLoggingCategory>

// The slideshow's log categories, one per part as the log lines name them:
// "ImageCache" for fetching, decoding and keeping the pictures (in memory and
// on disk), "ImageCarousel" for showing them.
Q_DECLARE_LOGGING_CATEGORY(lcImageCache)
Q_DECLARE_LOGGING_CATEGORY(lcImageCarousel)
