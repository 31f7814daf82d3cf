#pragma once

#include "kivo_customerapp/shell/customer_display_content.h"
#include "kivo_customerapp/shell/customer_display_window_listener.h"

#include <QPointer>
#include <QWidget>

class WindowControl;
struct BuildContext;
struct DisplaySnapshot;

// The display's one page and top-level window: the page background with the
// screen selection over its whole area.
class CustomerDisplay : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb backgroundColor = 0xFFD5DFE6;

    explicit CustomerDisplay(WindowControl &windowControl, QWidget *parent = nullptr);
    ~CustomerDisplay() override;

    // Builds the screen for the link's state in `snapshot` and puts it in
    // place of the previous one.
    void build(const BuildContext &context, const DisplaySnapshot &snapshot);

    QWidget *content() const { return m_contentWidget; }
    const CustomerDisplayContent &screenContent() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    CustomerDisplayWindowListener m_windowListener;
    CustomerDisplayContent m_content;
    // Guarded: a slideshow that ends may take the whole previous screen with it.
    QPointer<QWidget> m_contentWidget;
};
