// Driving the setup library's dialogs from a test: a step runs when the
// wanted modal window is up (polled from the dialog's own event loop), and
// fields are found through their labels, as a user finds them.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace tv::testing {

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

// Qt's offscreen platform and fontconfig keep their screen and font caches
// to the process exit without freeing them. `start` brings Qt up (the test's
// own application object, or the setup library's) and a first window is
// drawn while the leak checker of a sanitized build looks away.
inline void start_qt_quietly(const std::function<void()>& start) {
    if (__lsan_disable) __lsan_disable();
    start();
    QLabel warm_up("Tervale");
    warm_up.grab();
    if (__lsan_enable) __lsan_enable();
}

inline bool is_setup_dialog(QWidget* w) { return w->objectName() == "DSN Properties"; }
inline bool is_message_box(QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; }

// Runs step once on the first active modal window that match accepts.
inline void when_modal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, match, step] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !match(w)) return;
        timer->stop();
        timer->deleteLater();
        step(w);
    });
    timer->start();
}

// Answers the next message box with `button`, keeping its caption and text.
inline void answer_message_box(QString* caption, QString* text, QMessageBox::StandardButton button = QMessageBox::Ok) {
    when_modal(is_message_box, [=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (caption) *caption = box->windowTitle();
        if (text) *text = box->text();
        if (QAbstractButton* b = box->button(button)) b->click();
        else box->reject();
    });
}

inline QWidget* field(QWidget* dialog, const QString& label) {
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->text() == label) return l->buddy();
    return nullptr;
}
inline QLineEdit* edit(QWidget* dialog, const QString& label) { return qobject_cast<QLineEdit*>(field(dialog, label)); }
inline QCheckBox* check(QWidget* dialog, const QString& label) { return qobject_cast<QCheckBox*>(field(dialog, label)); }
inline QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The labels, check boxes and buttons of a shown window that are narrower
// or lower than their text needs, as "text: width x height < needed".
inline std::vector<std::string> cut_texts(QWidget* window) {
    std::vector<std::string> cut;
    auto check = [&](QWidget* w, const QString& text) {
        if (!w->isVisible() || text.isEmpty()) return;
        const QSize needed = w->sizeHint();
        if (w->width() < needed.width() || w->height() < needed.height())
            cut.push_back(text.toStdString() + ": " + std::to_string(w->width()) + "x" + std::to_string(w->height()) +
                          " < " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()));
    };
    for (QLabel* l : window->findChildren<QLabel*>()) check(l, l->text());
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) check(b, b->text());
    return cut;
}

// Saves the window as a PNG beside the test's build files.
inline bool screenshot(QWidget* w, const std::string& name) {
    QDir().mkpath(TV_SCREENSHOT_DIR);
    return w->grab().save(QString(TV_SCREENSHOT_DIR "/") + QString::fromStdString(name), "PNG");
}

} // namespace tv::testing
