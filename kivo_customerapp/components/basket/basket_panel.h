#pragma once

#include "rivezivav_common/request_payloads/update_basket_payload.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;
struct BuildContext;

// The basket side as a widget (see BasketWidget): welcome line, the scrolling
// list, the footer. It shows one payload after another: a new basket on the
// same screen swaps the texts and the lines, while the list's scroll area, its
// touch scrolling and the footer's fields are made once.
class BasketPanel : public QWidget
{
    Q_OBJECT

public:
    explicit BasketPanel(const BuildContext &context, QWidget *parent);

    // Shows `payload` as a panel made for it would: the context's texts and
    // prices, the list at its top and at rest. The list reads its lines from
    // the payload while it shows them and keeps it.
    void setPayload(std::shared_ptr<const rivezivav_common::UpdateBasketPayload> payload,
                    const BuildContext &context);
    // The same over a copy of `payload`.
    void setPayload(const rivezivav_common::UpdateBasketPayload &payload, const BuildContext &context);

private:
    void _setList(std::shared_ptr<const rivezivav_common::Basket> basket, const BuildContext &context);
    void _setFooter(const rivezivav_common::UpdateBasketPayload &payload, const BuildContext &context);

    QLabel *m_welcome = nullptr;
    QScrollArea *m_list = nullptr;
    QWidget *m_footer = nullptr;
    QVBoxLayout *m_footerColumn = nullptr;
    QLabel *m_totalLabel = nullptr;
    QLabel *m_totalAmount = nullptr;
    QPointer<QWidget> m_bonusLine;
    QPointer<QWidget> m_changeLine;
};
