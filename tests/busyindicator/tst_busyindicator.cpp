/*
 * Checks the busy indicator widget: its defaults, its place on the parent, starting and stopping,
 * the timer interval that follows from its settings, and the colours of its bars. The colours are
 * checked twice, first as the static functions compute them and then as pixels of a painted ring.
 * A function ending in _data fills a table, and Qt Test runs the function of the same name without
 * that ending once per row, where QFETCH picks up the columns. The tests share no widgets, so they
 * do not depend on their order.
 */
#include "BusyIndicator/busyindicator.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Besides turning degrees into radians, pi is the widget's default minimum trail opacity in
// percent, and half of it is the default speed in revolutions per second.
constexpr qreal pi = std::numbers::pi;

// Steps the ring by hand, as a timer tick would, without waiting for one.
class SteppableIndicator : public BusyIndicator
{
public:
    using BusyIndicator::BusyIndicator;
    using BusyIndicator::rotate;
};

// One step of a 16-bit alpha is about 0.000015, so the tolerance covers a few steps of rounding.
// Neighbouring bars of the trail differ by more than 0.02 and cannot be mistaken for each other.
bool near(qreal actual, qreal expected)
{
    // QColor keeps alpha in 16 bits.
    return std::abs(actual - expected) < 1e-4;
}

} // namespace

class TestBusyIndicator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newIndicator();
    void centredOnParent_data();
    void centredOnParent();
    void startTwiceStopOnce();
    void stopWhenIdleKeepsCounter();
    void disableParent_data();
    void disableParent();
    void withoutParent();
    void roundnessClamped_data();
    void roundnessClamped();
    void setterSideEffects();
    void unusableTimingStopsTimer_data();
    void unusableTimingStopsTimer();
    void distanceFromLead_data();
    void distanceFromLead();
    void barAlpha_data();
    void barAlpha();
    void oneBarAlwaysBaseColour();
    void renderedRing();
};

void TestBusyIndicator::newIndicator()
{
    QWidget parent;
    parent.resize(300, 200);
    const BusyIndicator indicator(&parent);

    // Twice the sum of inner radius and line length: 2 * (10 + 10) = 40.
    QCOMPARE(indicator.size(), QSize(40, 40));
    // One tick moves the ring by one bar, so the interval is 1000 ms / (20 bars * pi/2
    // revolutions) = 31.8, cut to 31.
    QCOMPARE(indicator.timerInterval(), 31);
    QVERIFY(!indicator.isTimerActive());
    QVERIFY(!indicator.isSpinning());
    QCOMPARE(indicator.currentCounter(), 0);
    QCOMPARE(indicator.color(), QColor(Qt::black));
    QCOMPARE(indicator.roundness(), 100.0);
    QCOMPARE(indicator.minimumTrailOpacity(), pi);
    QCOMPARE(indicator.trailFadePercentage(), 80.0);
    QCOMPARE(indicator.revolutionsPersSecond(), pi / 2);
    QCOMPARE(indicator.numberOfLines(), 20);
    QCOMPARE(indicator.lineLength(), 10);
    QCOMPARE(indicator.lineWidth(), 2);
    QCOMPARE(indicator.innerRadius(), 10);
    QVERIFY(indicator.testAttribute(Qt::WA_TranslucentBackground));

    // Showing a parent also shows its children, except those hidden explicitly. The indicator must
    // therefore have hidden itself on construction, or it would appear here.
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QVERIFY(indicator.isHidden());
    QVERIFY(!indicator.isVisible());
}

void TestBusyIndicator::centredOnParent_data()
{
    QTest::addColumn<QSize>("parentSize");
    QTest::addColumn<QPoint>("position");

    // Half the parent's size less half the indicator's 40 pixels: 300 - 20 = 280 and 200 - 20 =
    // 180.
    QTest::newRow("600 x 400") << QSize(600, 400) << QPoint(280, 180);
    // 15.5 - 20 = -4.5 truncates toward zero.
    QTest::newRow("31 wide") << QSize(31, 40) << QPoint(-4, 0);
    QTest::newRow("31 x 31") << QSize(31, 31) << QPoint(-4, -4);
}

void TestBusyIndicator::centredOnParent()
{
    QFETCH(QSize, parentSize);
    QFETCH(QPoint, position);

    QWidget parent;
    parent.resize(parentSize);
    BusyIndicator indicator(&parent);
    indicator.start();

    QCOMPARE(indicator.pos(), position);
    // The parent is never shown, so isVisible() would be false in any case. isHidden() tells
    // whether the indicator itself is still hidden.
    QVERIFY(!indicator.isHidden());
}

// Starts do not nest: a second start() leaves the running ring as it is, and a single stop() ends
// the spinning and sets the counter back to 0.
void TestBusyIndicator::startTwiceStopOnce()
{
    QWidget parent;
    SteppableIndicator indicator(&parent);

    indicator.start();
    QVERIFY(indicator.isSpinning());
    QVERIFY(!indicator.isHidden());
    QVERIFY(indicator.isTimerActive());
    QCOMPARE(indicator.currentCounter(), 0);

    // No event loop runs between these calls, so the active timer adds no ticks of its own and the
    // counter is exactly the number of calls.
    indicator.rotate();
    indicator.rotate();
    QCOMPARE(indicator.currentCounter(), 2);

    indicator.start();
    QVERIFY(indicator.isSpinning());
    QVERIFY(indicator.isTimerActive());
    QCOMPARE(indicator.currentCounter(), 2);

    indicator.stop();
    QVERIFY(!indicator.isSpinning());
    QVERIFY(indicator.isHidden());
    QVERIFY(!indicator.isTimerActive());
    QCOMPARE(indicator.currentCounter(), 0);
}

// Without a start() before it, stop() hides the indicator and leaves the rest alone: the counter
// stays at 3 where stopping a spinning ring would reset it, and neither the position nor the
// parent's enabled state changes.
void TestBusyIndicator::stopWhenIdleKeepsCounter()
{
    QWidget parent;
    parent.resize(600, 400);
    parent.setEnabled(false);
    SteppableIndicator indicator(&parent);
    indicator.move(3, 7);
    indicator.show();
    indicator.rotate();
    indicator.rotate();
    indicator.rotate();

    indicator.stop();

    QCOMPARE(indicator.currentCounter(), 3);
    QVERIFY(indicator.isHidden());
    QVERIFY(!indicator.isSpinning());
    QVERIFY(!indicator.isTimerActive());
    QCOMPARE(indicator.pos(), QPoint(3, 7));
    QVERIFY(!parent.isEnabled());
}

void TestBusyIndicator::disableParent_data()
{
    QTest::addColumn<bool>("disableParentWhenSpinning");
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<bool>("enabledWhileSpinning");
    QTest::addColumn<bool>("enabledAfterStop");

    QTest::newRow("option set") << true << true << false << true;
    // With the option set, stop() enables the parent whatever its state was before start().
    // Without the option the parent's state is not touched, as the last two rows show.
    QTest::newRow("option set, parent disabled before") << true << false << false << true;
    QTest::newRow("default, parent enabled") << false << true << true << true;
    QTest::newRow("default, parent disabled") << false << false << false << false;
}

void TestBusyIndicator::disableParent()
{
    QFETCH(bool, disableParentWhenSpinning);
    QFETCH(bool, enabledBefore);
    QFETCH(bool, enabledWhileSpinning);
    QFETCH(bool, enabledAfterStop);

    QWidget parent;
    parent.setEnabled(enabledBefore);
    BusyIndicator indicator(&parent, true, disableParentWhenSpinning);

    indicator.start();
    QCOMPARE(parent.isEnabled(), enabledWhileSpinning);
    indicator.stop();
    QCOMPARE(parent.isEnabled(), enabledAfterStop);
}

// Asks for the parent to be disabled where there is none: starting and stopping must still work,
// and must neither move the indicator nor disable the indicator itself.
void TestBusyIndicator::withoutParent()
{
    BusyIndicator indicator(nullptr, true, true);
    indicator.move(11, 13);
    const QPoint position = indicator.pos();

    indicator.start();
    QVERIFY(indicator.isSpinning());
    QVERIFY(indicator.isTimerActive());
    QCOMPARE(indicator.pos(), position);
    QVERIFY(indicator.isEnabled());

    indicator.stop();
    QVERIFY(!indicator.isSpinning());
    QVERIFY(indicator.isHidden());
    QCOMPARE(indicator.pos(), position);
    QVERIFY(indicator.isEnabled());
}

void TestBusyIndicator::roundnessClamped_data()
{
    QTest::addColumn<qreal>("argument");
    QTest::addColumn<qreal>("stored");

    QTest::newRow("above 100") << 150.0 << 100.0;
    QTest::newRow("below 0") << -5.0 << 0.0;
    QTest::newRow("inside") << 42.5 << 42.5;
}

void TestBusyIndicator::roundnessClamped()
{
    QFETCH(qreal, argument);
    QFETCH(qreal, stored);

    BusyIndicator indicator;
    indicator.setRoundness(argument);
    QCOMPARE(indicator.roundness(), stored);
}

void TestBusyIndicator::setterSideEffects()
{
    QWidget parent;
    SteppableIndicator indicator(&parent);
    indicator.rotate();
    indicator.rotate();

    // A new number of bars restarts the ring at bar 0, since the old counter may lie outside the
    // new range. The interval becomes 1000 / (10 * pi/2) = 63.7, cut to 63, while the size depends
    // on radius and length alone.
    indicator.setNumberOfLines(10);
    QCOMPARE(indicator.numberOfLines(), 10);
    QCOMPARE(indicator.currentCounter(), 0);
    QCOMPARE(indicator.timerInterval(), 63);
    QCOMPARE(indicator.size(), QSize(40, 40));

    indicator.setLineLength(20);
    QCOMPARE(indicator.lineLength(), 20);
    // Grows with the bars: 2 * (10 + 20) = 60.
    QCOMPARE(indicator.size(), QSize(60, 60));
}

// The interval divides by bars times speed, so zero or a negative value in either leaves no usable
// interval. Each row spoils one of the two and keeps the other at its default.
void TestBusyIndicator::unusableTimingStopsTimer_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<qreal>("revolutionsPerSecond");

    QTest::newRow("no bars") << 0 << pi / 2;
    QTest::newRow("negative bars") << -3 << pi / 2;
    QTest::newRow("speed 0") << 20 << 0.0;
    QTest::newRow("negative speed") << 20 << -1.0;
}

void TestBusyIndicator::unusableTimingStopsTimer()
{
    QFETCH(int, lines);
    QFETCH(qreal, revolutionsPerSecond);

    QWidget parent;
    BusyIndicator indicator(&parent);
    indicator.start();

    indicator.setNumberOfLines(lines);
    indicator.setRevolutionsPerSecond(revolutionsPerSecond);
    QVERIFY(!indicator.isTimerActive());
    // The indicator still counts as spinning while its timer rests. That is how the setters below
    // can start the timer again without another start().
    QVERIFY(indicator.isSpinning());

    // Usable values again: the spinning ring moves on.
    indicator.setNumberOfLines(20);
    indicator.setRevolutionsPerSecond(pi / 2);
    QVERIFY(indicator.isTimerActive());
    QCOMPARE(indicator.timerInterval(), 31);
}

// The distance counts bars backwards from the lead, wrapping round the ring: primary - current,
// plus total when negative. Bar 19 with lead 0 gives -19 + 20 = 1, just behind the lead; bar 1
// gives -1 + 20 = 19, the farthest.
void TestBusyIndicator::distanceFromLead_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("primary");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("distance");

    QTest::newRow("lead itself") << 0 << 0 << 20 << 0;
    QTest::newRow("one behind lead 0") << 19 << 0 << 20 << 1;
    QTest::newRow("one ahead of lead 0") << 1 << 0 << 20 << 19;
    QTest::newRow("two behind lead 5") << 3 << 5 << 20 << 2;
    QTest::newRow("one ahead of lead 5") << 6 << 5 << 20 << 19;
    QTest::newRow("lead 19, bar 0") << 0 << 19 << 20 << 19;
    QTest::newRow("single bar") << 0 << 0 << 1 << 0;
}

void TestBusyIndicator::distanceFromLead()
{
    QFETCH(int, current);
    QFETCH(int, primary);
    QFETCH(int, total);
    QFETCH(int, distance);

    QCOMPARE(BusyIndicator::lineCountDistanceFromPrimary(current, primary, total), distance);
}

void TestBusyIndicator::barAlpha_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<qreal>("minimumOpacity");
    QTest::addColumn<int>("distance");
    QTest::addColumn<qreal>("alpha");

    // Defaults: 20 bars, 80 % fade, so the trail ends at distance 16 and
    // the alpha falls in 17 equal steps from the base alpha toward m / 100.
    const qreal m = pi;
    // The half-transparent base shows that the fade starts from the colour's own alpha and not
    // from 1: its step is (0.5 - 0.0314) / 17 = 0.0276 instead of 0.0570.
    for (const qreal baseAlpha : {1.0, 0.5}) {
        QColor base(200, 100, 50);
        base.setAlphaF(static_cast<float>(baseAlpha));
        const qreal gradient = (baseAlpha - m / 100) / 17;
        for (int d = 0; d < 20; ++d) {
            // Distance 16 still belongs to the trail and lies one step above the minimum, at about
            // 0.088 for an opaque base. Distances 17 to 19 have the minimum itself, 0.031.
            const qreal alpha = d == 0 ? baseAlpha : d <= 16 ? baseAlpha - gradient * d : m / 100;
            QTest::addRow("base %g, distance %d", baseAlpha, d) << base << m << d << alpha;
        }
    }
    // These two rows give the alpha as plain numbers, so they do not depend on the formula used in
    // the loop above.
    QTest::newRow("about 0.943") << QColor(Qt::black) << m << 1 << 0.94302447;
    QTest::newRow("about 0.088") << QColor(Qt::black) << m << 16 << 0.08839152;

    // A minimum opacity outside 0..100 percent gives an alpha clamped to 0..1.
    QTest::newRow("minimum 150 %, beyond trail") << QColor(Qt::black) << 150.0 << 19 << 1.0;
    // The step is negative here, (1 - 1.5) / 17 = -0.029, so the alpha would rise to 1.029 at
    // distance 1 without the clamp.
    QTest::newRow("minimum 150 %, in trail") << QColor(Qt::black) << 150.0 << 1 << 1.0;
    QTest::newRow("minimum -10 %, beyond trail") << QColor(Qt::black) << -10.0 << 19 << 0.0;
    QTest::newRow("minimum -10 %, lead") << QColor(Qt::black) << -10.0 << 0 << 1.0;
}

void TestBusyIndicator::barAlpha()
{
    QFETCH(QColor, base);
    QFETCH(qreal, minimumOpacity);
    QFETCH(int, distance);
    QFETCH(qreal, alpha);

    const QColor colour = BusyIndicator::currentLineColor(distance, 20, 80.0, minimumOpacity, base);

    QVERIFY2(near(colour.alphaF(), alpha),
             qPrintable(QStringLiteral("alpha %1, expected %2").arg(colour.alphaF()).arg(alpha)));
    QCOMPARE(colour.red(), base.red());
    QCOMPARE(colour.green(), base.green());
    QCOMPARE(colour.blue(), base.blue());
}

// A single bar is always the lead, so it keeps the base colour exactly, alpha included. Its
// counter runs modulo one and stays at 0 however often the ring is stepped.
void TestBusyIndicator::oneBarAlwaysBaseColour()
{
    QColor base(10, 20, 30);
    base.setAlphaF(0.7F);
    QCOMPARE(BusyIndicator::currentLineColor(0, 1, 80.0, pi, base), base);

    QWidget parent;
    SteppableIndicator indicator(&parent);
    indicator.setNumberOfLines(1);
    for (int tick = 0; tick < 3; ++tick) {
        indicator.rotate();
        QCOMPARE(indicator.currentCounter(), 0);
    }
}

namespace {

// Drawn four times larger, a bar is eight pixels thick, so the pixels in its
// middle are fully covered and carry the bar's own alpha, free of antialiasing.
constexpr int scale = 4;

// Highest alpha near the middle of the bar that points at `degrees`
// (clockwise from the right) on a default-sized ring drawn at `scale`.
int alphaOfBar(const QImage &image, qreal degrees)
{
    // The point lies at radius 15, halfway along a bar that reaches from 10 to 20, around the
    // ring's centre at (20, 20). At 0 degrees that is pixel (140, 80) of the enlarged image. As y
    // grows downwards, positive angles turn clockwise.
    const qreal radians = degrees * pi / 180.0;
    const int cx = static_cast<int>(scale * (20.0 + 15.0 * std::cos(radians)));
    const int cy = static_cast<int>(scale * (20.0 + 15.0 * std::sin(radians)));
    // Cutting the coordinates to whole pixels can miss the middle by almost one pixel, so the
    // highest of the nine pixels around the point counts.
    int highest = 0;
    for (int y = cy - 1; y <= cy + 1; ++y) {
        for (int x = cx - 1; x <= cx + 1; ++x) {
            highest = std::max(highest, qAlpha(image.pixel(x, y)));
        }
    }
    return highest;
}

} // namespace

void TestBusyIndicator::renderedRing()
{
    QWidget parent;
    parent.resize(200, 200);
    BusyIndicator indicator(&parent);
    // The image is 160 x 160 pixels and starts fully transparent, so the alpha read back comes
    // from the ring alone.
    QImage image(indicator.size() * scale, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // pixels are read. render() draws the indicator although it was never started, hence with
        // the counter at 0.
        QPainter painter(&image);
        painter.scale(scale, scale);
        indicator.render(&painter);
    }

    // Lead 0 points right; bar 1 is just ahead of it (clockwise), beyond the
    // trail; bar 19 is just behind it, the brightest of the trail.
    QCOMPARE(alphaOfBar(image, 0.0), 255);
    // Twenty bars stand 18 degrees apart. Bar 1 has the minimum opacity, 255 * 0.0314 = 8.01, so
    // the pixel must be 8.
    QVERIFY2(std::abs(alphaOfBar(image, 18.0) - 255 * pi / 100) <= 0.5,
             qPrintable(QString::number(alphaOfBar(image, 18.0))));
    // 255 * 0.943 = 240.5, so both 240 and 241 are accepted.
    QVERIFY2(std::abs(alphaOfBar(image, -18.0) - 255 * 0.943) <= 1.0,
             qPrintable(QString::number(alphaOfBar(image, -18.0))));
    // The middle between the bars stays empty.
    QCOMPARE(qAlpha(image.pixel(20 * scale, 20 * scale)), 0);
}

QTEST_MAIN(TestBusyIndicator)
#include "tst_busyindicator.moc"
