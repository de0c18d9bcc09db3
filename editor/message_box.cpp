#include "message_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

MessageBoxHelper::MessageBoxHelper() = default;

MessageBoxHelper::~MessageBoxHelper() { idle(); }

QMessageBox::StandardButton MessageBoxHelper::show(const QString& text, const QString& informative,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button) {
    QMessageBox box;
    box.setWindowTitle(editor_title);
    box.setText(text);
    box.setInformativeText(informative);
    box.setStandardButtons(buttons);
    box.setDefaultButton(default_button);
    // The box sizes itself to its text; long paths and server messages read
    // better in a wider one.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(300, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MessageBoxHelper::show_between_waits(const QString& text, const QString& informative,
                                                                 QMessageBox::StandardButtons buttons,
                                                                 QMessageBox::StandardButton default_button) {
    const bool was_waiting = waiting_;
    if (was_waiting) show_waiting(false);
    const QMessageBox::StandardButton answer = show(text, informative, buttons, default_button);
    if (was_waiting) show_waiting(true);
    return answer;
}

void MessageBoxHelper::error(const std::string& text, const std::string& informative) {
    show_between_waits(QString::fromStdString(text), QString::fromStdString(informative), QMessageBox::Ok,
                       QMessageBox::Ok);
}

bool MessageBoxHelper::ask(const std::string& text, const std::string& informative) {
    return show_between_waits(QString::fromStdString(text), QString::fromStdString(informative),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void MessageBoxHelper::busy(const std::string& what) {
    if (!status_) {
        status_ = std::make_unique<QLabel>();
        status_->setWindowTitle(editor_title);
        status_->setMargin(status_->fontMetrics().height());
    }
    status_->setText(QString::fromStdString(what));
    if (!waiting_) show_waiting(true);
    waiting_ = true;
}

void MessageBoxHelper::idle() {
    if (waiting_) show_waiting(false);
    waiting_ = false;
}

void MessageBoxHelper::show_waiting(bool shown) {
    if (shown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        status_->show();
        status_->raise();
        // The start-up blocks the event loop until the server answers: the
        // window is drawn now or not at all. A window system maps a new
        // window some time after it is shown, and what is painted before
        // is lost; so the window is first waited for (a little while at
        // most), then painted and the painting sent.
        QElapsedTimer waited;
        waited.start();
        while (!(status_->windowHandle() && status_->windowHandle()->isExposed()) && waited.elapsed() < 2000) {
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::msleep(10);
        }
        status_->repaint();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QGuiApplication::sync();
    } else {
        status_->hide();
        QApplication::restoreOverrideCursor();
    }
}
