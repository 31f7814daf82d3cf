#pragma once

#include <QString>

class QWidget;
struct BuildContext;

// The QR panel of the payment address that the point-of-sale application
// sends when payment starts, titled with the payment text in upper case.
struct PaymentWidget
{
    QString url; // an empty address still gives a code, one without data

    // The panel's title in the context's language.
    static QString title(const BuildContext &context);
    QWidget *build(const BuildContext &context, QWidget *parent) const;

    bool operator==(const PaymentWidget &) const = default;
};
