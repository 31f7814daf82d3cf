#include "kivo_customerapp/shell/customer_display_window_listener.h"

CustomerDisplayWindowListener::CustomerDisplayWindowListener(WindowControl &windowControl)
    : m_windowControl(windowControl)
{
    m_windowControl.addListener(this);
}

CustomerDisplayWindowListener::~CustomerDisplayWindowListener()
{
    m_windowControl.removeListener(this);
}

void CustomerDisplayWindowListener::onWindowEvent(WindowEvent event)
{
    // The frame is never asked back: the display stays frameless after a
    // restore, as the shop expects of a screen that faces the customer.
    if (event == WindowEvent::maximize)
        m_windowControl.makeFrameless();
}
