#pragma once

#include <QString>

#include <optional>

// The product's name as the build defines it once ("KIVO Customer Display"):
// the window title and, where the executable carries no version information
// of its own, the application name.
QString productName();

// The application name under which the autostart entry is kept: on Windows
// the "ProductName" of the running executable's version resource, elsewhere
// the compiled-in product name. Empty when the executable names no product;
// no value when its version information cannot be read at all.
std::optional<QString> readApplicationName();
