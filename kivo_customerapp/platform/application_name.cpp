/*
 * Turns the product name the build must define into a QString.
 */
#include "kivo_customerapp/platform/application_name.h"

#ifndef KIVO_PRODUCT_NAME
#error "KIVO_PRODUCT_NAME must be defined by the build"
#endif

QString productName()
{
    return QStringLiteral(KIVO_PRODUCT_NAME);
}
