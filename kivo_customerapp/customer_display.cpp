#include "kivo_customerapp/customer_display.h"

#include "kivo_customerapp/platform/application_name.h"

#include <QResizeEvent>

CustomerDisplay::CustomerDisplay(WindowControl &windowControl, QWidget *parent)
    : QWidget(parent)
    , m_windowListener(windowControl)
{
    setWindowTitle(productName());
    QPalette page = palette();
    page.setColor(QPalette::Window, QColor::fromRgba(backgroundColor));
    setPalette(page);
    setAutoFillBackground(true);
}

CustomerDisplay::~CustomerDisplay()
{
    // The content goes before the members it was built from.
    delete m_contentWidget.data();
}

void CustomerDisplay::build(const BuildContext &context, const DisplaySnapshot &snapshot)
{
    const QPointer<QWidget> previous = m_contentWidget;
    m_contentWidget = m_content.build(context, snapshot, this);
    m_contentWidget->setGeometry(rect());
    m_contentWidget->show();
    // The whole-window slideshow may be the previous screen and the new one.
    if (previous && previous != m_contentWidget) {
        // Out of sight at once; deleted once the events under way are through.
        previous->hide();
        previous->deleteLater();
    }
}

void CustomerDisplay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_contentWidget)
        m_contentWidget->setGeometry(rect());
}
