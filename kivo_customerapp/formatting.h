#pragma once

#include "l10n/locale.h"

#include <QString>

struct BuildContext;

// The one routine that turns an amount into a price text: in the locale's own
// currency and number format. Exactly the eight display locales are known;
// any other falls back to the German format.
QString formattedPrice(const BuildContext &context, double amount);
QString formattedPrice(const Locale &locale, double amount);
