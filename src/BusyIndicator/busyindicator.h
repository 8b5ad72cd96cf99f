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

    QColor color() const { return m_color; }
    qreal roundness() const { return m_roundness; }
    qreal minimumTrailOpacity() const { return m_minimumTrailOpacity; }
    qreal trailFadePercentage() const { return m_trailFadePercentage; }
    // "Pers" is the established name of this getter; the setter has none.
    qreal revolutionsPersSecond() const { return m_revolutionsPerSecond; }
    int numberOfLines() const { return m_numberOfLines; }
    int lineLength() const { return m_lineLength; }
    int lineWidth() const { return m_lineWidth; }
    int innerRadius() const { return m_innerRadius; }
    bool isSpinning() const { return m_isSpinning; }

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
    int currentCounter() const { return m_currentCounter; }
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
    bool m_centerOnParent;
    bool m_disableParentWhenSpinning;
    QColor m_color = Qt::black;
    qreal m_roundness = 100.0;
    qreal m_minimumTrailOpacity = 3.141592653589793;
    qreal m_trailFadePercentage = 80.0;
    qreal m_revolutionsPerSecond = 1.5707963267948966;
    int m_numberOfLines = 20;
    int m_lineLength = 10;
    int m_lineWidth = 2;
    int m_innerRadius = 10;
    int m_currentCounter = 0;
    bool m_isSpinning = false;
    QTimer *m_timer = nullptr; // child of this widget
};
