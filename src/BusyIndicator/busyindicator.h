#pragma once

#include <QColor>
#include <QWidget>

class QPaintEvent;
class QTimer;

// A ring of short rounded bars around a common centre. The leading bar has the
// full colour, the bars behind it fade out over a trail, and every timer tick
// moves the lead on by one bar, so the pattern turns clockwise.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget *parent = nullptr, bool centerOnParent = true,
                           bool disableParentWhenSpinning = false,
                           Qt::WindowModality modality = Qt::NonModal);

    QColor color() const { return _color; }
    qreal roundness() const { return _roundness; }
    qreal minimumTrailOpacity() const { return _minimumTrailOpacity; }
    qreal trailFadePercentage() const { return _trailFadePercentage; }
    // "Pers" is the established name of this getter; the setter has none.
    qreal revolutionsPersSecond() const { return _revolutionsPerSecond; }
    int numberOfLines() const { return _numberOfLines; }
    int lineLength() const { return _lineLength; }
    int lineWidth() const { return _lineWidth; }
    int innerRadius() const { return _innerRadius; }
    bool isSpinning() const { return _isSpinning; }

    // None of the setters repaints: a change shows at the next tick or repaint.
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);
    void setRoundness(qreal roundness);
    void setColor(const QColor &color = Qt::black);
    void setRevolutionsPerSecond(qreal revolutionsPerSecond);
    void setTrailFadePercentage(qreal trail);
    void setMinimumTrailOpacity(qreal minimumTrailOpacity);

    // Animation state, read-only: the index of the leading bar and the timer
    // that moves it.
    int currentCounter() const { return _currentCounter; }
    int timerInterval() const;
    bool isTimerActive() const;

    // How many steps bar `current` lies behind the leading bar `primary`.
    static int lineCountDistanceFromPrimary(int current, int primary, int totalNrOfLines);
    // The base colour with the alpha of a bar `distance` steps behind the lead.
    static QColor currentLineColor(int distance, int totalNrOfLines, qreal trailFadePerc,
                                   qreal minOpacity, const QColor &color);

public Q_SLOTS:
    void start();
    void stop();

protected Q_SLOTS:
    void rotate();

protected:
    void paintEvent(QPaintEvent *event) override;

    void updateSize();
    void updateTimer();
    void updatePosition();

private:
    bool hasUsableTiming() const;

    // Declared in the order in which construction sets them.
    bool _centerOnParent;
    bool _disableParentWhenSpinning;
    QColor _color = Qt::black;
    qreal _roundness = 100.0;
    qreal _minimumTrailOpacity = 3.141592653589793;
    qreal _trailFadePercentage = 80.0;
    qreal _revolutionsPerSecond = 1.5707963267948966;
    int _numberOfLines = 20;
    int _lineLength = 10;
    int _lineWidth = 2;
    int _innerRadius = 10;
    int _currentCounter = 0;
    bool _isSpinning = false;
    QTimer *_timer = nullptr; // child of this widget
};
