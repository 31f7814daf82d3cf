#pragma once

#include <QString>

class QWidget;
struct BuildContext;

// The QR panel of the address under which the customer fetches the receipt,
// titled with the receipt text in upper case.
struct GetReceiptWidget
{
    QString url; // an empty address still gives a code, one without data

    // The panel's title in the context's language.
    static QString title(const BuildContext &context);
    QWidget *build(const BuildContext &context, QWidget *parent) const;

    bool operator==(const GetReceiptWidget &) const = default;
};
