#include "kivo_customerapp/platform/window_front.h"

#include "kivo_customerapp/platform/win32/foreground.h"

#include <QWidget>

void bringWindowToFront(QWidget *window)
{
    // Windows gives the foreground to a background program only when the
    // program holding it allows it, as a later start does before handing
    // over (allowRunningInstanceToTakeForeground); otherwise it flashes the
    // taskbar button.
    window->show();
    win32::bringToFront(reinterpret_cast<HWND>(window->winId()));
}
