#pragma once

#include <QHash>
#include <QWidget>

class ArborBallWidget;
class ArborView;
class CardWidget;

// A transparent widget over the whole arbor layer that draws a dotted line
// from each tree ball with a card to its card. Holds one pair per entry of
// the card stack.
//
// Threads: GUI thread only.
class CardConnectorOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit CardConnectorOverlay(QWidget* parent = nullptr);
    ~CardConnectorOverlay() override;

    // Stores the view and repaints on its resizes.
    void init(const ArborView* arborView);
    // Enters the pair (replacing the ball's pair) and repaints.
    void addConnector(const ArborBallWidget* ball, const CardWidget* card);
    // Removes the ball's pair, if any, and repaints.
    void removeConnector(const ArborBallWidget* ball);

    QHash<const ArborBallWidget*, const CardWidget*> mConnectors;
    const ArborView* mArborView = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};
