#include "kivo_customerapp/platform/application_name.h"

// ELF executables carry no version resource; the build compiles the product
// name in instead, so there is nothing that could fail to be read.
std::optional<QString> readApplicationName()
{
    return productName();
}
