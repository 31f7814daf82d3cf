/*
 * Defines the slideshow's log categories, with debug messages on unless logging rules turn them
 * off.
 */
#include "kivo_customerapp/components/slideshow/slideshow_logging.h"

Q_LOGGING_CATEGORY(lcImageCache, "ImageCache")
Q_LOGGING_CATEGORY(lcImageCarousel, "ImageCarousel")
