#include "BusyIndicator/busyindicator.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// An alpha for QColor::setAlphaF, which only knows 0..1. A minimum opacity
// outside 0..100 percent lands here out of range; NaN counts as transparent.
float boundedAlpha(qreal alpha)
{
    if (!(alpha > 0.0)) {
        return 0.0F;
    }
    return static_cast<float>(alpha > 1.0 ? 1.0 : alpha);
}

} // namespace

BusyIndicator::BusyIndicator(QWidget *parent, bool centerOnParent, bool disableParentWhenSpinning,
                             Qt::WindowModality modality)
    : QWidget(parent), m_centerOnParent(centerOnParent),
      m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &BusyIndicator::rotate);
    updateSize();
    updateTimer();
    // Without this the indicator would appear as soon as its parent is shown.
    hide();
    setWindowModality(modality);
    setAttribute(Qt::WA_TranslucentBackground);
}

void BusyIndicator::setNumberOfLines(int lines)
{
    m_numberOfLines = lines;
    m_currentCounter = 0;
    updateTimer();
}

void BusyIndicator::setLineLength(int length)
{
    m_lineLength = length;
    updateSize();
}

void BusyIndicator::setLineWidth(int width)
{
    m_lineWidth = width;
    updateSize();
}

void BusyIndicator::setInnerRadius(int radius)
{
    m_innerRadius = radius;
    updateSize();
}

void BusyIndicator::setRoundness(qreal roundness)
{
    m_roundness = std::max(0.0, std::min(100.0, roundness));
}

void BusyIndicator::setColor(const QColor &color)
{
    m_color = QColor(color);
}

void BusyIndicator::setRevolutionsPerSecond(qreal revolutionsPerSecond)
{
    m_revolutionsPerSecond = revolutionsPerSecond;
    updateTimer();
}

void BusyIndicator::setTrailFadePercentage(qreal trail)
{
    m_trailFadePercentage = trail;
}

void BusyIndicator::setMinimumTrailOpacity(qreal minimumTrailOpacity)
{
    m_minimumTrailOpacity = minimumTrailOpacity;
}

int BusyIndicator::timerInterval() const
{
    return m_timer->interval();
}

bool BusyIndicator::isTimerActive() const
{
    return m_timer->isActive();
}

void BusyIndicator::start()
{
    updatePosition();
    m_isSpinning = true;
    show();
    if (parentWidget() != nullptr && m_disableParentWhenSpinning) {
        parentWidget()->setEnabled(false);
    }
    // A repeated start keeps the lead where it is; starts are not counted.
    if (!m_timer->isActive() && hasUsableTiming()) {
        m_timer->start();
        m_currentCounter = 0;
    }
}

void BusyIndicator::stop()
{
    m_isSpinning = false;
    hide();
    if (parentWidget() != nullptr && m_disableParentWhenSpinning) {
        parentWidget()->setEnabled(true);
    }
    if (m_timer->isActive()) {
        m_timer->stop();
        m_currentCounter = 0;
    }
}

void BusyIndicator::rotate()
{
    ++m_currentCounter;
    if (m_currentCounter >= m_numberOfLines) {
        m_currentCounter = 0;
    }
    update();
}

void BusyIndicator::updateSize()
{
    const int side = (m_innerRadius + m_lineLength) * 2;
    setFixedSize(side, side);
}

bool BusyIndicator::hasUsableTiming() const
{
    // Written so that a NaN speed counts as unusable too.
    return m_numberOfLines >= 1 && m_revolutionsPerSecond > 0.0;
}

void BusyIndicator::updateTimer()
{
    // No interval exists for an empty ring or a speed of zero or less: the
    // ring stands still until a usable value arrives.
    if (!hasUsableTiming()) {
        m_timer->stop();
        return;
    }
    const qreal interval = 1000.0 / (m_numberOfLines * m_revolutionsPerSecond);
    const qreal longest = std::numeric_limits<int>::max();
    m_timer->setInterval(static_cast<int>(std::min(interval, longest)));
    // Resume a spinning ring that an unusable value had stopped.
    if (m_isSpinning && !m_timer->isActive()) {
        m_timer->start();
    }
}

void BusyIndicator::updatePosition()
{
    QWidget *const parent = parentWidget();
    if (parent == nullptr || !m_centerOnParent) {
        return;
    }
    // Halves in floating point, then truncation toward zero: a parent narrower
    // than the indicator gives -4 for 31 pixels, not -5.
    const int x = static_cast<int>(parent->width() / 2.0 - width() / 2.0);
    const int y = static_cast<int>(parent->height() / 2.0 - height() / 2.0);
    move(x, y);
}

void BusyIndicator::paintEvent(QPaintEvent * /*event*/)
{
    // A visible indicator follows its parent's size.
    updatePosition();

    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);

    if (m_currentCounter >= m_numberOfLines) {
        m_currentCounter = 0;
    }

    painter.setPen(Qt::NoPen);
    const qreal centre = m_innerRadius + m_lineLength;
    const QRect bar(0, -m_lineWidth / 2, m_lineLength, m_lineWidth);
    for (int i = 0; i < m_numberOfLines; ++i) {
        painter.save();
        painter.translate(centre, centre);
        painter.rotate(360.0 * i / m_numberOfLines);
        painter.translate(m_innerRadius, 0);
        const int distance = lineCountDistanceFromPrimary(i, m_currentCounter, m_numberOfLines);
        painter.setBrush(currentLineColor(distance, m_numberOfLines, m_trailFadePercentage,
                                          m_minimumTrailOpacity, m_color));
        painter.drawRoundedRect(bar, m_roundness, m_roundness, Qt::RelativeSize);
        painter.restore();
    }
}

int BusyIndicator::lineCountDistanceFromPrimary(int current, int primary, int totalNrOfLines)
{
    int distance = primary - current;
    if (distance < 0) {
        distance += totalNrOfLines;
    }
    return distance;
}

QColor BusyIndicator::currentLineColor(int distance, int totalNrOfLines, qreal trailFadePerc,
                                       qreal minOpacity, const QColor &color)
{
    QColor result = color;
    if (distance == 0) {
        return result;
    }
    const qreal minAlphaF = minOpacity / 100.0;
    // The last bar that still fades. An integer value, held in a qreal so that
    // an absurd fade percentage cannot overflow an int.
    const qreal threshold = std::ceil((totalNrOfLines - 1) * trailFadePerc / 100.0);
    if (distance > threshold) {
        result.setAlphaF(boundedAlpha(minAlphaF));
        return result;
    }
    const qreal alpha = color.alphaF();
    const qreal gradient = (alpha - minAlphaF) / (threshold + 1.0);
    result.setAlphaF(boundedAlpha(alpha - gradient * distance));
    return result;
}
