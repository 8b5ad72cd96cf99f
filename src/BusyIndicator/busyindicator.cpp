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
    : QWidget(parent), _centerOnParent(centerOnParent),
      _disableParentWhenSpinning(disableParentWhenSpinning)
{
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &BusyIndicator::rotate);
    updateSize();
    updateTimer();
    // Without this the indicator would appear as soon as its parent is shown.
    hide();
    setWindowModality(modality);
    setAttribute(Qt::WA_TranslucentBackground);
}

void BusyIndicator::setNumberOfLines(int lines)
{
    _numberOfLines = lines;
    _currentCounter = 0;
    updateTimer();
}

void BusyIndicator::setLineLength(int length)
{
    _lineLength = length;
    updateSize();
}

void BusyIndicator::setLineWidth(int width)
{
    _lineWidth = width;
    updateSize();
}

void BusyIndicator::setInnerRadius(int radius)
{
    _innerRadius = radius;
    updateSize();
}

void BusyIndicator::setRoundness(qreal roundness)
{
    _roundness = std::max(0.0, std::min(100.0, roundness));
}

void BusyIndicator::setColor(const QColor &color)
{
    _color = QColor(color);
}

void BusyIndicator::setRevolutionsPerSecond(qreal revolutionsPerSecond)
{
    _revolutionsPerSecond = revolutionsPerSecond;
    updateTimer();
}

void BusyIndicator::setTrailFadePercentage(qreal trail)
{
    _trailFadePercentage = trail;
}

void BusyIndicator::setMinimumTrailOpacity(qreal minimumTrailOpacity)
{
    _minimumTrailOpacity = minimumTrailOpacity;
}

int BusyIndicator::timerInterval() const
{
    return _timer->interval();
}

bool BusyIndicator::isTimerActive() const
{
    return _timer->isActive();
}

void BusyIndicator::start()
{
    updatePosition();
    _isSpinning = true;
    show();
    if (parentWidget() != nullptr && _disableParentWhenSpinning) {
        parentWidget()->setEnabled(false);
    }
    // A repeated start keeps the lead where it is; starts are not counted.
    if (!_timer->isActive() && hasUsableTiming()) {
        _timer->start();
        _currentCounter = 0;
    }
}

void BusyIndicator::stop()
{
    _isSpinning = false;
    hide();
    if (parentWidget() != nullptr && _disableParentWhenSpinning) {
        parentWidget()->setEnabled(true);
    }
    if (_timer->isActive()) {
        _timer->stop();
        _currentCounter = 0;
    }
}

void BusyIndicator::rotate()
{
    ++_currentCounter;
    if (_currentCounter >= _numberOfLines) {
        _currentCounter = 0;
    }
    update();
}

void BusyIndicator::updateSize()
{
    const int side = (_innerRadius + _lineLength) * 2;
    setFixedSize(side, side);
}

bool BusyIndicator::hasUsableTiming() const
{
    // Written so that a NaN speed counts as unusable too.
    return _numberOfLines >= 1 && _revolutionsPerSecond > 0.0;
}

void BusyIndicator::updateTimer()
{
    // No interval exists for an empty ring or a speed of zero or less: the
    // ring stands still until a usable value arrives.
    if (!hasUsableTiming()) {
        _timer->stop();
        return;
    }
    const qreal interval = 1000.0 / (_numberOfLines * _revolutionsPerSecond);
    const qreal longest = std::numeric_limits<int>::max();
    _timer->setInterval(static_cast<int>(std::min(interval, longest)));
    // Resume a spinning ring that an unusable value had stopped.
    if (_isSpinning && !_timer->isActive()) {
        _timer->start();
    }
}

void BusyIndicator::updatePosition()
{
    QWidget *const parent = parentWidget();
    if (parent == nullptr || !_centerOnParent) {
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

    if (_currentCounter >= _numberOfLines) {
        _currentCounter = 0;
    }

    painter.setPen(Qt::NoPen);
    const qreal centre = _innerRadius + _lineLength;
    const QRect bar(0, -_lineWidth / 2, _lineLength, _lineWidth);
    for (int i = 0; i < _numberOfLines; ++i) {
        painter.save();
        painter.translate(centre, centre);
        painter.rotate(360.0 * i / _numberOfLines);
        painter.translate(_innerRadius, 0);
        const int distance = lineCountDistanceFromPrimary(i, _currentCounter, _numberOfLines);
        painter.setBrush(currentLineColor(distance, _numberOfLines, _trailFadePercentage,
                                          _minimumTrailOpacity, _color));
        painter.drawRoundedRect(bar, _roundness, _roundness, Qt::RelativeSize);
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
