/*
 * Tries mixes of the window's colour in small steps until one stands out, and paints it over the
 * style's frame. The search runs anew whenever the edge is drawn, so nothing needs resetting when
 * the palette changes.
 */
#include "PathBox.h"

#include <algorithm>

#include <QPainter>
#include <QPalette>

#include "app/LevelMeter.h"  // contrastRatio

namespace velmora::app {

namespace {

// A share of 0 gives `from` and 1 gives `to`: black to white at 16/64 is 0.25 in each channel.
// Alpha is dropped.
QColor between(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb(), b = to.toRgb();
    const auto mix = [share](double x, double y) { return x + (y - x) * share; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())));
}

}  // namespace

QColor visibleEdge(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor inside = palette.color(QPalette::Base);
    // The weaker of the two contrasts counts, so an edge that passes does so on both sides.
    const auto standsOut = [&](const QColor& edge) {
        return std::min(contrastRatio(edge, window), contrastRatio(edge, inside));
    };
    // Towards the text first; where that is not far enough, towards black, then white.
    QColor best = window;
    double bestContrast = standsOut(window);
    for (const QColor& towards :
         {palette.color(QPalette::WindowText), QColor(Qt::black), QColor(Qt::white)}) {
        constexpr int kSteps = 64;
        // Step 0 would be the window's own colour, measured already; step 64 is `towards` itself.
        for (int step = 1; step <= kSteps; ++step) {
            const QColor edge = between(window, towards, double(step) / kSteps);
            const double contrast = standsOut(edge);
            if (contrast >= kVisibleEdge) return edge;
            if (contrast > bestContrast) best = edge, bestContrast = contrast;
        }
    }
    return best;
}

void PathBox::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    // The style's frame is already painted here, so returning leaves it as it is.
    if (!hasFrame() || hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(visibleEdge(palette()));
    painter.setBrush(Qt::NoBrush);
    // Where Fusion draws its outline: the outermost pixels, corners rounded by 2 px.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
}

}  // namespace velmora::app
