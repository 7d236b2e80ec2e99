// The wall's paging steps, page order, column choice and wheel arithmetic.
#include "library/wallpaging.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace glimora;

namespace {

// The values the wall hands the paging functions, kept together as the wall keeps them.
struct WallState : Browsing {
    int order = 0;  // the settings' order
    int lie = 2;    // the settings' column count
    int aa = 0;     // the wall's placement cursor
};
QList<int> pageAsShown(WallState& st, QRandomGenerator& random) {
    return glimora::pageAsShown(st, st.order, random);
}
CellSlot takeCellSlot(WallState& st) {
    return glimora::takeCellSlot(st.aa, st.lie);
}


PagePlan makePlan(int pages, int perPage, int lastPage = -1) {
    PagePlan plan;
    int index = 0;
    for (int p = 0; p < pages; ++p) {
        const int count = (p == pages - 1 && lastPage >= 0) ? lastPage : perPage;
        QList<int> page;
        for (int k = 0; k < count; ++k) page.append(index++);
        plan.append(page);
    }
    return plan;
}

}  // namespace

struct StepCase {
    int n;
    int pages;
    int down;
    int up;
};

class PagingSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(PagingSteps, PreviousAndNextWrap) {
    const StepCase c = GetParam();
    EXPECT_EQ(ps_down(c.n, c.pages), c.down) << "ps_down(" << c.n << ", " << c.pages << ")";
    EXPECT_EQ(ps_up(c.n, c.pages), c.up) << "ps_up(" << c.n << ", " << c.pages << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PagingSteps,
    ::testing::Values(
        // one-page plan: both directions stay on page 0
        StepCase{0, 1, 0, 0},
        // five pages: interior, first (wraps back), last (wraps forward)
        StepCase{0, 5, 4, 1}, StepCase{2, 5, 1, 3}, StepCase{4, 5, 3, 0},
        // two pages: both neighbours of page 0 are page 1
        StepCase{0, 2, 1, 1}, StepCase{1, 2, 0, 0},
        // an index left over from a longer plan: back goes to n - 1 only up to L,
        // beyond that to the last page; forward always to page 0
        StepCase{5, 5, 4, 0}, StepCase{9, 5, 4, 0},
        // a negative index never escapes the plan
        StepCase{-1, 5, 4, 0}));

TEST(Pageok, MakesThePageCurrentAndFallsBackToPageZeroBeyondThePlan) {
    WallState st;
    st.pics = makePlan(3, 4);

    EXPECT_EQ(pageok(st, 2), (QList<int>{8, 9, 10, 11}));
    EXPECT_EQ(st.y_ini, 2);

    // beyond the plan: page 0's pictures, but the stored index is kept
    EXPECT_EQ(pageok(st, 7), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(st.y_ini, 7);

    WallState empty;
    EXPECT_TRUE(pageok(empty, 0).isEmpty());
}

TEST(PageOrder, PlanOrderLeavesThePlanAlone) {
    WallState st;
    st.pics = makePlan(2, 5);
    st.order = 0;
    st.y_ini = 1;
    QRandomGenerator random(7);
    EXPECT_EQ(pageAsShown(st, random), (QList<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(pageAsShown(st, random), (QList<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(st.pics, makePlan(2, 5));
}

TEST(PageOrder, ReversedOrderFlipsThePlanInPlaceAtEachShowing) {
    WallState st;
    st.pics = makePlan(3, 4);
    st.order = 1;
    QRandomGenerator random(7);

    st.y_ini = 0;
    EXPECT_EQ(pageAsShown(st, random), (QList<int>{3, 2, 1, 0}));  // first showing: reversed
    st.y_ini = ps_up(st.y_ini, 3);
    EXPECT_EQ(pageAsShown(st, random), (QList<int>{7, 6, 5, 4}));  // forward
    st.y_ini = ps_down(st.y_ini, 3);
    EXPECT_EQ(pageAsShown(st, random), (QList<int>{0, 1, 2, 3}));  // back: plan order again
    EXPECT_EQ(st.pics.at(0), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(st.pics.at(1), (QList<int>{7, 6, 5, 4}));  // the plan itself was changed
    EXPECT_EQ(st.pics.at(2), (QList<int>{8, 9, 10, 11}));
}

TEST(PageOrder, ReversingAPageBeyondThePlanReversesPageZero) {
    WallState st;
    st.pics = makePlan(2, 3);
    st.order = 1;
    st.y_ini = 4;
    QRandomGenerator random(1);
    EXPECT_EQ(pageAsShown(st, random), (QList<int>{2, 1, 0}));
    EXPECT_EQ(st.y_ini, 4);
    EXPECT_EQ(st.pics.at(0), (QList<int>{2, 1, 0}));
}

TEST(PageOrder, ShuffledOrderPermutesThePlanInPlaceWithTheGivenGenerator) {
    WallState st;
    st.pics = makePlan(1, 45);
    st.order = 2;
    st.y_ini = 0;
    QRandomGenerator random(12345);

    const QList<int> first = pageAsShown(st, random);
    EXPECT_EQ(first, st.pics.at(0));  // the plan holds what was shown
    const QSet<int> members(first.begin(), first.end());
    EXPECT_EQ(members.size(), 45);
    EXPECT_EQ(*std::min_element(first.begin(), first.end()), 0);
    EXPECT_EQ(*std::max_element(first.begin(), first.end()), 44);
    EXPECT_NE(first, makePlan(1, 45).at(0));

    const QList<int> second = pageAsShown(st, random);
    EXPECT_NE(second, first);  // each showing has a new order

    // the same seed gives the same order: the shuffle draws only from the generator
    WallState again;
    again.pics = makePlan(1, 45);
    again.order = 2;
    QRandomGenerator sameSeed(12345);
    EXPECT_EQ(pageAsShown(again, sameSeed), first);
}

TEST(PageIndicator, CountsFromOne) {
    EXPECT_EQ(pageIndicator(2, 12), QStringLiteral("【3/12】"));
    EXPECT_EQ(pageIndicator(0, 1), QStringLiteral("【1/1】"));
}

struct WheelCase {
    int delta;
    int units;  // positive scrolls down
};

class WheelSteps : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelSteps, DeltaOverEightyTruncatedTowardZero) {
    EXPECT_EQ(wheelUnits(GetParam().delta), GetParam().units) << "delta " << GetParam().delta;
}

INSTANTIATE_TEST_SUITE_P(Table, WheelSteps,
                         ::testing::Values(WheelCase{120, -1},   // one notch away: one unit up
                                           WheelCase{-120, 1},   // one notch toward: one unit down
                                           WheelCase{240, -3},   // 3.0 exactly
                                           WheelCase{-240, 3},
                                           WheelCase{40, 0},     // high-resolution wheel: nothing
                                           WheelCase{-50, 0},
                                           WheelCase{80, -1},
                                           WheelCase{159, -1},
                                           WheelCase{0, 0}));

TEST(ScrollDistances, UnitIsATenthAndPageNineTenthsOfTheVisibleHeight) {
    EXPECT_EQ(scrollUnitPixels(1080), 108);
    EXPECT_EQ(scrollPagePixels(1080), 972);
    EXPECT_EQ(scrollUnitPixels(5), 1);  // a tiny column still moves
    EXPECT_EQ(scrollPagePixels(0), 1);
}

TEST(CellSlots, FortyFivePicturesOverFourColumnsShiftTheNextPageByOneColumn) {
    WallState st;
    st.lie = 4;
    st.aa = 0;

    QList<int> firstPageColumns;
    for (int k = 0; k < 45; ++k) firstPageColumns.append(takeCellSlot(st).column);
    EXPECT_EQ(firstPageColumns.first(), 0);
    EXPECT_EQ(firstPageColumns.at(4), 0);
    EXPECT_EQ(firstPageColumns.last(), 0);  // 44 mod 4
    EXPECT_EQ(st.aa, 45);

    // the count runs on: the second page starts in column 2
    EXPECT_EQ(takeCellSlot(st).column, 1);
    EXPECT_EQ(takeCellSlot(st).column, 2);
    EXPECT_EQ(takeCellSlot(st).column, 3);
    EXPECT_EQ(takeCellSlot(st).column, 0);
}

TEST(CellSlots, FullPagesOfTwoAndFiveColumnsAlwaysStartInColumnOne) {
    for (const auto& [lie, pnum] : {std::pair{1, 15}, std::pair{2, 30}, std::pair{3, 45}, std::pair{5, 45}}) {
        WallState st;
        st.lie = lie;
        for (int page = 0; page < 3; ++page) {
            EXPECT_EQ(takeCellSlot(st).column, 0) << "lie " << lie << " page " << page;
            for (int k = 1; k < pnum; ++k) {
                const CellSlot s = takeCellSlot(st);
                EXPECT_LT(s.column, lie);
            }
        }
    }
}

TEST(CellSlots, AnOutOfRangeColumnCountStillPicksAValidColumn) {
    WallState st;
    st.lie = 0;
    EXPECT_EQ(takeCellSlot(st).column, 0);
    st.lie = 9;
    for (int k = 0; k < 12; ++k) EXPECT_LT(takeCellSlot(st).column, 5);
}
