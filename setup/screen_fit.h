// Top-level windows that fit the screen they are shown on: a window asks
// for the size its contents want and gets at most the screen's available
// room, less a title bar, so that its buttons can always be reached; the
// contents shrink or scroll in what is left.
#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QStyle>
#include <QWidget>

namespace tvscreen {

// The available geometry of the screen the window is on, the primary
// screen before it is shown; empty without a screen.
inline QRect available_room(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The largest size the window's own area may take on its screen: the room
// less what a window manager adds around it (measured once the window is
// shown, the style's title bar before).
inline QSize largest_size(const QWidget* window) {
    const QRect room = available_room(window);
    if (room.isEmpty()) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize frame = window->frameGeometry().size() - window->size();
    if (!window->isVisible() || frame.height() <= 0)
        frame = QSize(2 * window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth),
                      window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return (room.size() - frame).expandedTo(QSize(1, 1));
}

// Gives the window `wanted`, bounded by the screen, and keeps it from
// being made larger than the screen.
inline void fit_to_screen(QWidget* window, const QSize& wanted) {
    const QSize largest = largest_size(window);
    window->setMaximumSize(largest.expandedTo(window->minimumSize()));
    window->resize(wanted.boundedTo(largest));
}

} // namespace tvscreen
