#include "kivo_customerapp/platform/window_front.h"

#include <QWidget>

void bringWindowToFront(QWidget *window)
{
    // Dropping only the minimised bit brings a maximised window back maximised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
