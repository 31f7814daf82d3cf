#pragma once

#include "l10n/locale.h"

#include <QString>
#include <QStringView>

#include <string_view>

struct BuildContext;

// The one routine that turns an amount into a price text: in the screen's
// currency (the order's, see BuildContext::currency) and the locale's number
// format. Exactly the eight display locales are known; any other falls back
// to the German format.
QString formattedPrice(const BuildContext &context, double amount);
// `currency` is an upper-case ISO 4217 code as orderCurrency() gives it;
// empty, or anything but three letters A-Z, means the locale's own currency.
QString formattedPrice(const Locale &locale, QStringView currency, double amount);
QString formattedPrice(const Locale &locale, double amount);

// The currency an order's prices are shown in: its `currencyCode` upper-cased
// when it is a well-formed ISO 4217 code (three letters A-Z, any case), else
// empty, so that the locale's own currency applies.
QString orderCurrency(std::string_view currencyCode);
