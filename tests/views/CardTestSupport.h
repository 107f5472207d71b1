#pragma once

#include "tests/views/ViewsTestSupport.h"
#include "views/CardWidget.h"
#include "views/SvgLoader.h"

#include <QLabel>
#include <QSvgWidget>

namespace viewstest {

// The default arbor and settings (440 Hz, "A 4"), the notation graphics
// beside the test program, and both kinds of card stack shown, so that cards
// built on them run their layout pass.
class CardFixture : public ArborFixture
{
protected:
    void SetUp() override
    {
        ArborFixture::SetUp();
        mSettings->calibrationFrequency = 440.0;
        mSettings->baseFrequency = 440.0;
        mSettings->baseNote = "A 4";
        mLoader = std::make_unique<SvgLoader>();
        mStack = std::make_unique<CardStackWidget>();
        mStack->init(nullptr, nullptr, mLoader.get());
        mStack->setGeometry(0, 0, 200, 600);
        mStack->show();
        mStackTwo = std::make_unique<CardStackTwoWidget>();
        mStackTwo->init(nullptr, mLoader.get());
        mStackTwo->setGeometry(220, 0, 200, 600);
        mStackTwo->show();
    }
    void TearDown() override
    {
        mStack.reset();
        mStackTwo.reset();
        mLoader.reset();
        ArborFixture::TearDown();
    }

    // A card as the stacks make it: sized, then shown (which runs the layout
    // pass).
    CardWidget* ballCard(const QString& path)
    {
        auto* card = new CardWidget(ball(path), mStack.get());
        card->adjustSize();
        card->show();
        return card;
    }
    CardWidget* freeCard(const ArborRatio& ratio)
    {
        auto* card = new CardWidget(&ratio, mStackTwo.get());
        card->adjustSize();
        card->show();
        return card;
    }

    std::unique_ptr<SvgLoader> mLoader;
    std::unique_ptr<CardStackWidget> mStack;
    std::unique_ptr<CardStackTwoWidget> mStackTwo;
};

} // namespace viewstest
