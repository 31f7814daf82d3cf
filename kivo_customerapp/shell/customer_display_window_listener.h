#pragma once

#include "kivo_customerapp/platform/window_control.h"

// The page's window listener: the first maximise takes the window's frame
// away for the rest of the run.
class CustomerDisplayWindowListener final : public WindowListener
{
public:
    explicit CustomerDisplayWindowListener(WindowControl &windowControl);
    ~CustomerDisplayWindowListener();

    void onWindowEvent(WindowEvent event) override;

private:
    Q_DISABLE_COPY_MOVE(CustomerDisplayWindowListener)
    WindowControl &m_windowControl;
};
